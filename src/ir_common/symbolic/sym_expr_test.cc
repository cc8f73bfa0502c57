#include "ir_common/symbolic/sym_expr.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/symbolic/sym_expr_test_util.h"

namespace korvane {
namespace {

using testkit::sym;

SymExpr v(const char* name) { return SymExpr::var(name); }
SymExpr c(int64_t n) { return SymExpr(n); }

TEST(SymExprTest, OperatorProperties) {
  struct Case {
    SymExprOp op;
    const char* symbol;
    bool associative;
    bool commutative;
  };
  const Case cases[] = {
      {SymExprOp::Add, "+", true, true},
      {SymExprOp::Mul, "*", true, true},
      {SymExprOp::Div, "/", false, false},
      {SymExprOp::DivExact, "/|", false, false},
      {SymExprOp::GreaterThan, ">", false, false},
      {SymExprOp::GreaterThanOrEqual, ">=", false, false},
      {SymExprOp::LessThan, "<", false, false},
      {SymExprOp::LessThanOrEqual, "<=", false, false},
      {SymExprOp::Equal, "==", false, true},
      {SymExprOp::And, "&&", true, true},
      {SymExprOp::Or, "||", true, true},
  };
  ASSERT_EQ(enum_count<SymExprOp>(), 11u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.symbol);
    EXPECT_EQ(enum_index(k.op), i);
    EXPECT_EQ(symbol(k.op), k.symbol);
    EXPECT_EQ(is_associative(k.op), k.associative);
    EXPECT_EQ(is_left_associative(k.op), k.associative);
    EXPECT_EQ(is_commutative(k.op), k.commutative);
  }
}

TEST(SymExprTest, FromOperands) {
  // The empty list gives the identity.
  EXPECT_EQ(SymExpr::from_operands(SymExprOp::Add, {}), c(0));
  EXPECT_EQ(SymExpr::from_operands(SymExprOp::Mul, {}), c(1));
  EXPECT_EQ(SymExpr::from_operands(SymExprOp::And, {}), SymExpr::const_bool(true));
  EXPECT_EQ(SymExpr::from_operands(SymExprOp::Or, {}), SymExpr::const_bool(false));
  EXPECT_EQ(SymExpr::from_operands(SymExprOp::Div, {}), c(1));
  try {
    SymExpr::from_operands(SymExprOp::Equal, {});
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "identity for == is not defined");
  }
  EXPECT_THROW(identity(SymExprOp::GreaterThan), Panic);

  // One operand is itself; sorted then folded from the left for the
  // commutative operators; as given for the others.
  EXPECT_EQ(SymExpr::from_operands(SymExprOp::Add, {v("x")}), v("x"));
  const SymExpr sum = SymExpr::from_operands(SymExprOp::Add, {v("y"), c(2), v("x")});
  EXPECT_EQ(sum, SymExpr::node_as_given(SymExprOp::Add, v("y"),
                                        SymExpr::node_as_given(SymExprOp::Add, c(2), v("x"))));
  EXPECT_EQ(sum.to_string(), "y + (2 + x)");
  EXPECT_EQ(SymExpr::from_operands(SymExprOp::Add, {v("x"), v("y"), v("z")}).to_string(), "z + (x + y)");
  EXPECT_EQ(SymExpr::from_operands(SymExprOp::Div, {v("a"), v("b"), v("c")}),
            SymExpr::node_as_given(SymExprOp::Div, SymExpr::node_as_given(SymExprOp::Div, v("a"), v("b")), v("c")));
}

TEST(SymExprTest, BinOpCanonicalOrder) {
  struct Case {
    SymExprOp op;
    const char* text;
  };
  const Case cases[] = {
      {SymExprOp::Add, "2 + x"},     {SymExprOp::Mul, "2 * x"},      {SymExprOp::Div, "x / 2"},
      {SymExprOp::GreaterThan, "x > 2"}, {SymExprOp::Equal, "2 == x"}, {SymExprOp::LessThan, "x < 2"},
  };
  for (const auto& k : cases) {
    const SymExpr e = SymExpr::bin_op(k.op, v("x"), c(2));
    EXPECT_EQ(e.to_string(), k.text);
    EXPECT_EQ(e.op(), k.op);
  }
  // Nothing is folded.
  EXPECT_EQ(SymExpr::bin_op(SymExprOp::Add, c(3), c(0)).to_string(), "0 + 3");
}

