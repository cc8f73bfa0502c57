#include "ir_common/dma/korvops.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "base/align.h"
#include "base/check.h"
#include "base/int_math.h"
#include "base/text_table.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane::korvops {
namespace {

constexpr uint64_t kI64Limit = uint64_t{1} << 63;

// The selected existing axis; `AfterLast` and selectors naming nothing stop.
AxisTagSizeStride& selected_axis(StridedShape& shape, const AxisSelector& selector) {
  const size_t p = resolve_axis(selector, std::span<const AxisTagSizeStride>(shape.axes));
  if (p >= shape.axes.size()) panic_index_out_of_bounds(shape.axes.size(), p);
  return shape.axes[p];
}

// Contiguous strides of the sizes, innermost 1 (wrapping products).
std::vector<int64_t> contiguous_strides(std::span<const uint64_t> sizes, uint64_t innermost) {
  std::vector<int64_t> strides(sizes.size());
  uint64_t running = innermost;
  for (size_t i = sizes.size(); i-- > 0;) {
    strides[i] = static_cast<int64_t>(running);
    running = wrapping_mul(running, sizes[i]);
  }
  return strides;
}

std::set<size_t> kept_positions(std::span<const AxisTagSizeStride> axes, std::span<const AxisSelector> kept) {
  std::set<size_t> positions;
  for (const AxisSelector& s : kept) positions.insert(resolve_axis(s, axes));
  return positions;
}

// The label text an axis is looked up by.
std::string_view lookup_label(const AxisTag& tag) {
  if (const AxisTagLabel* label = tag.get_label()) return label->text();
  if (tag.is_broadcast()) return "B";
  if (tag.is_dummy()) return "D";
  return "";
}

AxisTag with_label_suffix(const AxisTag& tag, std::string_view suffix) {
  AxisTag out = tag;
  if (const AxisTagLabel* label = tag.get_label())
    out.set_label(AxisTagLabel(fmt::format("{}{}", label->text(), suffix)));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and queries

StridedShape contiguous(std::span<const AxisTagSize> axes) {
  std::vector<uint64_t> sizes;
  for (const AxisTagSize& a : axes) sizes.push_back(a.size);
  const std::vector<int64_t> strides = contiguous_strides(sizes, 1);
  StridedShape shape;
  for (size_t i = 0; i < axes.size(); ++i) shape.axes.push_back(AxisTagSizeStride{AxisTag::none(), sizes[i], strides[i]});
  Result<StridedShape> tagged = with_tags(std::move(shape), axes);
  if (!tagged) panic_unwrap_err();
  return *std::move(tagged);
}

Result<StridedShape> with_tags(StridedShape shape, std::vector<AxisTag> tags) {
  if (tags.size() != shape.axes.size())
    return err("expected {} tag(s) but got {} tag(s)", shape.axes.size(), tags.size());
  for (size_t i = 0; i < tags.size(); ++i) shape.axes[i].tag = std::move(tags[i]);
  return shape;
}

Result<StridedShape> with_tags(StridedShape shape, std::span<const AxisTagSize> tagged) {
  std::vector<AxisTag> tags;
  tags.reserve(tagged.size());
  for (const AxisTagSize& a : tagged) tags.push_back(a.tag);
  return with_tags(std::move(shape), std::move(tags));
}

StridedShape strided_shape_with_aligned_outer(const BufferShape& buffer_shape) {
  std::vector<uint64_t> tail_sizes;
  for (const AxisTagSize& a : buffer_shape.tail_shape) tail_sizes.push_back(a.size);
  std::vector<uint64_t> in_slice_sizes;
  for (const AxisTagSize& a : buffer_shape.in_slice_shape) in_slice_sizes.push_back(a.size);

  uint64_t tail_volume = 1;
  for (uint64_t s : tail_sizes) tail_volume = wrapping_mul(tail_volume, s);
  const uint64_t alignment = buffer_shape.tail_shape_alignment;
  if (alignment == 0) align::panic_align_zero();
  const uint64_t top = wrapping_add(tail_volume - 1, alignment);
  const uint64_t block = top - top % alignment;

  const std::vector<int64_t> tail_strides = contiguous_strides(tail_sizes, 1);
  const std::vector<int64_t> in_slice_strides = contiguous_strides(in_slice_sizes, block);
  StridedShape shape;
  for (size_t i = 0; i < in_slice_sizes.size(); ++i)
    shape.axes.push_back(AxisTagSizeStride{buffer_shape.in_slice_shape[i].tag, in_slice_sizes[i], in_slice_strides[i]});
  for (size_t i = 0; i < tail_sizes.size(); ++i)
    shape.axes.push_back(AxisTagSizeStride{buffer_shape.tail_shape[i].tag, tail_sizes[i], tail_strides[i]});
  return shape;
}

uint64_t extent(const StridedShape& shape) {
  uint64_t sum = 0;
  for (const AxisTagSizeStride& a : shape.axes) {
    if (a.stride < 0) panic("stride shouldn't be negative");
    sum = wrapping_add(sum, wrapping_mul(a.size - 1, static_cast<uint64_t>(a.stride)));
  }
  return wrapping_add(sum, uint64_t{1});
}

uint64_t offset_of(const StridedShape& shape, std::span<const uint64_t> indices) {
  if (indices.size() != shape.axes.size())
    panic_assert_eq(fmt::format("{}", indices.size()), fmt::format("{}", shape.axes.size()));
  uint64_t position = shape.offset;
  for (size_t k = 0; k < indices.size(); ++k) {
    const AxisTagSizeStride& a = shape.axes[k];
    if (!(indices[k] < a.size)) panic_assertion_failed("i < axis.size");
    position = wrapping_add(position, wrapping_mul(indices[k], static_cast<uint64_t>(a.stride)));
  }
  return position;
}

bool is_standard_layout(const StridedShape& shape) {
  for (size_t i = 1; i < shape.axes.size(); ++i) {
    const AxisTagSizeStride& outer = shape.axes[i - 1];
    const AxisTagSizeStride& inner = shape.axes[i];
    const uint64_t outer_step = static_cast<uint64_t>(std::abs(static_cast<__int128>(outer.stride)));
    const unsigned __int128 inner_extent =
        static_cast<unsigned __int128>(static_cast<uint64_t>(std::abs(static_cast<__int128>(inner.stride)))) *
        inner.size;
    if (static_cast<unsigned __int128>(outer_step) < inner_extent) return false;
  }
  return true;
}

std::string shape_text(const StridedShape& shape) {
  std::vector<std::string> axes;
  for (const AxisTagSizeStride& a : shape.axes) axes.push_back(fmt::format("{}={}:{}", a.tag, a.size, a.stride));
  return fmt::format("{}+[{}]", shape.offset, fmt::join(axes, ", "));
}

Result<std::vector<uint64_t>> position_to_index(const StridedShape& shape, uint64_t position) {
  KV_ENSURE(is_standard_layout(shape), "self.is_standard_layout()");
  int64_t rest = static_cast<int64_t>(wrapping_sub(position, shape.offset));
  std::vector<uint64_t> indices;
  for (const AxisTagSizeStride& a : shape.axes) {
    const int64_t q = div_or_panic(rest, a.stride);
    rest = rem_or_panic(rest, a.stride);
    if (q < 0) panic_unwrap_err();
    indices.push_back(static_cast<uint64_t>(q));
  }
  if (rest != 0) {
    const std::string context = fmt::format("position: {}, self: {}", position, shape_text(shape));
    return err("{}: pos ({}) != 0 ({})", context, rest, 0);
  }
  return indices;
}

StridedShape& retain_tag(StridedShape& shape, std::span<const AxisSelector> selectors) {
  clear_tags_except(shape.axes, selectors);
  return shape;
}

StridedShape& retain_tag(StridedShape& shape, const std::optional<AxisTag>& tag) {
  clear_tags_except(shape.axes, tag);
  return shape;
}

std::string axis_table(std::span<const AxisTagSizeStride> axes) {
  std::vector<std::vector<std::string>> rows(3);
  for (const AxisTagSizeStride& a : axes) {
    rows[0].push_back(fmt::format("{}", a.tag));
    rows[1].push_back(fmt::format("{}", a.size));
    rows[2].push_back(fmt::format("{}", a.stride));
  }
  return render_text_table(rows, BOX_TEXT_TABLE);
}

// ---------------------------------------------------------------------------
// Single-axis edits

StridedShape& insert_axis(StridedShape& shape, const AxisSelector& selector, AxisTagSizeStride axis) {
  const size_t p = resolve_axis(selector, std::span<const AxisTagSizeStride>(shape.axes));
  shape.axes.insert(shape.axes.begin() + static_cast<std::ptrdiff_t>(p), std::move(axis));
  return shape;
}

std::optional<std::pair<AxisTagSizeStride*, AxisTagSizeStride*>> split_axis(StridedShape& shape,
                                                                            const AxisSelector& selector,
                                                                            uint64_t factor) {
  const std::optional<size_t> found = find_axis(selector, std::span<const AxisTagSizeStride>(shape.axes));
  if (!found) return std::nullopt;
  const size_t p = *found;
  if (p >= shape.axes.size()) panic_unreachable();
  std::optional<AxisTagSizeStride> outer = shape.axes[p].split(factor);
  if (!outer) return std::nullopt;
  shape.axes.insert(shape.axes.begin() + static_cast<std::ptrdiff_t>(p), *std::move(outer));
  return std::pair{&shape.axes[p], &shape.axes[p + 1]};
}

StridedShape& stride_axis(StridedShape& shape, const AxisSelector& selector, uint64_t step) {
  selected_axis(shape, selector).stride_ceil(step);
  return shape;
}

Result<StridedShape*> stride_axis_exact(StridedShape& shape, const AxisSelector& selector, uint64_t step) {
  AxisTagSizeStride& axis = selected_axis(shape, selector);
  if (step >= kI64Limit) panic_unwrap_err();
  axis.stride = wrapping_mul(axis.stride, static_cast<int64_t>(step));
  if (rem_or_panic(axis.size, step) != 0) return err("failed to stride_exact");
  axis.size /= step;
  return &shape;
}

StridedShape& pad_axis(StridedShape& shape, const AxisSelector& selector, uint64_t multiple) {
  AxisTagSizeStride& axis = selected_axis(shape, selector);
  const uint64_t below = rem_or_panic(axis.size - 1, multiple);
  axis.size = axis.size + multiple - 1 - below;
  return shape;
}

StridedShape& remove_axis(StridedShape& shape, uint64_t index) {
  if (index < shape.axes.size()) shape.axes.erase(shape.axes.begin() + static_cast<std::ptrdiff_t>(index));
  return shape;
}

// ---------------------------------------------------------------------------
// Coalescing

StridedShape& coalesce_range(StridedShape& shape, size_t start, size_t end, bool merge, bool keep_unit_axes,
                             std::optional<uint64_t> limit) {
  korvops::merge_axis_range(shape.axes, start, end, merge, keep_unit_axes, limit);
  return shape;
}

StridedShape& coalesce_between(StridedShape& shape, std::span<const AxisSelector> selectors, bool merge,
                               std::optional<uint64_t> limit) {
  merge_axes_between(shape.axes, selectors, merge, limit);
  return shape;
}

StridedShape& coalesce_between(StridedShape& shape, const std::optional<AxisTag>& tag, bool merge,
                               std::optional<uint64_t> limit) {
  std::vector<AxisSelector> selectors;
  if (tag) selectors.emplace_back(*tag);
  return coalesce_between(shape, selectors, merge, limit);
}

// ---------------------------------------------------------------------------
// Axis-list edits

std::vector<AxisTagSizeStride>& unfold_axis(std::vector<AxisTagSizeStride>& axes, size_t index, uint64_t window) {
  if (index >= axes.size()) panic_index_out_of_bounds(axes.size(), index);
  AxisTagSizeStride& axis = axes[index];
  AxisTag outer_tag = with_label_suffix(axis.tag, "/f");
  AxisTag inner_tag = with_label_suffix(axis.tag, "/w");
  AxisTagSizeStride inner{std::move(inner_tag), window, axis.stride};
  axis.tag = std::move(outer_tag);
  axis.size = axis.size - window + 1;
  axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(inner));
  return axes;
}

std::vector<AxisTagSizeStride>& unfold_axis_by_tag(std::vector<AxisTagSizeStride>& axes, const AxisTag& tag,
                                                   uint64_t window) {
  const size_t index = AxisSelector(tag).resolve(std::span<const AxisTagSizeStride>(axes));
  return unfold_axis(axes, index, window);
}

std::vector<AxisTagSizeStride>& merge_axis_range(std::vector<AxisTagSizeStride>& axes, size_t start, size_t end,
                                                 bool merge, bool keep_unit_axes, std::optional<uint64_t> limit) {
  if (start > end) KV_PANIC("slice index starts at {} but ends at {}", start, end);
  if (end > axes.size()) KV_PANIC("range end index {} out of range for slice of length {}", end, axes.size());
  const uint64_t max_size = limit.value_or(DEFAULT_MERGE_LIMIT);
  std::deque<AxisTagSizeStride> run;
  for (size_t j = end; j-- > start;) {
    const AxisTagSizeStride& axis = axes[j];
    if (axis.size < 2 && !keep_unit_axes) continue;
    if (merge && !run.empty()) {
      AxisTagSizeStride& inner = run.front();
      // A product that overflows is never within the limit.
      const std::optional<uint64_t> product = checked_mul(inner.size, axis.size);
      if (product && *product <= max_size && inner.can_merge(axis)) {
        inner.tag = AxisTag::merged(axis.tag, inner.tag);
        inner.size = *product;
        continue;
      }
    }
    run.push_front(axis);
  }
  axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(start), axes.begin() + static_cast<std::ptrdiff_t>(end));
  axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(start), run.begin(), run.end());
  return axes;
}

