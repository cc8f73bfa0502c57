#include "arith/narrow.h"

#include <bit>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/check.h"
#include "base/float_text.h"

namespace korvane {
namespace {

constexpr uint32_t QUIET_NAN = 0x7FC00000u;

constexpr float f32_from_bits(uint32_t b) { return std::bit_cast<float>(b); }

// Binary32 pattern of a normalised significand m (m < 2^bits) times 2^exp,
// for a non-zero subnormal code.
constexpr uint32_t subnormal_bits(uint32_t m, int unit_exp) {
  int p = 0;
  while ((m >> (p + 1)) != 0) ++p;
  const uint32_t exp = static_cast<uint32_t>(p + unit_exp + 127);
  return (exp << 23) | ((m - (1u << p)) << (23 - p));
}

constexpr std::array<float, 256> make_e4m3_table() {
  std::array<float, 256> t{};
  for (uint32_t c = 0; c < 256; ++c) {
    const uint32_t sign = (c & 0x80u) << 24;
    const uint32_t e = (c >> 3) & 0xFu;
    const uint32_t m = c & 0x7u;
    uint32_t bits;
    if (e == 15 && m == 7)
      bits = QUIET_NAN;
    else if (e == 0)
      bits = sign | (m == 0 ? 0u : subnormal_bits(m, -9));
    else
      bits = sign | ((e + 120) << 23) | (m << 20);
    t[c] = f32_from_bits(bits);
  }
  return t;
}

constexpr std::array<float, 256> make_e5m2_table() {
  std::array<float, 256> t{};
  for (uint32_t c = 0; c < 256; ++c) {
    const uint32_t sign = (c & 0x80u) << 24;
    const uint32_t e = (c >> 2) & 0x1Fu;
    const uint32_t m = c & 0x3u;
    uint32_t bits;
    if (e == 31)
      bits = m == 0 ? (sign | 0x7F800000u) : QUIET_NAN;
    else if (e == 0)
      bits = sign | (m == 0 ? 0u : subnormal_bits(m, -16));
    else
      bits = sign | ((e + 112) << 23) | (m << 21);
    t[c] = f32_from_bits(bits);
  }
  return t;
}

}  // namespace

constinit const std::array<float, 16> F4_E2_VALUES = {0.0f,  0.5f,  1.0f,  1.5f,  2.0f,  3.0f,  4.0f,  6.0f,
                                            -0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -3.0f, -4.0f, -6.0f};
constinit const std::array<float, 256> F8_E4_VALUES = make_e4m3_table();
constinit const std::array<float, 256> F8_E5_VALUES = make_e5m2_table();

// ---- integers ----

i4 i4::make(int8_t n) {
  const uint8_t top = static_cast<uint8_t>(n) & 0b11111000;
  KV_ASSERT(top == 0b11111000 || top == 0, "&[0b11111000, 0b00000000].contains(&(n & 0b11111000))");
  return i4{n};
}

Result<i4> i4::try_from(int32_t n) {
  if (n < -8 || n > 7) return err("{} does not fit for i4", n);
  return i4{static_cast<int8_t>(n)};
}

bool i4::bit(uint32_t i) const {
  if (i >= 4) panic("invalid bit index");
  return ((static_cast<uint8_t>(value) >> i) & 1u) != 0;
}

void i4::set_bit(uint32_t i, bool v) {
  if (i >= 4) panic("invalid bit index");
  if (i == 3) {
    value = static_cast<int8_t>((value & 0b111) + (v ? -8 : 0));
    return;
  }
  const uint8_t cleared = static_cast<uint8_t>(value) & static_cast<uint8_t>(~(1u << i));
  value = static_cast<int8_t>(cleared | (v ? (1u << i) : 0u));
}

i5 i5::make(int8_t n) {
  const uint8_t top = static_cast<uint8_t>(n) & 0xF0;
  KV_ASSERT(top == 0xF0 || top == 0, "&[0xf0, 0x00].contains(&(n & 0xf0))");
  return i5{n};
}

Result<i5> i5::try_from(int32_t n) {
  if (n < -16 || n > 15) return err("{} does not fit for i5", n);
  return i5{static_cast<int8_t>(n)};
}

i9 i9::make(int16_t n) {
  const uint16_t top = static_cast<uint16_t>(n) & 0xFF00;
  KV_ASSERT(top == 0xFF00 || top == 0, "&[0xff00, 0x0000].contains(&(n & 0xff00))");
  return i9{n};
}

Result<i9> i9::try_from(int32_t n) {
  if (n < -256 || n > 255) return err("{} does not fit for i9", n);
  return i9{static_cast<int16_t>(n)};
}

// ---- f4_e2 ----

f4_e2 f4_e2::from_f64(double x) {
  if (std::isnan(x)) return f4_e2{0x7};
  const uint8_t sign = std::signbit(x) ? 0x8 : 0x0;
  const double a = std::fabs(x);
  if (a <= 0.25) return f4_e2{sign};
  if (a > 6.0) return f4_e2{static_cast<uint8_t>(sign | 0x7)};
  // Walk the grid 0.5, 1, 1.5, 2, 3, 4, 6; a tie goes to the even code.
  uint8_t code = 1;
  while (code < 7) {
    const double mid = (static_cast<double>(F4_E2_VALUES[code]) + static_cast<double>(F4_E2_VALUES[code + 1])) / 2.0;
    if (a < mid) break;
    if (a == mid) {
      if (code % 2 != 0) ++code;
      break;
    }
    ++code;
  }
  return f4_e2{static_cast<uint8_t>(sign | code)};
}

f4_e2 f4_e2::from_f32(float x) { return from_f64(static_cast<double>(x)); }

f4_e2 f4_e2::from_bf16(bf16 x) {
  uint16_t b = x.bits;
  if (x.is_nan()) b |= 0x0040;
  return from_f32(bf16::from_bits(b).to_f32());
}

float f4_e2::to_f32() const {
  return at(F4_E2_VALUES, code);
}

double f4_e2::to_f64() const { return static_cast<double>(to_f32()); }

bool operator==(f4_e2 a, f4_e2 b) {
  const float first = a.to_f32();
  const float second = b.to_f32();
  return first == second;
}

// ---- f8_e4 / f8_e5 ----

f8_e4 f8_e4::from_f32(float x) {
  const uint32_t b = std::bit_cast<uint32_t>(x);
  if ((b & 0x7FFFFFFFu) > 0x7F800000u) return f8_e4{0x7F};
  const uint32_t s = (b >> 24) & 0x80u;
  const uint32_t e = (b >> 23) & 0xFFu;
  const uint32_t m = b & 0x7FFFFFu;
  uint32_t code;
  if (e <= 116) {
    code = 0;
  } else if (e == 117) {
    code = m != 0 ? 1 : 0;
  } else if (e == 118) {
    code = m < 0x400000u ? 1 : 2;
  } else if (e == 119) {
    code = m > 0x5FFFFFu ? 4 : m > 0x200000u ? 3 : 2;
  } else if (e == 120) {
    code = m > 0x6FFFFFu ? 8 : m > 0x500000u ? 7 : m > 0x2FFFFFu ? 6 : m > 0x100000u ? 5 : 4;
  } else {
    uint32_t c = (b >> 20) & 0x7FFu;
    if ((b & 0xFFFFFu) + ((b >> 20) & 1u) > 0x80000u) c += 1;
    code = (c < 1086 ? c : 1086) - 960;
  }
  return f8_e4{static_cast<uint8_t>(s | code)};
}

f8_e4 f8_e4::from_f64(double x) { return from_f32(static_cast<float>(x)); }

bf16 f8_e4::to_bf16() const {
  return bf16::from_bits(static_cast<uint16_t>(std::bit_cast<uint32_t>(F8_E4_VALUES[code]) >> 16));
}

f8_e5 f8_e5::from_f32(float x) {
  const uint32_t b = std::bit_cast<uint32_t>(x);
  if (b == 0x7F800000u) return f8_e5{0x7C};
  if (b == 0xFF800000u) return f8_e5{0xFC};
  if ((b & 0x7FFFFFFFu) > 0x7F800000u) return f8_e5{0x7E};
  const uint32_t s = (b >> 24) & 0x80u;
  const uint32_t e = (b >> 23) & 0xFFu;
  const uint32_t m = b & 0x7FFFFFu;
  uint32_t code;
  if (e <= 109) {
    code = 0;
  } else if (e == 110) {
    code = m != 0 ? 1 : 0;
  } else if (e == 111) {
    code = m < 0x400000u ? 1 : 2;
  } else if (e == 112) {
    code = m > 0x5FFFFFu ? 4 : m > 0x200000u ? 3 : 2;
  } else {
    uint32_t c = (b >> 21) & 0x3FFu;
    if ((b & 0x1FFFFFu) + ((b >> 21) & 1u) > 0x100000u) c += 1;
    code = (c < 572 ? c : 572) - 448;
  }
  return f8_e5{static_cast<uint8_t>(s | code)};
}

f8_e5 f8_e5::from_f64(double x) { return from_f32(static_cast<float>(x)); }

bf16 f8_e5::to_bf16() const {
  return bf16::from_bits(static_cast<uint16_t>(std::bit_cast<uint32_t>(F8_E5_VALUES[code]) >> 16));
}

// ---- formatting ----

namespace narrow_detail {

fmt::format_context::iterator FloatCodeFormatter::write(float v, fmt::format_context& ctx) const {
  std::string text;
  if (std::isnan(v)) {
    text = "NaN";
  } else {
    if (std::isinf(v) || precision < 0)
      text = float_display(v);
    else
      text = fmt::format("{:.{}f}", v, precision);
    if (plus && !std::signbit(v)) text.insert(text.begin(), '+');
  }
  return fmt::format_to(ctx.out(), "{}", text);
}

}  // namespace narrow_detail
}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::i4>::format(korvane::i4 v, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}", static_cast<int>(v.value));
}
fmt::format_context::iterator fmt::formatter<korvane::i5>::format(korvane::i5 v, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}", static_cast<int>(v.value));
}
fmt::format_context::iterator fmt::formatter<korvane::i9>::format(korvane::i9 v, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}", static_cast<int>(v.value));
}
fmt::format_context::iterator fmt::formatter<korvane::di4>::format(korvane::di4 v, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}/{}", v.first(), v.second());
}
fmt::format_context::iterator fmt::formatter<korvane::f4_e2>::format(korvane::f4_e2 v,
                                                                     fmt::format_context& ctx) const {
  return write(v.to_f32(), ctx);
}
fmt::format_context::iterator fmt::formatter<korvane::f8_e4>::format(korvane::f8_e4 v,
                                                                     fmt::format_context& ctx) const {
  return write(v.to_f32(), ctx);
}
fmt::format_context::iterator fmt::formatter<korvane::f8_e5>::format(korvane::f8_e5 v,
                                                                     fmt::format_context& ctx) const {
  return write(v.to_f32(), ctx);
}
