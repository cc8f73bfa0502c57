#include "tu/pass_ops.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ir_common/element_type.h"
#include "serde/json.h"

namespace korvane::tu {
namespace {

TEST(F32Normalisation, Table) {
  struct Case {
    uint32_t in;
    uint32_t out;
  };
  const Case cases[] = {
      {0x00000001u, 0x00000000u},  // smallest positive subnormal -> +0
      {0x807FFFFFu, 0x80000000u},  // negative subnormal -> -0
      {0x7F800001u, CANONICAL_NAN_BITS},  // signalling NaN
      {0xFFC12345u, CANONICAL_NAN_BITS},  // negative NaN with payload
      {0x7FC00000u, CANONICAL_NAN_BITS},
      {0x00000000u, 0x00000000u},
      {0x80000000u, 0x80000000u},
      {0x7F800000u, 0x7F800000u},  // +inf
      {0xFF800000u, 0xFF800000u},  // -inf
      {0x00800000u, 0x00800000u},  // smallest normal
      {0x3F800000u, 0x3F800000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_f32_bits(c.in), c.out) << std::hex << c.in;
    EXPECT_EQ(f32_to_bits(normalize_f32(f32_from_bits(c.in))), c.out) << std::hex << c.in;
  }
}

TEST(AluIdTest, Range) {
  ASSERT_TRUE(AluId::from_number(30).has_value());
  EXPECT_EQ(AluId::from_number(30)->number(), 30);
  EXPECT_EQ(AluId::from_number(31).error().message(), "AluId(31) is not alu id");
  EXPECT_EQ(AluId::from_number(1000).error().message(), "AluId(1000) is not alu id");
  EXPECT_EQ(debug_string(AluId{7}), "AluId(7)");
  EXPECT_EQ(debug_string(RowId{2}), "RowId(2)");
}

TEST(GroupIdTest, Conversions) {
  EXPECT_EQ(group_id_from_u32(0), GroupId::Zero);
  EXPECT_EQ(group_id_from_u32(1), GroupId::One);
  EXPECT_TRUE(group_id_to_bool(GroupId::One));
  EXPECT_FALSE(group_id_to_bool(GroupId::Zero));
  EXPECT_EQ(group_id_text(GroupId::Zero), "G0");
  EXPECT_EQ(group_id_text(GroupId::One), "G1");
  try {
    group_id_from_u32(2);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "GroupId must be 0 or 1, got 2");
  }
}

TEST(ValueKindTest, ElementTypes) {
  EXPECT_EQ(*value_kind(ElementType::Float32{}), ValueKind::F32);
  EXPECT_EQ(*value_kind(ElementType::RawInt32{}), ValueKind::I32);
  EXPECT_EQ(*value_kind(ElementType::Int32{}), ValueKind::I32);
  EXPECT_EQ(value_kind(ElementType::Bfloat16{}).error().message(), "not supported");
  EXPECT_EQ(value_kind(ElementType::RawInt8{}).error().message(), "not supported");
}

TEST(PoValueTest, DisplayForms) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<PoValue, std::string> cases[] = {
      {PoValue::i32(3), "3i"},           {PoValue::i32(-7), "-7i"},
      {PoValue::f32(1.5f), "1.5f"},      {PoValue::f32(1e-7f), "0.0000001f"},
      {PoValue::f32(-0.0f), "-0f"},      {PoValue::f32(nan), "NaNf"},
      {PoValue::f32(inf), "inff"},       {PoValue::f32(-inf), "-inff"},
      {PoValue::f32(3.0f), "3f"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(to_string(v), text);
  EXPECT_EQ(debug_string(PoValue::i32(3)), "PoI32 { v: 3 }");
}

TEST(PoValueTest, Equality) {
  EXPECT_EQ(PoValue::f32_bits(0x7FC00000u), PoValue::f32_bits(0xFFC00001u));
  EXPECT_EQ(PoValue::f32(0.0f), PoValue::f32(-0.0f));
  EXPECT_NE(PoValue::i32(0), PoValue::f32(0.0f));
  EXPECT_NE(PoValue::f32(1.0f), PoValue::f32(2.0f));
  EXPECT_EQ(PoValue::i32(5), PoValue::i32(5));
}

TEST(PoValueTest, Conversions) {
  EXPECT_EQ(*PoValue::i32(4).to_i32(), 4);
  EXPECT_EQ(PoValue::f32(1).to_i32().error().message(), "cannot convert PoF32 to i32");
  EXPECT_EQ(*PoValue::f32(2).to_f32(), 2.0f);
  EXPECT_EQ(PoValue::i32(1).to_f32().error().message(), "cannot convert PoI32 to f32");
  try {
    (void)PoValue::f32(1).as_i32();
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "internal error: entered unreachable code: not i32");
  }
  try {
    (void)PoValue::i32(1).as_f32();
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "internal error: entered unreachable code: not f32");
  }
}

