#include "ir_common/symbolic/sparse_poly.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/int_math.h"
#include "ir_common/symbolic/dense_poly.h"
#include "ir_common/symbolic/polynomial.h"
#include "ir_common/symbolic/value.h"

namespace korvane {

Term Term::mul(const Term& a, const Term& b) {
  Term out{wrapping_mul(a.coefficient, b.coefficient), {}};
  out.factors.reserve(a.factors.size() + b.factors.size());
  std::merge(a.factors.begin(), a.factors.end(), b.factors.begin(), b.factors.end(),
             std::back_inserter(out.factors));
  return out;
}

VariableTable variable_table(std::span<const std::string> names) {
  VariableTable table;
  for (size_t i = 0; i < names.size(); ++i) table[names[i]] = i;
  return table;
}

Result<SparsePoly> SparsePoly::from_sym_expr_with_table(const SymExpr& expr, const VariableTable& table) {
  if (expr.is_const_int()) {
    if (expr.const_int_value() == 0) return SparsePoly{};
    return SparsePoly{{Term{expr.const_int_value(), {}}}};
  }
  if (expr.is_const_bool()) return err("ConstBool cannot be a polynomial");
  if (expr.is_var()) {
    const auto it = table.find(expr.var_name());
    if (it == table.end()) return err("no variable named {}", expr.var_name());
    return SparsePoly{{Term{1, {it->second}}}};
  }
  const SymExprOp op = expr.op();
  if (op != SymExprOp::Add && op != SymExprOp::Mul) return err("only add or mul can be inside polynomial");
  const SparsePoly l = KV_TRY(from_sym_expr_with_table(expr.lhs(), table));
  const SparsePoly r = KV_TRY(from_sym_expr_with_table(expr.rhs(), table));
  return op == SymExprOp::Add ? add(l, r) : mul(l, r);
}

Result<SparsePoly> SparsePoly::from_sym_expr(const SymExpr& expr, std::span<const std::string> names) {
  return from_sym_expr_with_table(expr, variable_table(names));
}

Result<std::pair<std::vector<SparsePoly>, std::vector<std::string>>> SparsePoly::from_sym_exprs(
    std::span<const SymExpr> exprs) {
  VariableSet all;
  for (const auto& e : exprs) {
    VariableSet vars = e.variables();
    all.names.merge(vars.names);
  }
  std::vector<std::string> names = all.sorted();
  const VariableTable table = variable_table(names);
  std::vector<SparsePoly> polys;
  polys.reserve(exprs.size());
  for (const auto& e : exprs) polys.push_back(KV_TRY(from_sym_expr_with_table(e, table)));
  return std::pair{std::move(polys), std::move(names)};
}

SparsePoly SparsePoly::add(const SparsePoly& a, const SparsePoly& b) {
  SparsePoly out;
  out.terms.reserve(a.terms.size() + b.terms.size());
  size_t i = 0, j = 0;
  while (i < a.terms.size() || j < b.terms.size()) {
    if (j == b.terms.size() || (i < a.terms.size() && a.terms[i].factors < b.terms[j].factors)) {
      out.terms.push_back(a.terms[i++]);
    } else if (i == a.terms.size() || b.terms[j].factors < a.terms[i].factors) {
      out.terms.push_back(b.terms[j++]);
    } else {
      const int64_t c = wrapping_add(a.terms[i].coefficient, b.terms[j].coefficient);
      if (c != 0) out.terms.push_back(Term{c, a.terms[i].factors});
      ++i;
      ++j;
    }
  }
  return out;
}

SparsePoly SparsePoly::mul(const SparsePoly& a, const SparsePoly& b) {
  std::vector<Term> products;
  for (const auto& x : a.terms) {
    if (x.coefficient == 0) continue;
    for (const auto& y : b.terms) products.push_back(Term::mul(x, y));
  }
  std::stable_sort(products.begin(), products.end(),
                   [](const Term& x, const Term& y) { return x.factors < y.factors; });
  // Like terms are summed; a sum of 0, and a single product whose
  // coefficient wrapped to 0, leaves no term.
  SparsePoly out;
  for (size_t i = 0; i < products.size();) {
    size_t k = i;
    int64_t c = 0;
    while (k < products.size() && products[k].factors == products[i].factors)
      c = wrapping_add(c, products[k++].coefficient);
    if (c != 0) out.terms.push_back(Term{c, std::move(products[i].factors)});
    i = k;
  }
  return out;
}

Result<std::pair<SparsePoly, SparsePoly>> SparsePoly::div_rem(const SparsePoly& a, const SparsePoly& b) {
  const bool constant_divisor =
      std::all_of(b.terms.begin(), b.terms.end(), [](const Term& t) { return t.factors.empty(); });
  if (constant_divisor) {
    int64_t d = 0;
    for (const auto& t : b.terms) d = wrapping_add(d, t.coefficient);
    if (a.terms.empty()) return std::pair{SparsePoly{}, SparsePoly{}};
    if (d == 0) return err("division by zero");
    SparsePoly q, r;
    for (const auto& t : a.terms) {
      // Every coefficient is a multiple of -1; the quotient wraps.
      if (d == -1) {
        q.terms.push_back(Term{wrapping_neg(t.coefficient), t.factors});
      } else if (t.coefficient % d == 0) {
        q.terms.push_back(Term{t.coefficient / d, t.factors});
      } else {
        r.terms.push_back(t);
      }
    }
    return std::pair{std::move(q), std::move(r)};
  }
  size_t n = 0;
  for (const auto* p : {&a, &b})
    for (const auto& t : p->terms)
      for (size_t f : t.factors) n = std::max(n, f + 1);
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back(fmt::format("var{}", i));
  const DensePoly da = KV_TRY(sparse_to_dense(a, names));
  const DensePoly db = KV_TRY(sparse_to_dense(b, names));
  auto [dq, dr] = KV_TRY(DensePoly::div_rem(da, db));
  SparsePoly q = KV_TRY(dense_to_sparse(dq, names));
  SparsePoly r = KV_TRY(dense_to_sparse(dr, names));
  return std::pair{std::move(q), std::move(r)};
}

SymExpr SparsePoly::to_sym_expr(const SparsePoly& p, std::span<const std::string> names) {
  std::vector<SymExpr> terms;
  terms.reserve(p.terms.size());
  for (const auto& t : p.terms) {
    std::vector<SymExpr> factors;
    for (size_t i : t.factors) {
      if (i >= names.size()) KV_PANIC("index out of bounds: the len is {} but the index is {}", names.size(), i);
      factors.push_back(SymExpr::var(names[i]));
    }
    if (t.coefficient != 1) factors.emplace_back(t.coefficient);
    terms.push_back(SymExpr::from_operands(SymExprOp::Mul, std::move(factors)));
  }
  return SymExpr::from_operands(SymExprOp::Add, std::move(terms));
}

}  // namespace korvane
