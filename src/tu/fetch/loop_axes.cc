#include "tu/fetch/loop_axes.h"

#include <algorithm>

#include "base/error.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane::tu {

std::optional<size_t> loop_position_of(const AxisSelector& selector, std::span<const AxisTagSizeStride> axes) {
  return selector.find_in_or_after_last(axes);
}

void fuse_loop_axis_span(LoopAxes& axes, size_t start, size_t end, bool merge, bool use_limit, uint64_t limit) {
  merge_axis_range(axes, start, end, merge, /*keep_unit=*/false,
                   use_limit ? std::optional<uint64_t>(limit) : std::nullopt);
}

void fuse_between_anchor_axes(LoopAxes& axes, bool merge, std::span<const AxisSelector> anchors, bool use_limit,
                              uint64_t limit) {
  std::vector<int64_t> positions{-1};
  for (const AxisSelector& anchor : anchors)
    if (std::optional<size_t> p = loop_position_of(anchor, axes)) positions.push_back(static_cast<int64_t>(*p));
  positions.push_back(static_cast<int64_t>(axes.size()));
  std::sort(positions.begin(), positions.end(), std::greater<>());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // From the end of the list towards its start, so that the spans still to
  // come keep their positions.
  for (size_t k = 0; k + 1 < positions.size(); ++k) {
    const int64_t y = positions[k];
    const int64_t x = positions[k + 1];
    const size_t start = static_cast<size_t>(x + 1);
    const size_t end = static_cast<size_t>(y);
    if (start >= end) continue;
    fuse_loop_axis_span(axes, start, end, merge, use_limit, limit);
  }
}

void remove_loop_axes_at(LoopAxes& axes, const std::set<size_t>& positions) {
  LoopAxes kept;
  kept.reserve(axes.size());
  for (size_t i = 0; i < axes.size(); ++i)
    if (!positions.contains(i)) kept.push_back(std::move(axes[i]));
  axes = std::move(kept);
}

std::optional<std::pair<AxisTagSizeStride, AxisTagSizeStride>> split_loop_axis_at(LoopAxes& axes, size_t position,
                                                                                   uint64_t factor) {
  if (position >= axes.size()) return std::nullopt;
  AxisTagSizeStride& axis = axes[position];
  if (factor == 0) panic("attempt to calculate the remainder with a divisor of zero");
  std::optional<AxisTagSizeStride> outer = axis.split(factor);
  if (!outer) return std::nullopt;
  axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(position), *outer);
  return std::pair{axes[position], axes[position + 1]};
}

std::vector<AxisSelector> shared_axis_positions(const BufferShape& a, const BufferShape& s) {
  auto in_s = [&](const AxisTagSize& axis) {
    auto same = [&](const AxisTagSize& b) { return b.tag == axis.tag && b.size == axis.size; };
    return std::any_of(s.in_slice_shape.begin(), s.in_slice_shape.end(), same) ||
           std::any_of(s.tail_shape.begin(), s.tail_shape.end(), same);
  };
  std::vector<AxisSelector> out;
  uint64_t i = 0;
  for (const auto* list : {&a.in_slice_shape, &a.tail_shape})
    for (const AxisTagSize& axis : *list) {
      if (in_s(axis)) out.emplace_back(AxisSelector::Index{i});
      ++i;
    }
  return out;
}

}  // namespace korvane::tu