TEST(SymExprTest, IntegerConversions) {
  EXPECT_EQ(SymExpr::try_from(uint64_t{9223372036854775807u}).value(), c(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(SymExpr::try_from(uint64_t{9223372036854775808u}).error().message(),
            "out of range integral type conversion attempted");

  EXPECT_EQ(c(-3).as_i64().value(), -3);
  EXPECT_EQ(SymExpr(c(7)).try_into_i64().value(), 7);
  EXPECT_EQ(c(7).as_usize().value(), 7u);
  EXPECT_EQ(SymExpr(c(7)).try_into_usize().value(), 7u);

  struct ErrCase {
    SymExpr e;
    const char* as_i64;
    const char* as_usize;
    const char* try_into_usize;
  };
  const ErrCase cases[] = {
      {SymExpr::const_bool(true), "SymExpr is not a constant integer", "SymExpr is not a constant integer: true",
       "SymExpr is not a constant integer"},
      {v("n"), "SymExpr is not a constant integer", "SymExpr is not a constant integer: n",
       "SymExpr is not a constant integer"},
      {sym("n + 1"), "SymExpr is not a constant integer", "SymExpr is not a constant integer: n + 1",
       "SymExpr is not a constant integer"},
      {c(-1), nullptr, "out of range integral type conversion attempted",
       "out of range integral type conversion attempted"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.e.debug_string());
    if (k.as_i64) {
      EXPECT_EQ(k.e.as_i64().error().message(), k.as_i64);
      EXPECT_EQ(SymExpr(k.e).try_into_i64().error().message(), k.as_i64);
    }
    EXPECT_EQ(k.e.as_usize().error().message(), k.as_usize);
    EXPECT_EQ(SymExpr(k.e).try_into_usize().error().message(), k.try_into_usize);
  }
}

TEST(SymExprTest, TotalOrder) {
  // Each list is strictly ascending.
  const std::vector<SymExpr> ascending = {
      c(-5),
      c(3),
      SymExpr::const_bool(false),
      SymExpr::const_bool(true),
      v("a"),
      v("ab"),
      v("b"),
      sym("x + y"),
      sym("x + z"),
      sym("y + a"),
      sym("(a * b) + c"),
      sym("a * a"),
      sym("z * z * z"),
      sym("a / b"),
      sym("a || b"),
  };
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i].debug_string() + " vs " + ascending[j].debug_string());
      EXPECT_EQ(SymExpr::cmp(ascending[i], ascending[j]), i <=> j);
      EXPECT_EQ(ascending[i] == ascending[j], i == j);
    }
  }
}

TEST(SymExprTest, CopiesAndAssignmentOfSubexpressions) {
  SymExpr e = sym("(a + b) * c");
  const SymExpr copy = e;
  e = e.lhs();  // an expression takes one of its own parts
  EXPECT_EQ(e.to_string(), "a + b");
  EXPECT_EQ(copy.to_string(), "(a + b) * c");
  SymExpr f = copy;
  f = std::move(f.node().args[1]);
  EXPECT_EQ(f, v("c"));
}

TEST(SymExprTest, DebugForm) {
  EXPECT_EQ(c(-4).debug_string(), "ConstInt(-4)");
  EXPECT_EQ(SymExpr::const_bool(false).debug_string(), "ConstBool(false)");
  EXPECT_EQ(v("a\"b\\").debug_string(), "Var(\"a\\\"b\\\\\")");
  EXPECT_EQ(SymExpr::bin_op(SymExprOp::Add, v("x"), c(2)).debug_string(),
            "BinOp { inner: BinOp { op: Add, args: [ConstInt(2), Var(\"x\")] } }");
}

TEST(SymExprTest, StructuralHash) {
  const FxHash h;
  EXPECT_EQ(h(sym("x + 2 * y")), h(sym("x + 2 * y")));
  EXPECT_NE(h(sym("x + 2")), h(sym("2 + x")));
  std::unordered_map<SymExpr, int, FxHash> m;
  m[sym("a * b")] = 1;
  EXPECT_EQ(m.count(sym("a * b")), 1u);
  EXPECT_EQ(m.count(sym("b * a")), 0u);
}

}  // namespace
}  // namespace korvane
