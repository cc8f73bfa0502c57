// Tagged shapes: a tensor layout as an ordered list of tagged axes, outermost
// first, with the stride of each axis held by its tag. `TaggedShape` has
// integer sizes; `DynamicTaggedShape` (also the `OriginalShape` of a tensor
// before lowering) has symbolic sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/axis_tag.h"
#include "serde/serde.h"

namespace korvane {

struct StridedShape;
class TensorShape;
class AxisProj;

// A map from label to label, built by pairing the axes of two lists.
using LabelCorrespondence = std::unordered_map<AxisTagLabel, AxisTagLabel, FxHash>;

template <class S>
struct GenericTaggedShape {
  std::vector<GenericAxisTagSize<S>> inner;

  // New axis k is a copy of old axis positions[k]; positions may repeat or
  // leave axes out. A position past the end stops.
  void permute(std::span<const uint64_t> positions);

  // One axis per (tag, size) pair, in order.
  static GenericTaggedShape from_sym_axes(std::vector<std::pair<AxisTag, SymExpr>> axes);

  // Only for symbolic sizes (the original shape of a tensor): the axes of
  // an unlabeled or tagged kind, positional tags for the unlabeled kinds;
  // "cannot convert into OriginalShape from {}" for the other kinds.
  static Result<GenericTaggedShape> try_from_tensor_shape(const TensorShape& shape);

  // "Dynamic[" the axes' texts joined by ", " "]".
  std::string to_string() const;

  friend bool operator==(const GenericTaggedShape&, const GenericTaggedShape&) = default;
};

template <>
struct GenericTaggedShape<uint64_t> {
  std::vector<AxisTagSize> inner;

  GenericTaggedShape() = default;
  explicit GenericTaggedShape(std::vector<AxisTagSize> axes) : inner(std::move(axes)) {}

  void permute(std::span<const uint64_t> positions);
  // Each size must be a non-negative integer constant; otherwise the
  // conversion error stops the operation.
  static GenericTaggedShape from_sym_axes(std::vector<std::pair<AxisTag, SymExpr>> axes);

  // --- Splitting ---

  // The axis at `axis_index` becomes the inner part (size `inner_size`) and
  // the outer part is inserted before it. An index past the end, an
  // `inner_size` of 0 or one that does not divide the size give "split
  // (axis_index: {}, inner_size: {}) is not valid on shape({})"; the shape is
  // then unchanged.
  Result<void> split(uint64_t axis_index, uint64_t inner_size);
  // The same with the axis named by a selector (printed in the message).
  Result<void> split(const AxisSelector& axis, uint64_t inner_size);
  // Each given axis replaces the first shape axis it lies inside by that
  // axis's outer part, inner part and the given axis (unless of size 1),
  // sorted by descending tag stride. Axes inside no shape axis are skipped.
  void split_by_axes(std::span<const AxisTagSize> axes);
  // Splits at contiguous stride `stride`: "split target not found" when no
  // axis covers it at a multiple of its stride.
  Result<void> split_at_stride(uint64_t stride);
  // The axis at `index` keeps its tag with size `inner_size`; an outer axis
  // of size ceil(size / inner_size) is inserted before it. Returns the outer
  // size. The index must exist and `inner_size` must not be 0.
  uint64_t split_axis_ceil(uint64_t index, uint64_t inner_size);

  // --- Contracting ---

  // Removes each given axis from the shape axis that contains it (first
  // such axis), keeping the parts of that axis outside it. "cannot contract
  // axis {} in shape {}" for an axis no shape axis contains; contractions
  // already done stay.
  Result<void> contract(std::span<const AxisTagSize> axes);
  Result<void> contract(const AxisTagSize& axis);
  // An absent axis does nothing.
  Result<void> contract(const std::optional<AxisTagSize>& axis);
  Result<void> contract(const GenericTaggedShape& axes);
  // Skips every given axis tagged `Broadcast` or `Dummy`.
  Result<void> contract_skipping_broadcast(std::span<const AxisTagSize> axes);

  // --- Questions by contiguous stride ---

  // Row-major strides: the product of the sizes of the later axes.
  std::vector<uint64_t> contiguous_strides() const;
  StridedShape to_strided_shape() const;
  // The contiguous stride of the innermost axis equal to `axis`; "cannot
  // find given axis".
  Result<uint64_t> stride_of(const AxisTagSize& axis) const;
  // The innermost axis with that contiguous stride; "cannot find given
  // stride".
  Result<AxisTagSize> axis_with_stride(uint64_t stride) const;
  Result<const AxisTagSize*> axis_with_stride_ref(uint64_t stride) const;
  // (start, end, axes) of the axes whose strides lie in [stride, stride *
  // size) and whose sizes multiply to `size`; "can't find exact axes given
  // by stride/size".
  Result<std::tuple<uint64_t, uint64_t, std::vector<AxisTagSize>>> find_axes_by_stride_and_size(
      uint64_t stride, uint64_t size) const;
  // The axes covering the stride window [start, start * count), cut to it.
  Result<std::vector<AxisTagSize>> axes_in_stride_window(uint64_t start, uint64_t count) const;
  // The innermost axes whose volume first becomes a multiple of `volume`
  // (the outermost of them cut down), or none.
  std::optional<std::vector<AxisTagSize>> inner_axes_for_multiple(uint64_t volume) const;

