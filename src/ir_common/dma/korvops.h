// korvops: the toolkit for describing where the elements of a tensor region
// lie in a linear memory and for rewriting that description. Its working
// type is the strided axis list (`StridedShape`): axes outermost first, each
// with a tag, a number of positions and a stride, plus an element offset;
// the element at indices (i0, ..., in-1) lies at offset + sum ik * stridek.
//
// Sizes, strides and offsets combine in wrapping 64-bit arithmetic unless an
// operation says that it checks. Broken preconditions of the caller stop
// (throw `Panic`); conditions that depend on the described data are returned
// as errors. Edits change their argument in place and return it so that
// calls chain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/shape/strided_shape.h"

namespace korvane {

struct BufferShape;

namespace korvops {

// The merge limit used when a caller gives none.
inline constexpr uint64_t DEFAULT_MERGE_LIMIT = 65535;

// The position a selector names among `axes` (anything with a `tag` field),
// with `AfterLast` naming the position just past the innermost axis.
template <class Axis>
std::optional<size_t> find_axis(const AxisSelector& selector, std::span<const Axis> axes) {
  return selector.find_in_or_after_last(axes);
}
// As find_axis; a selector that names nothing stops.
template <class Axis>
size_t resolve_axis(const AxisSelector& selector, std::span<const Axis> axes) {
  if (std::holds_alternative<AxisSelector::AfterLast>(selector.value)) return axes.size();
  return selector.resolve(axes);
}

// --- Construction and queries ---

// Contiguous strides (innermost 1, each outer stride the product of the
// sizes inside it), the axes' tags and sizes, offset 0.
StridedShape contiguous(std::span<const AxisTagSize> axes);
// The shape with tag k given to axis k; "expected {} tag(s) but got {}
// tag(s)" (axis count, tag count) when the counts differ.
Result<StridedShape> with_tags(StridedShape shape, std::vector<AxisTag> tags);
Result<StridedShape> with_tags(StridedShape shape, std::span<const AxisTagSize> tagged);
// The in-slice axes followed by the tail axes of a buffer shape: the tail
// contiguous, the in-slice block starting at the tail volume rounded up to
// the tail alignment (an alignment of 0 stops). Offset 0.
StridedShape strided_shape_with_aligned_outer(const BufferShape& buffer_shape);
// 1 + sum (size - 1) * stride; a negative stride stops with "stride
// shouldn't be negative". The offset takes no part.
uint64_t extent(const StridedShape& shape);
// offset + sum index_k * stride_k; one index per axis, each below its
// axis's size (else stops).
uint64_t offset_of(const StridedShape& shape, std::span<const uint64_t> indices);
// Every axis covers at least the whole extent of the axis inside it
// (absolute strides).
bool is_standard_layout(const StridedShape& shape);
// The per-axis indices of an element position (not compared with the
// sizes). Errors: "Condition failed: `self.is_standard_layout()`", and
// "position: {}, self: {}: pos ({}) != 0 ({})" when no index list reaches
// the position exactly. A zero stride or a negative index stops.
Result<std::vector<uint64_t>> position_to_index(const StridedShape& shape, uint64_t position);
// Every axis that no selector names gets the tag `None` (no selectors: all
// of them). A selector that names nothing stops; `AfterLast` keeps nothing.
StridedShape& retain_tag(StridedShape& shape, std::span<const AxisSelector> selectors);
StridedShape& retain_tag(StridedShape& shape, const std::optional<AxisTag>& tag);
// A box-drawn table with one column per axis and the rows tag, size and
// stride. No axes give the empty text.
std::string axis_table(std::span<const AxisTagSizeStride> axes);
// "{offset}+[{tag}={size}:{stride}, ...]".
std::string shape_text(const StridedShape& shape);

// --- Single-axis edits (the offset never changes) ---

// Inserts `axis` just before the selected axis (`AfterLast` appends). The
// selector must name a position.
StridedShape& insert_axis(StridedShape& shape, const AxisSelector& selector, AxisTagSizeStride axis);
// The selected axis of size s becomes the inner axis (size factor) and an
// outer axis (size s / factor, stride x factor, label stride x factor) goes
// before it; answers the (outer, inner) axes. Nothing, and no change, when
// the selector names nothing or the factor does not divide the size (or is
// 2^63 or more). `AfterLast`, a size of 0 and a factor of 0 stop.
std::optional<std::pair<AxisTagSizeStride*, AxisTagSizeStride*>> split_axis(StridedShape& shape,
                                                                            const AxisSelector& selector,
                                                                            uint64_t factor);
// Keeps every step-th position: stride x step, size rounded up.
StridedShape& stride_axis(StridedShape& shape, const AxisSelector& selector, uint64_t step);
// As stride_axis with a step that divides the size, else "failed to
// stride_exact" (the stride is then already multiplied).
Result<StridedShape*> stride_axis_exact(StridedShape& shape, const AxisSelector& selector, uint64_t step);
// Rounds the selected axis's size up to a multiple.
StridedShape& pad_axis(StridedShape& shape, const AxisSelector& selector, uint64_t multiple);
// Removes the axis at `index`; nothing happens past the end.
StridedShape& remove_axis(StridedShape& shape, uint64_t index);

// --- Coalescing ---

// Rebuilds the axes [start, end): axes of size 0 and 1 are dropped unless
// `keep_unit_axes`; with `merge`, an axis that continues its inner
// neighbour in memory and in its label's index space (and whose merged size
// stays within the limit, default 65535) is fused into it. A range outside
// the list stops.
StridedShape& coalesce_range(StridedShape& shape, size_t start, size_t end, bool merge, bool keep_unit_axes,
                             std::optional<uint64_t> limit = std::nullopt);
// The selected axes stay as they are; every run between them is coalesced
// (without keeping unit axes). Selectors that name nothing are ignored.
StridedShape& coalesce_between(StridedShape& shape, std::span<const AxisSelector> selectors, bool merge,
                               std::optional<uint64_t> limit = std::nullopt);
StridedShape& coalesce_between(StridedShape& shape, const std::optional<AxisTag>& tag, bool merge,
                               std::optional<uint64_t> limit = std::nullopt);

// --- Axis-list edits ---

// Axis i (T, s, d) becomes the window positions (T/f, s - w + 1, d) and a
// new axis (T/w, w, d) follows it ("/f" and "/w" appended to the label of a
// labelled tag; other tags copied). i past the end stops; w is not checked.
std::vector<AxisTagSizeStride>& unfold_axis(std::vector<AxisTagSizeStride>& axes, size_t index, uint64_t window);
// The same for the first axis whose tag equals `tag` (none stops).
std::vector<AxisTagSizeStride>& unfold_axis_by_tag(std::vector<AxisTagSizeStride>& axes, const AxisTag& tag,
                                                   uint64_t window);
// The coalescing of coalesce_range on a plain axis list.
std::vector<AxisTagSizeStride>& merge_axis_range(std::vector<AxisTagSizeStride>& axes, size_t start, size_t end,
                                                 bool merge, bool keep_unit_axes,
                                                 std::optional<uint64_t> limit = std::nullopt);
// Coalesces the axes before and after the kept axis separately; the kept
// axis is never merged or dropped.
std::vector<AxisTagSizeStride>& merge_axes_except(std::vector<AxisTagSizeStride>& axes, bool merge,
                                                  const std::optional<AxisSelector>& kept,
                                                  std::optional<uint64_t> limit = std::nullopt);
// The boundary form of merge_axes_except with any number of kept axes.
std::vector<AxisTagSizeStride>& merge_axes_between(std::vector<AxisTagSizeStride>& axes,
                                                   std::span<const AxisSelector> kept, bool merge,
                                                   std::optional<uint64_t> limit = std::nullopt);
// Every axis that no selector names gets the tag `None`; a selector that
// names nothing stops.
std::vector<AxisTagSizeStride>& clear_tags_except(std::vector<AxisTagSizeStride>& axes,
                                                  std::span<const AxisSelector> kept);
std::vector<AxisTagSizeStride>& clear_tags_except(std::vector<AxisTagSizeStride>& axes,
                                                  const std::optional<AxisTag>& kept);
// Removes and answers the first axis whose tag label is `label` (a labelled
// tag's label, "B" for `Broadcast`, "D" for `Dummy`, "" for `None`).
std::optional<AxisTagSizeStride> remove_axis_by_label(std::vector<AxisTagSizeStride>& axes, std::string_view label);

}  // namespace korvops
}  // namespace korvane
