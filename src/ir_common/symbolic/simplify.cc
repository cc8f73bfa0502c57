// The rewriting engine that keeps combined sizes small and comparable: two
// ways of writing the same size become the same expression, constants are
// folded and exact quotients cancel.
#include <algorithm>
#include <bit>
#include <limits>

#include "base/int_math.h"
#include "ir_common/symbolic/polynomial.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane {
namespace {

bool less(const SymExpr& a, const SymExpr& b) { return SymExpr::cmp(a, b) < 0; }

void stable_sort_exprs(std::vector<SymExpr>& list) { std::stable_sort(list.begin(), list.end(), less); }

// Greatest common divisor of |a| and |b|, the binary algorithm, on unsigned
// magnitudes so that the minimum value has one.
uint64_t gcd_abs(int64_t a, int64_t b) {
  uint64_t x = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  uint64_t y = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
  if (x == 0) return y;
  if (y == 0) return x;
  const int shift = std::countr_zero(x | y);
  x >>= std::countr_zero(x);
  while (y != 0) {
    y >>= std::countr_zero(y);
    if (x > y) std::swap(x, y);
    y -= x;
  }
  return x << shift;
}

// Exact division of a constant by a gcd of it; a gcd of 2^63 only divides
// the minimum value and 0.
int64_t divide_by_gcd(int64_t v, uint64_t g) {
  if (g == 1) return v;
  if (g > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return v == 0 ? 0 : (v < 0 ? 1 : -1);
  return v / static_cast<int64_t>(g);
}

// The product-quotient rule of normalization, for `Mul` and `DivExact`.
SymExpr normalize_product_quotient(const SymExpr& e) {
  std::vector<SymExpr> num_all, den_all;
  e.split_mul_div(num_all, den_all);
  std::vector<SymExpr> num, den;
  int64_t I = 1, K = 1;
  for (auto& f : num_all) {
    if (f.is_const_int())
      I = wrapping_mul(I, f.const_int_value());
    else
      num.push_back(std::move(f));
  }
  for (auto& f : den_all) {
    if (f.is_const_int())
      K = wrapping_mul(K, f.const_int_value());
    else
      den.push_back(std::move(f));
  }
  // Both constant parts 0 have no common divisor to take out; they are kept.
  if (const uint64_t g = gcd_abs(I, K); g != 0) {
    I = divide_by_gcd(I, g);
    K = divide_by_gcd(K, g);
  }
  stable_sort_exprs(num);
  stable_sort_exprs(den);
  std::vector<bool> num_gone(num.size(), false), den_gone(den.size(), false);
  for (size_t i = 0, j = 0; i < num.size() && j < den.size();) {
    const auto c = SymExpr::cmp(num[i], den[j]);
    if (c == 0) {
      num_gone[i++] = true;
      den_gone[j++] = true;
    } else if (c < 0) {
      ++i;
    } else {
      ++j;
    }
  }
  std::vector<SymExpr> num_rest, den_rest;
  if (I != 1) num_rest.emplace_back(I);
  for (size_t i = 0; i < num.size(); ++i)
    if (!num_gone[i]) num_rest.push_back(std::move(num[i]));
  if (K != 1) den_rest.emplace_back(K);
  for (size_t j = 0; j < den.size(); ++j)
    if (!den_gone[j]) den_rest.push_back(std::move(den[j]));
  SymExpr numerator = SymExpr::from_operands(SymExprOp::Mul, std::move(num_rest));
  if (den_rest.empty()) return numerator;
  SymExpr denominator = SymExpr::from_operands(SymExprOp::Mul, std::move(den_rest));
  // Built directly: a quotient is never reordered.
  SymExpr out = SymExpr::bin_op(SymExprOp::DivExact, std::move(numerator), std::move(denominator));
  return out;
}

}  // namespace

void SymExpr::normalize() {
  if (!is_bin_op()) return;
  korvane::BinOp& n = node();
  n.args[0].normalize();
  n.args[1].normalize();
  const SymExprOp op = n.op;
  switch (op) {
    case SymExprOp::Mul:
    case SymExprOp::DivExact: *this = normalize_product_quotient(*this); break;
    case SymExprOp::Div:
      if (lhs().is_const_int() && rhs().is_const_int()) {
        // A zero divisor or an overflowing quotient stays unfolded.
        if (auto q = div_floor(lhs().const_int_value(), rhs().const_int_value())) *this = SymExpr(*q);
      }
      break;
    default: {
      if (op != SymExprOp::Add) break;
      std::vector<SymExpr> rest;
      int64_t s = 0;
      bool any_const = false;
      for (auto& x : operands()) {
        if (x.is_const_int()) {
          any_const = true;
          s = wrapping_add(s, x.const_int_value());
        } else {
          rest.push_back(std::move(x));
        }
      }
      if (any_const)
        *this = bin_op(SymExprOp::Add, from_operands(SymExprOp::Add, std::move(rest)), SymExpr(s));
      break;
    }
  }
  if (!is_bin_op()) return;
  switch (this->op()) {
    case SymExprOp::Add:
      if (rhs().is_const_int(0)) {
        SymExpr l = std::move(node().args[0]);
        *this = std::move(l);
      } else if (lhs().is_const_int(0)) {
        SymExpr r = std::move(node().args[1]);
        *this = std::move(r);
      }
      break;
    case SymExprOp::Mul:
      if (lhs().is_const_int(0) || rhs().is_const_int(0)) {
        *this = SymExpr(0);
      } else if (rhs().is_const_int(1)) {
        SymExpr l = std::move(node().args[0]);
        *this = std::move(l);
      } else if (lhs().is_const_int(1)) {
        SymExpr r = std::move(node().args[1]);
        *this = std::move(r);
      }
      break;
    case SymExprOp::Div:
    case SymExprOp::DivExact:
      if (rhs().is_const_int(1)) {
        SymExpr l = std::move(node().args[0]);
        *this = std::move(l);
      }
      break;
    default: break;
  }
}

void SymExpr::collect_operands(SymExprOp op, std::vector<SymExpr>& list) const {
  const SymExpr* e = this;
  while (e->is_bin_op() && e->op() == op) {
    if (!is_associative(op)) panic("assertion failed: inner.op.is_associative()");
    e->lhs().collect_operands(op, list);
    e = &e->rhs();
  }
  list.push_back(*e);
}

std::vector<SymExpr> SymExpr::operands() const {
  std::vector<SymExpr> list;
  if (!is_bin_op()) {
    list.push_back(*this);
  } else if (is_associative(op())) {
    collect_operands(op(), list);
  } else {
    list.push_back(lhs());
    list.push_back(rhs());
  }
  return list;
}

void SymExpr::split_mul_div(std::vector<SymExpr>& numerators, std::vector<SymExpr>& denominators) const {
  const SymExpr* e = this;
  std::vector<SymExpr>* num = &numerators;
  std::vector<SymExpr>* den = &denominators;
  while (true) {
    if (e->is_bin_op(SymExprOp::Mul)) {
      e->lhs().split_mul_div(*num, *den);
      e = &e->rhs();
    } else if (e->is_bin_op(SymExprOp::DivExact)) {
      e->lhs().split_mul_div(*num, *den);
      e = &e->rhs();
      std::swap(num, den);
    } else {
      num->push_back(*e);
      return;
    }
  }
}

bool SymExpr::contains_div() const {
  if (!is_bin_op()) return false;
  if (op() == SymExprOp::Div || op() == SymExprOp::DivExact) return true;
  return lhs().contains_div() || rhs().contains_div();
}

bool SymExpr::is_polynomial() const {
  if (!is_bin_op()) return true;
  if (op() != SymExprOp::Add && op() != SymExprOp::Mul) return false;
  return lhs().is_polynomial() && rhs().is_polynomial();
}

SymExpr SymExpr::multiply_sums(SymExpr a, SymExpr b) {
  const std::vector<SymExpr> A = a.operands();
  const std::vector<SymExpr> B = b.operands();
  std::vector<SymExpr> products;
  products.reserve(A.size() * B.size());
  for (const auto& x : A)
    for (const auto& y : B) products.push_back(bin_op(SymExprOp::Mul, x, y));
  return from_operands(SymExprOp::Add, std::move(products));
}

SymExpr SymExpr::expand() const {
  SymExpr out;
  if (!is_bin_op()) {
    out = *this;
  } else if (op() == SymExprOp::Add) {
    std::vector<SymExpr> terms;
    for (const auto& t : operands()) terms.push_back(t.expand());
    out = from_operands(SymExprOp::Add, std::move(terms));
  } else if (op() == SymExprOp::Mul) {
    std::vector<SymExpr> sums, others;
    for (const auto& f : operands()) {
      SymExpr x = f.expand();
      if (x.is_bin_op(SymExprOp::Add))
        sums.push_back(std::move(x));
      else
        others.push_back(std::move(x));
    }
    if (sums.empty()) {
      out = *this;
    } else {
      if (!others.empty()) {
        const SymExpr p = from_operands(SymExprOp::Mul, std::move(others));
        std::vector<SymExpr> terms;
        for (auto& t : sums[0].operands()) terms.push_back(bin_op(SymExprOp::Mul, std::move(t), p));
        sums[0] = from_operands(SymExprOp::Add, std::move(terms));
      }
      out = std::move(sums[0]);
      for (size_t i = 1; i < sums.size(); ++i) out = multiply_sums(std::move(out), std::move(sums[i]));
    }
  } else {
    out = bin_op(op(), lhs().expand(), rhs().expand());
  }
  out.normalize();
  out.sort_sum();
  return out;
}

void SymExpr::sort_sum() {
  std::vector<SymExpr> terms = is_bin_op(SymExprOp::Add) ? operands() : std::vector<SymExpr>{*this};
  for (auto& t : terms) {
    if (t.is_bin_op(SymExprOp::Mul)) {
      t = from_operands(SymExprOp::Mul, t.operands());
    } else if (t.is_bin_op(SymExprOp::Div) || t.is_bin_op(SymExprOp::DivExact)) {
      SymExpr l = t.lhs();
      SymExpr r = t.rhs();
      l.sort_sum();
      r.sort_sum();
      t = bin_op(t.op(), std::move(l), std::move(r));
    }
  }
  *this = from_operands(SymExprOp::Add, std::move(terms));
}

std::pair<SymExpr, SymExpr> SymExpr::div_rem(const SymExpr& a, const SymExpr& b) {
  if (a.is_const_int() && b.is_const_int()) {
    const auto q = checked_div(a.const_int_value(), b.const_int_value());
    const auto r = checked_rem(a.const_int_value(), b.const_int_value());
    // A zero divisor or an overflowing quotient: no division takes place.
    if (!q || !r) return {SymExpr(0), a};
    return {SymExpr(*q), SymExpr(*r)};
  }
  if (a.contains_div() || b.contains_div()) return {SymExpr(0), a};
  auto qr = poly_div_rem(a, b);
  // An operand that is not a polynomial, or a divisor that is zero once its
  // terms cancel, leaves the division undone.
  if (!qr) return {SymExpr(0), a};
  auto [q, r] = std::move(*qr);
  q.simplify();
  r.simplify();
  return {std::move(q), std::move(r)};
}

void SymExpr::simplify() {
  if ((is_bin_op(SymExprOp::Div) || is_bin_op(SymExprOp::DivExact)) && !lhs().contains_div() &&
      !rhs().contains_div()) {
    auto [q, r] = div_rem(lhs(), rhs());
    if (r.is_const_int(0)) {
      *this = std::move(q);
    } else if (!q.is_const_int(0)) {
      SymExpr divisor = rhs();
      *this = bin_op(SymExprOp::Add, std::move(q), bin_op(op(), std::move(r), std::move(divisor)));
    }
  }
  if (is_polynomial()) {
    *this = poly_normal_form(*this);
  } else {
    normalize();
    *this = expand();
  }
}

SymExpr SymExpr::add_const(int64_t n) const& { return SymExpr(*this).add_const(n); }

SymExpr SymExpr::add_const(int64_t n) && {
  SymExpr e = bin_op(SymExprOp::Add, std::move(*this), SymExpr(n));
  e.simplify();
  return e;
}

SymExpr SymExpr::mul(SymExpr a, SymExpr b) {
  SymExpr e = bin_op(SymExprOp::Mul, std::move(a), std::move(b));
  e.simplify();
  return e;
}

}  // namespace korvane
