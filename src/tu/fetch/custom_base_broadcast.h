// The SRAM input of a fetch as the fetch unit sees it once per-position
// custom bases turn a broadcast along an outer level (chip, cluster,
// partitioning) into reads of the input's in-slice data.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/projection/axis_class.h"

namespace korvane {
struct MultiShape;
}

namespace korvane::tu {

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

}  // namespace korvane::tu
