#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/symbolic/compare.h"
#include "ir_common/symbolic/sym_expr.h"
#include "ir_common/symbolic/sym_expr_test_util.h"
#include "ir_common/symbolic/value.h"

namespace korvane {
namespace {

using testkit::sym;

TEST(SymEvaluateTest, Substitute) {
  struct Case {
    const char* input;
    IntBindings bindings;
    const char* expected;
  };
  const Case cases[] = {
      {"1 + x * y", {{"x", 3}}, "1 + 3 * y"},
      {"2 + 3", {}, "5"},
      {"x * y", {{"x", 0}}, "0"},
      {"x / y", {{"x", 7}, {"y", 2}}, "3"},
      {"x + y + x", {{"x", 1}}, "2 + y"},
      {"(x > 2) && b", {{"x", 3}}, "3 > 2 && b"},
      {"x /| 4", {{"x", 8}}, "2"},
      {"z + 1", {{"x", 8}}, "1 + z"},
  };
  for (const auto& k : cases) EXPECT_EQ(sym(k.input).substitute(k.bindings).to_string(), k.expected) << k.input;
}

TEST(SymEvaluateTest, SubstituteExprs) {
  ExprBindings b;
  b.emplace("x", sym("y + 1"));
  b.emplace("y", sym("q"));
  // No expansion, and a bound expression is not substituted again.
  EXPECT_EQ(sym("x * 2").substitute_exprs(b).to_string(), "2 * (1 + y)");
  EXPECT_EQ(sym("x + y").substitute_exprs(b).to_string(), "y + (1 + q)");
  EXPECT_EQ(sym("w").substitute_exprs(b).to_string(), "w");
}

TEST(SymEvaluateTest, Concrete) {
  Environment<ConcreteValue> env;
  env.emplace("x", ConcreteValue::integer(4));
  env.emplace("flag", ConcreteValue::boolean(false));
  const auto none = VariableDefault<ConcreteValue>::none();
  struct Case {
    const char* input;
    std::string expected;
  };
  const Case cases[] = {
      {"x + 1", "5"},
      {"x * x / 3", "5"},
      {"x /| 3", "error: division not exact 4 /| 3"},
      {"x > 3 && x < 5", "true"},
      {"flag && 5", "false"},
      {"flag && y", "error: Unknown variable: y"},
      {"flag || y", "error: Unknown variable: y"},
      {"y + 1", "error: Unknown variable: y"},
      {"(x + true) + y", "error: value is not an integer"},
  };
  for (const auto& k : cases) {
    const auto r = sym(k.input).evaluate(env, none);
    const std::string got = r ? r->to_string() : "error: " + r.error().message();
    EXPECT_EQ(got, k.expected) << k.input;
  }
  EXPECT_EQ(sym("x + 1").evaluate<ConcreteValue>({}, none).error().message(), "Unknown variable: x");
}

TEST(SymEvaluateTest, AbstractAndDefaults) {
  auto eval = [](const char* text, const VariableDefault<AbstractValue>& d) {
    const auto r = sym(text).evaluate<AbstractValue>({}, d);
    return r ? r->to_string() : "error: " + r.error().message();
  };
  const auto domain = VariableDefault<AbstractValue>::domain();
  EXPECT_EQ(eval("x + 1", domain), "[2, +inf]");
  EXPECT_EQ(eval("x * -1", domain), "[-inf, -1]");
  EXPECT_EQ(eval("x > 0", domain), "True");
  EXPECT_EQ(eval("x + 1", VariableDefault<AbstractValue>::none()), "error: Unknown variable: x");
  EXPECT_EQ(eval("x + 1", VariableDefault<AbstractValue>::given(AbstractValue::interval(0, 0))), "[1, 1]");
  Environment<AbstractValue> env;
  env.emplace("x", AbstractValue::interval(2, 3));
  EXPECT_EQ(sym("x * y").evaluate(env, domain)->to_string(), "[2, +inf]");
}

TEST(SymEvaluateTest, DegreeAndVariables) {
  Environment<Degree> env;
  env.emplace("x", Degree{1});
  const auto domain = VariableDefault<Degree>::domain();
  EXPECT_EQ(sym("x * x + x").evaluate(env, domain)->value, 2);
  EXPECT_EQ(sym("x * x * y + 3").evaluate(env, domain)->value, 2);
  EXPECT_EQ(sym("x / 2").evaluate(env, domain).error().message().substr(0, 27), "the deliberate choice not t");
  EXPECT_EQ(sym("true + x").evaluate(env, domain).error().message().substr(0, 16), "not implemented:");

  EXPECT_EQ(sym("a * (b + a)").variables().sorted(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sym("(a + b) * a").variables().sorted(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sym("7").variables().size(), 0u);
  EXPECT_EQ(sym("p > q || true").variables().sorted(), (std::vector<std::string>{"p", "q"}));
}

TEST(SymCompareTest, CompareSizes) {
  struct Case {
    const char* a;
    const char* b;
    std::string expected;
  };
  const Case cases[] = {
      {"n * m + 1", "n * m + 1", "Equal"},
      {"1", "n", "LessOrEqual"},
      {"2", "n", "Unknown"},
      {"n + 4", "3", "Greater"},
      {"n", "n + 1", "Less"},
      {"2 * n", "n", "Greater"},
      {"n * n", "n", "GreaterOrEqual"},
      {"n + m", "m + n", "Equal"},
      {"n + 1", "m", "Unknown"},
      {"3", "7", "Less"},
      {"n > 1", "3", "error: value is not an int interval"},
      {"3", "true", "error: value is not an int interval"},
  };
  for (const auto& k : cases) {
    const auto r = compare_sizes(sym(k.a), sym(k.b));
    const std::string got = r ? std::string(enum_name(*r)) : "error: " + r.error().message();
    EXPECT_EQ(got, k.expected) << k.a << " vs " << k.b;
  }
}

}  // namespace
}  // namespace korvane
