// The access entries of one side of a projection inference: each loop
// dimension of a multi-shape laid out with its logical stride, paddings and
// buffer strides, and the operations the inference applies to two such
// lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/projection/axis_class.h"
#include "ir_common/projection/axis_proj.h"

namespace korvane {

struct MultiShape;

struct AxisAccessInfo {
  std::optional<IndirectTag> indirect_access;
  // The skewing axis of a ModSkewedLabelStride axis.
  std::optional<AxisTagSize> skewing;
  // The label of the walked tensor axis; absent for tile and dummy entries.
  std::optional<AxisTagLabel> axis_label;
  // The sparse axis of a SparseLabelStride axis, carried along.
  std::optional<SparseAxis> secondary_label;
  // Positions of the label's index space advanced by one step.
  uint64_t axis_stride = 0;
  uint64_t lpad = 0;
  uint64_t size = 0;
  uint64_t rpad = 0;
  // Element stride of one unit of the entry's class.
  uint64_t class_stride = 0;
  // Product of the packed sizes of the axes after the entry in its class.
  uint64_t inner_stride = 0;
  // Printed "#": a tile entry, or a stream entry without RAM counterpart.
  bool unmatched = false;
  AxisClass axis_class = AxisClass::Chip;

  uint64_t extent() const { return lpad + size + rpad; }
  uint64_t element_stride() const { return class_stride * inner_stride; }

  // Becomes the inner part of a split by `factor`; returns the outer part.
  // Fails with "skewed axis is not allowed to be split".
  Result<AxisAccessInfo> split_outer(uint64_t factor);
  // Splits to the size of `other`; returns the remainder or "Cannot split".
  Result<AxisAccessInfo> split_to_size(const AxisAccessInfo& other, bool reverse);

  friend bool operator==(const AxisAccessInfo&, const AxisAccessInfo&) = default;
};

struct ShapeAccessInfo {
  std::vector<AxisAccessInfo> entries;
  // Element offset of the first valid position.
  uint64_t base = 0;

  // Splits entries of this list until every boundary of `other` exists here.
  Result<void> split_to_match(const ShapeAccessInfo& other, bool other_is_ram_side, bool allow_outer_splits);
  // Places a stream axis of n positions without RAM counterpart into the
  // right padding of an entry; returns its element stride or "failed to find
  // dummy({})".
  Result<uint64_t> place_dummy(uint64_t n, uint64_t p, bool same_class_only, AxisClass axis_class);
  // Removes and returns the first entry of that label and stride, with the
  // unit entries before it that the extent accounts for.
  std::optional<AxisAccessInfo> take_entry(const std::optional<AxisTagLabel>& label, uint64_t stride,
                                           uint64_t extent);
  // Removes every entry of extent 1.
  void remove_unit_entries();
  // The (stride, size, element stride) parts of a tag's label over these
  // entries, or none.
  std::optional<std::vector<std::array<uint64_t, 3>>> decompose_tag(const AxisTag& tag, uint64_t positions) const;

  // The entries of the given classes of a multi-shape, outermost first. Each
  // class steps by its multiplier; without a multiplier map the last class
  // steps by 1 and each class before it by the volume of the classes after
  // it. Tile axes are left out with `skip_tiles`.
  static Result<ShapeAccessInfo> from_multi_shape(const MultiShape& shape, std::span<const AxisClass> classes,
                                                  const std::vector<std::pair<AxisClass, uint64_t>>* multipliers,
                                                  bool skip_tiles);
  // Appends the entries of one projection, innermost first, stepping by
  // `inner_stride` units of `class_stride` elements; `lpad` and `rpad` are
  // paddings the projection inherits. Fails with "cannot lay out {}".
  Result<void> push_axis_proj(const AxisProj& projection, uint64_t lpad, uint64_t rpad, uint64_t class_stride,
                              uint64_t inner_stride, AxisClass axis_class);

  friend bool operator==(const ShapeAccessInfo&, const ShapeAccessInfo&) = default;
};

// The stream must stay inside the RAM entry of equal label and stride.
Result<void> check_cover(const ShapeAccessInfo& ram, const ShapeAccessInfo& stream, bool is_write);
// Marks the labelled stream entries that no labelled RAM entry matches.
void mark_unmatched(const ShapeAccessInfo& ram, ShapeAccessInfo& stream);
// Pairs the unlabelled tile entries of both sides class by class, splitting
// them to equal sizes and naming each pair "tile-{class}-{inner stride}".
void sync_tiles(ShapeAccessInfo& ram, ShapeAccessInfo& stream, std::span<const AxisClass> stream_classes);

}  // namespace korvane

// "axis = {} | buffer_stride = {} {} {}".
template <>
struct fmt::formatter<korvane::AxisAccessInfo> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::AxisAccessInfo& a, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::ShapeAccessInfo> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::ShapeAccessInfo& s, fmt::format_context& ctx) const;
};
