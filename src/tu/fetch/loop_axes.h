// Editing of loop-axis lists: the loop nests of the fetch path, outermost
// axis first, each axis a tag, a size and a (non-negative) element stride.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane {
struct BufferShape;
}

namespace korvane::tu {

using LoopAxes = std::vector<AxisTagSizeStride>;

// The position an axis selector names in a list of loop axes: `AfterLast`
// names the end of the list (its length); the others as AxisSelector.
std::optional<size_t> loop_position_of(const AxisSelector& selector, std::span<const AxisTagSizeStride> axes);

// Rebuilds the span [start, end) walking it from its innermost axis outward:
// axes of size 1 are dropped and, with `merge`, an axis that continues its
// already kept inner neighbour is fused into it while the fused size stays
// at most the limit (`limit` with `use_limit`, else 65535). A span outside
// the list stops.
void fuse_loop_axis_span(LoopAxes& axes, size_t start, size_t end, bool merge, bool use_limit, uint64_t limit);

// Fuses every run of axes between the anchors (and before the first and
// after the last one); the anchor axes themselves stay as they are.
// Anchors that name no axis are skipped.
void fuse_between_anchor_axes(LoopAxes& axes, bool merge, std::span<const AxisSelector> anchors, bool use_limit,
                              uint64_t limit);

// Removes the axes at the given positions; positions past the end are
// ignored.
void remove_loop_axes_at(LoopAxes& axes, const std::set<size_t>& positions);

// Splits the axis at `position` by `factor`: it becomes the inner part (size
// factor) and the outer part (size / factor, stride × factor) is inserted
// before it. Returns copies of (outer, inner), or nothing (and no change)
// when the position is past the end or the factor does not divide the size.
// A factor of 0 or an axis of size 0 stops.
std::optional<std::pair<AxisTagSizeStride, AxisTagSizeStride>> split_loop_axis_at(LoopAxes& axes, size_t position,
                                                                                   uint64_t factor);

// `Index` selectors, ascending, of the in-slice-then-tail axes of `a` that
// have an axis of equal tag and size among the in-slice and tail axes of `s`.
std::vector<AxisSelector> shared_axis_positions(const BufferShape& a, const BufferShape& s);

// Selectors of the loop axes, innermost first, whose stride is above 0 and
// below `limit` and whose tag is not a key of `excluded`.
template <class Map>
std::vector<AxisSelector> axes_with_stride_below(std::span<const AxisTagSizeStride> axes, uint64_t limit,
                                                 const Map& excluded) {
  std::vector<AxisSelector> out;
  for (size_t i = axes.size(); i-- > 0;) {
    const AxisTagSizeStride& a = axes[i];
    if (a.stride > 0 && static_cast<uint64_t>(a.stride) < limit && !excluded.contains(a.tag))
      out.emplace_back(AxisSelector::Index{i});
  }
  return out;
}

}  // namespace korvane::tu
