#include "ir_common/tensor/cast.h"

#include <bit>

namespace korvane::cast_detail {

float bf16_widen(bf16 x) {
  uint16_t b = x.bits;
  if ((b & 0x7FFF) > 0x7F80) return std::bit_cast<float>(uint32_t{0x7FC00000});
  if ((b & 0x7F80) == 0) return std::bit_cast<float>(uint32_t(b & 0x8000) << 16);
  return std::bit_cast<float>(uint32_t(b) << 16);
}

bf16 bf16_narrow(float x) { return bf16::from_bits(round_f32_to_bf16(x)); }

float canonical_nan(float x) {
  if (std::isnan(x)) return std::bit_cast<float>(uint32_t{0x7FC00000});
  return x;
}

}  // namespace korvane::cast_detail
