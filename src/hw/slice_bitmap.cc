#include "hw/slice_bitmap.h"

#include "base/check.h"
#include "config/global.h"
#include "hw/register_walk.h"

namespace korvane::hw {

namespace {
void check_slice(uint64_t slice_idx) {
  KV_ASSERT(slice_idx < MAX_NUM_OF_SLICES, "slice_idx < MAX_NUM_OF_SLICES");
}
}  // namespace

SliceBitmap SliceBitmap::all_ones() {
  SliceBitmap b;
  b.bitmap.fill(0xffffffffu);
  return b;
}

bool SliceBitmap::get(uint64_t slice_idx) const {
  check_slice(slice_idx);
  return (bitmap[slice_idx / 32] >> (slice_idx % 32)) & 1u;
}

void SliceBitmap::set(uint64_t slice_idx) {
  check_slice(slice_idx);
  bitmap[slice_idx / 32] |= uint32_t{1} << (slice_idx % 32);
}

uint64_t SliceBitmap::count_enabled() const {
  const uint64_t n = global_config().num_slices();
  uint64_t count = 0;
  for (uint64_t i = 0; i < n; ++i) count += get(i) ? 1 : 0;
  return count;
}

std::string SliceBitmap::debug() const {
  if (*this == all_ones()) return "SliceBitmap::all_ones()";
  return walk::debug_fields(*this);
}

}  // namespace korvane::hw
