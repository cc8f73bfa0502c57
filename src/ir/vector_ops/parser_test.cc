#include "ir/vector_ops/parser.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir/vector_ops/vector_ops_testing.h"

namespace korvane::ir {
namespace {

Operand T(uint64_t id) { return Operand::tensor(id); }
Operand I(int32_t v) { return Operand::const_int(v); }
Operand F(float v) { return Operand::const_float(v); }

Instruction make_inst(uint64_t def, Expression e) { return Instruction{DefId{def}, std::move(e), ""}; }
Expression identity(Operand o) { return Expression::Identity{std::move(o)}; }
Expression binary(Operand l, BinOp op, Operand r) {
  return Expression::Binary{op, std::move(l), std::move(r)};
}
ReduceAxes tags(std::vector<AxisTagLabel> labels) { return ReduceAxes{ReduceAxes::Tag{std::move(labels)}}; }
ReduceAxes positions(std::vector<uint64_t> p) { return ReduceAxes{ReduceAxes::Position{std::move(p)}}; }

struct InstCase {
  std::string text;
  Expression expected;
};

TEST(VecOpsParser, SingleInstructions) {
  const std::vector<InstCase> cases = {
      {"%1 = %0", identity(T(0))},
      {"%1 = %-1", identity(T(UINT64_MAX))},
      {"%1 = i-5", identity(I(-5))},
      {"%1 = 0xffffffff", identity(I(-1))},
      {"%1 = 0x7fffffff", identity(I(0x7fffffff))},
      {"%1 = f.5", identity(F(0.5f))},
      {"%1 = f5.", identity(F(5.0f))},
      {"%1 = f-2.5e-3", identity(F(-2.5e-3f))},
      {"%1 = fInf", identity(F(std::numeric_limits<float>::infinity()))},
      {"%1 = f-inf", identity(F(-std::numeric_limits<float>::infinity()))},
      {"%1 = iN", identity(Operand::symbolic_int(SymExpr::var("N")))},
      {"%1 = i2147483648", identity(Operand::symbolic_int(SymExpr::const_int(2147483648LL)))},
      {"%3 = %2 >>_round i4", binary(T(2), BinOp::ArithRightShiftRound, I(4))},
      {"%3 = %2 >> i4", binary(T(2), BinOp::ArithRightShift, I(4))},
      {"%3 = %2 >>> i4", binary(T(2), BinOp::LogicRightShift, I(4))},
      {"%3 = %2 + %1", binary(T(2), BinOp::AddF, T(1))},
      {"%3 = %2 +_fxp %1", binary(T(2), BinOp::AddFxp, T(1))},
      {"%3 = %2 +_fxp_sat %1", binary(T(2), BinOp::AddFxpSat, T(1))},
      {"%3 = %2 <<_sat %1", binary(T(2), BinOp::LeftShiftSat, T(1))},
      {"%3 = %2 |min|_f %1", binary(T(2), BinOp::AbsMinF, T(1))},
      {"%3 = %2 |_i %1", binary(T(2), BinOp::BitOrI, T(1))},
      {"%3 = %2\t*_i\t0x10", binary(T(2), BinOp::MulInt, I(16))},
      {"%5 = %0 max_f %1", binary(T(0), BinOp::MaxF, T(1))},
      {"%2 = neg_f %0", Expression::Unary{UnOp::NegF, T(0)}},
      {"%2 = abs_f %0", Expression::Unary{UnOp::AbsF, T(0)}},
      {"%2 = neg_exp %0", Expression::Unary{UnOp::NegExp, T(0)}},
      {"%1 = + t[N_1] %0",
       Expression::Reduce{LocalReduceOp::LocalReduceAddF, tags({"N"}), T(0)}},
      {"%5 = max_f t[N_1] %4",
       Expression::Reduce{LocalReduceOp::LocalReduceMaxF, tags({"N"}), T(4)}},
      {"%1 = +_fxp_sat p[0 2]%0",
       Expression::Reduce{LocalReduceOp::LocalReduceAddFxpSat, positions({0, 2}), T(0)}},
      {"%1 = min_i t[ a/b_3  sym_K ] %0",
       Expression::Reduce{LocalReduceOp::LocalReduceMinI, tags({"a/b", "K"}), T(0)}},
      {"%1 = cumsum p[1] %0", Expression::CumulativeSum{positions({1}), T(0)}},
      {"%2 = %0 to_f8",
       Expression::Conversion{Conversion{Conversion::FxpToFp{8}}, T(0)}},
      {"%2 = %0 to_i31",
       Expression::Conversion{Conversion{Conversion::FpToFxp{31}}, T(0)}},
      {"%2 = %0 as_f", Expression::BitCast{BitCast::AsFloat, T(0)}},
      {"%2 = %0 as_i", Expression::BitCast{BitCast::AsInt, T(0)}},
      {"%2 = %0 f32_to_bf16(mock)", Expression::MockCast{MockCast::F32ToBf16, T(0)}},
      {"%2 = %0 bf16_to_f32(mock)", Expression::MockCast{MockCast::Bf16ToF32, T(0)}},
  };
  for (const InstCase& c : cases) {
    auto r = parse_inst(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->def, DefId{c.text[1] == '1' ? 1u : c.text[1] - '0'}) << c.text;
    EXPECT_EQ(r->expr, c.expected) << c.text;
    EXPECT_EQ(r->source, "") << c.text;
  }
}

TEST(VecOpsParser, FloatConstants) {
  auto nan = parse_inst("%1 = fNaN");
  ASSERT_TRUE(nan.has_value());
  const float v = std::get<ConstFloat>(std::get<Expression::Identity>(nan->expr.value).operand.value).inner;
  EXPECT_TRUE(std::isnan(v));
  // "inf" is tried before "infinity", which leaves "inity" unread.
  auto inf = parse_inst("%1 = finfinity");
  ASSERT_FALSE(inf.has_value());
  EXPECT_EQ(inf.error().message(),
            "failed to parse vector-ops inst(input: %1 = finfinity, remaining: inity)");
}

TEST(VecOpsParser, SymbolicFallbacks) {
  // Not float text: the symbolic alternative is tried, and the symbolic-size
  // syntax has no sign before a word either, so the operand is refused.
  for (const std::string operand : {"f-INF", "f+inf"}) {
    auto r = parse_inst("%1 = " + operand);
    ASSERT_FALSE(r.has_value()) << operand;
    EXPECT_EQ(r.error().message(), operand);
  }
  auto symbolic = parse_inst("%1 = fN + 1");
  ASSERT_TRUE(symbolic.has_value()) << symbolic.error().message();
  EXPECT_EQ(symbolic->expr,
            identity(Operand::symbolic_float(SymExpr::node_as_given(SymExprOp::Add, SymExpr::var("N"),
                                                                    SymExpr::const_int(1)))));
}

TEST(VecOpsParser, Branches) {
  auto r = parse_inst("%1 = if %0 <= i0 { i0 } else { i1 }");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  Expression::Branch expected{Condition{CmpOp::LessOrEqual, T(0), I(0)},
                              BranchInsts(identity(I(0)), {}), BranchInsts(identity(I(1)), {})};
  EXPECT_EQ(r->expr, Expression(expected));

  auto r2 = parse_inst("%3 = if %1 != i0 { %0 } else { %2 = f1.0 %2 }");
  ASSERT_TRUE(r2.has_value()) << r2.error().message();
  Expression::Branch expected2{Condition{CmpOp::NotEqual, T(1), I(0)},
                               BranchInsts(identity(T(0)), {}),
                               BranchInsts(identity(T(2)), {make_inst(2, identity(F(1.0f)))})};
  EXPECT_EQ(r2->expr, Expression(expected2));

  const std::vector<std::pair<std::string, CmpOp>> cmps = {
      {"<=_unsigned", CmpOp::LessOrEqualUnsigned}, {"<_unsigned", CmpOp::LessUnsigned},
      {"<=", CmpOp::LessOrEqual},  {"<", CmpOp::Less},
      {">=_unsigned", CmpOp::GreaterOrEqualUnsigned}, {">", CmpOp::Greater},
      {"==", CmpOp::Equal}};
  for (const auto& [text, op] : cmps) {
    auto b = parse_inst("%1 = if %0 " + text + " i0 {\n  i0\n} else {\n  i1\n}");
    ASSERT_TRUE(b.has_value()) << text;
    EXPECT_EQ(std::get<Expression::Branch>(b->expr.value).condition.op, op) << text;
  }
}

TEST(VecOpsParser, FilterCompaction) {
  auto r = parse_inst("%2 = filter_compaction(%1 >= i5, p[3], max_size: 16) %0");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  Expression::FilterCompaction expected{Condition{CmpOp::GreaterOrEqual, T(1), I(5)}, T(0),
                                        positions({3}), FilterMaxSize{FilterMaxSize::Static{16}},
                                        std::nullopt};
  EXPECT_EQ(r->expr, Expression(expected));

  auto dynamic = parse_inst("%2 = filter_compaction( %1 >= i5 , t[K] , max_size : L ) %0");
  ASSERT_TRUE(dynamic.has_value()) << dynamic.error().message();
  const auto& f = std::get<Expression::FilterCompaction>(dynamic->expr.value);
  EXPECT_EQ(f.max_size, FilterMaxSize{FilterMaxSize::Dynamic{SymExpr::var("L")}});
  EXPECT_EQ(f.compacted_label, std::optional<AxisTagLabel>("L"));
  EXPECT_EQ(f.axes, tags({"K"}));

  auto labelled = parse_inst("%2 = filter_compaction(%1 >= i5, t[K], max_size: M_1 = 8) %0");
  ASSERT_TRUE(labelled.has_value()) << labelled.error().message();
  const auto& g = std::get<Expression::FilterCompaction>(labelled->expr.value);
  EXPECT_EQ(g.max_size, FilterMaxSize{FilterMaxSize::Static{8}});
  EXPECT_EQ(g.compacted_label, std::optional<AxisTagLabel>("M"));
}

TEST(VecOpsParser, InstructionLists) {
  auto same_line = parse_insts("%1 = %0 *_i i3 %2 = %1 + f1.5");
  ASSERT_TRUE(same_line.has_value()) << same_line.error().message();
  ASSERT_EQ(same_line->size(), 2u);
  EXPECT_EQ((*same_line)[0], make_inst(1, binary(T(0), BinOp::MulInt, I(3))));
  EXPECT_EQ((*same_line)[1], make_inst(2, binary(T(1), BinOp::AddF, F(1.5f))));

  auto indented = parse_insts("\n    %1 = exp %0\n    %2 = %1 * f2.0\n\n  ");
  ASSERT_TRUE(indented.has_value()) << indented.error().message();
  EXPECT_EQ(indented->size(), 2u);

  auto empty = parse_insts(" \t\r\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(VecOpsParser, Programs) {
  auto p = parse_vector_ops("inputs: [%0, %1]\n%2 = %0 max_f %1");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->inputs, (std::vector<DefId>{DefId{0}, DefId{1}}));
  ASSERT_EQ(p->insts.size(), 1u);
  EXPECT_EQ(p->insts[0], make_inst(2, binary(T(0), BinOp::MaxF, T(1))));

  auto with_lf = parse_vector_ops("inputs: [%0, %1]\n%2 = %0 max_f %1\n");
  ASSERT_TRUE(with_lf.has_value());
  EXPECT_EQ(*with_lf, *p);

  auto no_insts = parse_vector_ops("  inputs:\n[\t%0 ]  \n");
  ASSERT_TRUE(no_insts.has_value()) << no_insts.error().message();
  EXPECT_EQ(no_insts->inputs, std::vector<DefId>{DefId{0}});
  EXPECT_TRUE(no_insts->insts.empty());
}

TEST(VecOpsParser, BranchNestingLimit) {
  const std::string too_deep = fmt::format(
      "vector-ops nesting limit exceeded: branches nested more than {} deep", MAX_BRANCH_NESTING);
  struct Case {
    size_t depth;
    bool through_instructions;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {MAX_BRANCH_NESTING, false, true},      {MAX_BRANCH_NESTING, true, true},
      {MAX_BRANCH_NESTING + 1, false, false}, {MAX_BRANCH_NESTING + 1, true, false},
      {100'000, false, false},                {100'000, true, false},
  };
  for (const Case& c : cases) {
    const std::string text = testkit::nested_branches(c.depth, c.through_instructions);
    SCOPED_TRACE(fmt::format("depth {}, through instructions: {}", c.depth, c.through_instructions));
    auto program = parse_vector_ops(text);
    ASSERT_EQ(program.has_value(), c.accepted) << (program ? "" : program.error().message());
    if (!c.accepted) {
      EXPECT_EQ(program.error().message(), too_deep);
      // An instruction list ends quietly before an instruction it cannot
      // read, but not before one nested too deep.
      auto insts = parse_insts(text.substr(text.find('\n') + 1));
      ASSERT_FALSE(insts.has_value());
      EXPECT_EQ(insts.error().message(), too_deep);
    }
  }
}

TEST(VecOpsParser, LongPrograms) {
  // Instruction lists are read in a loop: length costs no stack.
  std::string text = "inputs: [%0]";
  constexpr uint64_t kCount = 100'000;
  for (uint64_t i = 1; i <= kCount; ++i) text += fmt::format("\n%{} = %{} + f1.0", i, i - 1);
  auto program = parse_vector_ops(text);
  ASSERT_TRUE(program.has_value()) << program.error().message().substr(0, 200);
  ASSERT_EQ(program->insts.size(), kCount);
  EXPECT_EQ(program->insts.back(), make_inst(kCount, binary(T(kCount - 1), BinOp::AddF, F(1.0f))));
}

enum class Entry { Inst, Insts, Program };

struct ErrorCase {
  Entry entry;
  std::string text;
  std::string message;
};

std::string error_of(Entry entry, const std::string& text) {
  switch (entry) {
    case Entry::Inst: {
      auto r = parse_inst(text);
      return r ? "<ok>" : r.error().message();
    }
    case Entry::Insts: {
      auto r = parse_insts(text);
      return r ? "<ok>" : r.error().message();
    }
    case Entry::Program: {
      auto r = parse_vector_ops(text);
      return r ? "<ok>" : r.error().message();
    }
  }
  return "";
}

TEST(VecOpsParser, MalformedTexts) {
  const std::vector<ErrorCase> cases = {
      {Entry::Inst, "%1 = bar %0", "bar %0"},
      {Entry::Inst, "%1 = bar\n", "bar"},
      // "f" followed by a word is a symbolic float constant.
      {Entry::Inst, "%1 = foo %0",
       "failed to parse vector-ops inst(input: %1 = foo %0, remaining: %0)"},
      {Entry::Inst, "", ""},
      {Entry::Inst, "  \n", ""},
      {Entry::Program, "", ""},
      {Entry::Inst, "%1=%0", "=%0"},
      {Entry::Inst, "%1 =%0", "%0"},
      {Entry::Inst, "%1 = %0 + %1 %2 = %1",
       "failed to parse vector-ops inst(input: %1 = %0 + %1 %2 = %1, remaining: %2 = %1)"},
      {Entry::Inst, "%1 = %0 +_i %0",
       "failed to parse vector-ops inst(input: %1 = %0 +_i %0, remaining: +_i %0)"},
      {Entry::Inst, "%1 = %0 *_mask %2",
       "failed to parse vector-ops inst(input: %1 = %0 *_mask %2, remaining: *_mask %2)"},
      {Entry::Inst, "%1 = %0 +_fxpx %2",
       "failed to parse vector-ops inst(input: %1 = %0 +_fxpx %2, remaining: +_fxpx %2)"},
      {Entry::Inst, "%1 = f1e", "1e"},
      {Entry::Inst, "%1 = 0x123456789",
       "failed to parse vector-ops inst(input: %1 = 0x123456789, remaining: 9)"},
      {Entry::Inst, "%1 = 0x", "0x"},
      {Entry::Inst, "%1 = if %0 <= i0\n{ i0 } else { i1 } %2",
       "failed to parse vector-ops inst(input: %1 = if %0 <= i0\n{ i0 } else { i1 } %2, "
       "remaining: %2)"},
      {Entry::Inst, "%1 = %0 + f2.5e+ ", "2.5e+ "},
      {Entry::Insts, "%1 = %0\n%2 = f1E %1\n%3 = %2", "1E %1\n%3 = %2"},
      {Entry::Inst, "%1 = cumsum p[] %0", "p[] %0"},
      {Entry::Inst, "%1 = EXP %0", "EXP %0"},
      {Entry::Inst, "%1 = exp%0", "exp%0"},
      {Entry::Inst, "%1 = %0 +\n%1",
       "failed to parse vector-ops inst(input: %1 = %0 +\n%1, remaining: +\n%1)"},
      // Not a branch; "if" then reads as the symbolic integer constant "f".
      {Entry::Inst, "%1 = if %0 <= i0 {i0} else {i1}",
       "failed to parse vector-ops inst(input: %1 = if %0 <= i0 {i0} else {i1}, remaining: %0 <= "
       "i0 {i0} else {i1})"},
      {Entry::Inst, "%1 = if %0 <= i0 { %2 = %0 } else { i1 }",
       "failed to parse vector-ops inst(input: %1 = if %0 <= i0 { %2 = %0 } else { i1 }, "
       "remaining: %0 <= i0 { %2 = %0 } else { i1 })"},
      {Entry::Inst, "%1 = if f1e <= i0 { i0 } else { i1 }", "1e <= i0 { i0 } else { i1 }"},
      {Entry::Inst, "%1 = + t[Broadcast] %0", "+ t[Broadcast] %0"},
      {Entry::Inst, "%1 = + t[] %0", "+ t[] %0"},
      {Entry::Inst, "%99999999999 = %0", "99999999999 = %0"},
      {Entry::Insts, "  %1=%0\n", "failed to parse vector-ops insts(input:   %1=%0\n, remaining: %1=%0\n)"},
      {Entry::Insts, "%1 = %0\n%2 = bad\n",
       "failed to parse vector-ops insts(input: %1 = %0\n%2 = bad\n, remaining: %2 = bad)"},
      {Entry::Program, "  input: [%0]", "input: [%0]"},
      {Entry::Program, "inputs: [%0 ,%1]\n%2 = %0", ",%1]\n%2 = %0"},
      {Entry::Program, "inputs:\n[ %0,%1 ,%2]", ",%2]"},
      {Entry::Program, "inputs: [%0,\n%1]", ",\n%1]"},
      {Entry::Program, "inputs: []", "]"},
      {Entry::Program, "inputs: [%0]\n%1 = %0\n%2 = #?!\n",
       "failed to parse vector-ops(input: inputs: [%0]\n%1 = %0\n%2 = #?!\n, remaining: %2 = "
       "#?!)"},
      {Entry::Program, "inputs: [%0] %1 = %0 )",
       "failed to parse vector-ops(input: inputs: [%0] %1 = %0 ), remaining: ))"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.entry, c.text), c.message) << c.text;
}

}  // namespace
}  // namespace korvane::ir