TEST(InputCmpTest, DisplayAndEquality) {
  const std::pair<InputCmp, std::string> cases[] = {
      {InputCmp{InputCmp::Equal{PoValue::i32(3)}}, "== 3i"},
      {InputCmp{InputCmp::Less{PoValue::i32(3)}}, "< 3i"},
      {InputCmp{InputCmp::Greater{PoValue::f32(1.5f)}}, "> 1.5f"},
      {InputCmp{InputCmp::LessUnsigned{PoValue::i32(1)}}, "<_unsigned 1i"},
      {InputCmp{InputCmp::GreaterUnsigned{PoValue::i32(1)}}, ">_unsigned 1i"},
      {InputCmp{InputCmp::True{}}, "true"},
      {InputCmp{InputCmp::False{}}, "false"},
      {InputCmp{InputCmp::NotEqual{PoValue::i32(2)}}, "!= 2i"},
      {InputCmp{InputCmp::LessOrEqual{PoValue::i32(2)}}, "<= 2i"},
      {InputCmp{InputCmp::GreaterOrEqual{PoValue::i32(2)}}, ">= 2i"},
      {InputCmp{InputCmp::LessOrEqualUnsigned{PoValue::i32(2)}}, "<=_unsigned 2i"},
      {InputCmp{InputCmp::GreaterOrEqualUnsigned{PoValue::i32(2)}}, ">=_unsigned 2i"},
  };
  for (const auto& [cmp, text] : cases) EXPECT_EQ(to_string(cmp), text);
  EXPECT_EQ(InputCmp{InputCmp::True{}}, InputCmp{InputCmp::True{}});
  EXPECT_NE(InputCmp{InputCmp::Less{PoValue::i32(3)}}, InputCmp{InputCmp::Less{PoValue::f32(3)}});
  EXPECT_EQ(InputCmp{InputCmp::Less{PoValue::f32(0.0f)}}, InputCmp{InputCmp::Less{PoValue::f32(-0.0f)}});
}

TEST(OpTexts, Table) {
  EXPECT_EQ(op_text(CmpOp::Equal), "==");
  EXPECT_EQ(op_text(CmpOp::GreaterOrEqualUnsigned), ">=_unsigned");
  EXPECT_EQ(op_text(UnOp::NegExp), "neg_exp");
  EXPECT_EQ(op_text(UnOp::NegF), "neg_f");
  EXPECT_EQ(op_text(BinOp::BitAndI), "&_i");
  EXPECT_EQ(op_text(BinOp::AddFxpSat), "+_fxp_sat");
  EXPECT_EQ(op_text(BinOp::ArithRightShiftRound), ">>_round");
  EXPECT_EQ(op_text(BinOp::MaskMulF), "*_mask");
  EXPECT_EQ(op_text(BinOp::AbsMinF), "|min|_f");
  EXPECT_EQ(op_text(BinOp::AbsMaxI), "|max|_i");
  EXPECT_EQ(op_text(TernOp::MaskFmaF), "mask_fma");
  EXPECT_EQ(op_text(LocalReduceOp::LocalReduceAddF), "+");
  EXPECT_EQ(op_text(LocalReduceOp::LocalReduceMinF), "min_f");
  EXPECT_EQ(op_text(GlobalReduceOp::GlobalReduceMaskMulF), "GReduceMaskMulF");
  EXPECT_EQ(fmt::format("{}", GlobalReduceOp::GlobalReduceMaskMulF), "GlobalReduceMaskMulF");
  EXPECT_EQ(enum_count<BinOp>(), 30u);
  EXPECT_EQ(enum_count<UnOp>(), 11u);
  EXPECT_EQ(enum_count<GlobalReduceOp>(), 9u);
}

TEST(GenBranchTest, DisplayAndCount) {
  const GenBranch cmps{BranchCmps{{InputCmp{InputCmp::Less{PoValue::i32(5)}}, InputCmp{InputCmp::True{}}}}};
  EXPECT_EQ(to_string(cmps), "0: < 5i, 1: true");
  EXPECT_EQ(to_string(cmps, true), "0: < 5i\n1: true");
  const GenBranch decls{GenBranch::WithBranchDecls{BranchDecls{{
      BranchDecl{BranchId{2}, InputCmp{InputCmp::GreaterOrEqual{PoValue::f32(1)}}},
      BranchDecl{BranchId{0}, InputCmp{InputCmp::True{}}},
      BranchDecl{BranchId{1}, InputCmp{InputCmp::False{}}},
  }}}};
  EXPECT_EQ(to_string(decls), "2: >= 1f, 0: true, 1: false");
  EXPECT_EQ(to_string(GenBranch{GenBranch::WithNone{}}), "None");
  EXPECT_EQ(to_string(GenBranch{GenBranch::WithLog{}}), "Log");
  EXPECT_EQ(to_string(GenBranch{BranchCmps{}}), "");
  EXPECT_EQ(num_branch_ids(decls), 3u);
  BranchCmps five;
  five.cmps.assign(5, InputCmp{InputCmp::True{}});
  EXPECT_EQ(num_branch_ids(GenBranch{five}), 1u);
  EXPECT_EQ(num_branch_ids(GenBranch{GenBranch::WithNone{}}), 1u);
  try {
    (void)num_branch_ids(GenBranch{GenBranch::WithLog{}});
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(),
                 "internal error: entered unreachable code: VePass with GenBranch::WithLog should be generated with "
                 "new_with_log constructor or with_log builder function");
  }
}

TEST(Narrowing, U32) {
  EXPECT_EQ(narrow_to_u32(0xFFFFFFFFull), 0xFFFFFFFFu);
  EXPECT_THROW(narrow_to_u32(0x100000000ull), Panic);
}

TEST(PassOpsSerde, JsonByHand) {
  const GenBranch g{BranchCmps{{InputCmp{InputCmp::Equal{PoValue::i32(3)}}, InputCmp{InputCmp::True{}}}}};
  const std::string text = to_json(g);
  EXPECT_EQ(text, R"({"WithCmps":{"cmps":[{"Equal":{"boundary":{"PoI32":{"v":3}}}},"True"]}})");
  EXPECT_EQ(*from_json<GenBranch>(text), g);
  const AugBranch a{AugBranch::WithCount{4}};
  EXPECT_EQ(to_json(a), R"({"WithCount":{"group_size":4}})");
  EXPECT_EQ(*from_json<AugBranch>(to_json(a)), a);
  EXPECT_EQ(to_json(AluId{7}), "7");
  EXPECT_EQ(to_json(GroupId::One), R"("One")");
}

}  // namespace
}  // namespace korvane::tu
