#include "arith/quantize.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/panic_text.h"

namespace korvane {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();

using korvane::testkit::panic_text;

TEST(Quantize, IntegerTypes) {
  struct Case {
    double x;
    int32_t zp;
    double scale;
    int32_t i4, i8, u8, i32;
  };
  const Case cases[] = {
      {7.5, 0, 1.0, 7, 8, 8, 8},
      {-8.5, 0, 1.0, -8, -9, 0, -9},
      {2.5, 0, 1.0, 3, 3, 3, 3},
      {-2.5, 0, 1.0, -3, -3, 0, -3},
      {NAN_, 0, 1.0, 0, 0, 0, 0},
      {INF, 0, 1.0, 7, 127, 255, I32_MAX},
      {-INF, 128, 1.0, -8, -128, 0, I32_MIN},
      {3e9, 128, 1.0, 7, 127, 255, I32_MAX},        // r + zp saturates before the clamp
      {3e9, -5, 1.0, 7, 127, 255, I32_MAX - 5},     // r saturates, then zp is added
      {-3e9, -5, 1.0, -8, -128, 0, I32_MIN},
      {2.0, 0, -1.0, -2, -2, 0, -2},                // a negative scale is accepted
      {1.0, 3, 0.25, 7, 7, 7, 7},
      {-10.0, 100, 0.5, 7, 80, 80, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " zp " << c.zp << " scale " << c.scale);
    EXPECT_EQ(quantize_to_i4(c.x, c.zp, c.scale), c.i4);
    EXPECT_EQ(quantize_value<i4>(c.x, c.zp, c.scale).value, c.i4);
    EXPECT_EQ(quantize_to_i8(c.x, c.zp, c.scale), c.i8);
    EXPECT_EQ(quantize_value<int8_t>(c.x, c.zp, c.scale), c.i8);
    EXPECT_EQ(quantize_to_u8(c.x, c.zp, c.scale), c.u8);
    EXPECT_EQ(quantize_value<uint8_t>(c.x, c.zp, c.scale), c.u8);
    EXPECT_EQ(quantize_to_i32(c.x, c.zp, c.scale), c.i32);
    EXPECT_EQ(quantize_value<int32_t>(c.x, c.zp, c.scale), c.i32);
  }
}

TEST(Quantize, AbnormalScale) {
  EXPECT_EQ(panic_text([] { quantize_to_i8(1.0, 0, 0.0); }), "abnormal scale: 0");
  EXPECT_EQ(panic_text([] { quantize_to_u8(1.0, 0, -INF); }), "abnormal scale: -inf");
  EXPECT_EQ(panic_text([] { quantize_to_i4(INF, 0, NAN_); }), "abnormal scale: NaN");
  EXPECT_EQ(panic_text([] { dequantize_i8(1, 0, INF); }), "abnormal scale: inf");
  EXPECT_EQ(panic_text([] { dequantize_value(uint8_t{1}, 0, -0.0); }), "abnormal scale: -0");
  EXPECT_EQ(quantize_to_bf16(1.0, 0, 0.0), 0x3F80);  // scale ignored
}

TEST(Dequantize, Values) {
  EXPECT_EQ(dequantize_i8(-128, 127, 0.5), -127.5);
  EXPECT_EQ(dequantize_value(int8_t{-128}, 127, 0.5), -127.5);
  EXPECT_EQ(dequantize_value(i4{-8}, 1, 2.0), -18.0);
  EXPECT_EQ(dequantize_value(i5{15}, -1, 1.0), 16.0);
  EXPECT_EQ(dequantize_value(i9{-256}, 0, 0.5), -128.0);
  EXPECT_EQ(dequantize_value(int16_t{1000}, 1000, 3.0), 0.0);
  EXPECT_EQ(dequantize_i32(I32_MIN, 1, 1.0), 2147483647.0);  // the difference wraps
  EXPECT_EQ(dequantize_u8(255, 128, 1.0), 127.0);
  EXPECT_EQ(dequantize_u8(200, I32_MIN, 1.0), -2147483448.0);  // -zp wraps to itself
  EXPECT_EQ(panic_text([] { dequantize_u8(255, I32_MIN + 1, 1.0); }), "attempt to add with overflow");
}

TEST(QuantizeMultiplier, Values) {
  struct Case {
    double m;
    int32_t multiplier;
    int8_t shift;
  };
  const Case cases[] = {
      {0.5, 1073741824, 0},
      {1.0, 1073741824, 1},
      {0.75, 1610612736, 0},
      {std::ldexp(1.0, -32), 1073741824, -31},
      {std::ldexp(1.0, -33), 0, 0},
      {std::ldexp(1.0, -40), 0, 0},
      {1.0 - std::ldexp(1.0, -40), 1073741824, 1},
      {-(1.0 - std::ldexp(1.0, -40)), I32_MIN, 0},
      {-0.5, -1073741824, 0},
      {-0.0, 0, 0},
      {NAN_, 0, 0},
      {std::ldexp(1.0, 126), 1073741824, 127},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quantize_multiplier(c.m), (QuantizedMultiplier{c.multiplier, c.shift})) << c.m;
  }
  EXPECT_EQ(panic_text([] { quantize_multiplier(INF); }), "assertion failed: q <= (1 << 31)");
  EXPECT_EQ(panic_text([] { quantize_multiplier(std::ldexp(1.0, 127)); }),
            "called `Result::unwrap()` on an `Err` value");
  EXPECT_EQ(panic_text([] { quantize_multiplier(-INF); }), "called `Result::unwrap()` on an `Err` value");
}