  // --- Tags and labels ---

  // One tag per factor two (size-1 axes dropped); "all the axes should have
  // power-of-two size".
  Result<std::vector<AxisTag>> binary_tags() const;
  // Pairs the labels of the relabel targets of both shapes.
  Result<LabelCorrespondence> relabel_map(const GenericTaggedShape& other) const;
  // Copies of the axes at the given positions; a position past the end
  // stops.
  std::vector<AxisTagSize> select_axes(std::span<const uint64_t> positions) const;

  // align::align_axis_up on the first axis whose tag equals `tag` (none stops).
  AxisProj align_axis_by_tag(const AxisTag& tag, uint64_t alignment);

  // "[" the axes' texts joined by ", " "]".
  std::string to_string() const;

  friend bool operator==(const GenericTaggedShape&, const GenericTaggedShape&) = default;
};

using TaggedShape = GenericTaggedShape<uint64_t>;
using DynamicTaggedShape = GenericTaggedShape<SymExpr>;
// The shape of a tensor before lowering.
using OriginalShape = GenericTaggedShape<SymExpr>;

template <>
Result<GenericTaggedShape<SymExpr>> GenericTaggedShape<SymExpr>::try_from_tensor_shape(const TensorShape& shape);

KV_RECORD(TaggedShape, inner);
KV_RECORD_OPTIONS(TaggedShape, .name = "GenericTaggedShape");
KV_RECORD(DynamicTaggedShape, inner);
KV_RECORD_OPTIONS(DynamicTaggedShape, .name = "GenericTaggedShape");

// The axes grouped by the label of their tags, each group in input order. A
// tag without label stops.
std::unordered_map<AxisTagLabel, std::vector<const AxisTagSize*>, FxHash> group_by_label(
    std::span<const AxisTagSize> axes);

// --- Edits of tagged axis lists ---

// Merges neighbouring axes that walk one label contiguously (outer stride =
// inner stride x inner size) or have equal tags; axes carrying `keep_apart`
// are never merged. The merged axis keeps the inner tag.
std::vector<AxisTagSize> merge_contiguous_axes(std::vector<AxisTagSize> axes,
                                               const std::optional<AxisTag>& keep_apart = std::nullopt);
// The parts of `outer` outside `inner` (larger stride first, parts of size 1
// left out), when both are `LabelStride` of one label and `inner` is a
// middle factor of `outer`; else none.
std::optional<std::vector<AxisTagSize>> carve_remainder(const AxisTagSize& outer,
                                                        const AxisTagSize& inner);
// For each piece, the first axis with a remainder around it is replaced by
// the piece (unless of size 1) and the remainder, by descending stride.
void carve_axes(std::vector<AxisTagSize>& axes, std::span<const AxisTagSize> pieces);

// --- Label correspondence ---

Result<void> map_axis_labels(std::span<const AxisTagSize> a, std::span<const AxisTagSize> b,
                             LabelCorrespondence& map);
Result<void> map_unit_axis_labels(std::span<const AxisTagSize> a, std::span<const AxisTagSize> b,
                                  LabelCorrespondence& map);
Result<LabelCorrespondence> label_correspondence(std::span<const AxisTagSize> a,
                                                 std::span<const AxisTagSize> b);

// One tag per factor two of every axis; sizes must be powers of two of at
// least 2 (an odd `LabelStride` size stops).
std::vector<AxisTag> power_of_two_axis_tags(std::span<const AxisTagSize> axes);

// The key of a group of axes by base label: no label for the unlabelled
// group.
struct LabelGroupKey {
  std::optional<std::string> label;
  friend bool operator==(const LabelGroupKey&, const LabelGroupKey&) = default;
};
void hash_value(FxHasher& h, const LabelGroupKey& k);
using LabelGroups = std::unordered_map<LabelGroupKey, std::vector<AxisTagSize>, FxHash>;
// The canonical axes of each group, in key order. A missing key or an empty
// group stops.
std::vector<AxisTagSize> normalize_label_group(const LabelGroups& groups,
                                               std::span<const LabelGroupKey> keys);

// The chip (cluster) axis list of the configuration: empty for one chip
// (cluster), else one axis of that count tagged `Broadcast` or `Dummy`.
std::vector<AxisTagSize> chip_axes(bool broadcast);
std::vector<AxisTagSize> cluster_axes(bool broadcast);

// Widens the axis to the next multiple of `alignment` (0 stops with
// "attempt to divide by zero"): its projection (an unlabelled axis named
// "anonymalign_up(0)") is padded up to the aligned size, the axis takes that
// projection's tag and the aligned size, and the padded projection is
// returned.
namespace align {
AxisProj align_axis_up(AxisTagSize& axis, uint64_t alignment);
}  // namespace align

// "[" texts joined by ", " "]".
std::string axes_to_string(std::span<const AxisTagSize> axes);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::TaggedShape> : fmt::formatter<std::string_view> {
  auto format(const korvane::TaggedShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<korvane::DynamicTaggedShape> : fmt::formatter<std::string_view> {
  auto format(const korvane::DynamicTaggedShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};
