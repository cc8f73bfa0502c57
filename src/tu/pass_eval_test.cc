#include "tu/pass_eval.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"

namespace korvane::tu {
namespace {

constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t MAX = std::numeric_limits<int32_t>::max();

float bits(uint32_t b) { return f32_from_bits(b); }

TEST(EvalI, Table) {
  struct Case {
    BinOp op;
    int32_t lhs, rhs, want;
  };
  const Case cases[] = {
      {BinOp::BitAndI, 0x0F0F, 0x00FF, 0x000F},
      {BinOp::BitOrF, 0x0F00, 0x00F0, 0x0FF0},
      {BinOp::BitXorI, -1, 1, -2},
      {BinOp::LeftShift, 1, 33, 2},
      {BinOp::LeftShift, 0x40000000, 2, 0},
      {BinOp::LogicRightShift, -1, 28, 15},
      {BinOp::ArithRightShift, -1, 28, -1},
      {BinOp::AddFxp, MAX, 1, MIN},
      {BinOp::AddFxpSat, MAX, 1, MAX},
      {BinOp::AddFxpSat, MIN, -1, MIN},
      {BinOp::SubFxp, MIN, 1, MAX},
      {BinOp::SubFxpSat, MIN, 1, MIN},
      {BinOp::SubFxpSat, MAX, -1, MAX},
      {BinOp::LeftShiftSat, 3, 30, MAX},
      {BinOp::LeftShiftSat, -3, 30, MIN},
      {BinOp::LeftShiftSat, 1, 30, 0x40000000},
      {BinOp::LeftShiftSat, -2, 30, MIN},
      {BinOp::LeftShiftSat, 5, 32, 5},
      {BinOp::MulFxp, 1073741824, 1073741824, 536870912},
      {BinOp::MulFxp, MIN, MIN, MAX},
      {BinOp::MulFxp, 1, 1, 0},
      {BinOp::MulFxp, -1, 1, 0},
      {BinOp::MulInt, 65536, 65536, 0},
      {BinOp::MulInt, -3, 7, -21},
      {BinOp::ArithRightShiftRound, 3, 1, 2},
      {BinOp::ArithRightShiftRound, -3, 1, -2},
      {BinOp::ArithRightShiftRound, -1, 2, 0},
      {BinOp::ArithRightShiftRound, 2, 2, 1},
      {BinOp::ArithRightShiftRound, 12345, 0, 12345},
      {BinOp::ArithRightShiftRound, -12345, 32, -12345},
      {BinOp::MinI, -5, 3, -5},
      {BinOp::MaxI, -5, 3, 3},
      {BinOp::AbsMaxI, 0, -7, 0},
      {BinOp::AbsMaxI, 5, MIN, MAX},
      {BinOp::AbsMaxI, -5, MIN, MIN},
      {BinOp::AbsMaxI, -5, 9, -9},
      {BinOp::AbsMinI, MIN, 3, -3},
      {BinOp::AbsMinI, 4, -2, 2},
      {BinOp::AbsMinI, MIN, MIN, MIN},
  };
  for (const Case& c : cases) {
    const Result<int32_t> got = eval_i(c.op, c.lhs, c.rhs);
    ASSERT_TRUE(got.has_value()) << enum_name(c.op);
    EXPECT_EQ(*got, c.want) << enum_name(c.op) << " " << c.lhs << " " << c.rhs;
  }
  EXPECT_EQ(eval_i(BinOp::AddF, 1, 2).error().message(), "+ not supported for i32");
  EXPECT_EQ(eval_i(BinOp::AbsMaxF, 1, 2).error().message(), "|max|_f not supported for i32");
}

TEST(EvalF, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    BinOp op;
    float lhs, rhs;
    uint32_t want;
  };
  const Case cases[] = {
      {BinOp::AddF, 1.0f, 2.0f, 0x40400000u},
      // (1 + 2^-23) * 2^-126 - 2^-126 is the subnormal 2^-149, returned as +0.
      {BinOp::AddF, bits(0x00800001u), bits(0x80800000u), 0x00000000u},
      {BinOp::SubF, 1.0f, 1.0f, 0x00000000u},
      {BinOp::MulF, 2.0f, 3.0f, 0x40C00000u},
      {BinOp::MulF, 0.0f, inf, CANONICAL_NAN_BITS},
      {BinOp::MaskMulF, 0.0f, inf, 0x00000000u},
      {BinOp::MaskMulF, -0.0f, 3.0f, 0x80000000u},
      {BinOp::MaskMulF, 0.0f, nan, 0x00000000u},
      {BinOp::MaskMulF, -0.0f, nan, 0x00000000u},
      {BinOp::MaskMulF, 2.0f, -3.0f, 0xC0C00000u},
      {BinOp::DivF, 1.0f, 0.0f, 0x7F800000u},
      {BinOp::DivF, -1.0f, 0.0f, 0xFF800000u},
      {BinOp::DivF, 0.0f, 0.0f, CANONICAL_NAN_BITS},
      {BinOp::DivF, inf, inf, CANONICAL_NAN_BITS},
      // (2 - 2^-23) * 2^-126 / 2 rounds up to 2^-126 and stays normal.
      {BinOp::DivF, bits(0x00FFFFFFu), 2.0f, 0x00800000u},
      // (2 - 2 * 2^-23) * 2^-126 / 2 stays below it: +0.
      {BinOp::DivF, bits(0x00FFFFFEu), 2.0f, 0x00000000u},
      // A subnormal operand is a signed zero: 0 / 0.
      {BinOp::DivF, bits(0x00000001u), 0.0f, CANONICAL_NAN_BITS},
      {BinOp::MinF, 0.0f, -0.0f, 0x80000000u},
      {BinOp::MinF, -0.0f, 0.0f, 0x80000000u},
      {BinOp::MaxF, -0.0f, 0.0f, 0x00000000u},
      {BinOp::MaxF, 0.0f, -0.0f, 0x00000000u},
      {BinOp::MinF, 1.0f, nan, CANONICAL_NAN_BITS},
      {BinOp::MaxF, nan, 1.0f, CANONICAL_NAN_BITS},
      {BinOp::MinF, -2.0f, 1.0f, 0xC0000000u},
      {BinOp::MaxF, -2.0f, 1.0f, 0x3F800000u},
      {BinOp::AbsMaxF, -0.0f, 5.0f, 0x80000000u},
      {BinOp::AbsMaxF, -1.0f, 5.0f, 0xC0A00000u},
      {BinOp::AbsMaxF, nan, 0.0f, CANONICAL_NAN_BITS},
      {BinOp::AbsMaxF, -0.0f, nan, 0x80000000u},
      {BinOp::AbsMinF, 2.0f, -1.0f, 0x3F800000u},
      {BinOp::AbsMinF, -2.0f, 1.0f, 0xBF800000u},
      {BinOp::AbsMinF, 2.0f, nan, CANONICAL_NAN_BITS},
  };
  for (const Case& c : cases) {
    const Result<float> got = eval_f(c.op, c.lhs, c.rhs);
    ASSERT_TRUE(got.has_value()) << enum_name(c.op);
    EXPECT_EQ(f32_to_bits(*got), c.want) << enum_name(c.op) << " " << c.lhs << " " << c.rhs;
  }
  EXPECT_EQ(eval_f(BinOp::BitAndF, 1, 2).error().message(), "You should use eval_i() or eval_untyped() for bit ops");
  EXPECT_EQ(eval_f(BinOp::LeftShift, 1, 2).error().message(), "<< not supported for f32");
  EXPECT_EQ(eval_f(BinOp::MaxI, 1, 2).error().message(), "max_i not supported for f32");
}

TEST(EvalUntyped, Dispatch) {
  EXPECT_EQ(*eval_untyped(BinOp::AddF, 0x3F800000u, 0x3F800000u, true), 0x40000000u);
  EXPECT_EQ(*eval_untyped(BinOp::BitAndF, 0xBF800000u, 0x7FFFFFFFu, true), 0x3F800000u);
  EXPECT_EQ(*eval_untyped(BinOp::AddFxp, 0xFFFFFFFFu, 1u, false), 0u);
  EXPECT_EQ(eval_untyped(BinOp::AddFxp, 1u, 1u, true).error().message(), "+_fxp not supported for f32");
}

TEST(LocalReduce, Steps) {
  EXPECT_EQ(*eval_f(LocalReduceOp::LocalReduceAddF, 1.0f, 2.0f), 3.0f);
  EXPECT_EQ(f32_to_bits(*eval_f(LocalReduceOp::LocalReduceMaxF, -0.0f, 0.0f)), 0u);
  EXPECT_EQ(f32_to_bits(*eval_f(LocalReduceOp::LocalReduceMinF, 0.0f, -0.0f)), 0x80000000u);
  EXPECT_EQ(eval_f(LocalReduceOp::LocalReduceMaxI, 1, 2).error().message(), "not supported for f32");
  EXPECT_EQ(*eval_untyped(LocalReduceOp::LocalReduceAddFxpSat, 0x7FFFFFFFu, 1u, false), 0x7FFFFFFFu);
  EXPECT_EQ(*eval_untyped(LocalReduceOp::LocalReduceMinI, 0xFFFFFFFFu, 1u, false), 0xFFFFFFFFu);
  EXPECT_EQ(eval_untyped(LocalReduceOp::LocalReduceAddF, 1u, 1u, false).error().message(), "not supported for i32");
  EXPECT_EQ(*eval_untyped(LocalReduceOp::LocalReduceAddF, 0x3F800000u, 0x3F800000u, true), 0x40000000u);
}

TEST(LocalReduce, Lists) {
  EXPECT_EQ(*reduce_i32_list(LocalReduceOp::LocalReduceAddFxpSat, MAX, {1, -1}), MAX - 0);
  EXPECT_EQ(*reduce_i32_list(LocalReduceOp::LocalReduceAddFxpSat, MAX, {1, -2}), MAX - 1);
  EXPECT_EQ(*reduce_i32_list(LocalReduceOp::LocalReduceMaxI, 0, {3, -9, 2}), 3);
  EXPECT_EQ(*reduce_i32_list(LocalReduceOp::LocalReduceMinI, 0, {3, -9, 2}), -9);
  EXPECT_EQ(*reduce_i32_list(LocalReduceOp::LocalReduceAddF, 7, {}), 7);
  EXPECT_EQ(reduce_i32_list(LocalReduceOp::LocalReduceAddF, 7, {1}).error().message(), "not supported for i64");
  // An empty list returns init untouched: not normalised, no error.
  EXPECT_EQ(f32_to_bits(*reduce_f32_list(LocalReduceOp::LocalReduceMaxI, bits(0x00000001u), {})), 1u);
  EXPECT_EQ(reduce_f32_list(LocalReduceOp::LocalReduceMaxI, 0, {1}).error().message(), "not supported for f32");
  EXPECT_EQ(*reduce_f32_list(LocalReduceOp::LocalReduceAddF, 1, {2, 3}), 6.0f);
}

TEST(GlobalReduce, Steps) {
  EXPECT_EQ(*eval_f(GlobalReduceOp::GlobalReduceMulF, 2.0f, 3.0f), 6.0f);
  EXPECT_EQ(f32_to_bits(*eval_f(GlobalReduceOp::GlobalReduceMaskMulF, 0.0f, 1.0f / 0.0f)), 0u);
  EXPECT_EQ(eval_f(GlobalReduceOp::GlobalReduceAddFxp, 1, 2).error().message(), "not supported for f32");
  EXPECT_EQ(*eval_untyped(GlobalReduceOp::GlobalReduceAddFxp, 0x7FFFFFFFu, 1u, false), 0x80000000u);
  EXPECT_EQ(*eval_untyped(GlobalReduceOp::GlobalReduceAddFxpSat, 0x7FFFFFFFu, 1u, false), 0x7FFFFFFFu);
  EXPECT_EQ(*eval_untyped(GlobalReduceOp::GlobalReduceMaxI, 0xFFFFFFFFu, 1u, false), 1u);
  EXPECT_EQ(eval_untyped(GlobalReduceOp::GlobalReduceMinF, 1u, 1u, false).error().message(), "not supported for i32");
}

Config config_with_architecture(uint32_t id) {
  Config c = global_config();
  c.mutable_fields().architecture_id = id;
  return c;
}

TEST(OutputElementType, Rules) {
  const config::ScopedGlobalConfig scope(config_with_architecture(3));  // tessarin_s
  const ElementType f32 = ElementType::Float32{};
  const ElementType i32 = ElementType::RawInt32{};
  const ElementType q32 = ElementType::Int32{};
  const ElementType bf16 = ElementType::Bfloat16{};
  EXPECT_EQ(*output_element_type(BinOp::BitAndF, q32, f32), f32);
  EXPECT_EQ(*output_element_type(BinOp::BitAndI, f32, f32), i32);
  EXPECT_EQ(output_element_type(BinOp::BitAndF, bf16, f32).error().message(), "not supported");
  EXPECT_EQ(*output_element_type(BinOp::AddFxp, q32, i32), i32);
  EXPECT_EQ(output_element_type(BinOp::AddFxp, f32, i32).error().message(), "lhs must be i32");
  EXPECT_EQ(output_element_type(BinOp::MinI, i32, f32).error().message(), "rhs must be i32");
  EXPECT_EQ(*output_element_type(BinOp::MaskMulF, f32, f32), f32);
  EXPECT_EQ(output_element_type(BinOp::AddF, i32, f32).error().message(), "lhs must be f32");
  EXPECT_EQ(output_element_type(BinOp::AddF, f32, i32).error().message(), "rhs must be f32");
  EXPECT_EQ(*output_element_type(TernOp::MaskFmaF, f32, f32), f32);
  EXPECT_EQ(output_element_type(TernOp::FmaF, f32, i32).error().message(), "rhs0 must be f32");
  EXPECT_EQ(output_element_type(TernOp::FmaF, i32, i32).error().message(), "lhs must be f32");
  EXPECT_EQ(*output_element_type(GlobalReduceOp::GlobalReduceMaxI, q32), i32);
  EXPECT_EQ(output_element_type(GlobalReduceOp::GlobalReduceMaxI, f32).error().message(), "lhs must be i32");
  EXPECT_EQ(output_element_type(GlobalReduceOp::GlobalReduceAddF, i32).error().message(), "lhs must be f32");
}

TEST(OutputElementType, MaskedOpsNeedTessarinS) {
  const config::ScopedGlobalConfig scope(config_with_architecture(1));  // tessarin
  const ElementType bf16 = ElementType::Bfloat16{};
  // Refused before the operand types are looked at.
  EXPECT_EQ(output_element_type(BinOp::MaskMulF, bf16, bf16).error().message(),
            "MaskMulF is allowed for tessarin_s only");
  EXPECT_EQ(output_element_type(TernOp::MaskFmaF, bf16, bf16).error().message(),
            "MaskFmaF is allowed for tessarin_s only");
  EXPECT_EQ(output_element_type(GlobalReduceOp::GlobalReduceMaskMulF, bf16).error().message(),
            "GlobalReduceMaskMulF is allowed for tessarin_s only");
}

TEST(ExpF32, Table) {
  const uint32_t smallest_subnormal = 0x00000001;
  struct Case {
    uint32_t input;
    uint32_t want;
  };
  const Case cases[] = {
      {f32_to_bits(1.0f), 0x402DF854},
      {f32_to_bits(-1.0f), 0x3EBC5AB2},
      {f32_to_bits(0.5f), 0x3FD3094C},
      {f32_to_bits(10.0f), 0x46AC14EE},
      {f32_to_bits(88.0f), 0x7EF882B7},
      // One unit below the correctly rounded 0x7F4CDCC4.
      {f32_to_bits(88.5f), 0x7F4CDCC3},
      {f32_to_bits(88.72f), 0x7F7F4647},
      {f32_to_bits(88.73f), 0x7F800000},
      {f32_to_bits(-87.0f), 0x00B33687},
      {f32_to_bits(-87.3f), 0x0084C38C},
      // The true value is subnormal.
      {f32_to_bits(-87.34f), 0},
      {f32_to_bits(-103.0f), 0},
      {f32_to_bits(1e-30f), 0x3F800000},
      {f32_to_bits(-1e-30f), 0x3F800000},
      {smallest_subnormal, 0x3F800000},
      {0x80000000, 0x3F800000},
      {0x7F800000, 0x7F800000},
      {0xFF800000, 0},
      {0xFFC00000, 0xFFC00000},
      {0x7FC00001, 0x7FC00001},
  };
  for (const Case& c : cases) EXPECT_EQ(exp_f32(c.input), c.want) << std::hex << c.input;
}

TEST(EvalUnary, Table) {
  struct Case {
    UnOp op;
    uint32_t input;
    uint32_t want;
  };
  const uint32_t nan = 0x7FC00000;
  const Case cases[] = {
      // NegF touches nothing but the sign bit.
      {UnOp::NegF, 0x00000001, 0x80000001},
      {UnOp::NegF, 0x7FC00001, 0xFFC00001},
      {UnOp::AbsF, 0x80000001, 0x00000000},
      {UnOp::AbsF, f32_to_bits(-2.5f), f32_to_bits(2.5f)},
      {UnOp::Exp, f32_to_bits(1.0f), 0x402DF854},
      {UnOp::Exp, 0xFFC00001, nan},
      {UnOp::NegExp, f32_to_bits(1.0f), 0x3EBC5AB2},
      {UnOp::NegExp, f32_to_bits(-1.0f), 0x402DF854},
      {UnOp::Sqrt, f32_to_bits(-1.0f), nan},
      {UnOp::Sqrt, f32_to_bits(4.0f), f32_to_bits(2.0f)},
      {UnOp::Sigmoid, 0, f32_to_bits(0.5f)},
      // A subnormal result leaves as a zero.
      {UnOp::Sigmoid, f32_to_bits(-100.0f), 0},
      {UnOp::Log, 0x80000001, 0xFF800000},
      {UnOp::Log, f32_to_bits(1.0f), 0},
      {UnOp::Tanh, 0x80000000, 0x80000000},
      {UnOp::Erf, f32_to_bits(0.5f), f32_to_bits(std::erf(0.5f))},
      {UnOp::Sin, 0x40C90FDA, f32_to_bits(std::sin(f32_from_bits(0x40C90FDA)))},
      {UnOp::Sin, 0x40C90FDB, nan},
      {UnOp::Sin, 0xC0C90FDB, nan},
      {UnOp::Cos, 0x7F800000, nan},
      {UnOp::Cos, 0, f32_to_bits(1.0f)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f32_to_bits(eval_unary(c.op, f32_from_bits(c.input))), c.want)
        << enum_name(c.op) << " " << std::hex << c.input;
  }
}

}  // namespace
}  // namespace korvane::tu
