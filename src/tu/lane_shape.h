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
// The size of the labelled axis; "cannot find {label}".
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
// The preliminary narrowing of a buffered concatenation.
Result<void> prepare_buffered_concat(MultiShape& shape, AxisClass c);
Result<MultiShape> promote_partitioning(const MultiShape& shape, std::span<const AxisTagSize> promoted);
Result<MultiShape> local_reduce_output(const MultiShape& shape, std::span<const std::string> reduce_axes,
                                       bool has_original_shape);
// Simplifies every class and checks it.
Result<void> normalize_shape(MultiShape& shape);

}  // namespace korvane::tu::lane
