// One bit per slice of a cluster, for the slice masks of the fetch and
// commit units.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hw/register_layout.h"
#include "serde/serde.h"

namespace korvane::hw {

inline constexpr uint64_t MAX_NUM_OF_SLICES = 256;

struct SliceBitmap {
  // Slice i is bit (i mod 32) of word (i div 32).
  std::array<uint32_t, 8> bitmap{};

  static SliceBitmap all_ones();

  // Slice indices of 256 or more stop with "assertion failed: slice_idx <
  // MAX_NUM_OF_SLICES".
  bool get(uint64_t slice_idx) const;
  void set(uint64_t slice_idx);
  // Set bits among slices 0 .. num_slices - 1 of the process-wide
  // configuration.
  uint64_t count_enabled() const;

  // "SliceBitmap::all_ones()" when every bit is set, else the record.
  std::string debug() const;

  friend bool operator==(const SliceBitmap&, const SliceBitmap&) = default;
};
KV_REGISTER_LAYOUT(SliceBitmap, bitmap);
KV_RECORD(SliceBitmap, bitmap);

}  // namespace korvane::hw