TEST(QuantizeMultiplier, Multiply) {
  struct Case {
    int32_t x, multiplier;
    int8_t shift;
    int32_t expected;
  };
  const Case cases[] = {
      {100, 1073741824, 0, 50},
      {101, 1073741824, 0, 51},
      {-101, 1073741824, 0, -50},
      {5, 1073741824, -1, 2},
      {-5, 1073741824, -1, -1},
      {6, 1073741824, -1, 2},          // 3 / 2 -> away from zero
      {-6, 1073741824, -1, -2},        // -3 / 2 -> away from zero
      {3, 1073741824, 2, 6},
      {1 << 30, 1073741824, 3, 1073741824},  // the shifted value clamps to i32 first
      {-(1 << 30), 1073741824, 100, -1073741824},
      {I32_MIN, I32_MIN, 0, I32_MAX},
      {I32_MAX, I32_MAX, -31, 1},
      {I32_MAX, I32_MAX, -32, 0},
      {I32_MAX, I32_MAX, -127, 0},
      {12345, I32_MAX, -128, 12345},   // -128 means no right shift
  };
  for (const auto& c : cases) {
    EXPECT_EQ(multiply_by_quantized_multiplier(c.x, c.multiplier, c.shift), c.expected)
        << c.x << " " << c.multiplier << " " << int(c.shift);
  }
  EXPECT_EQ(doubling_high_mul(101, 1 << 30), 51);
  EXPECT_EQ(doubling_high_mul(-101, 1 << 30), -50);
}

TEST(Reciprocal, Values) {
  struct Case {
    int32_t x, d, r, exponent;
  };
  const Case cases[] = {
      {1, 31, 2147483647, 0},
      {3, 31, 1431655762, 1},
      {100, 31, 1374389534, 6},
      {-7, 31, -(int32_t((int64_t{1} << 33) / 7) + 3), 2},
      {I32_MAX, 31, (1 << 30) - 4, 30},
      {I32_MIN, 31, -2147483647, 31},
      {1, 0, 2147483647, -31},
  };
  for (const auto& c : cases) {
    auto r = reciprocal(c.x, c.d);
    ASSERT_TRUE(r.has_value()) << c.x;
    EXPECT_EQ(r->first, c.r) << c.x;
    EXPECT_EQ(r->second, c.exponent) << c.x;
  }
  for (int32_t x : {3, 7, 100, 12345, 1 << 20}) {
    EXPECT_EQ(reciprocal(-x, 31)->first, -reciprocal(x, 31)->first);
    EXPECT_EQ(reciprocal(-x, 31)->second, reciprocal(x, 31)->second);
  }
  auto zero = reciprocal(0, 31);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message(), "x should be nonzero");
}

