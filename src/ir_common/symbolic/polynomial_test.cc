#include "ir_common/symbolic/polynomial.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir_common/symbolic/dense_poly.h"
#include "ir_common/symbolic/sparse_poly.h"
#include "ir_common/symbolic/sym_expr_test_util.h"

namespace korvane {
namespace {

using testkit::sym;

using Names = std::vector<std::string>;

Coefficient K(int64_t v) { return Coefficient::constant(v); }
Coefficient P(std::vector<Coefficient> entries) { return Coefficient::poly(std::move(entries)); }

DensePoly dense(const char* text, const Names& names) {
  auto d = DensePoly::from_sym_expr(sym(text), names);
  EXPECT_TRUE(d.has_value()) << text << ": " << (d ? "" : d.error().message());
  return d ? *d : DensePoly{K(0), -1};
}

using korvane::testkit::panic_text;

TEST(SymDensePolyTest, FromSymExpr) {
  struct Case {
    const char* text;
    Names names;
    std::string tree;
  };
  const Case cases[] = {
      {"3 * x * x + 2", {"x"}, "Poly([Constant(2), Constant(0), Constant(3)])"},
      {"x * y + 5", {"x", "y"}, "Poly([Poly([Constant(5)]), Poly([Constant(0), Constant(1)])])"},
      {"7", {}, "Constant(7)"},
      {"x + -1 * x", {"x"}, "Poly([Constant(0), Constant(0)])"},
      {"(x + 1) * (x + -1)", {"x"}, "Poly([Constant(-1), Constant(0), Constant(1)])"},
  };
  for (const auto& k : cases) EXPECT_EQ(dense(k.text, k.names).root.debug_string(), k.tree) << k.text;

  struct ErrCase {
    const char* text;
    Names names;
    const char* message;
  };
  const ErrCase errors[] = {
      {"x", {}, "Condition failed: `variables.contains(&var)`"},
      {"x", {"a", "a"},
       "variables should be list of unique strings: variables.iter().dedup().count() (1) != variables.len() (2)"},
      {"x / 2", {"x"}, "term_vars should be variables"},
      {"x * (y > 1)", {"x", "y"}, "term_vars should be variables"},
      {"true * x", {"x"}, "term_vars should be variables"},
  };
  for (const auto& k : errors)
    EXPECT_EQ(DensePoly::from_sym_expr(sym(k.text), k.names).error().message(), k.message) << k.text;
  EXPECT_EQ(Coefficient::zero(1).debug_string(), "Poly([Poly([Constant(0)])])");
}

TEST(SymDensePolyTest, ArithmeticAndDegree) {
  const Names x = {"x"};
  EXPECT_EQ(DensePoly::sub(dense("x", x), dense("x", x)).root, P({K(0)}));
  EXPECT_EQ(DensePoly::sub(dense("x", x), dense("x", x)).degree(), -1);
  EXPECT_EQ((DensePoly{K(0), -1}).degree(), -1);
  EXPECT_EQ((DensePoly{K(4), -1}).degree(), 0);
  const DensePoly prod = DensePoly::mul(dense("x + 1", x), dense("x + -1", x));
  EXPECT_EQ(prod.root, P({K(-1), K(0), K(1)}));
  EXPECT_EQ(prod.degree(), 2);
  EXPECT_EQ(DensePoly::add(dense("x * x", x), dense("2 + -1 * x * x", x)).root, P({K(2)}));
  EXPECT_EQ((DensePoly{P({P({K(6)})}), 1}).as_constant(), 6);
  EXPECT_EQ((DensePoly{P({K(6), K(1)}), 0}).as_constant(), std::nullopt);
  EXPECT_EQ(DensePoly::to_sym_expr(DensePoly{P({K(2), K(0), K(3)}), 0}, x).to_string(), "2 + 0 * x + 3 * (x * x)");
  EXPECT_EQ(DensePoly::to_sym_expr(dense("x * y + 5", {"x", "y"}), Names{"x", "y"}).to_string(),
            "5 + x * (0 + 1 * y)");

  EXPECT_EQ(panic_text([] { Coefficient::add(K(1), P({K(1)})); }),
            "internal error: entered unreachable code: cannot add different level of coefficients");
  EXPECT_EQ(panic_text([] { Coefficient::mul(P({K(1)}), K(1)); }),
            "internal error: entered unreachable code: cannot multiply different level of coefficients");
  EXPECT_EQ(panic_text([] { Coefficient::zero(-2); }), "level should be larger than or equal to -1, but got -2");
  EXPECT_EQ(panic_text([] {
              Coefficient c = K(1);
              const uint64_t e[] = {1};
              c.add_term(e, 1);
            }),
            "assertion failed: index.is_empty()");
  EXPECT_EQ(panic_text([] {
              Coefficient c = P({K(1)});
              c.add_term({}, 1);
            }),
            "assertion failed: !index.is_empty()");
  EXPECT_EQ(panic_text([] { DensePoly::add(DensePoly{K(1), -1}, DensePoly{P({K(1)}), 0}); }),
            "assertion `left == right` failed\n  left: -1\n right: 0");
  EXPECT_EQ(panic_text([] { DensePoly::to_lower_level(DensePoly{K(1), -1}); }), "cannot convert constant to low level");
  EXPECT_EQ(panic_text([] { DensePoly::to_lower_level(DensePoly{P({K(1), K(2)}), 0}); }),
            "assertion failed: coeffs.len() == 1");
  EXPECT_EQ(panic_text([] { DensePoly::increase_degree(DensePoly{K(1), -1}, 1); }),
            "cannot increase degree of polynomial without variable");
}

TEST(SymDensePolyTest, Division) {
  struct Case {
    const char* a;
    const char* b;
    Names names;
    const char* q;
    const char* r;
  };
  const Case cases[] = {
      {"x * x + -1", "x + -1", {"x"}, "Poly([Constant(1), Constant(1)])", "Poly([Constant(0)])"},
      {"3 * x + 1", "2 * x", {"x"}, "Poly([Constant(0)])", "Poly([Constant(1), Constant(3)])"},
      {"2 * x + 1", "2 * x", {"x"}, "Poly([Constant(1)])", "Poly([Constant(1)])"},
      {"x + 1", "x * x", {"x"}, "Poly([Constant(0)])", "Poly([Constant(1), Constant(1)])"},
      {"x * y + y", "y", {"x", "y"}, "Poly([Poly([Constant(1)]), Poly([Constant(1)])])", "Poly([Poly([Constant(0)])])"},
      {"4 * x * y + 3 * y + 2", "2", {"x", "y"}, "Poly([Poly([Constant(1)]), Poly([Constant(0), Constant(2)])])",
       "Poly([Poly([Constant(0), Constant(3)])])"},
      // Cancelled top entries of the conversion do not count as leading.
      {"x * x + -1 * x * x + x", "x", {"x"}, "Poly([Constant(1)])", "Poly([Constant(0)])"},
  };
  for (const auto& k : cases) {
    auto qr = DensePoly::div_rem(dense(k.a, k.names), dense(k.b, k.names));
    ASSERT_TRUE(qr.has_value()) << k.a;
    EXPECT_EQ(qr->first.root.debug_string(), k.q) << k.a << " by " << k.b;
    EXPECT_EQ(qr->second.root.debug_string(), k.r) << k.a << " by " << k.b;
  }
  EXPECT_EQ(DensePoly::div_rem(dense("x", {"x"}), dense("x + -1 * x", {"x"})).error().message(), "division by zero");
  EXPECT_EQ(DensePoly::div_rem(dense("x", {"x"}), DensePoly{P({K(0)}), 0}).error().message(), "division by zero");
  // An overflowing step ends the division.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  auto qr = DensePoly::div_rem(DensePoly{P({K(0), K(kMin)}), 0}, DensePoly{P({K(0), K(-1)}), 0});
  ASSERT_TRUE(qr.has_value());
  EXPECT_EQ(qr->first.root, P({K(0)}));
  EXPECT_EQ(qr->second.root, P({K(0), K(kMin)}));
}

TEST(SymSparsePolyTest, Conversions) {
  const Names ab = {"a", "b"};
  struct Case {
    const char* text;
    Names names;
    std::vector<Term> terms;
  };
  const Case cases[] = {
      {"0", {}, {}},
      {"x + -1 * x", {"x"}, {}},
      {"x * x", {"x"}, {{1, {0, 0}}}},
      {"2 * (x + 1)", {"x"}, {{2, {}}, {2, {0}}}},
      {"(1 + a) * b", ab, {{1, {0, 1}}, {1, {1}}}},
      {"(1 + a) * b + a * b", ab, {{2, {0, 1}}, {1, {1}}}},
      {"b * a * a + 3 + b", ab, {{3, {}}, {1, {0, 0, 1}}, {1, {1}}}},
  };
  for (const auto& k : cases) {
    auto p = SparsePoly::from_sym_expr(sym(k.text), k.names);
    ASSERT_TRUE(p.has_value()) << k.text << ": " << p.error().message();
    EXPECT_EQ(p->terms, k.terms) << k.text;
  }
  struct ErrCase {
    const char* text;
    Names names;
    const char* message;
  };
  const ErrCase errors[] = {
      {"2 / 1", {}, "only add or mul can be inside polynomial"},
      {"true / x", {"x"}, "only add or mul can be inside polynomial"},
      {"x + y", {"x"}, "no variable named y"},
      {"y", {}, "no variable named y"},
      {"true + x", {"x"}, "ConstBool cannot be a polynomial"},
      {"x > 1", {"x"}, "only add or mul can be inside polynomial"},
  };
  for (const auto& k : errors)
    EXPECT_EQ(SparsePoly::from_sym_expr(sym(k.text), k.names).error().message(), k.message) << k.text;

  // Back to expressions.
  EXPECT_EQ(SparsePoly::to_sym_expr(SparsePoly{}, {}), SymExpr(0));
  EXPECT_EQ(SparsePoly::to_sym_expr(SparsePoly{{{1, {}}}}, {}), SymExpr(1));
  EXPECT_EQ(SparsePoly::to_sym_expr(SparsePoly{{{-1, {1}}}}, ab).to_string(), "-1 * b");
  EXPECT_EQ(SparsePoly::to_sym_expr(SparsePoly{{{3, {}}, {2, {0, 1}}, {1, {1}}}}, ab).to_string(),
            "3 + b + b * (2 * a)");
}

TEST(SymSparsePolyTest, Arithmetic) {
  const SparsePoly one{{{1, {}}}};
  const SparsePoly p{{{4, {}}, {3, {0}}, {-2, {0, 1}}}};
  EXPECT_EQ(SparsePoly::mul(p, one), p);
  EXPECT_EQ(SparsePoly::mul(p, SparsePoly{}), SparsePoly{});
  EXPECT_EQ(SparsePoly::mul(SparsePoly{}, p), SparsePoly{});
  EXPECT_EQ(SparsePoly::add(p, SparsePoly{{{-4, {}}, {2, {0, 1}}}}), (SparsePoly{{{3, {0}}}}));
  // (x + 1)(x - 1) = x^2 - 1.
  EXPECT_EQ(SparsePoly::mul(SparsePoly{{{1, {}}, {1, {0}}}}, SparsePoly{{{-1, {}}, {1, {0}}}}),
            (SparsePoly{{{-1, {}}, {1, {0, 0}}}}));
  // A product whose coefficient wraps to 0 leaves no term.
  const int64_t big = int64_t{1} << 32;
  EXPECT_EQ(SparsePoly::mul(SparsePoly{{{big, {0}}}}, SparsePoly{{{big, {}}, {1, {1}}}}),
            (SparsePoly{{{big, {0, 1}}}}));
  EXPECT_EQ(Term::mul(Term{2, {0, 2}}, Term{3, {1, 2}}), (Term{6, {0, 1, 2, 2}}));
}

TEST(SymSparsePolyTest, Division) {
  struct Case {
    SparsePoly a, b;
    SparsePoly q, r;
  };
  const Case cases[] = {
      // (4x + 6y + 3) / 2
      {{{{3, {}}, {4, {0}}, {6, {1}}}}, {{{2, {}}}}, {{{2, {0}}, {3, {1}}}}, {{{3, {}}}}},
      {{{{3, {0}}}}, {{{2, {}}}}, {}, {{{3, {0}}}}},
      {{}, {}, {}, {}},
      // (4x + 3) / -2
      {{{{3, {}}, {4, {0}}}}, {{{-2, {}}}}, {{{-2, {0}}}}, {{{3, {}}}}},
      // (x^2 - 1) / (x - 1)
      {{{{-1, {}}, {1, {0, 0}}}}, {{{-1, {}}, {1, {0}}}}, {{{1, {}}, {1, {0}}}}, {}},
      // (xy + y) / y with y of index 1
      {{{{1, {0, 1}}, {1, {1}}}}, {{{1, {1}}}}, {{{1, {}}, {1, {0}}}}, {}},
  };
  for (const auto& k : cases) {
    auto qr = SparsePoly::div_rem(k.a, k.b);
    ASSERT_TRUE(qr.has_value());
    EXPECT_EQ(qr->first, k.q);
    EXPECT_EQ(qr->second, k.r);
  }
  EXPECT_EQ(SparsePoly::div_rem(SparsePoly{{{1, {0}}}}, SparsePoly{}).error().message(), "division by zero");
}

TEST(SymPolynomialTest, Operations) {
  struct Case {
    const char* a;
    const char* b;
    const char* q;
    const char* r;
  };
  const Case cases[] = {
      {"6 * x + 4", "2", "2 + 3 * x", "0"},
      {"3 * x + 4", "2", "2", "3 * x"},
      {"x * x + -1", "x + -1", "1 + 1 * x", "0"},
      {"x * y + y", "y", "1 + 1 * x", "0"},
      {"y * x + x", "x", "1 + 1 * y", "0"},
      {"x", "y", "0", "0 + 1 * x"},
  };
  for (const auto& k : cases) {
    auto qr = poly_div_rem(sym(k.a), sym(k.b));
    ASSERT_TRUE(qr.has_value()) << k.a;
    // Unsimplified, as the polynomial forms give them back.
    EXPECT_EQ(qr->first.to_string(), k.q) << k.a << " by " << k.b;
    EXPECT_EQ(qr->second.to_string(), k.r) << k.a << " by " << k.b;
  }
  EXPECT_EQ(poly_div_rem(sym("x"), sym("x + -1 * x")).error().message(), "division by zero");

  EXPECT_EQ(poly_normal_form(sym("x + x")), SymExpr::bin_op(SymExprOp::Mul, SymExpr(2), sym("x")));
  EXPECT_EQ(poly_normal_form(sym("x / 2 + x / 2")).to_string(), "x / 2 + x / 2");
  EXPECT_EQ(poly_normal_form(sym("true + x")).to_string(), "true + x");
  EXPECT_EQ(poly_normal_form(sym("a * b + -1 * (b * a)")), SymExpr(0));

  EXPECT_EQ(degree_in(sym("x * x * y + x"), "x").value(), 2);
  EXPECT_EQ(degree_in(sym("y + 3"), "x").value(), 0);
  EXPECT_FALSE(degree_in(sym("x / 2"), "x").has_value());

  const Names xy = {"x", "y"};
  const SparsePoly s = *SparsePoly::from_sym_expr(sym("x * y + 5"), xy);
  const DensePoly d = *sparse_to_dense(s, xy);
  EXPECT_EQ(d.root.debug_string(), "Poly([Poly([Constant(5)]), Poly([Constant(0), Constant(1)])])");
  EXPECT_EQ(dense_to_sparse(d, xy).value(), s);
}

}  // namespace
}  // namespace korvane
