// The SRAM input of a fetch as the fetch unit sees it once per-position
// custom bases turn a broadcast along an outer level (chip, cluster,
// partitioning) into reads of the input's in-slice data.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/projection/axis_class.h"

namespace korvane {
struct MultiShape;
class AxisProj;
}

namespace korvane::indexer {
class DynIndexer;
}

namespace korvane::tu {

struct MultiShapeFetchSequencer;

// A range of strides [begin, end) within one axis class: the positions of
// a group of adjacent axes, `end / begin` of them.
struct Slot {
  uint64_t begin = 0;
  uint64_t end = 0;

  // "Condition failed: `begin < end && end % begin == 0`" unless valid.
  static Result<Slot> new_slot(uint64_t begin, uint64_t end);
  uint64_t size() const;
  // The inner part of `inner_size` positions and the outer rest (none when
  // nothing is left); a size that does not divide stops.
  std::pair<Slot, std::optional<Slot>> split(uint64_t inner_size) const;

  friend bool operator==(const Slot&, const Slot&) = default;
  friend auto operator<=>(const Slot&, const Slot&) = default;
};

// The offsets an axis of stride `begin` and `end / begin` positions reaches;
// the same range as a slot.
using OffsetRange = Slot;

// One range per loop axis (paired in order with `base_strides`) whose
// stride is above 0 and below `limit` and whose range is valid. Lists of
// different lengths stop.
std::vector<OffsetRange> axis_offset_ranges(std::span<const AxisTagSizeStride> axes,
                                            std::span<const uint64_t> base_strides, uint64_t limit);
// Pairs `parts[i]` with `base_strides[n - 1 - i]` and keeps the range of
// every broadcast part (tile axes, or labels that start with
// "anonymbroadcast") that is valid. Lists of different lengths stop.
std::vector<OffsetRange> paired_offset_ranges(std::span<const AxisProj> parts, std::span<const uint64_t> base_strides);
// d, d * s[n-1], d * s[n-1] * s[n-2], ... down to s[k] (sizes outermost
// first): the strides of the axes from the innermost outward when the
// innermost has stride d, then the total. Nothing without d.
std::vector<uint64_t> cumulative_strides(std::optional<uint64_t> start, std::span<const uint64_t> sizes, size_t k);
// The classes, in order, of which the shape has at least one axis.
std::vector<AxisClass> present_axis_classes(const MultiShape& shape, std::span<const AxisClass> classes);

// Slot lists per class, in the class order of the layout.
using SlotMap = std::vector<std::pair<AxisClass, std::vector<Slot>>>;

// Chip, cluster and partitioning, each when the input has axes of it.
std::vector<AxisClass> custom_base_classes(const MultiShape& sram_input);
// Slots of the class's broadcast projections (tile axes, or labels that
// start with "anonymbroadcast").
std::vector<Slot> input_broadcast_slots(const MultiShape& shape, AxisClass c);
// Slots of the output axes of the class that read the input's in-slice part.
Result<std::vector<Slot>> from_in_slice_slots(const MultiShape& sram_input, const MultiShape& fn_output_shape,
                                              AxisClass c);

struct SplitSlots {
  SlotMap common;
  SlotMap input_broadcast_only;
  SlotMap from_in_slice_only;
};
SplitSlots split_common_slots(const SlotMap& input_broadcast, const SlotMap& from_in_slice);

// Matches from-in-slice partitioning slots (targets) with broadcast slots
// (sources) of equal size, both ascending; (target, source) pairs.
std::vector<std::pair<Slot, Slot>> match_partitioning_slots(std::vector<Slot> input_broadcast_slots,
                                                            std::vector<Slot> from_in_slice_slots);

// Moves the target range of the output into the source range of the
// candidate and drops the in-slice data it now reads.
Result<void> apply_slot_pair(MultiShape& candidate, MultiShape& output, AxisClass c, const Slot& source,
                             const Slot& target);

// One or two candidate inputs, the plain common-slot rewrite first.
Result<std::vector<MultiShape>> custom_base_applied_sram_input_shapes(const MultiShape& sram_input,
                                                                      const MultiShape& fn_output_shape);
// Fails unless every output slot read from the input's in-slice part is a
// broadcast slot of the input.
Result<void> check_exactly_matched_from_in_slice(const MultiShape& sram_input, const MultiShape& fn_output_shape);

// The per-slice byte offsets (slice order over the execution) at which the
// slices of a multi-shape fetch start reading its input, from the walk of
// the start offsets of the output's chip, cluster and partitioning
// positions within the input's slice (in input elements, relative to the
// sequencer's own offset); nothing when every slice starts at that offset.
// A walk that does not give one offset per slice of the execution fails
// with "custom bases need one offset per slice: {} offsets for {} slices".
Result<std::optional<std::vector<int64_t>>> custom_base_broadcast(const MultiShapeFetchSequencer& sequencer,
                                                                  indexer::DynIndexer& addresses);

}  // namespace korvane::tu
