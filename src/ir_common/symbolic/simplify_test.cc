#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/symbolic/sym_expr.h"
#include "ir_common/symbolic/sym_expr_test_util.h"

namespace korvane {
namespace {

using testkit::sym;

struct TextCase {
  const char* input;
  const char* expected;
};

std::string normalized(const char* text) {
  SymExpr e = sym(text);
  e.normalize();
  return e.to_string();
}

std::string simplified(const char* text) {
  SymExpr e = sym(text);
  e.simplify();
  return e.to_string();
}

TEST(SymSimplifyTest, Normalize) {
  const TextCase cases[] = {
      {"x * 0", "0"},
      {"0 * x", "0"},
      {"1 * x", "x"},
      {"x /| 1", "x"},
      {"x / 1", "x"},
      {"x + 0", "x"},
      {"0 + x", "x"},
      {"6 /| 4", "div_exact(3, 2)"},
      {"4 /| 2", "2"},
      {"(x * y) /| y", "x"},
      {"(x * x) /| x", "x"},
      {"x /| x", "1"},
      {"(6 * x) /| 3", "2 * x"},
      {"(x /| 2) * 4", "2 * x"},
      {"x /| -1", "div_exact(x, -1)"},
      {"x /| (y /| z)", "div_exact(x * z, y)"},
      {"(x * y) /| (y * 2)", "div_exact(x, 2)"},
      {"7 / -2", "-4"},
      {"-7 / 2", "-4"},
      {"7 / 2", "3"},
      {"x / 2", "x / 2"},
      {"3 > 2", "3 > 2"},
      {"true && x", "true && x"},
      {"3 + x + 4", "7 + x"},
      {"2 + 3", "5"},
      {"5 + -5", "0"},
      {"x + (2 + 3) * y", "x + 5 * y"},
      {"(x + 1) * 2", "2 * (1 + x)"},
      {"true + 1", "1 + true"},
      {"true * 2", "2 * true"},
      // Undefined constant divisions stay unfolded.
      {"7 / 0", "7 / 0"},
      {"0 /| 0", "div_exact(0, 0)"},
  };
  for (const auto& k : cases) EXPECT_EQ(normalized(k.input), k.expected) << k.input;

  // The minimum integer divided by -1 overflows and stays.
  SymExpr e = SymExpr::bin_op(SymExprOp::Div, SymExpr(std::numeric_limits<int64_t>::min()), SymExpr(-1));
  e.normalize();
  EXPECT_EQ(e.to_string(), "-9223372036854775808 / -1");
}

TEST(SymSimplifyTest, Simplify) {
  const TextCase cases[] = {
      // Constant division with remainder.
      {"7 / 2", "3"},
      {"-7 / 2", "-4"},
      {"8 /| 4", "2"},
      // Polynomial normal form.
      {"x + x", "2 * x"},
      {"x * 2 + x * 3", "5 * x"},
      {"(x + 1) * (x + 1)", "1 + 2 * x + x * x"},
      {"x + -1 * x", "0"},
      {"y * x + 3 * (x * y)", "y * (4 * x)"},
      {"true + 1", "true + 1"},
      // Division with remainder by polynomials.
      {"(6 * x + 4) / 2", "2 + 3 * x"},
      {"(3 * x + 4) / 2", "2 + 3 * x / 2"},
      {"(3 * x + 4) /| 2", "2 + div_exact(3 * x, 2)"},
      {"(x * x + -1) /| (x + -1)", "1 + x"},
      {"(x * y + y) / y", "1 + x"},
      {"x / y", "x / y"},
      {"x / 2", "x / 2"},
      {"(x * x + -1 * x * x + x) / x", "1"},
      // Quotients that cannot be formed stay as they are.
      {"(x > 1) / 2", "(x > 1) / 2"},
      {"true / 2", "true / 2"},
      {"x / (x + -1 * x)", "x / (x + -1 * x)"},
      {"x / 0", "x / 0"},
      {"7 / 0", "7 / 0"},
      // Not polynomial: normalized and expanded.
      {"(a + b) * c > 3", "a * c + b * c > 3"},
      {"(x / 2) / 3", "x / 2 / 3"},
  };
  for (const auto& k : cases) EXPECT_EQ(simplified(k.input), k.expected) << k.input;
}

TEST(SymSimplifyTest, Expand) {
  const TextCase cases[] = {
      {"(a + b) * (c + d)", "a * c + a * d + b * c + b * d"},
      {"2 * (a + b)", "2 * a + 2 * b"},
      {"(a / (b + c)) * d", "d * (a / (b + c))"},
      {"(a + b) * c * (d + e)", "d * (a * c) + d * (b * c) + e * (a * c) + e * (b * c)"},
      {"(1 + a) * (1 + a)", "a + (1 + a) + a * a"},
      {"x", "x"},
      {"3 + x + 4", "7 + x"},
      {"(a + b) * c > d", "a * c + b * c > d"},
  };
  for (const auto& k : cases) EXPECT_EQ(sym(k.input).expand().to_string(), k.expected) << k.input;
}

TEST(SymSimplifyTest, SortSum) {
  const TextCase cases[] = {
      {"(y * x) + 3 + x", "3 + x + x * y"},
      {"(b * a) / (d + c)", "a * b / (c + d)"},
      {"z", "z"},
  };
  for (const auto& k : cases) {
    SymExpr e = sym(k.input);
    e.sort_sum();
    EXPECT_EQ(e.to_string(), k.expected) << k.input;
  }
}

TEST(SymSimplifyTest, DivRem) {
  struct Case {
    const char* a;
    const char* b;
    const char* q;
    const char* r;
  };
  const Case cases[] = {
      {"7", "2", "3", "1"},
      {"-7", "2", "-3", "-1"},
      {"7", "0", "0", "7"},
      {"x / 2", "3", "0", "x / 2"},
      {"x", "y /| 2", "0", "x"},
      {"6 * x + 4", "2", "2 + 3 * x", "0"},
      {"3 * x + 4", "2", "2", "3 * x"},
      {"x * x + -1", "x + -1", "1 + x", "0"},
      {"x", "y", "0", "x"},
      {"x > 1", "2", "0", "x > 1"},
      {"x", "x + -1 * x", "0", "x"},
  };
  for (const auto& k : cases) {
    auto [q, r] = SymExpr::div_rem(sym(k.a), sym(k.b));
    EXPECT_EQ(q.to_string(), k.q) << k.a << " by " << k.b;
    EXPECT_EQ(r.to_string(), k.r) << k.a << " by " << k.b;
  }
  auto [q, r] = SymExpr::div_rem(SymExpr(std::numeric_limits<int64_t>::min()), SymExpr(-1));
  EXPECT_EQ(q, SymExpr(0));
  EXPECT_EQ(r, SymExpr(std::numeric_limits<int64_t>::min()));
}

TEST(SymSimplifyTest, OperandHelpers) {
  auto texts = [](const std::vector<SymExpr>& list) {
    std::string out;
    for (const auto& e : list) out += (out.empty() ? "" : "; ") + e.to_string();
    return out;
  };
  EXPECT_EQ(texts(sym("a + (b + c) + d").operands()), "a; b; c; d");
  EXPECT_EQ(texts(sym("a * (b + c) * d").operands()), "a; b + c; d");
  EXPECT_EQ(texts(sym("a / b / c").operands()), "a / b; c");
  EXPECT_EQ(texts(sym("a && b && c").operands()), "a; b; c");
  EXPECT_EQ(texts(sym("x").operands()), "x");

  std::vector<SymExpr> list;
  sym("a + b").collect_operands(SymExprOp::Mul, list);
  EXPECT_EQ(texts(list), "a + b");
  try {
    sym("a / b").collect_operands(SymExprOp::Div, list);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "assertion failed: inner.op.is_associative()");
  }

