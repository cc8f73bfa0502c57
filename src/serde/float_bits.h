// Float conversions of the readers and the binary forms (internal to serde/).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace korvane {

// Whether a double narrows to a float without leaving the float range: true
// for the non-finite and for every finite value that rounds to a finite float
// (below the largest float plus half its last place, which rounds up to
// infinity).
inline bool fits_f32(double d) { return std::isinf(d) || !(d >= 0x1.ffffffp127 || d <= -0x1.ffffffp127); }

// The double that a half-precision value widens to; NaN payloads keep their
// place (the top bits of the double's payload).
inline double half_to_double(uint16_t h) {
  const uint64_t sign = static_cast<uint64_t>(h >> 15) << 63;
  const int exp = (h >> 10) & 0x1F;
  const uint64_t mant = h & 0x3FF;
  if (exp == 0x1F) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52) | (mant << 42));
  if (exp == 0) {
    if (mant == 0) return std::bit_cast<double>(sign);
    // Subnormal: mant * 2^-24, normalised for the double.
    int shift = 0;
    uint64_t m = mant;
    while ((m & 0x400) == 0) {
      m <<= 1;
      ++shift;
    }
    const uint64_t e = static_cast<uint64_t>(1023 - 14 - shift);
    return std::bit_cast<double>(sign | (e << 52) | ((m & 0x3FF) << 42));
  }
  const uint64_t e = static_cast<uint64_t>(exp - 15 + 1023);
  return std::bit_cast<double>(sign | (e << 52) | (mant << 42));
}

// True, with the half in `out`, when `v` widens back from half precision with
// exactly the same bits.
inline bool double_to_half_exact(double v, uint16_t& out) {
  const uint64_t b = std::bit_cast<uint64_t>(v);
  const auto sign = static_cast<uint16_t>((b >> 63) << 15);
  const int exp = static_cast<int>((b >> 52) & 0x7FF);
  const uint64_t mant = b & ((uint64_t{1} << 52) - 1);
  const uint64_t low42 = (uint64_t{1} << 42) - 1;
  if (exp == 0x7FF) {
    if ((mant & low42) != 0) return false;
    out = static_cast<uint16_t>(sign | 0x7C00 | (mant >> 42));
    return true;
  }
  if (exp == 0) {
    if (mant != 0) return false;
    out = sign;
    return true;
  }
  const int e = exp - 1023;
  if (e > 15 || e < -24) return false;
  if (e >= -14) {
    if ((mant & low42) != 0) return false;
    out = static_cast<uint16_t>(sign | ((e + 15) << 10) | (mant >> 42));
    return true;
  }
  const uint64_t full = mant | (uint64_t{1} << 52);
  const int shift = 28 - e;  // 43 .. 52
  if ((full & ((uint64_t{1} << shift) - 1)) != 0) return false;
  out = static_cast<uint16_t>(sign | (full >> shift));
  return true;
}

}  // namespace korvane
