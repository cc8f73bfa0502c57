// The chip's narrow number formats: 4-, 5- and 9-bit two's-complement
// integers, a byte holding two 4-bit integers, a 4-bit float (E2M1) and two
// 8-bit floats (E4M3, E5M2).
//
// Every type is one machine word, trivially copyable, usable as a host array
// element. The signed integers are stored sign-extended, so the storage word
// is the ordinary integer value. The float formats are codes whose values come
// only from the constant tables below.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/core.h>

#include "arith/half.h"
#include "base/error.h"

namespace korvane {

// 4-bit signed integer (-8..=7) in a sign-extended byte. Also serves as a
// set of four flag bits.
struct i4 {
  int8_t value = 0;

  static constexpr std::string_view TYPE_NAME = "npu_alu::types::i4";

  // Takes the storage form; stops unless bits 3..7 are all equal.
  static i4 make(int8_t n);
  // "{} does not fit for i4" outside -8..=7.
  static Result<i4> try_from(int32_t n);

  constexpr int8_t get() const { return value; }
  // Bit i (0..=3; 3 is the sign); stops with "invalid bit index" otherwise.
  bool bit(uint32_t i) const;
  // Sets bit i; setting bit 3 also sets the extension bits 4..7.
  void set_bit(uint32_t i, bool v);

  friend constexpr bool operator==(i4, i4) = default;
};

// 5-bit signed integer (-16..=15) in a sign-extended byte.
struct i5 {
  int8_t value = 0;

  static constexpr std::string_view TYPE_NAME = "npu_alu::types::i5";

  static i5 make(int8_t n);
  static Result<i5> try_from(int32_t n);
  constexpr int8_t get() const { return value; }

  friend constexpr bool operator==(i5, i5) = default;
};

// 9-bit signed integer (-256..=255) in a sign-extended 16-bit word.
struct i9 {
  int16_t value = 0;

  static constexpr std::string_view TYPE_NAME = "npu_alu::types::i9";

  static i9 make(int16_t n);
  static Result<i9> try_from(int32_t n);
  constexpr int16_t get() const { return value; }

  friend constexpr bool operator==(i9, i9) = default;
};

// Two 4-bit integers in one byte: the first (low) in bits 0..3, the second
// (high) in bits 4..7.
struct di4 {
  uint8_t bits = 0;

  static constexpr std::string_view TYPE_NAME = "npu_alu::types::di4";
  // Both halves -8: the smallest value of the pair.
  static const di4 MIN;

  static constexpr di4 from_bits(uint8_t b) { return di4{b}; }
  // (first AND 0xF) + (second << 4).
  static constexpr di4 from_pair(i4 first, i4 second) {
    return di4{static_cast<uint8_t>((uint8_t(first.value) & 0x0F) | ((uint8_t(second.value) << 4) & 0xF0))};
  }
  // The pair with the first (low) value replaced by v.
  static constexpr di4 with_low(di4 x, i4 v) {
    return di4{static_cast<uint8_t>((x.bits & 0xF0) | (uint8_t(v.value) & 0x0F))};
  }
  // The pair with the second (high) value replaced by v.
  static constexpr di4 with_high(di4 x, i4 v) {
    return di4{static_cast<uint8_t>((x.bits & 0x0F) | ((uint8_t(v.value) << 4) & 0xF0))};
  }

  constexpr i4 first() const { return i4{static_cast<int8_t>(static_cast<int8_t>(bits << 4) >> 4)}; }
  constexpr i4 second() const { return i4{static_cast<int8_t>(static_cast<int8_t>(bits) >> 4)}; }

  friend constexpr bool operator==(di4, di4) = default;
};
inline constexpr di4 di4::MIN{0x88};

// Decoded values of the three float formats, indexed by code.
extern const std::array<float, 16> F4_E2_VALUES;
extern const std::array<float, 256> F8_E4_VALUES;
extern const std::array<float, 256> F8_E5_VALUES;

// 4-bit float E2M1: code 0..15 in bits 0..3; no infinity, no NaN.
struct f4_e2 {
  uint8_t code = 0;

  static constexpr std::string_view TYPE_NAME = "npu_alu::types::f4_e2";

  static constexpr f4_e2 from_bits(uint8_t c) { return f4_e2{c}; }
  // Nearest with ties to the even code; |x| <= 0.25 gives a signed zero,
  // beyond 6 gives +-6, NaN gives +6.
  static f4_e2 from_f64(double x);
  static f4_e2 from_f32(float x);
  // A NaN gets its quiet bit set first.
  static f4_e2 from_bf16(bf16 x);

