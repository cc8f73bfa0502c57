#include "arith/mac_tree.h"

#include <bit>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arith/bf16_mac_tree.h"
#include "base/error.h"
#include "base/panic_text.h"

namespace korvane {
namespace {

using mac_tree::InputSpan;

using korvane::testkit::panic_text;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

std::vector<uint32_t> out_bits(const mac_tree_output_t& out) {
  std::vector<uint32_t> v;
  for (float f : out) v.push_back(bits(f));
  return v;
}

mac_tree_output_t e4(std::vector<uint8_t> lhs, std::vector<uint8_t> rhs, size_t output_len, int mode = 0,
                     bool ieee = false, bool max_mode = false) {
  return mac_tree_f8_e4(lhs, rhs, output_len, max_mode, ieee, static_cast<uint8_t>(mode));
}
mac_tree_output_t e5(std::vector<uint8_t> lhs, std::vector<uint8_t> rhs, size_t output_len, int mode = 0,
                     bool ieee = false, bool max_mode = false) {
  return mac_tree_f8_e5(lhs, rhs, output_len, max_mode, ieee, static_cast<uint8_t>(mode));
}
mac_tree_output_t bf(std::vector<uint16_t> lhs, std::vector<uint16_t> rhs, size_t output_len, int mode = 0,
                     bool ieee = false, bool max_mode = false) {
  return mac_tree_bf16(lhs, rhs, output_len, max_mode, ieee, static_cast<uint8_t>(mode));
}

TEST(MacTreeRecords, DecodeSpecialValue) {
  struct Case {
    SpecialValue s;
    uint32_t computed, expected;
  };
  const Case cases[] = {
      {SpecialValue::make(SpecialValueKind::NaN, true), 0x3F800000u, 0x7FC00000u},
      {SpecialValue::make(SpecialValueKind::NaN, false), 0xFFC00000u, 0x7FC00000u},
      {SpecialValue::make(SpecialValueKind::Zero, true), 0x3F800000u, 0x80000000u},
      {SpecialValue::make(SpecialValueKind::Zero, false), 0xBF800000u, 0x00000000u},
      {SpecialValue::make(SpecialValueKind::Infinity, true), 0x00000000u, 0xFF800000u},
      {SpecialValue::make(SpecialValueKind::Infinity, false), 0x80000000u, 0x7F800000u},
      {SpecialValue::make(SpecialValueKind::Normal, true), 0x80000000u, 0x80000000u},
      {SpecialValue::make(SpecialValueKind::Normal, false), 0xFF800000u, 0xFF800000u},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_special_value(c.s, c.computed), c.expected) << c.s.word;
  EXPECT_EQ(enum_name(FxpShiftRoundingMode::KeepSticky), "KeepSticky");
  EXPECT_EQ(enum_index(FxpShiftRoundingMode::ToNearestEven), 1u);
}

TEST(SharedMulArray, Fp8) {
  // Lane 0: 15 x 15, positive; lane 1: 15 x 15 with opposite signs (bit 31).
  const std::vector<uint32_t> fetch = {0x000000FFu | (3u << 20) | (4u << 25)};
  const std::vector<uint32_t> reg = {0x000000FFu | (5u << 20) | (6u << 25) | (1u << 31)};
  auto out = mac_tree::shared_mul_array_fp8(fetch, reg, {false, false});
  EXPECT_EQ(out.products[0], 57600);
  EXPECT_EQ(out.products[1], -57600);
  EXPECT_EQ(out.exponents[0], 8u);
  EXPECT_EQ(out.exponents[1], 10u);
  // Mask bit set: zero product and exponent; a zero exponent sum reads as 1;
  // lanes past the mask are zero.
  const std::vector<uint32_t> f2 = {0x00000088u, 0x00000088u};
  out = mac_tree::shared_mul_array_fp8(f2, f2, {true, false, false});
  EXPECT_EQ(out.products[0], 0);
  EXPECT_EQ(out.exponents[0], 0u);
  EXPECT_EQ(out.products[1], 64 * 256);
  EXPECT_EQ(out.exponents[1], 1u);
  EXPECT_EQ(out.products[2], 64 * 256);
  EXPECT_EQ(out.products[3], 0);
  out = mac_tree::shared_mul_array_fp8({}, {}, {});
  EXPECT_EQ(out.products, mac_tree::fxp_output_t{});
  EXPECT_EQ(out.exponents, mac_tree::exp_output_t{});

  const std::vector<uint32_t> four(4), five(5), big(33);
  EXPECT_EQ(panic_text([&] { mac_tree::shared_mul_array_fp8(four, five, {}); }), "fetch.size() == reg.size()");
  EXPECT_EQ(panic_text([&] { mac_tree::shared_mul_array_fp8(big, big, {}); }),
            "output_array_width <= fp8_array_width");
  EXPECT_EQ(panic_text([&] { mac_tree::shared_mul_array_bf16(four, five, {}); }), "fetch.size() == reg.size()");
  EXPECT_EQ(panic_text([&] { mac_tree::shared_mul_array_bf16(big, big, {}); }),
            "output_array_width <= bf16_array_width");
}

TEST(MacTree, ShiftRound) {
  struct Case {
    int64_t value;
    uint32_t d;
    int mode;
    int64_t expected;
    uint8_t sticky;
  };
  const Case cases[] = {
      {6, 2, 0, 2, 0},   {-6, 2, 0, -2, 0},  {5, 2, 0, 1, 0},    {-5, 2, 0, -1, 0},  {4, 3, 0, 1, 0},
      {6, 2, 1, 2, 0},   {10, 2, 1, 2, 0},   {14, 2, 1, 4, 0},   {-10, 2, 1, -2, 0}, {11, 2, 1, 3, 0},
      {6, 2, 2, 1, 1},   {-6, 2, 2, -2, 1},  {-8, 2, 2, -2, 0},  {5, 31, 0, 0, 0},   {-5, 31, 2, -1, 1},
      {0, 40, 2, 0, 0},  {5, 31, 2, 0, 1},   {100, 0, 1, 100, 0}, {7, 1, 3, 0, 0},
      // Round-to-nearest-even only sees 16 bits below the kept part.
      {(int64_t{1} << 20) + (int64_t{1} << 19) + 1, 20, 1, 2, 0},
      {(int64_t{1} << 20) + (int64_t{1} << 19), 20, 1, 2, 0},
      {(int64_t{1} << 19) + 1, 20, 1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mac_tree::shift_round(c.value, c.d, c.mode), (mac_tree::ShiftRounded{c.expected, c.sticky}))
        << c.value << " >> " << c.d << " mode " << c.mode;
  }
}

TEST(MacTree, SpecialValues) {
  using K = SpecialValueKind;
  const std::vector<uint16_t> nan_byte = {0x007F}, zero = {0x0000};
  auto r = mac_tree::compute_special_values<2>(0, nan_byte, zero, 0, false);
  ASSERT_EQ(r.special_value_result.size(), 2u);
  EXPECT_EQ(r.special_value_result[0], SpecialValue::make(K::Zero, false));
  EXPECT_EQ(r.zero_product_mask, 0b11u);
  r = mac_tree::compute_special_values<2>(0, nan_byte, zero, 1, true);
  ASSERT_EQ(r.special_value_result.size(), 1u);
  EXPECT_EQ(r.special_value_result[0], SpecialValue::make(K::NaN, false));

  // -0 x 1.0 twice folds to -0; with a +0 product it folds to +0.
  r = mac_tree::compute_special_values<2>(0, std::vector<uint16_t>{0x8080}, std::vector<uint16_t>{0x3838}, 1, false);
  EXPECT_EQ(r.special_value_result[0], SpecialValue::make(K::Zero, true));
  r = mac_tree::compute_special_values<2>(0, std::vector<uint16_t>{0x0080}, std::vector<uint16_t>{0x3838}, 1, false);
  EXPECT_EQ(r.special_value_result[0], SpecialValue::make(K::Zero, false));
  r = mac_tree::compute_special_values<2>(0, std::vector<uint16_t>{0x3800}, std::vector<uint16_t>{0x3838}, 1, false);
  EXPECT_EQ(r.special_value_result[0], SpecialValue::make(K::Normal, false));
  // 0x7E is the largest finite E4M3 value, not NaN.
  EXPECT_EQ(mac_tree::classify_e4m3(0x7E), SpecialValue::make(K::Normal, false));
  EXPECT_EQ(mac_tree::classify_e5m2(0xFC), SpecialValue::make(K::Infinity, true));
  EXPECT_EQ(mac_tree::classify_bf16(0x8001), SpecialValue::make(K::Zero, true));

  // Max mode: a disabled NaN lane is ignored, an enabled one makes the group NaN.
  r = mac_tree::compute_special_values<2>(1, std::vector<uint16_t>{0x387F}, std::vector<uint16_t>{0x0100}, 1, false);
  EXPECT_EQ(r.special_value_result[0].special_kind(), K::Normal);
  EXPECT_EQ(r.zero_product_mask, 0u);
  r = mac_tree::compute_special_values<2>(1, std::vector<uint16_t>{0x387F}, std::vector<uint16_t>{0x0001}, 1, false);
  EXPECT_EQ(r.special_value_result[0].special_kind(), K::NaN);
}

TEST(MacTree, E4M3SumOfProducts) {
  struct Case {
    std::vector<uint8_t> lhs, rhs;
    size_t output_len;
    int mode;
    std::vector<uint32_t> expected;  // leading entries; the rest must be +0
  };
  const float big = 200704.0f;
  const Case cases[] = {
      {{0x38, 0x38}, {0x38, 0x38}, 2, 0, {0x3F800000, 0x3F800000}},
      {{0x38, 0x38}, {0x38, 0x38}, 1, 0, {0x40000000}},
      {{0x38, 0xB8}, {0x38, 0x38}, 1, 0, {0x00000000}},  // exact cancellation is +0
      {{0x78, 0xF8, 0x81, 0x00}, {0x50, 0x50, 0x01, 0x00}, 1, 2, {0x80000000}},
      {{0x78, 0xF8, 0x81, 0x00}, {0x50, 0x50, 0x01, 0x00}, 1, 1, {0x00000000}},
      {{0x78, 0xF8, 0x81, 0x00}, {0x50, 0x50, 0x01, 0x00}, 1, 0, {0xB7000000}},  // -2^-17
      {{0x7E, 0x00}, {0x7E, 0x38}, 1, 0, {bits(big)}},
      {{0x7E, 0x08, 0x08, 0x00}, {0x7E, 0x30, 0x01, 0x00}, 1, 2, {bits(200704.015625f)}},
      {{0x7E, 0x08, 0x08, 0x00}, {0x7E, 0x30, 0x01, 0x00}, 1, 1, {bits(big)}},
      {{0x7E, 0x08, 0x08, 0x00}, {0x7E, 0x30, 0x01, 0x00}, 1, 0, {bits(big)}},
      {{0x38, 0x38}, {0x38, 0x38}, 1, 3, {0x00000000}},  // unknown rounding mode
      {{0x7F, 0x38}, {0x38, 0x38}, 1, 0, {0x7FC00000}},  // NaN lane
      {{0xFF, 0x38}, {0xB8, 0x38}, 2, 0, {0x7FC00000, 0x3F800000}},
      {{0x7F}, {0x00}, 1, 0, {0x00000000}},              // zero wins over NaN, odd length
      {{0x80, 0x80}, {0x38, 0x38}, 1, 0, {0x80000000}},  // -0 group
      {{0x01, 0x00}, {0x01, 0x00}, 1, 0, {0x36800000}},  // 2^-9 squared = 2^-18
      {{0x38, 0x38, 0x38}, {0x40, 0xC0, 0x38}, 3, 0, {0x40000000, 0xC0000000, 0x3F800000}},
  };
  for (size_t t = 0; t < std::size(cases); ++t) {
    const auto& c = cases[t];
    const auto out = out_bits(e4(c.lhs, c.rhs, c.output_len, c.mode));
    for (size_t i = 0; i < 32; ++i)
      EXPECT_EQ(out[i], i < c.expected.size() ? c.expected[i] : 0u) << "case " << t << " entry " << i;
  }
}

TEST(MacTree, E4M3FullWidth) {
  // 32 words with ratio 2: all 32 outputs are written; 3 outputs leave 3..31 at +0.
  std::vector<uint8_t> ones(64, 0x38);
  auto out = out_bits(e4(ones, ones, 32));
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(out[i], 0x40000000u) << i;
  std::vector<uint8_t> six(6, 0x38);
  out = out_bits(e4(six, six, 3));
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(out[i], i < 3 ? 0x40000000u : 0u) << i;
  out = out_bits(e4(ones, ones, 1));
  EXPECT_EQ(out[0], 0x42800000u);  // 64
}

TEST(MacTree, E4M3Max) {
  struct Case {
    std::vector<uint8_t> lhs, rhs;
    size_t output_len;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {{0x38, 0x40}, {0x00, 0x00}, 1, {0xFF800000}},  // all disabled: -inf
      {{0x80, 0x00}, {0x01, 0x01}, 1, {0x00000000}},  // +0 above -0
      {{0x00, 0x80}, {0x01, 0x01}, 1, {0x00000000}},
      {{0xB8, 0xC0}, {0x01, 0x01}, 1, {0xBF800000}},  // -1 above -2
      {{0x7E, 0x48}, {0x01, 0x00}, 1, {0x43E00000}},  // 448 and a disabled lane
      {{0x38, 0x7F}, {0x01, 0x01}, 1, {0x7FC00000}},  // enabled NaN
      {{0x38, 0x7F}, {0x01, 0x00}, 1, {0x3F800000}},  // disabled NaN
      {{0x38, 0x40}, {0x01, 0x00}, 2, {0x3F800000, 0xFF800000}},
      {{0x38, 0x40, 0xC8, 0x30}, {0x01, 0x01, 0x01, 0x01}, 2, {0x40000000, 0x3F000000}},
      {{0x38, 0x40, 0xC8, 0x30}, {0x01, 0x01, 0x01, 0x01}, 1, {0x40000000}},
  };
  for (size_t t = 0; t < std::size(cases); ++t) {
    const auto& c = cases[t];
    const auto out = out_bits(e4(c.lhs, c.rhs, c.output_len, 0, false, true));
    for (size_t i = 0; i < 32; ++i)
      EXPECT_EQ(out[i], i < c.expected.size() ? c.expected[i] : 0u) << "case " << t << " entry " << i;
  }
  EXPECT_EQ(panic_text([] { mac_tree::compute_max_results<2>(std::vector<uint16_t>{1}, std::vector<uint16_t>{1}, 32); }),
            "0 < n");
}

TEST(MacTree, E5M2) {
  struct Case {
    std::vector<uint8_t> lhs, rhs;
    size_t output_len;
    bool ieee, max_mode;
    uint32_t expected;
  };
  const Case cases[] = {
      {{0x3C}, {0x3C}, 1, false, false, 0x3F800000},
      {{0x01}, {0x01}, 1, false, false, 0x2F800000},  // 2^-32
      {{0x7B}, {0x7B}, 1, false, false, 0x4F440000},
      {{0x7C}, {0x3C}, 1, false, false, 0x7F800000},
      {{0x7C}, {0xBC}, 1, false, false, 0xFF800000},
      {{0x7C}, {0x00}, 1, true, false, 0x7FC00000},
      {{0x7C}, {0x00}, 1, false, false, 0x00000000},
      {{0x7C, 0xFC}, {0x3C, 0x3C}, 1, false, false, 0x7FC00000},
      {{0x7C, 0x3C}, {0x3C, 0x3C}, 1, false, false, 0x7F800000},
      {{0x7C, 0x3C}, {0x01, 0x01}, 1, false, true, 0x7F800000},
      {{0x01, 0x7C}, {0x01, 0x00}, 1, false, true, 0x37800000},
      {{0x3C, 0xBC}, {0x3C, 0x3C}, 1, false, false, 0x00000000},
  };
  for (size_t t = 0; t < std::size(cases); ++t) {
    const auto& c = cases[t];
    const auto out = out_bits(e5(c.lhs, c.rhs, c.output_len, 0, c.ieee, c.max_mode));
    EXPECT_EQ(out[0], c.expected) << "case " << t;
    for (size_t i = 1; i < 32; ++i) EXPECT_EQ(out[i], 0u) << "case " << t;
  }
}

TEST(MacTree, Bf16) {
  struct Case {
    std::vector<uint16_t> lhs, rhs;
    size_t output_len;
    uint32_t expected;
  };
  const Case cases[] = {
      {{0x3F80}, {0x3F80}, 1, 0x3F800000},
      {{0x7F7F}, {0x3F80}, 1, 0x7F7F0000},
      {{0x7F7F}, {0x4000}, 1, 0x7F800000},  // overflow
      {{0x0080}, {0x0080}, 1, 0x00000000},  // flush below the normal range
      {{0x8080}, {0x0080}, 1, 0x80000000},
      {{0x0001}, {0x3F80}, 1, 0x00000000},  // subnormal operands are zero
      {{0x8001}, {0x3F80}, 1, 0x80000000},
      {{0x7FC1}, {0x3F80}, 1, 0x7FC00000},
      {{0x7F80}, {0xBF80}, 1, 0xFF800000},
      {{0x7F80, 0xFF80}, {0x3F80, 0x3F80}, 1, 0x7FC00000},
      {{0x7F80, 0x3F80}, {0x3F80, 0x3F80}, 1, 0x7F800000},
      {{0x7F80, 0x3F80}, {0x0000, 0x3F80}, 1, 0x3F800000},  // zero x inf is a zero product
      {{0x7FC0, 0x3F80}, {0x8000, 0x3F80}, 1, 0x3F800000},
      {{0x3F80, 0xBF80}, {0x3F80, 0x3F80}, 1, 0x00000000},
      {{0x3F80, 0x3F80}, {0x3F80, 0x3F80}, 1, 0x40000000},
      {{0x3F80, 0x3380}, {0x3F80, 0x3F80}, 1, 0x3F800000},  // 1 + 2^-24: tie to even
      {{0x3F80, 0x3400}, {0x3F80, 0x3F80}, 1, 0x3F800001},  // 1 + 2^-23
  };
  for (size_t t = 0; t < std::size(cases); ++t) {
    const auto& c = cases[t];
    // Default settings go through the fast tree; ToNearestEven through the
    // general model. A single product or aligned pair rounds alike on both.
    for (int mode : {0, 1}) {
      const auto out = out_bits(bf(c.lhs, c.rhs, c.output_len, mode));
      EXPECT_EQ(out[0], c.expected) << "case " << t << " mode " << mode;
      for (size_t i = 1; i < 32; ++i) EXPECT_EQ(out[i], 0u) << "case " << t;
    }
  }
  std::vector<uint16_t> ones(32, 0x3F80);
  for (int mode : {0, 1}) EXPECT_EQ(out_bits(bf(ones, ones, 1, mode))[0], 0x42000000u);
  // Zero x inf with IEEE products is NaN.
  EXPECT_EQ(out_bits(bf({0x7F80}, {0x0000}, 1, 0, true))[0], 0x7FC00000u);
}

TEST(MacTree, Bf16Max) {
  struct Case {
    std::vector<uint16_t> lhs, rhs;
    size_t output_len;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {{0x0000, 0x8000}, {1, 1}, 1, {0x00000000}},
      {{0x8000, 0x0000}, {1, 1}, 1, {0x00000000}},
      {{0x8001, 0xBF80}, {1, 1}, 1, {0x80000000}},  // a subnormal counts as -0
      {{0x3F80, 0x4000}, {0, 0}, 1, {0xFF800000}},
      {{0x3F80, 0x4000, 0xC000, 0x7F80}, {1, 1, 1, 0}, 2, {0x40000000, 0xC0000000}},
      {{0x3F80, 0x7FC1}, {1, 1}, 1, {0x7FC00000}},
  };
  for (size_t t = 0; t < std::size(cases); ++t) {
    const auto& c = cases[t];
    const auto out = out_bits(bf(c.lhs, c.rhs, c.output_len, 0, false, true));
    for (size_t i = 0; i < 32; ++i)
      EXPECT_EQ(out[i], i < c.expected.size() ? c.expected[i] : 0u) << "case " << t << " entry " << i;
  }
  EXPECT_EQ(panic_text([] { mac_tree::compute_max_results<4>(std::vector<uint16_t>{1}, std::vector<uint16_t>{1}, 31); }),
            "0 < n");
}

TEST(MacTree, FastBf16MatchesGeneralModel) {
  std::mt19937 rng(12345);
  // Mostly normal values of nearby exponents, with specials mixed in.
  auto word = [&rng]() -> uint16_t {
    const uint32_t pick = rng() % 16;
    if (pick == 0) return 0x0000;
    if (pick == 1) return 0x8000 | (rng() % 0x7F);
    if (pick == 2) return (rng() % 2 ? 0x7F80 : 0xFF80);
    if (pick == 3) return 0x7F80 | (1 + rng() % 0x7F);
    if (pick == 4) return static_cast<uint16_t>(rng());
    const uint32_t e = 120 + rng() % 16;
    return static_cast<uint16_t>(((rng() % 2) << 15) | (e << 7) | (rng() % 128));
  };
  for (int iter = 0; iter < 3000; ++iter) {
    const size_t len = size_t{1} << (rng() % 6);
    std::vector<uint16_t> lhs(len), rhs(len);
    for (auto& w : lhs) w = word();
    for (auto& w : rhs) w = word();
    const uint8_t ratio_log2 = static_cast<uint8_t>(rng() % (std::countr_zero(len) + 1));
    const mac_tree_output_t fast = bf16_mac_tree(lhs, rhs, ratio_log2, false);
    mac_tree_output_t general{};
    fp_mac_tree_4(lhs.data(), rhs.data(), static_cast<int64_t>(len), &general, ratio_log2, 0, 0, 0);
    ASSERT_EQ(out_bits(fast), out_bits(general)) << "iteration " << iter;
  }
}

TEST(MacTree, FxpToF32) {
  EXPECT_EQ(fxp_to_f32(int64_t{1} << 28, 254, 254), 0x3F800000u);
  EXPECT_EQ(fxp_to_f32(-(int64_t{1} << 28), 254, 254), 0xBF800000u);
  EXPECT_EQ(fxp_to_f32(0, 254, 254), 0u);
  EXPECT_EQ(fxp_to_f32(int64_t{1} << 28, 508, 254), 0x7F800000u);
  EXPECT_EQ(fxp_to_f32(-(int64_t{1} << 28), 100, 254), 0x80000000u);
  // 64 plus half an ulp: a tie stays on the even significand, and the odd
  // significand one ulp up rounds up.
  EXPECT_EQ(fxp_to_f32((int64_t{1} << 34) + (int64_t{1} << 10), 254, 254), 0x42800000u);
  EXPECT_EQ(fxp_to_f32((int64_t{1} << 34) + (int64_t{3} << 10), 254, 254), 0x42800002u);
  EXPECT_EQ(fxp_to_f32((int64_t{1} << 34) + (int64_t{1} << 10) + 1, 254, 254), 0x42800001u);
}

TEST(MacTree, FrontChecks) {
  const std::vector<uint8_t> six(6, 0x38), five(5, 0x38), four(4, 0x38), none;
  EXPECT_EQ(panic_text([&] { mac_tree_f8_e4(six, six, 2, false, false, 0); }),
            "assertion failed: ratio.is_power_of_two()");
  EXPECT_EQ(panic_text([&] { mac_tree_f8_e4(five, five, 2, false, false, 0); }),
            "assertion failed: lhs.len() % output_len == 0");
  EXPECT_EQ(panic_text([&] { mac_tree_f8_e4(six, six, 33, false, false, 0); }),
            "assertion failed: output_len <= FP_ACC_WIDTH");
  EXPECT_EQ(panic_text([&] { mac_tree_f8_e5(none, none, 1, false, false, 0); }),
            "assertion failed: ratio.is_power_of_two()");
  EXPECT_EQ(panic_text([&] { mac_tree_f8_e4(four, six, 0, false, false, 0); }),
            "assertion `left == right` failed\n  left: 4\n right: 6");
  EXPECT_EQ(panic_text([&] { mac_tree_f8_e4(four, four, 0, false, false, 0); }),
            "assertion `left != right` failed\n  left: 0\n right: 0");
  // One pass holds at most 32 words per operand.
  const std::vector<uint8_t> bytes128(128, 0x38);
  EXPECT_EQ(panic_text([&] { mac_tree_f8_e4(bytes128, bytes128, 32, false, false, 0); }),
            "output_array_width <= fp8_array_width");
  EXPECT_EQ(panic_text([&] { mac_tree_f8_e4(bytes128, bytes128, 1, true, false, 0); }),
            "result.size() == output_size || result.size() == bf16_array_width");
  const std::vector<uint16_t> words64(64, 0x3F80);
  EXPECT_EQ(panic_text([&] { mac_tree_bf16(words64, words64, 32, false, true, 0); }),
            "output_array_width <= bf16_array_width");
  EXPECT_EQ(panic_text([&] { mac_tree_bf16(words64, words64, 32, false, false, 0); }),
            "range end index 64 out of range for slice of length 32");
  EXPECT_EQ(panic_text([] { bf16_mac_tree(std::vector<uint16_t>{1}, std::vector<uint16_t>{1}, 0, true); }),
            "assertion `left == right` failed: not yet implemented\n  left: true\n right: false");
  mac_tree_output_t out{};
  EXPECT_EQ(panic_text([&] {
              fp_mac_tree_4(std::vector<uint16_t>(64).data(), std::vector<uint16_t>(64).data(), 64, &out, 1, 0, 1, 0);
            }),
            "output_array_width <= bf16_array_width");
}

}  // namespace
}  // namespace korvane
