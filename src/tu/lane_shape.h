// The multi-shape edits that the pass shape rules apply to the lane axes of a
// stream: packing a labelled axis out of existing axes, finding, removing and
// dissolving labelled axes, re-aligning the lanes, and the normalisation of a
// finished shape. Each works in place and reports the multi-shape's error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ir_common/multi_shape/multi_shape.h"

namespace korvane::tu::lane {

// Packs the axes between `divisor` (inclusive) and `size` (exclusive), as
// strides inside the class, into one axis labelled `label`.
Result<void> insert_axis(MultiShape& shape, AxisClass c, uint64_t divisor, uint64_t size, std::string_view label);
// The valid size of the first axis of the class (nested packs searched)
// carrying the label; "cannot find {label}".
Result<uint64_t> find_axis(MultiShape& shape, AxisClass c, std::string_view label);
Result<void> remove_axis(MultiShape& shape, AxisClass c, std::string_view label);
// Removes the innermost axis of the last class; stops with "Sholud have last
// axis" for a shape without classes.
Result<void> remove_last_axis(MultiShape& shape);
// Appends a new innermost axis.
Result<void> append_axis(MultiShape& shape, AxisClass c, std::string_view label, uint64_t size);
// Drops the label from every axis of the class and merges each with its
// neighbours.
Result<void> dissolve_axes(MultiShape& shape, AxisClass c, std::string_view label);
// Re-packs the class after axes were removed or appended.
Result<void> align_lanes(MultiShape& shape, AxisClass c, uint64_t width);
// Restricts the labelled axis to positions [start, start + length).
Result<void> narrow_axis(MultiShape& shape, AxisClass c, std::string_view label, uint64_t start, uint64_t length);
// The preliminary narrowing of a buffered concatenation: a first "ve_way"
// axis with one valid position in two is cut to that position.
Result<void> prepare_buffered_concat(MultiShape& shape, AxisClass c);
// The output of a global reduce that promotes partitioning axes.
Result<MultiShape> promote_partitioning(const MultiShape& shape, std::span<const AxisTagSize> promoted);

// One remaining lane entry of a local reduce: an axis size and its lane
// count (its element stride in the input, in half-width lane groups).
struct ReduceLane {
  uint64_t size = 0;
  uint64_t lane_count = 0;

  friend bool operator==(const ReduceLane&, const ReduceLane&) = default;
};

// What a blocking local reduce leaves: the lane entries, the output shape,
// the product of the sizes of the entries inside one lane group, and the
// lane factor (1 when the innermost entry steps through the input, else half
// the engine width).
struct LocalReduceOutput {
  std::vector<ReduceLane> lanes;
  MultiShape shape;
  uint64_t in_lane_volume = 1;
  uint64_t lane_factor = 1;
};

// The largest number of partial results the accumulator holds.
inline constexpr uint64_t ACC_MAX_SIZE = 8;

Result<LocalReduceOutput> local_reduce_output(const MultiShape& shape, std::span<const std::string> reduce_axes,
                                              bool has_original_shape);
// Simplifies every class and checks it.
Result<void> normalize_shape(MultiShape& shape);

}  // namespace korvane::tu::lane