  // Table look-ups; a code >= 16 stops.
  float to_f32() const;
  double to_f64() const;

  // Equality of the decoded values (+0 equals -0).
  friend bool operator==(f4_e2 a, f4_e2 b);
};

// 8-bit float E4M3 (bias 7): no infinities, 0x7F and 0xFF are NaN.
struct f8_e4 {
  uint8_t code = 0;

  static constexpr std::string_view TYPE_NAME = "npu_alu::types::f8_e4";

  static constexpr f8_e4 from_bits(uint8_t c) { return f8_e4{c}; }
  // Nearest with ties to even; saturates to +-448; NaN gives 0x7F.
  static f8_e4 from_f32(float x);
  static f8_e4 from_f64(double x);

  float to_f32() const { return F8_E4_VALUES[code]; }
  double to_f64() const { return static_cast<double>(F8_E4_VALUES[code]); }
  // The upper 16 bits of the decoded binary32 (exact for every code).
  bf16 to_bf16() const;

  // Equality of the decoded values: +0 equals -0, NaN equals nothing.
  friend bool operator==(f8_e4 a, f8_e4 b) { return F8_E4_VALUES[a.code] == F8_E4_VALUES[b.code]; }
};

// 8-bit float E5M2 (bias 15): 0x7C/0xFC are infinities, 0x7D..0x7F and
// 0xFD..0xFF are NaN.
struct f8_e5 {
  uint8_t code = 0;

  static constexpr std::string_view TYPE_NAME = "npu_alu::types::f8_e5";

  static constexpr f8_e5 from_bits(uint8_t c) { return f8_e5{c}; }
  // Nearest with ties to even; a finite value beyond 57344 overflows to the
  // infinity of its sign; NaN gives 0x7E.
  static f8_e5 from_f32(float x);
  static f8_e5 from_f64(double x);

  float to_f32() const { return F8_E5_VALUES[code]; }
  double to_f64() const { return static_cast<double>(F8_E5_VALUES[code]); }
  bf16 to_bf16() const;
  constexpr bool is_infinite() const { return code == 0x7C || code == 0xFC; }

  friend bool operator==(f8_e5 a, f8_e5 b) { return F8_E5_VALUES[a.code] == F8_E5_VALUES[b.code]; }
};

}  // namespace korvane

// Integers print in decimal; width, fill and sign options are ignored. A
// `di4` prints as "first/second". The float codes print their decoded value
// in the shortest positional form ("6", "-0.5", "inf", "NaN"), honouring a
// precision and a plus sign.
namespace korvane::narrow_detail {
struct IgnoringFormatter {
  template <class ParseContext>
  constexpr auto parse(ParseContext& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
};
struct FloatCodeFormatter {
  bool plus = false;
  int precision = -1;
  template <class ParseContext>
  constexpr auto parse(ParseContext& ctx) {
    auto it = ctx.begin();
    const auto end = ctx.end();
    while (it != end && *it != '}') {
      if (*it == '+') {
        plus = true;
        ++it;
      } else if (*it == '.') {
        ++it;
        int p = 0;
        while (it != end && *it >= '0' && *it <= '9') {
          p = p * 10 + (*it - '0');
          ++it;
        }
        precision = p;
      } else {
        ++it;
      }
    }
    return it;
  }
  fmt::format_context::iterator write(float v, fmt::format_context& ctx) const;
};
}  // namespace korvane::narrow_detail

template <>
struct fmt::formatter<korvane::i4> : korvane::narrow_detail::IgnoringFormatter {
  fmt::format_context::iterator format(korvane::i4 v, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::i5> : korvane::narrow_detail::IgnoringFormatter {
  fmt::format_context::iterator format(korvane::i5 v, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::i9> : korvane::narrow_detail::IgnoringFormatter {
  fmt::format_context::iterator format(korvane::i9 v, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::di4> : korvane::narrow_detail::IgnoringFormatter {
  fmt::format_context::iterator format(korvane::di4 v, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::f4_e2> : korvane::narrow_detail::FloatCodeFormatter {
  fmt::format_context::iterator format(korvane::f4_e2 v, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::f8_e4> : korvane::narrow_detail::FloatCodeFormatter {
  fmt::format_context::iterator format(korvane::f8_e4 v, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::f8_e5> : korvane::narrow_detail::FloatCodeFormatter {
  fmt::format_context::iterator format(korvane::f8_e5 v, fmt::format_context& ctx) const;
};
