// The valid-count generator of the vector route unit: it marks, for every
// element that flows through the unit, whether the element belongs to the
// real tensor (the original shape) or to the padding and slice overhang of
// the layout the data arrives in. The model maps every original axis onto
// the input axes that carry its label and rejects the combinations the
// hardware cannot express.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "serde/enum.h"

namespace korvane::tu {

// Where an input axis sits in the chip hierarchy; the index is the group
// code of the register model (chip 0 ... tail 4).
KV_ENUM(ValidCountAxisGroup, Chip, Cluster, Partitioning, InSlice, Tail);

// One input axis that carries the label of an original axis.
struct MappedAxis {
  // Index of the axis within its class.
  uint64_t position = 0;
  // The valid (unpadded) size of the axis; only the tail valid counts read it.
  uint64_t second_size = 0;
  // The packed size of the axis, padding included.
  uint64_t size = 0;
  // The stride of the axis's tag on the original axis.
  uint64_t stride = 0;
  ValidCountAxisGroup group = ValidCountAxisGroup::InSlice;

  friend bool operator==(const MappedAxis&, const MappedAxis&) = default;
};

struct ValidCountGenerator {
  // The layout at the unit, dummy axes normalised and unmatched tags removed.
  MultiShape input_shape;
  // The real tensor's axes; sizes are the valid counts of this position.
  std::vector<AxisTagSize> original_axes;
  // For every original axis index the input axes that carry its label,
  // stride descending (then size descending). An original axis that no input
  // axis carries has no entry: it never limits validity.
  std::map<uint64_t, std::vector<MappedAxis>> mapping;
  // The consumer reduces over slices globally; relaxes two checks.
  bool global_reduce = false;

  // The model of the layout and original axes, checked; the first error of
  // the construction otherwise. Broken invariants stop.
  static Result<ValidCountGenerator> new_generator(MultiShape input_shape, std::vector<AxisTagSize> original_axes,
                                                   bool global_reduce);
  // The model for one chip and cluster position: the original sizes reduced
  // by the offsets of that position's chip and cluster axes (never below 0),
  // the chip and cluster classes removed, then new_generator.
  static Result<ValidCountGenerator> new_at(uint64_t chip_index, uint64_t cluster_index, MultiShape input_shape,
                                            std::vector<AxisTagSize> original_axes, bool global_reduce);

  // The checks of a built model (duplicate or strided original labels, packed
  // original axes, unslid, symbolic or left-padded input axes, the tail
  // alignment, partitioned tail axes).
  Result<void> verify() const;

  friend bool operator==(const ValidCountGenerator&, const ValidCountGenerator&) = default;
};

// Gives every axis tagged `Dummy` or labelled "dummy..." the tag
// LabelStride("dummy", stride), the stride the product of the sizes of the
// dummy axes after it, so that all of them form one virtual axis.
void normalize_dummy_axes(std::vector<AxisTagSize>& axes);

// Whether an input axis tag carries the label of an original axis tag: both
// `LabelStride` or both `SparseLabelStride`, no "+" in either label, equal
// text before the first "/".
bool valid_count_labels_match(const AxisTag& input, const AxisTag& original);

}  // namespace korvane::tu