std::vector<AxisTagSizeStride>& merge_axes_between(std::vector<AxisTagSizeStride>& axes,
                                                   std::span<const AxisSelector> kept, bool merge,
                                                   std::optional<uint64_t> limit) {
  std::vector<int64_t> bounds{static_cast<int64_t>(axes.size())};
  for (const AxisSelector& s : kept)
    if (std::optional<size_t> p = find_axis(s, std::span<const AxisTagSizeStride>(axes)))
      bounds.push_back(static_cast<int64_t>(*p));
  bounds.push_back(-1);
  std::sort(bounds.begin(), bounds.end(), std::greater<>());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  for (size_t i = 0; i + 1 < bounds.size(); ++i)
    korvops::merge_axis_range(axes, static_cast<size_t>(bounds[i + 1] + 1), static_cast<size_t>(bounds[i]), merge, false, limit);
  return axes;
}

std::vector<AxisTagSizeStride>& merge_axes_except(std::vector<AxisTagSizeStride>& axes, bool merge,
                                                  const std::optional<AxisSelector>& kept,
                                                  std::optional<uint64_t> limit) {
  std::vector<AxisSelector> selectors;
  if (kept) selectors.push_back(*kept);
  return merge_axes_between(axes, selectors, merge, limit);
}

std::vector<AxisTagSizeStride>& clear_tags_except(std::vector<AxisTagSizeStride>& axes,
                                                  std::span<const AxisSelector> kept) {
  const std::set<size_t> positions = kept_positions(axes, kept);
  for (size_t i = 0; i < axes.size(); ++i)
    if (!positions.contains(i)) axes[i].tag = AxisTag::none();
  return axes;
}

std::vector<AxisTagSizeStride>& clear_tags_except(std::vector<AxisTagSizeStride>& axes,
                                                  const std::optional<AxisTag>& kept) {
  std::vector<AxisSelector> selectors;
  if (kept) selectors.emplace_back(*kept);
  return clear_tags_except(axes, selectors);
}

std::optional<AxisTagSizeStride> remove_axis_by_label(std::vector<AxisTagSizeStride>& axes, std::string_view label) {
  for (size_t i = 0; i < axes.size(); ++i) {
    if (lookup_label(axes[i].tag) != label) continue;
    AxisTagSizeStride removed = std::move(axes[i]);
    axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(i));
    return removed;
  }
  return std::nullopt;
}

}  // namespace korvane::korvops
