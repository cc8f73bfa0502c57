#include "ir/vector_ops/vector_ops.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ir/vector_ops/broadcast.h"

#include "base/error.h"
#include "ir/vector_ops/operators.h"
#include "ir/vector_ops/parser.h"
#include "ir/vector_ops/type_checker.h"

namespace korvane::ir {
namespace {

size_t hash_of(const Operand& o) { return FxHash{}(o); }

TEST(VecOpsModel, OperandEqualityAndHash) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const SymExpr e = SymExpr::var("n");
  struct Pair {
    Operand a;
    Operand b;
    bool equal;
  };
  const std::vector<Pair> pairs = {
      {Operand::const_float(nan), Operand::const_float(-nan), true},
      {Operand::const_float(-0.0f), Operand::const_float(0.0f), true},
      {Operand::const_float(1.0f), Operand::const_int(1), false},
      {Operand::symbolic_int(e), Operand::symbolic_float(e), false},
      {Operand::symbolic_int(e), Operand::symbolic_int(SymExpr::var("n")), true},
      {Operand::tensor(3), Operand::tensor(3), true},
      {Operand::tensor(3), Operand::tensor(4), false},
      {Operand::const_int(7), Operand::const_int(7), true},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(p.a == p.b, p.equal);
    if (p.equal) {
      EXPECT_EQ(hash_of(p.a), hash_of(p.b));
    }
  }
  EXPECT_NE(hash_of(Operand::const_float(1.0f)), hash_of(Operand::const_int(1)));
}

TEST(VecOpsModel, OperatorSpellings) {
  EXPECT_EQ(spelling(BinOp::MaskMulF), "*_mask");
  EXPECT_EQ(spelling(CmpOp::GreaterOrEqualUnsigned), ">=_unsigned");
  EXPECT_EQ(spelling(LocalReduceOp::LocalReduceAddFxpSat), "+_fxp_sat");
  EXPECT_EQ(spelling(UnOp::NegF), "neg_f");
  // Every spelling the reader tries names the operator that prints it.
  for (const SpellingEntry& s : binary_op_trial_order())
    EXPECT_EQ(spelling(static_cast<BinOp>(s.index)), s.text);
  for (const SpellingEntry& s : cmp_op_trial_order())
    EXPECT_EQ(spelling(static_cast<CmpOp>(s.index)), s.text);
  for (const SpellingEntry& s : unary_op_trial_order())
    EXPECT_EQ(spelling(static_cast<UnOp>(s.index)), s.text);
  for (const SpellingEntry& s : reduce_op_trial_order())
    EXPECT_EQ(spelling(static_cast<LocalReduceOp>(s.index)), s.text);
  EXPECT_EQ(binary_op_trial_order().size(), 29u);
}

TEST(VecOpsModel, DefIdForms) {
  EXPECT_EQ(fmt::format("{}", DefId{7}), "%7");
  EXPECT_EQ(debug_string(DefId{7}), "DefId(7)");
}

DefType f32(std::vector<std::pair<const char*, uint64_t>> axes) {
  std::vector<AxisTagSize> list;
  for (const auto& [label, size] : axes)
    list.push_back(AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size});
  return DefType{tagged_shape(std::move(list)), ElementType::Float32{}};
}

TEST(VecOpsModel, OutputType) {
  auto identity = parse_vector_ops("inputs: [%0]\n%1 = %0");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->output(), DefId{1});
  EXPECT_EQ(*identity->output_type({f32({{"a", 4}})}), f32({{"a", 4}}));
  // A second query with other types sees nothing of the first.
  EXPECT_EQ(*identity->output_type({f32({{"b", 2}})}), f32({{"b", 2}}));

  // The later of two equal input ids wins.
  auto twice = parse_vector_ops("inputs: [%0, %0]\n%1 = exp %0");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(*twice->output_type({f32({{"a", 4}}), f32({{"b", 2}})}), f32({{"b", 2}}));

  // The result of a branch is the branch's own definition.
  auto branch = parse_vector_ops(
      "inputs: [%0]\n%1 = if %0 > f0.0 { %2 = f1.0 %2 } else { %3 = exp %0 %3 }");
  ASSERT_TRUE(branch.has_value()) << branch.error().message();
  EXPECT_EQ(*branch->output_type({f32({{"e", 8}})}), f32({{"e", 8}}));

  // No inputs.
  auto constant = parse_vector_ops("inputs: [%0]\n%1 = f2.0");
  ASSERT_TRUE(constant.has_value());
  VectorOps no_inputs{{}, constant->insts};
  EXPECT_EQ(*no_inputs.output_type({}), DefType::scalar_float());

  auto redefined = parse_vector_ops("inputs: [%0]\n%0 = f2.0");
  ASSERT_TRUE(redefined.has_value());
  auto r = redefined->output_type({f32({{"a", 4}})});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "tensor(%0) should be defined only once");
}

TEST(VecOpsModel, OutputTypeBrokenInvariants) {
  auto program = parse_vector_ops("inputs: [%0]\n%1 = %0");
  ASSERT_TRUE(program.has_value());
  EXPECT_THROW((void)program->output_type({}), Panic);
  VectorOps empty{{DefId{0}}, {}};
  EXPECT_THROW((void)empty.output(), Panic);
}

TEST(VecOpsModel, OutputTypeWithoutInstructions) {
  // Such a program reads, but has no result to type: an error, not a stop.
  auto empty = parse_vector_ops("inputs: [%0]");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  auto r = empty->output_type({f32({{"a", 4}})});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Condition failed: `!self.insts.is_empty()`");
}

}  // namespace
}  // namespace korvane::ir
