#include "arith/half.h"

#include <bit>

namespace korvane {
namespace {

constexpr bool f32_bits_is_nan(uint32_t b) { return (b & 0x7FFFFFFFu) > 0x7F800000u; }

// Upper half of a binary32 pattern, rounded to nearest with ties to even.
constexpr uint16_t round_upper_half(uint32_t b) {
  uint32_t r = b >> 16;
  if ((b & 0x8000u) != 0 && (b & 0x17FFFu) != 0)
    r += 1;
  return static_cast<uint16_t>(r);
}

}  // namespace

uint16_t round_f32_to_bf16_ieee(uint32_t b) {
  if (f32_bits_is_nan(b)) return static_cast<uint16_t>((b >> 16) | 0x0040u);
  return round_upper_half(b);
}

uint16_t round_f32_to_bf16_ftz(uint32_t b) {
  if (f32_bits_is_nan(b)) return 0x7FC0;
  if ((b & 0x7F800000u) == 0) return static_cast<uint16_t>((b >> 16) & 0x8000u);
  return round_upper_half(b);
}

bf16 bf16::from_f32(float x) { return bf16{round_f32_to_bf16_ieee(std::bit_cast<uint32_t>(x))}; }

bf16 bf16::from_f64(double x) { return from_f32(static_cast<float>(x)); }

float bf16::to_f32() const { return std::bit_cast<float>(bf16_to_f32_bits(bits)); }
double bf16::to_f64() const { return static_cast<double>(to_f32()); }

f16 f16::from_f32(float x) {
  const uint32_t b = std::bit_cast<uint32_t>(x);
  const uint16_t sign = static_cast<uint16_t>((b >> 16) & 0x8000u);
  const uint32_t e = (b >> 23) & 0xFFu;
  const uint32_t m = b & 0x7FFFFFu;
  if (e == 0xFF) return f16{static_cast<uint16_t>(m != 0 ? 0x7E00u : (sign | 0x7C00u))};
  if (e >= 113) {
    // Normal range of binary16 (or above it): round at bit 13; a carry moves
    // into the exponent and may reach infinity.
    if (e >= 143) return f16{static_cast<uint16_t>(sign | 0x7C00u)};
    uint32_t h = ((e - 112) << 10) | (m >> 13);
    const uint32_t rem = m & 0x1FFFu;
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1u) != 0)) h += 1;
    if (h >= 0x7C00u) h = 0x7C00u;
    return f16{static_cast<uint16_t>(sign | h)};
  }
  if (e == 0) return f16{sign};  // binary32 subnormals are far below binary16's range
  // Subnormal binary16: value = full significand x 2^(e - 150), unit 2^-24.
  const uint32_t full = m | 0x800000u;
  const uint32_t shift = 126 - e;  // at least 14
  if (shift >= 25) return f16{sign};
  uint32_t h = full >> shift;
  const uint32_t rem = full & ((1u << shift) - 1);
  const uint32_t half = 1u << (shift - 1);
  if (rem > half || (rem == half && (h & 1u) != 0)) h += 1;
  return f16{static_cast<uint16_t>(sign | h)};
}

f16 f16::from_f64(double x) { return from_f32(static_cast<float>(x)); }

float f16::to_f32() const {
  const uint32_t sign = uint32_t(bits & 0x8000u) << 16;
  const uint32_t e = (bits >> 10) & 0x1Fu;
  uint32_t m = bits & 0x3FFu;
  if (e == 0x1F) return std::bit_cast<float>(m != 0 ? 0x7FC00000u : (sign | 0x7F800000u));
  if (e != 0) return std::bit_cast<float>(sign | ((e + 112) << 23) | (m << 13));
  if (m == 0) return std::bit_cast<float>(sign);
  // Subnormal: normalise the significand.
  uint32_t exp = 113;
  while ((m & 0x400u) == 0) {
    m <<= 1;
    --exp;
  }
  return std::bit_cast<float>(sign | (exp << 23) | ((m & 0x3FFu) << 13));
}

double f16::to_f64() const { return static_cast<double>(to_f32()); }

uint16_t round_f32_to_bf16(float x) {
  const uint32_t b = std::bit_cast<uint32_t>(x);
  if (f32_bits_is_nan(b)) return 0x7FC0;
  const bool finite = (b & 0x7F800000u) != 0x7F800000u;
  if ((b & 0x7F800000u) == 0 && (b & 0x7FFFFFu) != 0) return static_cast<uint16_t>((b >> 16) & 0x8000u);
  const uint16_t r = round_upper_half(b);
  if (finite && (r & 0x7FFFu) == 0x7F80u) return (b & 0x80000000u) != 0 ? 0xFF7F : 0x7F7F;
  return r;
}

uint16_t round_f64_to_bf16(double x) { return round_f32_to_bf16(static_cast<float>(x)); }

}  // namespace korvane
