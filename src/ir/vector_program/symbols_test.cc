#include "ir/vector_program/symbols.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/vector_ops/parser.h"

namespace korvane::ir {
namespace {

Instruction inst(const std::string& text) {
  auto r = parse_inst(text);
  if (!r.has_value()) ADD_FAILURE() << text << ": " << r.error().message();
  return r.value_or(Instruction{});
}

SymExpr var(const char* n) { return SymExpr::var(n); }
SymExpr times(SymExpr a, int64_t k) { return SymExpr::bin_op(SymExprOp::Mul, std::move(a), SymExpr(k)); }
SymExpr plus(SymExpr a, int64_t k) { return SymExpr::bin_op(SymExprOp::Add, std::move(a), SymExpr(k)); }

TEST(VecProgSymbols, ResolveOperands) {
  const IntBindings bindings{{"n", 7}, {"big", (int64_t{1} << 32) + 5}, {"neg", -1}};
  struct Case {
    Operand operand;
    std::optional<Operand> expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Operand::symbolic_int(times(var("n"), 2)), Operand::const_int(14), ""},
      {Operand::symbolic_float(var("n")), Operand::const_float(7.0f), ""},
      {Operand::symbolic_int(var("big")), Operand::const_int(5), ""},
      {Operand::symbolic_float(var("neg")), std::nullopt, "out of range integral type conversion attempted"},
      {Operand::symbolic_float(SymExpr::const_bool(true)), std::nullopt, "value is not an integer"},
      {Operand::symbolic_int(SymExpr::const_bool(true)), std::nullopt, "value is not an integer"},
      {Operand::symbolic_int(var("q")), std::nullopt, "Unknown variable: q"},
      {Operand::tensor(2), Operand::tensor(2), ""},
      {Operand::const_int(3), Operand::const_int(3), ""},
  };
  // The operand alone, and beside fields that own memory (an error must
  // release what was built before it).
  const ReduceAxes axes{ReduceAxes::Tag{{AxisTagLabel::owned("a_long_label_kept_on_the_heap")}}};
  const std::vector<std::function<Expression(const Operand&)>> wraps = {
      [](const Operand& o) { return Expression(Expression::Identity{o}); },
      [&](const Operand& o) { return Expression(Expression::Reduce{LocalReduceOp::LocalReduceAddF, axes, o}); },
      [&](const Operand& o) { return Expression(Expression::CumulativeSum{axes, o}); },
  };
  for (const auto& c : cases) {
    for (const auto& wrap : wraps) {
      const Expression expr = wrap(c.operand);
      auto r = resolve_symbols(expr, bindings);
      if (c.expected) {
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, wrap(*c.expected));
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.error);
      }
    }
  }
}

TEST(VecProgSymbols, ResolveInstructions) {
  const IntBindings bindings{{"n", 16}, {"k", 2}};
  Instruction branch = inst("%3 = if %1 != iK { %4 = %0 + fK %4 } else { iK }");
  branch.source = "src";
  // The parser reads upper-case names; rebind through substitution first.
  auto resolved = resolve_symbols(branch, IntBindings{{"K", 4}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(*resolved, [] {
    Instruction i = inst("%3 = if %1 != i4 { %4 = %0 + f4.0 %4 } else { i4 }");
    i.source = "src";
    return i;
  }());

  Expression::FilterCompaction f;
  f.condition = {CmpOp::Greater, Operand::tensor(1), Operand::const_int(0)};
  f.operand = Operand::tensor(0);
  f.axes = ReduceAxes{ReduceAxes::Tag{{AxisTagLabel("a")}}};
  f.max_size = FilterMaxSize{FilterMaxSize::Dynamic{var("n")}};
  auto r1 = resolve_symbols(Expression(f), bindings);
  ASSERT_TRUE(r1.has_value());
  const auto& g = std::get<Expression::FilterCompaction>(r1->value);
  EXPECT_EQ(g.max_size, FilterMaxSize{FilterMaxSize::Static{16}});
  EXPECT_EQ(g.compacted_label, std::optional<AxisTagLabel>(AxisTagLabel("n")));
  f.max_size = FilterMaxSize{FilterMaxSize::Dynamic{plus(var("n"), 1)}};
  auto r2 = resolve_symbols(Expression(f), bindings);
  ASSERT_TRUE(r2.has_value());
  const auto& h = std::get<Expression::FilterCompaction>(r2->value);
  EXPECT_EQ(h.max_size, FilterMaxSize{FilterMaxSize::Static{17}});
  EXPECT_FALSE(h.compacted_label.has_value());
}

TEST(VecProgSymbols, Substitute) {
  Expression e = Expression::Binary{BinOp::AddF, Operand::symbolic_int(plus(var("n"), 1)), Operand::tensor(2)};
  substitute_symbols(e, IntBindings{{"n", 3}});
  EXPECT_EQ(e, Expression(Expression::Binary{BinOp::AddF, Operand::symbolic_int(SymExpr(4)), Operand::tensor(2)}));
  Expression c = Expression::Identity{Operand::const_int(3)};
  substitute_symbols(c, IntBindings{{"n", 3}});
  EXPECT_EQ(c, Expression(Expression::Identity{Operand::const_int(3)}));
}

TEST(VecProgSymbols, RenameReduceLabels) {
  VectorOps ops{{DefId{0}}, {inst("%1 = + t[a b] %0"), inst("%2 = + p[0] %1"),
                             inst("%3 = if %2 != i0 { %4 = max_f t[a] %2 %4 } else { %2 }")}};
  LabelMap map{{"a", AxisTagLabel("x")}, {"b", AxisTagLabel("y")}};
  ASSERT_TRUE(rename_reduce_labels(ops, map).has_value());
  EXPECT_EQ(ops.insts[0], inst("%1 = + t[x y] %0"));
  EXPECT_EQ(ops.insts[2], inst("%3 = if %2 != i0 { %4 = max_f t[x] %2 %4 } else { %2 }"));

  VectorOps partial{{DefId{0}}, {inst("%1 = + t[a b] %0")}};
  auto r = rename_reduce_labels(partial, LabelMap{{"a", AxisTagLabel("x")}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "label b not found");
  EXPECT_EQ(partial.insts[0], inst("%1 = + t[x b] %0"));
  VectorOps none{{DefId{0}}, {inst("%1 = exp %0")}};
  EXPECT_TRUE(rename_reduce_labels(none, {}).has_value());
}

}  // namespace
}  // namespace korvane::ir
