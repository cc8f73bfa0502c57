// The valid-count generator of the vector route unit: it marks, for every
// element that flows through the unit, whether the element belongs to the
// real tensor (the original shape) or to the padding and slice overhang of
// the layout the data arrives in. The model maps every original axis onto
// the input axes that carry its label and rejects the combinations the
// hardware cannot express.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "serde/enum.h"

namespace korvane::hw {
struct VectorRouteUnit;
}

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

// One counter of the generator's loop nest over a slice: an input axis (or
// a merged run of them) with the original axis it counts on (`key`, 15 for
// none) and its step there.
struct LoweredDimension {
  // Position in the merged list; the register slot of in-slice and tail
  // dimensions.
  uint64_t index = 0;
  uint64_t size = 0;
  uint64_t stride = 0;
  uint64_t key = 15;
  ValidCountAxisGroup group = ValidCountAxisGroup::InSlice;

  friend bool operator==(const LoweredDimension&, const LoweredDimension&) = default;
};

// The lowered dimensions of a generator's input: the tail (always index 0),
// the other in-slice axes in class order, then the partitioning, cluster and
// chip axes; size-1 axes dropped and neighbours that continue one another on
// the same original axis merged while the size fits 16 bits. An input
// without in-slice axes stops.
std::vector<LoweredDimension> lowered_dimensions(const ValidCountGenerator& generator);

// The generator's fields of the vector route unit's registers; the defaults
// are those of an enabled generator.
struct ValidCountRegisters {
  uint8_t valid_generator_mode = 1;
  std::array<uint16_t, 8> lowered_limit{1, 1, 1, 1, 1, 1, 1, 1};
  std::array<uint16_t, 8> lowered_stride{};
  // The original axis of each lowered dimension; 15 = unassigned.
  std::array<uint8_t, 8> lowered_dim{15, 15, 15, 15, 15, 15, 15, 15};
  std::array<uint16_t, 4> original_valid_count{};
  // 1 when the axis is dealt out over slices element by element.
  std::array<uint8_t, 4> partition{};
  std::array<uint8_t, 4> slice_mask{};
  std::array<uint8_t, 4> slice_match{1, 1, 1, 1};

  // Every field 0: the generator off.
  static ValidCountRegisters off();
  // Copies the fields into the unit's record; the other fields stay.
  void apply_to(hw::VectorRouteUnit& unit) const;

  friend bool operator==(const ValidCountRegisters&, const ValidCountRegisters&) = default;
};

// The register fields of a generator (off for one without mappings). Values
// past their field give the integer-conversion error; an original axis from
// index 4 on, or an in-slice dimension from index 8 on, has no register
// slot and is refused. Combinations the model does not support stop.
Result<ValidCountRegisters> valid_count_registers(const ValidCountGenerator& generator);

// The host model of the generator: one flag per element position (1 valid,
// 0 invalid) for every chip and cluster of the configuration, chip-major.
// Per position the walk goes over every slice (slice index outermost, the
// partitioning axes unravelled from it, the last fastest) and every in-slice
// element (the in-slice dimensions in class order, the tail innermost);
// positions in the tail's right padding are outside the data. A position is
// valid when, per original axis, the sum of its dimensions' coordinates times
// their strides stays below the axis's valid count (a partitioning dimension
// of an axis that also has a tail does not count). The first error of any
// chip and cluster position is returned.
Result<std::vector<uint8_t>> valid_flags(const MultiShape& input_shape, const std::vector<AxisTagSize>& original_axes,
                                         bool global_reduce);

// Gives every axis tagged `Dummy` or labelled "dummy..." the tag
// LabelStride("dummy", stride), the stride the product of the sizes of the
// dummy axes after it, so that all of them form one virtual axis.
void normalize_dummy_axes(std::vector<AxisTagSize>& axes);

// Whether an input axis tag carries the label of an original axis tag: both
// `LabelStride` or both `SparseLabelStride`, no "+" in either label, equal
// text before the first "/".
bool valid_count_labels_match(const AxisTag& input, const AxisTag& original);

}  // namespace korvane::tu
