// The host view of buffers laid out by multi-shapes: one extended projection
// per buffer layout onto a common base multi-shape, all enumerating the same
// elements in the same logical order, plus a dense row-major "compact"
// layout of the same axes. Every layout is handed out as chunks: strided
// sub-arrays that share one shape and strides and differ in their start
// offset. The leading axes reached through index tables are enumerated chunk
// by chunk; all layouts of a view are cut at the same axis position.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape_with_stride.h"

namespace korvane {

struct MultiShape;

// One layout of a view: the chunk shape and strides, and the start element
// offset of every chunk, in the order of the outer positions.
struct ProjectionLayout {
  ShapeWithStride shape_with_stride;
  std::vector<uint64_t> offsets;

  friend bool operator==(const ProjectionLayout&, const ProjectionLayout&) = default;
};

// None selects the compact layout, an index one of the projections.
using ProjectionSelector = std::optional<uint64_t>;

// One buffer of a view: its layout and the settings of its projection.
using ArrayViewRequest = std::pair<MultiShape, ProjectionOptions>;

struct MultiShapeArrayView {
  std::optional<ElementType> element_type;
  std::vector<AxisTagSize> compact_axes;
  std::vector<ExtProjection> projections;
  uint64_t outer_axis_count = 0;

  // Projects every buffer's multi-shape onto `base`, gives tile axes the
  // row-major stride of the layout, flattens each index table over the
  // leading axes and checks the layouts against each other. Errors of the
  // projection and of the check are returned; an empty request list stops.
  static Result<MultiShapeArrayView> new_view(const MultiShape& base, std::vector<ArrayViewRequest> requests);

  // The view with the new element type (quantization info of the old one
  // dropped).
  MultiShapeArrayView with_element_type(ElementType type) &&;
  // The element type; stops when it was never set.
  const ElementType& get_element_type() const;

  // The layout of a projection, or of the compact layout (built afresh).
  // An index out of range stops.
  ProjectionLayout projection_layout(ProjectionSelector selector) const;
  // The tags of the compact axes, or of the non-zero-stride axes of a
  // projection. Stops unless `outer_axis_count` is 0.
  std::vector<AxisTag> axis_tags(ProjectionSelector selector) const;

  friend bool operator==(const MultiShapeArrayView&, const MultiShapeArrayView&) = default;
};

// The pairs of non-zero stride, in order; unequal lengths stop.
ShapeWithStride drop_zero_stride_axes(ShapeWithStride layout);

// The projection of a buffer's multi-shape (its RAM shape) onto the base.
Result<ExtProjection> project_ram_shape(MultiShape ram, const MultiShape& base, ProjectionOptions options);

// Tile axes (label "#" or starting with "tile") get label "#" and the stride
// they would have in a dense row-major array of all the projection's axes.
void relabel_tile_axes(Projection& projection);

// --- Factorising layouts against each other ---

// Splits the first axis of the unit axis's label that covers it so that an
// axis of exactly the unit axis's label, label stride and size appears.
// "unit_axis should be LabelStride", "Projection's axis should be
// LabelStride", "cannot exactly div {} / {}".
Result<void> carve_unit_axis(std::vector<AxisTagSizeStride>& axes, const AxisTagSize& unit_axis);
// Brings every axis list to the same axes by tag and size, in the same
// order; "is_same_counts ({}) != true ({})" for lists of different volumes.
Result<void> factorize_projections(std::span<std::vector<AxisTagSizeStride>* const> projections);

// Number of index-table positions behind each (id, position stride).
using PositionExtents = std::map<std::pair<uint64_t, uint64_t>, uint64_t>;
// The extents of the indirect axes of a projection.
PositionExtents position_extents(const ExtProjection& projection);
// Splits the indirect tag that covers `axis` into an outer part, the axis
// and an inner part addressing the same index table.
void split_indirect_tags(IndirectMap& map, const AxisTagSize& axis, PositionExtents& extents);

// Checks that the layouts describe the same element counts and that their
// index tables can follow the common factorisation; reads the layouts only.
Result<void> factorize_layouts(std::vector<const ExtProjection*> layouts);

}  // namespace korvane
