#include "ir_common/symbolic/value.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

const ExtendedInt NEG = ExtendedInt::neg_infinity();
const ExtendedInt POS = ExtendedInt::pos_infinity();
ExtendedInt F(int64_t v) { return ExtendedInt::finite(v); }
AbstractValue I(ExtendedInt lo, ExtendedInt hi) { return AbstractValue::interval(lo, hi); }
AbstractValue I(int64_t lo, int64_t hi) { return AbstractValue::interval(lo, hi); }
AbstractValue B(TriBool b) { return AbstractValue::tri_bool(b); }

// "[lo, hi]" / the boolean's name, or the error message.
template <class T>
std::string text(const Result<T>& r) {
  if (!r) return "error: " + r.error().message();
  return r->to_string();
}

TEST(SymValueTest, ExtendedIntOrder) {
  const ExtendedInt ascending[] = {NEG, F(kMin), F(-1), F(0), F(kMax), POS};
  for (size_t i = 0; i < std::size(ascending); ++i)
    for (size_t j = 0; j < std::size(ascending); ++j) EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j);
}

TEST(SymValueTest, ExtendedIntArithmetic) {
  struct Case {
    ExtendedInt a, b;
    std::string sum, product, quotient;
  };
  const Case cases[] = {
      {F(kMax), F(1), std::to_string(kMin), "9223372036854775807", "9223372036854775807"},
      {POS, NEG, "error: cannot calculate +infty + -infty", "-inf", "error: cannot calculate pm infty / pm infty"},
      {NEG, POS, "error: cannot calculate +infty + -infty", "-inf", "error: cannot calculate pm infty / pm infty"},
      {POS, F(-5), "+inf", "-inf", "-inf"},
      {F(0), NEG, "-inf", "0", "0"},
      {F(1), NEG, "-inf", "-inf", "-1"},
      {F(-1), NEG, "-inf", "+inf", "0"},
      {F(-1), POS, "+inf", "-inf", "-1"},
      {F(0), POS, "+inf", "0", "0"},
      {NEG, F(-3), "-inf", "+inf", "+inf"},
      {POS, F(0), "+inf", "0", "error: cannot calculate _ / 0"},
      {F(7), F(0), "7", "0", "error: cannot calculate _ / 0"},
      {F(-7), F(2), "-5", "-14", "-4"},
      {F(7), F(-2), "5", "-14", "-4"},
      {F(kMin), F(-1), "9223372036854775807", std::to_string(kMin), "error: attempt to divide with overflow"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.a.to_string() + " and " + k.b.to_string());
    EXPECT_EQ(text(ExtendedInt::add(k.a, k.b)), k.sum);
    EXPECT_EQ(ExtendedInt::mul(k.a, k.b).to_string(), k.product);
    EXPECT_EQ(text(ExtendedInt::floor_div(k.a, k.b)), k.quotient);
  }
}

TEST(SymValueTest, IntervalCompare) {
  struct Case {
    AbstractValue a, b;
    IntervalOrdering ordering;
  };
  const Case cases[] = {
      {I(3, 3), I(3, 3), IntervalOrdering::Equal},
      {I(1, 2), I(1, 2), IntervalOrdering::Unknown},
      {I(5, 5), I(5, 7), IntervalOrdering::LessOrEqual},
      {I(NEG, F(0)), I(F(0), POS), IntervalOrdering::LessOrEqual},
      {I(NEG, NEG), I(NEG, F(3)), IntervalOrdering::LessOrEqual},
      {I(NEG, NEG), I(NEG, NEG), IntervalOrdering::Equal},
      {I(1, 2), I(3, 4), IntervalOrdering::Less},
      {I(3, 4), I(1, 2), IntervalOrdering::Greater},
      {I(F(5), POS), I(3, 5), IntervalOrdering::GreaterOrEqual},
      {I(1, 5), I(3, 4), IntervalOrdering::Unknown},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.a.to_string() + " vs " + k.b.to_string());
    EXPECT_EQ(AbstractValue::compare(k.a, k.b).value(), k.ordering);
  }
  EXPECT_EQ(AbstractValue::compare(B(TriBool::True), I(1, 1)).error().message(), "value is not an int interval");
}

