#include "arith/narrow.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/panic_text.h"

namespace korvane {
namespace {

static_assert(std::is_trivially_copyable_v<i4> && sizeof(i4) == 1);
static_assert(std::is_trivially_copyable_v<i9> && sizeof(i9) == 2);
static_assert(std::is_trivially_copyable_v<di4> && sizeof(di4) == 1);
static_assert(std::is_trivially_copyable_v<f8_e4> && sizeof(f8_e4) == 1);
static_assert(std::is_trivially_copyable_v<f4_e2> && sizeof(f4_e2) == 1);

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

using korvane::testkit::panic_text;

TEST(NarrowIntegers, TryFromRanges) {
  struct Case {
    int32_t n;
    bool ok4, ok5, ok9;
  };
  const Case cases[] = {{7, true, true, true},      {-8, true, true, true},     {8, false, true, true},
                        {-9, false, true, true},    {15, false, true, true},    {-16, false, true, true},
                        {16, false, false, true},   {-17, false, false, true},  {255, false, false, true},
                        {-256, false, false, true}, {256, false, false, false}, {-257, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    auto a = i4::try_from(c.n);
    auto b = i5::try_from(c.n);
    auto d = i9::try_from(c.n);
    ASSERT_EQ(a.has_value(), c.ok4);
    ASSERT_EQ(b.has_value(), c.ok5);
    ASSERT_EQ(d.has_value(), c.ok9);
    if (c.ok4) EXPECT_EQ(a->get(), c.n);
    else EXPECT_EQ(a.error().message(), fmt::format("{} does not fit for i4", c.n));
    if (c.ok5) EXPECT_EQ(b->get(), c.n);
    else EXPECT_EQ(b.error().message(), fmt::format("{} does not fit for i5", c.n));
    if (c.ok9) EXPECT_EQ(d->get(), c.n);
    else EXPECT_EQ(d.error().message(), fmt::format("{} does not fit for i9", c.n));
  }
}

TEST(NarrowIntegers, CheckedConstructors) {
  EXPECT_EQ(i4::make(-8).value, -8);
  EXPECT_EQ(i4::make(7).value, 7);
  const std::string i4_msg = "assertion failed: &[0b11111000, 0b00000000].contains(&(n & 0b11111000))";
  EXPECT_EQ(panic_text([] { i4::make(8); }), i4_msg);
  EXPECT_EQ(panic_text([] { i4::make(-9); }), i4_msg);
  EXPECT_EQ(i5::make(-16).value, -16);
  EXPECT_EQ(panic_text([] { i5::make(16); }), "assertion failed: &[0xf0, 0x00].contains(&(n & 0xf0))");
  EXPECT_EQ(i9::make(-256).value, -256);
  EXPECT_EQ(panic_text([] { i9::make(256); }), "assertion failed: &[0xff00, 0x0000].contains(&(n & 0xff00))");
}

TEST(NarrowIntegers, I4Bits) {
  EXPECT_TRUE(i4{-1}.bit(3));
  EXPECT_FALSE(i4{7}.bit(3));
  EXPECT_TRUE(i4{5}.bit(2));
  EXPECT_EQ(panic_text([] { (void)i4{0}.bit(4); }), "invalid bit index");
  EXPECT_EQ(panic_text([] {
              i4 v{0};
              v.set_bit(4, true);
            }),
            "invalid bit index");

  struct Case {
    int8_t start;
    uint32_t index;
    bool value;
    int8_t expected;
  };
  const Case cases[] = {{-8, 3, false, 0}, {7, 3, true, -1}, {-8, 0, true, -7}, {-1, 2, false, -5}, {0, 1, true, 2}};
  for (const auto& c : cases) {
    i4 v{c.start};
    v.set_bit(c.index, c.value);
    EXPECT_EQ(v.value, c.expected) << int(c.start) << " bit " << c.index;
  }
}

TEST(NarrowIntegers, Di4) {
  const di4 p = di4::from_bits(0x8F);
  EXPECT_EQ(p.first().value, -1);
  EXPECT_EQ(p.second().value, -8);
  EXPECT_EQ(fmt::format("{}", p), "-1/-8");
  EXPECT_EQ(fmt::format("{:>8}", di4::from_bits(0x70)), "0/7");
  EXPECT_EQ(di4::from_pair(i4{-8}, i4{-8}), di4::MIN);
  EXPECT_EQ(di4::MIN.bits, 0x88);
  EXPECT_EQ(di4::from_pair(i4{7}, i4{-1}).bits, 0xF7);
  EXPECT_EQ(di4::with_low(di4{0xA5}, i4{3}).bits, 0xA3);
  EXPECT_EQ(di4::with_high(di4{0xA5}, i4{3}).bits, 0x35);
  EXPECT_EQ(di4::with_low(di4{0x00}, i4{-1}).bits, 0x0F);
  EXPECT_EQ(di4::with_high(di4{0x00}, i4{-8}).bits, 0x80);
}

TEST(NarrowIntegers, Printing) {
  EXPECT_EQ(fmt::format("{}", i4{-8}), "-8");
  EXPECT_EQ(fmt::format("{:+05}", i4{3}), "3");
  EXPECT_EQ(fmt::format("{}", i9{-256}), "-256");
}

TEST(NarrowFloats, F4E2) {
  EXPECT_TRUE(f4_e2{0x0} == f4_e2{0x8});
  EXPECT_FALSE(f4_e2{0x1} == f4_e2{0x9});
  EXPECT_EQ(f4_e2{0x7}.to_f32(), 6.0f);
  EXPECT_EQ(bits(f4_e2{0x8}.to_f32()), 0x80000000u);
  EXPECT_EQ(fmt::format("{}", f4_e2{0x7}), "6");
  EXPECT_EQ(fmt::format("{}", f4_e2{0x9}), "-0.5");
  EXPECT_EQ(fmt::format("{}", f4_e2{0x8}), "-0");
  EXPECT_EQ(fmt::format("{:+.2}", f4_e2{0x3}), "+1.50");
  EXPECT_EQ(panic_text([] { (void)f4_e2{0x10}.to_f32(); }), "index out of bounds: the len is 16 but the index is 16");

  struct Case {
    double x;
    uint8_t code;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{0.25, 0x0}, {-0.1, 0x8}, {0.26, 0x1},  {0.75, 0x2}, {0.74, 0x1}, {1.25, 0x2},
                        {1.75, 0x4}, {2.5, 0x4},  {3.5, 0x6},   {5.0, 0x6},  {5.5, 0x7},  {6.0, 0x7},
                        {-7.0, 0xF}, {nan, 0x7},  {-nan, 0x7},  {inf, 0x7},  {-inf, 0xF}, {-1.5, 0xB}};
  for (const auto& c : cases) EXPECT_EQ(f4_e2::from_f64(c.x).code, c.code) << c.x;
  EXPECT_EQ(f4_e2::from_bf16(bf16{0x4020}).code, 0x4);     // 2.5
  EXPECT_EQ(f4_e2::from_bf16(bf16{0xFF81}).code, 0x7);     // a signalling NaN
}

TEST(NarrowFloats, Tables) {
  EXPECT_EQ(F8_E4_VALUES[0x7E], 448.0f);
  EXPECT_EQ(F8_E4_VALUES[0x08], std::ldexp(1.0f, -6));
  EXPECT_EQ(F8_E4_VALUES[0x01], 0.001953125f);
  EXPECT_EQ(F8_E4_VALUES[0x07], 7.0f * std::ldexp(1.0f, -9));
  EXPECT_EQ(F8_E4_VALUES[0x38], 1.0f);
  EXPECT_EQ(F8_E4_VALUES[0xBC], -1.5f);
  EXPECT_EQ(bits(F8_E4_VALUES[0x80]), 0x80000000u);
  EXPECT_EQ(bits(F8_E4_VALUES[0x7F]), 0x7FC00000u);
  EXPECT_EQ(bits(F8_E4_VALUES[0xFF]), 0x7FC00000u);
  EXPECT_EQ(F8_E5_VALUES[0x7B], 57344.0f);
  EXPECT_EQ(F8_E5_VALUES[0x7C], std::numeric_limits<float>::infinity());
  EXPECT_EQ(F8_E5_VALUES[0xFC], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(F8_E5_VALUES[0x01], std::ldexp(1.0f, -16));
  EXPECT_EQ(F8_E5_VALUES[0x03], 3.0f * std::ldexp(1.0f, -16));
  EXPECT_EQ(F8_E5_VALUES[0x3C], 1.0f);
  for (uint8_t c : {0x7D, 0x7E, 0x7F, 0xFD, 0xFE, 0xFF}) EXPECT_EQ(bits(F8_E5_VALUES[c]), 0x7FC00000u) << int(c);
}

TEST(NarrowFloats, E4M3FromF32) {
  struct Case {
    float x;
    uint8_t code;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {448.0f, 0x7E},  {464.0f, 0x7E},        {1000.0f, 0x7E},
      {1e9f, 0x7E},    {inf, 0x7E},           {-inf, 0xFE},
      {nan, 0x7F},     {-nan, 0x7F},          {std::ldexp(1.0f, -10), 0x00},
      {std::ldexp(1.5f, -10), 0x01},          {std::ldexp(1.5f, -9), 0x02},
      {std::ldexp(-1.0f, -11), 0x80},         {1.0f, 0x38},
      {1.0625f, 0x38},  // tie to even
      {1.1875f, 0x3A},  // tie to even upwards
      {-1.5f, 0xBC},   {std::ldexp(1.0f, -6), 0x08},
      {std::ldexp(7.5f, -9), 0x08},  // subnormal tie rounds into the normal range
  };
  for (const auto& c : cases) EXPECT_EQ(f8_e4::from_f32(c.x).code, c.code) << c.x;
  // Every code but NaN round-trips through its decoded value.
  for (int c = 0; c < 256; ++c) {
    if ((c & 0x7F) == 0x7F) continue;
    EXPECT_EQ(f8_e4::from_f32(F8_E4_VALUES[c]).code, c) << c;
  }
  EXPECT_EQ(f8_e4::from_f64(1.0 + 1e-12).code, 0x38);
}

TEST(NarrowFloats, E5M2FromF32) {
  struct Case {
    float x;
    uint8_t code;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{57344.0f, 0x7B}, {61440.0f, 0x7C}, {65536.0f, 0x7C},  {-1e9f, 0xFC},
                        {inf, 0x7C},      {-inf, 0xFC},     {nan, 0x7E},       {-nan, 0x7E},
                        {std::ldexp(1.0f, -17), 0x00},      {std::ldexp(1.5f, -17), 0x01},
                        {std::ldexp(3.5f, -16), 0x04},      {1.0f, 0x3C},      {1.125f, 0x3C},
                        {1.375f, 0x3E},   {-0.0f, 0x80}};
  for (const auto& c : cases) EXPECT_EQ(f8_e5::from_f32(c.x).code, c.code) << c.x;
  for (int c = 0; c < 256; ++c) {
    if ((c & 0x7C) == 0x7C && (c & 3) != 0) continue;
    EXPECT_EQ(f8_e5::from_f32(F8_E5_VALUES[c]).code, c) << c;
  }
  EXPECT_TRUE(f8_e5{0x7C}.is_infinite());
  EXPECT_TRUE(f8_e5{0xFC}.is_infinite());
  EXPECT_FALSE(f8_e5{0x7D}.is_infinite());
}

TEST(NarrowFloats, EqualityPrintingAndBf16) {
  EXPECT_TRUE(f8_e4{0x00} == f8_e4{0x80});
  EXPECT_FALSE(f8_e4{0x7F} == f8_e4{0x7F});
  EXPECT_FALSE(f8_e5{0x7E} == f8_e5{0x7E});
  EXPECT_TRUE(f8_e5{0x7C} == f8_e5{0x7C});
  EXPECT_EQ(fmt::format("{}", f8_e4{0x7E}), "448");
  EXPECT_EQ(fmt::format("{}", f8_e4{0x01}), "0.001953125");
  EXPECT_EQ(fmt::format("{}", f8_e4{0xFF}), "NaN");
  EXPECT_EQ(fmt::format("{}", f8_e5{0x7C}), "inf");
  EXPECT_EQ(fmt::format("{}", f8_e5{0xFC}), "-inf");
  EXPECT_EQ(fmt::format("{:+}", f8_e5{0x3C}), "+1");
  EXPECT_EQ(f8_e4{0x38}.to_bf16().bits, 0x3F80);
  EXPECT_EQ(f8_e4{0x7F}.to_bf16().bits, 0x7FC0);
  EXPECT_EQ(f8_e5{0xFC}.to_bf16().bits, 0xFF80);
  EXPECT_EQ(f8_e4{0x7E}.to_f64(), 448.0);
}

}  // namespace
}  // namespace korvane
