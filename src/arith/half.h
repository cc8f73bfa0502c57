// 16-bit floating-point value types: bfloat16 and IEEE binary16.
//
// Both are plain 16-bit words, freely copied, usable as host array elements.
// Conversions are done on bit patterns so that their rounding never depends on
// the host's floating-point unit.
#pragma once

#include <cstdint>

namespace korvane {

// bfloat16: the upper 16 bits of an IEEE binary32.
struct bf16 {
  uint16_t bits = 0;

  static constexpr bf16 from_bits(uint16_t b) { return bf16{b}; }

  // IEEE conversion: round to nearest, ties to even; overflow gives an
  // infinity, subnormals are kept, a NaN keeps its sign and payload and is
  // made quiet.
  static bf16 from_f32(float x);
  // Rounds to f32 first (nearest, ties to even), then as `from_f32`.
  static bf16 from_f64(double x);

  float to_f32() const;
  double to_f64() const;

  constexpr bool is_nan() const { return (bits & 0x7F80) == 0x7F80 && (bits & 0x007F) != 0; }
  constexpr bool is_infinite() const { return (bits & 0x7FFF) == 0x7F80; }

  // IEEE equality: +0 equals -0, a NaN equals nothing.
  friend constexpr bool operator==(bf16 a, bf16 b) {
    if (a.is_nan() || b.is_nan()) return false;
    return a.bits == b.bits || ((a.bits | b.bits) & 0x7FFF) == 0;
  }
};

// IEEE 754 binary16.
struct f16 {
  uint16_t bits = 0;

  static constexpr f16 from_bits(uint16_t b) { return f16{b}; }

  // A NaN gives 0x7E00; every other value converts by IEEE rules, round to
  // nearest, ties to even, overflowing to infinity, gradual underflow.
  static f16 from_f32(float x);
  // Rounded to f32 first, then to binary16, each time to nearest even.
  static f16 from_f64(double x);

  // A NaN gives the quiet NaN 0x7FC00000; every other value is exact.
  float to_f32() const;
  double to_f64() const;

  constexpr bool is_nan() const { return (bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0; }
  constexpr bool is_infinite() const { return (bits & 0x7FFF) == 0x7C00; }

  friend constexpr bool operator==(f16 a, f16 b) {
    if (a.is_nan() || b.is_nan()) return false;
    return a.bits == b.bits || ((a.bits | b.bits) & 0x7FFF) == 0;
  }
};

// The chip's rounding of a binary32 into bfloat16: NaN gives 0x7FC0 whatever
// its sign, a subnormal gives a zero of its sign, otherwise nearest with ties
// to even, and a finite value that would round to infinity gives the largest
// finite bfloat16 of its sign. Infinities stay infinities.
uint16_t round_f32_to_bf16(float x);
// The same after narrowing the f64 to f32 (nearest even; out-of-range values
// become infinities first and so stay infinities).
uint16_t round_f64_to_bf16(double x);

// The rounding of the commit path and of the host einsum: NaN gives 0x7FC0
// whatever its sign, a subnormal gives a zero of its sign, otherwise nearest
// with ties to even; a finite value that rounds past the largest bfloat16
// becomes an infinity (no saturation, unlike `round_f32_to_bf16`).
uint16_t round_f32_to_bf16_ftz(uint32_t f32_bits);

// The IEEE narrowing of `bf16::from_f32` on a bit pattern: nearest with ties
// to even, subnormals kept, overflow to infinity, a NaN made quiet with its
// sign and payload kept.
uint16_t round_f32_to_bf16_ieee(uint32_t f32_bits);

// The binary32 pattern of a bfloat16 word (the word shifted left by 16).
constexpr uint32_t bf16_to_f32_bits(uint16_t b) { return uint32_t(b) << 16; }

}  // namespace korvane