TEST(SymValueTest, IntervalOperators) {
  struct Case {
    SymExprOp op;
    AbstractValue a, b;
    std::string result;
  };
  const Case cases[] = {
      {SymExprOp::Add, I(POS, POS), I(NEG, NEG), "error: cannot calculate +infty + -infty"},
      {SymExprOp::Add, I(F(1), POS), I(NEG, F(0)), "[-inf, +inf]"},
      {SymExprOp::Add, I(1, 2), I(10, 20), "[11, 22]"},
      {SymExprOp::Mul, I(0, 0), I(NEG, POS), "[0, 0]"},
      {SymExprOp::Mul, I(F(1), POS), I(-1, -1), "[-inf, -1]"},
      {SymExprOp::Mul, I(POS, POS), I(-2, -2), "[-inf, -inf]"},
      {SymExprOp::Mul, I(-2, 3), I(-5, 4), "[-15, 12]"},
      {SymExprOp::Div, I(7, 9), I(2, 3), "[2, 4]"},
      {SymExprOp::Div, I(-5, 5), I(2, 2), "[-3, 2]"},
      {SymExprOp::Div, I(7, 9), I(0, 3), "[2, 9]"},
      {SymExprOp::Div, I(7, 9), I(-3, 0), "[-9, -3]"},
      {SymExprOp::Div, I(7, 9), I(-3, 3), "[-9, 9]"},
      {SymExprOp::Div, I(7, 9), I(F(1), POS), "[0, 9]"},
      {SymExprOp::Div, I(6, 6), I(NEG, F(-4)), "[-2, -1]"},
      {SymExprOp::Div, I(F(1), POS), I(F(1), POS), "[0, +inf]"},
      {SymExprOp::Div, I(7, 9), I(0, 0), "[+inf, -inf]"},
      {SymExprOp::DivExact, I(7, 9), I(2, 3), "[2, 4]"},
      {SymExprOp::GreaterThanOrEqual, I(5, 5), I(5, 7), "Unknown"},
      {SymExprOp::LessThanOrEqual, I(5, 5), I(5, 7), "True"},
      {SymExprOp::GreaterThan, I(8, 9), I(5, 7), "True"},
      {SymExprOp::GreaterThan, I(3, 3), I(3, 3), "False"},
      {SymExprOp::GreaterThan, I(F(5), POS), I(3, 5), "Unknown"},
      {SymExprOp::LessThan, I(1, 2), I(3, 4), "True"},
      {SymExprOp::LessThan, I(3, 3), I(3, 3), "False"},
      {SymExprOp::Equal, I(3, 3), I(3, 3), "True"},
      {SymExprOp::Equal, I(1, 2), I(3, 3), "False"},
      {SymExprOp::Equal, I(1, 3), I(3, 3), "Unknown"},
      {SymExprOp::Add, B(TriBool::True), I(1, 1), "error: value is not an int interval"},
      {SymExprOp::Div, I(1, 1), B(TriBool::True), "error: value is not an int interval"},
      {SymExprOp::Equal, B(TriBool::True), B(TriBool::True), "error: value is not an int interval"},
      {SymExprOp::And, B(TriBool::True), B(TriBool::Unknown), "Unknown"},
      {SymExprOp::And, B(TriBool::Unknown), B(TriBool::False), "False"},
      {SymExprOp::And, B(TriBool::True), B(TriBool::True), "True"},
      {SymExprOp::Or, B(TriBool::Unknown), B(TriBool::True), "True"},
      {SymExprOp::Or, B(TriBool::False), B(TriBool::False), "False"},
      {SymExprOp::Or, B(TriBool::False), B(TriBool::Unknown), "Unknown"},
      {SymExprOp::And, I(1, 1), B(TriBool::True), "error: value is not a bool abstraction"},
      {SymExprOp::Or, B(TriBool::True), I(1, 1), "error: value is not a bool abstraction"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", k.a.to_string(), enum_name(k.op), k.b.to_string()));
    EXPECT_EQ(text(AbstractValue::binary_op(k.op, k.a, k.b)), k.result);
  }
}

TEST(SymValueTest, ConcreteOperators) {
  using C = ConcreteValue;
  struct Case {
    SymExprOp op;
    ConcreteValue a, b;
    std::string result;
  };
  const Case cases[] = {
      {SymExprOp::Add, C::integer(kMax), C::integer(1), std::to_string(kMin)},
      {SymExprOp::Mul, C::integer(-3), C::integer(4), "-12"},
      {SymExprOp::Div, C::integer(-7), C::integer(2), "-4"},
      {SymExprOp::Div, C::integer(7), C::integer(-2), "-4"},
      {SymExprOp::Div, C::integer(7), C::integer(0), "error: attempt to divide by zero"},
      {SymExprOp::Div, C::integer(kMin), C::integer(-1), "error: attempt to divide with overflow"},
      {SymExprOp::DivExact, C::integer(6), C::integer(3), "2"},
      {SymExprOp::DivExact, C::integer(7), C::integer(2), "error: division not exact 7 /| 2"},
      {SymExprOp::DivExact, C::integer(7), C::integer(0), "error: attempt to divide by zero"},
      {SymExprOp::DivExact, C::integer(kMin), C::integer(-1), "error: attempt to divide with overflow"},
      {SymExprOp::GreaterThan, C::integer(3), C::integer(2), "true"},
      {SymExprOp::GreaterThanOrEqual, C::integer(2), C::integer(2), "true"},
      {SymExprOp::LessThan, C::integer(2), C::integer(2), "false"},
      {SymExprOp::LessThanOrEqual, C::integer(2), C::integer(2), "true"},
      {SymExprOp::Equal, C::integer(2), C::integer(3), "false"},
      {SymExprOp::Equal, C::boolean(true), C::boolean(true), "error: value is not an integer"},
      {SymExprOp::Add, C::integer(1), C::boolean(true), "error: value is not an integer"},
      {SymExprOp::And, C::boolean(false), C::integer(5), "false"},
      {SymExprOp::And, C::boolean(true), C::integer(5), "error: value is not a boolean"},
      {SymExprOp::And, C::integer(1), C::boolean(true), "error: value is not a boolean"},
      {SymExprOp::And, C::boolean(true), C::boolean(false), "false"},
      {SymExprOp::Or, C::boolean(true), C::integer(5), "true"},
      {SymExprOp::Or, C::boolean(false), C::integer(5), "error: value is not a boolean"},
      {SymExprOp::Or, C::boolean(false), C::boolean(true), "true"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", k.a.to_string(), enum_name(k.op), k.b.to_string()));
    EXPECT_EQ(text(ConcreteValue::binary_op(k.op, k.a, k.b)), k.result);
  }
  EXPECT_EQ(C::integer(5).as_int().value(), 5);
  EXPECT_EQ(C::boolean(true).as_int().error().message(), "value is not an integer");
  EXPECT_EQ(C::integer(5).to_usize().value(), 5u);
  EXPECT_EQ(C::integer(-1).to_usize().error().message(), "out of range integral type conversion attempted");
  EXPECT_EQ(C::boolean(false).to_usize().error().message(), "value is not an integer");
}

TEST(SymValueTest, DegreeOperators) {
  EXPECT_EQ(Degree::binary_op(SymExprOp::Add, {3}, {5}).value(), Degree{5});
  EXPECT_EQ(Degree::binary_op(SymExprOp::Mul, {3}, {5}).value(), Degree{8});
  const std::pair<SymExprOp, const char*> failures[] = {
      {SymExprOp::Div,
       "the deliberate choice not to return the additive identity for the Viterbi semiring was madeeven though "
       "that semiring has the multiplicative inverse, since it is used primarily to calculate the degree of a "
       "polynomial."},
      {SymExprOp::DivExact, "cannot calculate from div_exact"},
      {SymExprOp::GreaterThan, "cannot calculate from gt"},
      {SymExprOp::GreaterThanOrEqual, "cannot calculate from ge"},
      {SymExprOp::LessThan, "cannot calculate from lt"},
      {SymExprOp::LessThanOrEqual, "cannot calculate from le"},
      {SymExprOp::Equal, "cannot calculate from eq"},
      {SymExprOp::And, "cannot calculate from land"},
      {SymExprOp::Or, "cannot calculate from lor"},
  };
  for (const auto& [op, message] : failures)
    EXPECT_EQ(Degree::binary_op(op, {1}, {1}).error().message(), message);
  EXPECT_EQ(Degree::from_bool(true).error().message(),
            "not implemented: the deliberate choice not to return the additive identity for the Viterbi semiring "
            "was madesince it is used primarily to calculate the degree of a polynomial.");
}

TEST(SymValueTest, DomainLeavesAndDefaults) {
  EXPECT_EQ(AbstractValue::from_int(4), I(4, 4));
  EXPECT_EQ(AbstractValue::from_bool(false).value(), B(TriBool::False));
  EXPECT_EQ(AbstractValue::default_for_variable("x"), I(F(1), POS));
  EXPECT_EQ(ConcreteValue::default_for_variable("x"), std::nullopt);
  EXPECT_EQ(Degree::default_for_variable("x"), Degree{0});
  EXPECT_EQ(Degree::from_int(9), Degree{0});
  EXPECT_EQ(VariableSet::default_for_variable("x")->sorted(), std::vector<std::string>{"x"});
  VariableSet a = *VariableSet::default_for_variable("a");
  VariableSet b = *VariableSet::default_for_variable("b");
  EXPECT_EQ(VariableSet::binary_op(SymExprOp::Div, a, b)->sorted(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace korvane
