// Per-slice padding of one tensor axis and the check that a tensor's
// paddings fit the hardware's slices.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"

namespace korvane {

// A half-open range of slice numbers [start, end).
struct SliceRange {
  uint64_t start = 0;
  uint64_t end = 0;

  friend bool operator==(const SliceRange&, const SliceRange&) = default;
};

// Padding applied to one axis inside a range of slices.
struct PadAxisInfo {
  uint64_t offset = 0;
  uint64_t size = 0;
  SliceRange slices_to_pad;

  friend bool operator==(const PadAxisInfo&, const PadAxisInfo&) = default;
};

// The per-axis paddings of one tensor.
struct PadAxisInfos {
  std::vector<PadAxisInfo> infos;

  friend bool operator==(const PadAxisInfos&, const PadAxisInfos&) = default;

  // Every slice range is non-empty, ends within the configured slice count
  // (`num_slices()` of the hardware configuration) and overlaps no other.
  Result<void> validate() const;
  // The same check against a given slice count.
  Result<void> validate_with_num_slices(uint64_t num_slices) const;
};

}  // namespace korvane