  struct SplitCase {
    const char* input;
    const char* num;
    const char* den;
  };
  const SplitCase splits[] = {
      {"(a /| b) * c", "a; c", "b"},
      {"a /| (b /| c)", "a; c", "b"},
      {"a * (b / c)", "a; b / c", ""},
      {"2 * a /| (3 * b)", "2; a", "3; b"},
  };
  for (const auto& k : splits) {
    std::vector<SymExpr> num, den;
    sym(k.input).split_mul_div(num, den);
    EXPECT_EQ(texts(num), k.num) << k.input;
    EXPECT_EQ(texts(den), k.den) << k.input;
  }

  EXPECT_TRUE(sym("a + b / c").contains_div());
  EXPECT_TRUE(sym("a * (b /| c)").contains_div());
  EXPECT_FALSE(sym("a * b + 1").contains_div());
  EXPECT_FALSE(sym("7").contains_div());
  EXPECT_TRUE(sym("a * b + 1").is_polynomial());
  EXPECT_TRUE(sym("true").is_polynomial());
  EXPECT_TRUE(sym("true + x").is_polynomial());
  EXPECT_FALSE(sym("a * (b > 1)").is_polynomial());
  EXPECT_FALSE(sym("a / 2").is_polynomial());

  EXPECT_EQ(SymExpr::multiply_sums(sym("a + b"), sym("c + d")).to_string(), "a * c + a * d + b * c + b * d");
}

TEST(SymSimplifyTest, DivFloor) {
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t a, b;
    std::optional<int64_t> q;
  };
  const Case cases[] = {{7, 2, 3}, {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {6, 3, 2}, {-6, 3, -2},
                        {0, 5, 0}, {7, 0, std::nullopt}, {kMin, -1, std::nullopt}, {kMin, 1, kMin}};
  for (const auto& k : cases) EXPECT_EQ(div_floor(k.a, k.b), k.q) << k.a << " / " << k.b;
}

TEST(SymSimplifyTest, FoldsAndArithmetic) {
  EXPECT_EQ(product(std::vector<SymExpr>{}), SymExpr(1));
  EXPECT_EQ(sum(std::vector<SymExpr>{}), SymExpr(0));
  EXPECT_EQ(fold(SymExprOp::And, std::vector<SymExpr>{}), SymExpr::const_bool(true));
  try {
    fold(SymExprOp::Div, std::vector<SymExpr>{});
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "assertion failed: self.is_left_associative()");
  }
  EXPECT_EQ(product(std::vector<SymExpr>{sym("n"), SymExpr(4), sym("m"), SymExpr(2)}).to_string(), "n * (8 * m)");
  EXPECT_EQ(sum(std::vector<SymExpr>{sym("n"), SymExpr(4), sym("n"), SymExpr(-4)}).to_string(), "2 * n");
  EXPECT_EQ(sym("x + 3").add_const(-3), sym("x"));
  EXPECT_EQ(sym("x").add_const(2).to_string(), "2 + x");
  EXPECT_EQ(SymExpr::mul(sym("x + 1"), SymExpr(3)).to_string(), "3 + 3 * x");
  EXPECT_EQ(SymExpr::mul(sym("x /| 4"), SymExpr(4)).to_string(), "x");
}

}  // namespace
}  // namespace korvane
