#include "arith/half.h"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

namespace korvane {
namespace {

static_assert(std::is_trivially_copyable_v<bf16> && sizeof(bf16) == 2);
static_assert(std::is_trivially_copyable_v<f16> && sizeof(f16) == 2);

float from_bits(uint32_t b) { return std::bit_cast<float>(b); }
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

TEST(Bf16, ChipRounding) {
  struct Case {
    double x;
    uint16_t expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.0, 0x3F80},
      {1.00390625, 0x3F80},                                     // tie, even stays
      {1.01171875, 0x3F82},                                     // tie, odd rounds up
      {1.0 + 1.0 / 256 + 1.0 / 65536, 0x3F81},                  // above the tie
      {static_cast<double>(std::numeric_limits<float>::max()), 0x7F7F},
      {-3.4e38, 0xFF7F},
      {1e39, 0x7F80},                                           // an f32 infinity first
      {inf, 0x7F80},
      {-inf, 0xFF80},
      {std::numeric_limits<double>::quiet_NaN(), 0x7FC0},
      {-std::numeric_limits<double>::quiet_NaN(), 0x7FC0},
      {static_cast<double>(std::numeric_limits<float>::denorm_min()), 0x0000},
      {-1e-40, 0x8000},
      {-0.0, 0x8000},
  };
  for (const auto& c : cases) EXPECT_EQ(round_f64_to_bf16(c.x), c.expected) << c.x;
}

TEST(Bf16, IeeeConversionAndEquality) {
  EXPECT_EQ(bf16::from_f32(3.4e38f).bits, 0x7F80);     // overflows to infinity
  EXPECT_EQ(bf16::from_f32(1e-40f).bits, 0x0001);      // subnormals are kept
  EXPECT_EQ(bf16::from_f32(from_bits(0xFF800001)).bits, 0xFFC0);  // made quiet, sign kept
  EXPECT_EQ(bf16::from_f32(1.00390625f).bits, 0x3F80);
  EXPECT_EQ(bits(bf16{0xBF80}.to_f32()), 0xBF800000u);
  EXPECT_TRUE(bf16{0x0000} == bf16{0x8000});
  EXPECT_FALSE(bf16{0x7FC0} == bf16{0x7FC0});
  EXPECT_FALSE(bf16{0x3F80} == bf16{0x3F81});
  EXPECT_TRUE(bf16{0x7F80}.is_infinite());
}

// The three bfloat16 narrowing rules side by side on the inputs where they
// differ: subnormals, finite overflow and NaN payloads.
TEST(Bf16, NarrowingRules) {
  struct Case {
    uint32_t f32;
    uint16_t chip;  // round_f32_to_bf16: flush, saturate, canonical NaN
    uint16_t ftz;   // round_f32_to_bf16_ftz: flush, overflow to infinity, canonical NaN
    uint16_t ieee;  // round_f32_to_bf16_ieee: keep subnormals, infinity, quiet NaN with payload
  };
  const Case cases[] = {
      {0x3F800000, 0x3F80, 0x3F80, 0x3F80},  // 1.0
      {0x3F808000, 0x3F80, 0x3F80, 0x3F80},  // tie, even stays
      {0x3F818000, 0x3F82, 0x3F82, 0x3F82},  // tie, odd rounds up
      {0x3F808001, 0x3F81, 0x3F81, 0x3F81},  // above the tie
      {0x7F7FFFFF, 0x7F7F, 0x7F80, 0x7F80},  // largest f32 rounds past the largest bf16
      {0xFF7FFFFF, 0xFF7F, 0xFF80, 0xFF80},
      {0x7F800000, 0x7F80, 0x7F80, 0x7F80},  // infinities stay
      {0xFF800000, 0xFF80, 0xFF80, 0xFF80},
      {0x00000001, 0x0000, 0x0000, 0x0000},  // smallest subnormal
      {0x807FFFFF, 0x8000, 0x8000, 0x8080},  // largest negative subnormal
      {0x00400000, 0x0000, 0x0000, 0x0040},
      {0x80000000, 0x8000, 0x8000, 0x8000},  // -0
      {0x7F800001, 0x7FC0, 0x7FC0, 0x7FC0},  // signalling NaN
      {0xFFA10000, 0x7FC0, 0x7FC0, 0xFFE1},  // NaN with sign and payload
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_f32_to_bf16(from_bits(c.f32)), c.chip) << std::hex << c.f32;
    EXPECT_EQ(round_f32_to_bf16_ftz(c.f32), c.ftz) << std::hex << c.f32;
    EXPECT_EQ(round_f32_to_bf16_ieee(c.f32), c.ieee) << std::hex << c.f32;
    EXPECT_EQ(bf16::from_f32(from_bits(c.f32)).bits, c.ieee) << std::hex << c.f32;
  }
}

TEST(F16, FromF32) {
  struct Case {
    float x;
    uint16_t expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1.0f, 0x3C00},       {-2.0f, 0xC000},       {65504.0f, 0x7BFF},   {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},   {1e9f, 0x7C00},        {-inf, 0xFC00},       {from_bits(0xFFC00000), 0x7E00},
      {std::ldexp(1.0f, -24), 0x0001},             {std::ldexp(1.0f, -25), 0x0000},  // tie to even
      {std::ldexp(1.5f, -25), 0x0001},             {std::ldexp(3.0f, -25), 0x0002},  // tie to even
      {std::ldexp(1.0f, -14), 0x0400},             {std::ldexp(1023.5f, -24), 0x0400},
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},      {1.0f + std::ldexp(3.0f, -11), 0x3C02},
      {1e-40f, 0x0000},     {-0.0f, 0x8000},
  };
  for (const auto& c : cases) EXPECT_EQ(f16::from_f32(c.x).bits, c.expected) << c.x;
}

TEST(F16, ToF32) {
  EXPECT_EQ(bits(f16{0xFE01}.to_f32()), 0x7FC00000u);
  EXPECT_EQ(f16{0x7C00}.to_f32(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(f16{0x0001}.to_f32(), std::ldexp(1.0f, -24));
  EXPECT_EQ(f16{0x03FF}.to_f32(), std::ldexp(1023.0f, -24));
  EXPECT_EQ(f16{0x3555}.to_f32(), 0.25f * (1.0f + 0x155 / 1024.0f));
  EXPECT_EQ(bits(f16{0x8000}.to_f32()), 0x80000000u);
  // Every non-NaN code survives the round trip.
  for (uint32_t b = 0; b < 0x10000; ++b) {
    const f16 h{static_cast<uint16_t>(b)};
    if (h.is_nan()) continue;
    ASSERT_EQ(f16::from_f32(h.to_f32()).bits, b);
  }
}

}  // namespace
}  // namespace korvane