TEST(FixedPoint, Conversions) {
  EXPECT_EQ(float_to_fixed(0, 1.0f), I32_MAX);
  EXPECT_EQ(float_to_fixed(31, 3.0f), 3);
  EXPECT_EQ(float_to_fixed(31, 2.5f), 3);
  EXPECT_EQ(float_to_fixed(31, -2.5f), -3);
  EXPECT_EQ(float_to_fixed(1, -0.75f), -805306368);
  EXPECT_EQ(float_to_fixed(0, -std::numeric_limits<float>::quiet_NaN()), I32_MIN);
  EXPECT_EQ(float_to_fixed(0, std::numeric_limits<float>::quiet_NaN()), I32_MAX);
  EXPECT_EQ(float_to_fixed(5, -std::numeric_limits<float>::infinity()), I32_MIN);
  EXPECT_EQ(fixed_to_float(1, 31), 1.0f);
  EXPECT_EQ(fixed_to_float(1, 0), std::ldexp(1.0f, -31));
  EXPECT_EQ(fixed_to_float(16777217, 31), 16777216.0f);
  EXPECT_EQ(fixed_to_float(I32_MIN, 3), -8.0f);
  EXPECT_FALSE(std::signbit(fixed_to_float(0, 3)));
  EXPECT_EQ(panic_text([] { float_to_fixed(32, 1.0f); }), "assertion failed: integer_width < 32");
  EXPECT_EQ(panic_text([] { fixed_to_float(1, 40); }), "assertion failed: integer_width < 32");
}

TEST(Requant, PerChannel) {
  const PerChannelMultipliers pc = per_channel_multipliers({0.5, 0.25, 0.0}, 1.0, 1.0);
  EXPECT_EQ(pc.multipliers, (std::vector<int32_t>{1073741824, 1073741824, 0}));
  EXPECT_EQ(pc.shifts, (std::vector<int8_t>{0, -1, 0}));
  EXPECT_EQ(panic_text([] { per_channel_multipliers({0.5, -0.5}, 1.0, 1.0); }),
            "assertion failed: input_product_scale >= 0.");
  EXPECT_EQ(panic_text([] { per_channel_multipliers({NAN_}, 1.0, 1.0); }),
            "assertion failed: input_product_scale >= 0.");
}

TEST(Requant, BinaryParams) {
  const BinaryRequantParams add = BinaryRequantParams::new_add(1, 2, 3, 0.5, 0.5, 1.0);
  EXPECT_EQ(add.large_zero_point, 1);
  EXPECT_EQ(add.small_zero_point, 2);
  EXPECT_EQ(add.output_zero_point, 3);
  EXPECT_EQ(add.small_multiplier, 1073741824);
  EXPECT_EQ(add.small_shift, 0);
  EXPECT_EQ(add.output_multiplier, 1073741824);
  EXPECT_EQ(add.output_shift, -19);
  EXPECT_EQ(add.left_shift, 20);

  const BinaryRequantParams sub = BinaryRequantParams::new_sub(1, 2, 3, 0.5, 0.25, 1.0, false);
  EXPECT_EQ(sub.small_multiplier, -1073741824);
  EXPECT_EQ(sub.small_shift, -1);
  EXPECT_EQ(sub.output_multiplier, 1073741824);
  const BinaryRequantParams swapped = BinaryRequantParams::new_sub(1, 2, 3, 0.5, 0.25, 1.0, true);
  EXPECT_EQ(swapped.small_multiplier, -1073741824);
  EXPECT_EQ(swapped.small_shift, -1);
  EXPECT_EQ(swapped.output_multiplier, -1073741824);
  EXPECT_EQ(swapped.output_shift, -19);

  const std::string msg = "`lhs_scale(0.25)` should be greater than or equal to `rhs_scale(0.5)`.";
  EXPECT_EQ(panic_text([] { BinaryRequantParams::new_add(0, 0, 0, 0.25, 0.5, 1.0); }), msg);
  EXPECT_EQ(panic_text([] { BinaryRequantParams::new_sub(0, 0, 0, 0.25, 0.5, 1.0, true); }), msg);
}

}  // namespace
}  // namespace korvane
