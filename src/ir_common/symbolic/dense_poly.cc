#include "ir_common/symbolic/dense_poly.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/int_math.h"

namespace korvane {
namespace {

[[noreturn]] void level_mismatch(int64_t left, int64_t right) {
  panic_assert_eq(fmt::format("{}", left), fmt::format("{}", right));
}

Coefficient add_or_sub(const Coefficient& a, const Coefficient& b, bool subtract) {
  if (a.is_constant() && b.is_constant()) {
    return Coefficient::constant(subtract ? wrapping_sub(a.constant_value(), b.constant_value())
                                          : wrapping_add(a.constant_value(), b.constant_value()));
  }
  if (a.is_constant() || b.is_constant())
    panic("internal error: entered unreachable code: cannot add different level of coefficients");
  const auto& x = a.entries();
  const auto& y = b.entries();
  std::vector<Coefficient> out;
  out.reserve(std::max(x.size(), y.size()));
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    if (i < x.size() && i < y.size()) {
      out.push_back(add_or_sub(x[i], y[i], subtract));
    } else if (i < x.size()) {
      out.push_back(x[i]);
    } else if (!subtract) {
      out.push_back(y[i]);
    } else {
      // The level of an entry: how deep its first entries go.
      int64_t level = -1;
      for (const Coefficient* c = &y[i]; !c->is_constant(); c = &c->entries()[0]) ++level;
      out.push_back(add_or_sub(Coefficient::zero(level), y[i], true));
    }
  }
  return Coefficient::poly(std::move(out));
}

}  // namespace

Coefficient Coefficient::zero(int64_t level) {
  if (level < -1) KV_PANIC("level should be larger than or equal to -1, but got {}", level);
  if (level == -1) return constant(0);
  std::vector<Coefficient> entries;
  entries.push_back(zero(level - 1));
  return poly(std::move(entries));
}

bool Coefficient::is_zero() const {
  if (is_constant()) return constant_value() == 0;
  return std::all_of(entries().begin(), entries().end(), [](const Coefficient& c) { return c.is_zero(); });
}

void Coefficient::normalize() {
  if (is_constant()) return;
  auto& list = entries();
  for (auto& c : list) c.normalize();
  while (list.size() > 1 && list.back().is_zero()) list.pop_back();
}

Coefficient Coefficient::add(const Coefficient& a, const Coefficient& b) { return add_or_sub(a, b, false); }

Coefficient Coefficient::sub(const Coefficient& a, const Coefficient& b) { return add_or_sub(a, b, true); }

Coefficient Coefficient::mul(const Coefficient& a, const Coefficient& b) {
  if (a.is_constant() && b.is_constant())
    return constant(wrapping_mul(a.constant_value(), b.constant_value()));
  if (a.is_constant() || b.is_constant())
    panic("internal error: entered unreachable code: cannot multiply different level of coefficients");
  const auto& x = a.entries();
  const auto& y = b.entries();
  int64_t steps = 0;
  for (const Coefficient* c = &a; !c->is_constant(); c = &c->entries()[0]) ++steps;
  const int64_t entry_level = steps - 2;
  if (x.empty() || y.empty()) return poly({});
  std::vector<Coefficient> out(x.size() + y.size() - 1, zero(entry_level));
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = 0; j < y.size(); ++j) out[i + j] = add(out[i + j], mul(x[i], y[j]));
  return poly(std::move(out));
}

void Coefficient::add_term(std::span<const uint64_t> exponents, int64_t c) {
  if (is_constant()) {
    if (!exponents.empty()) panic("assertion failed: index.is_empty()");
    std::get<Constant>(v).value = wrapping_add(constant_value(), c);
    return;
  }
  if (exponents.empty()) panic("assertion failed: !index.is_empty()");
  const uint64_t e = exponents[0];
  auto& list = entries();
  if (list.size() <= e) list.resize(e + 1, zero(static_cast<int64_t>(exponents.size()) - 2));
  list[e].add_term(exponents.subspan(1), c);
}

std::pair<std::optional<Coefficient>, std::optional<Coefficient>> Coefficient::div_by_constant(
    const Coefficient& t, int64_t d, int64_t level) {
  if (t.is_constant()) {
    const int64_t value = t.constant_value();
    // Every value is a multiple of -1; the quotient wraps like all
    // coefficient arithmetic.
    const bool divisible = d == -1 || (d != 0 && value % d == 0);
    if (!divisible) return {std::nullopt, t};
    const int64_t q = d == -1 ? wrapping_neg(value) : value / d;
    if (q == 0) return {std::nullopt, std::nullopt};
    return {constant(q), std::nullopt};
  }
  std::vector<std::optional<Coefficient>> qs, rs;
  for (const auto& entry : t.entries()) {
    auto [q, r] = div_by_constant(entry, d, level - 1);
    qs.push_back(std::move(q));
    rs.push_back(std::move(r));
  }
  auto finish = [&](std::vector<std::optional<Coefficient>>& list) -> std::optional<Coefficient> {
    while (!list.empty() && !list.back()) list.pop_back();
    if (list.empty()) return std::nullopt;
    std::vector<Coefficient> out;
    for (auto& c : list) out.push_back(c ? std::move(*c) : zero(level - 1));
    return poly(std::move(out));
  };
  return {finish(qs), finish(rs)};
}

std::string Coefficient::debug_string() const {
  if (is_constant()) return fmt::format("Constant({})", constant_value());
  std::string out = "Poly([";
  for (size_t i = 0; i < entries().size(); ++i) {
    if (i > 0) out += ", ";
    out += entries()[i].debug_string();
  }
  return out + "])";
}

DensePoly DensePoly::add(const DensePoly& a, const DensePoly& b) {
  if (a.level != b.level) level_mismatch(a.level, b.level);
  DensePoly out{Coefficient::add(a.root, b.root), a.level};
  out.root.normalize();
  return out;
}

DensePoly DensePoly::sub(const DensePoly& a, const DensePoly& b) {
  if (a.level != b.level) level_mismatch(a.level, b.level);
  DensePoly out{Coefficient::sub(a.root, b.root), a.level};
  out.root.normalize();
  return out;
}

DensePoly DensePoly::mul(const DensePoly& a, const DensePoly& b) {
  if (a.level != b.level) level_mismatch(a.level, b.level);
  DensePoly out{Coefficient::mul(a.root, b.root), a.level};
  out.root.normalize();
  return out;
}

int64_t DensePoly::degree() const {
  Coefficient c = root;
  c.normalize();
  if (c.is_constant()) return c.constant_value() != 0 ? 0 : -1;
  if (c.is_zero()) return -1;
  return static_cast<int64_t>(c.entries().size()) - 1;
}

std::optional<int64_t> DensePoly::as_constant() const {
  const Coefficient* c = &root;
  while (!c->is_constant()) {
    if (c->entries().size() != 1) return std::nullopt;
    c = &c->entries()[0];
  }
  return c->constant_value();
}

Result<DensePoly> DensePoly::from_sym_expr(const SymExpr& expr, std::span<const std::string> names) {
  // Adjacent repeats, as the callers pass set contents or generated names.
  size_t distinct = 0;
  for (size_t i = 0; i < names.size(); ++i)
    if (i == 0 || names[i] != names[i - 1]) ++distinct;
  if (distinct != names.size())
    return err(
        "variables should be list of unique strings: variables.iter().dedup().count() ({}) != "
        "variables.len() ({})",
        distinct, names.size());
  const SymExpr expanded = expr.expand();
  const int64_t level = static_cast<int64_t>(names.size()) - 1;
  Coefficient root = Coefficient::zero(level);
  const std::vector<SymExpr> terms =
      expanded.is_bin_op(SymExprOp::Add) ? expanded.operands() : std::vector<SymExpr>{expanded};
  for (const auto& term : terms) {
    // A node other than a product is not a monomial (a quotient's two
    // operands must not be read as factors).
    if (term.is_bin_op() && term.op() != SymExprOp::Mul) return err("term_vars should be variables");
    std::vector<const SymExpr*> consts, vars;
    const std::vector<SymExpr> factors = term.operands();
    for (const auto& f : factors) (f.is_const_int() ? consts : vars).push_back(&f);
    KV_ENSURE(consts.size() < 2, "term_consts.len() < 2");
    const int64_t c = consts.empty() ? 1 : consts[0]->const_int_value();
    std::vector<uint64_t> exponents(names.size(), 0);
    for (const SymExpr* f : vars) {
      if (!f->is_var()) return err("term_vars should be variables");
      const auto it = std::find(names.begin(), names.end(), f->var_name());
      KV_ENSURE(it != names.end(), "variables.contains(&var)");
      // Every position holding the name counts it, as a count per name would.
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == f->var_name()) ++exponents[k];
    }
    root.add_term(exponents, c);
  }
  return DensePoly{std::move(root), level};
}

namespace {

SymExpr coefficient_to_sym_expr(const Coefficient& c, std::span<const std::string> names) {
  if (c.is_constant()) return SymExpr(c.constant_value());
  if (names.empty()) KV_PANIC("index out of bounds: the len is {} but the index is {}", 0, 0);
  const std::string& x = names[0];
  std::vector<SymExpr> terms;
  const auto& entries = c.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    SymExpr e = coefficient_to_sym_expr(entries[i], names.subspan(1));
    if (i == 0) {
      terms.push_back(std::move(e));
    } else {
      std::vector<SymExpr> powers(i, SymExpr::var(x));
      terms.push_back(SymExpr::bin_op(SymExprOp::Mul, std::move(e),
                                      SymExpr::from_operands(SymExprOp::Mul, std::move(powers))));
    }
  }
  return SymExpr::from_operands(SymExprOp::Add, std::move(terms));
}

}  // namespace

SymExpr DensePoly::to_sym_expr(const DensePoly& poly, std::span<const std::string> names) {
  return coefficient_to_sym_expr(poly.root, names);
}

Result<std::pair<DensePoly, DensePoly>> DensePoly::div_rem(const DensePoly& a, const DensePoly& b) {
  if (a.level != b.level) level_mismatch(a.level, b.level);
  if (b.degree() < 0) return err("division by zero");
  if (const auto d = b.as_constant()) {
    auto [q, r] = Coefficient::div_by_constant(a.root, *d, a.level);
    return std::pair{DensePoly{q ? std::move(*q) : Coefficient::zero(a.level), a.level},
                     DensePoly{r ? std::move(*r) : Coefficient::zero(a.level), a.level}};
  }
  return div_rem_general(a, b);
}

DensePoly DensePoly::leading_term(const DensePoly& p) {
  DensePoly out = p;
  if (p.degree() >= 0 && !p.root.is_constant()) {
    std::vector<Coefficient> entries;
    entries.push_back(p.root.entries().back());
    out.root = Coefficient::poly(std::move(entries));
  }
  return out;
}

DensePoly DensePoly::to_lower_level(const DensePoly& p) {
  if (p.level < 0) panic("cannot convert constant to low level");
  if (p.root.is_constant()) panic("internal error: entered unreachable code: should be filtered by level check");
  if (p.root.entries().size() != 1) panic("assertion failed: coeffs.len() == 1");
  return DensePoly{p.root.entries()[0], p.level - 1};
}

DensePoly DensePoly::increase_degree(const DensePoly& p, uint64_t k) {
  if (p.level < 0) panic("cannot increase degree of polynomial without variable");
  if (p.root.is_zero()) return p;
  if (p.root.is_constant()) panic("internal error: entered unreachable code: should be filtered by level check");
  std::vector<Coefficient> entries(k, Coefficient::zero(p.level - 1));
  for (const auto& c : p.root.entries()) entries.push_back(c);
  return DensePoly{Coefficient::poly(std::move(entries)), p.level};
}

std::pair<DensePoly, DensePoly> DensePoly::div_rem_general(const DensePoly& a, const DensePoly& b) {
  const int64_t L = a.level;
  DensePoly q{Coefficient::zero(L), L};
  // Both operands in normal form: a conversion from an expression may keep
  // cancelled top entries, which would be taken for leading coefficients.
  DensePoly r = a;
  r.root.normalize();
  DensePoly divisor = b;
  divisor.root.normalize();
  const int64_t D = r.degree();
  const int64_t E = divisor.degree();
  if (D < E) return {q, r};
  const DensePoly B = leading_term(divisor);
  const int64_t n = D - E;
  for (int64_t step = 0; step <= n; ++step) {
    const DensePoly R = leading_term(r);
    DensePoly qc{Coefficient::constant(0), L - 1};
    if (L == 0) {
      const DensePoly cr = to_lower_level(R);
      const DensePoly cb = to_lower_level(B);
      if (!cr.root.is_constant())
        panic("internal error: entered unreachable code: remainder leading coefficient should be value");
      if (!cb.root.is_constant())
        panic("internal error: entered unreachable code: divisor leading coefficient should be value");
      const auto quotient = checked_div(cr.root.constant_value(), cb.root.constant_value());
      const auto remainder = checked_rem(cr.root.constant_value(), cb.root.constant_value());
      // An overflowing step ends the division like an inexact one.
      if (!quotient || !remainder || *remainder != 0) break;
      qc = DensePoly{Coefficient::constant(*quotient), -1};
    } else {
      auto [qq, rr] = div_rem_general(to_lower_level(R), to_lower_level(B));
      if (!rr.root.is_zero()) break;
      qc = std::move(qq);
    }
    std::vector<Coefficient> single;
    single.push_back(std::move(qc.root));
    const DensePoly P{Coefficient::poly(std::move(single)), L};
    const DensePoly T = increase_degree(P, static_cast<uint64_t>(r.degree() - E));
    q = add(q, T);
    r = sub(r, mul(divisor, T));
    if (r.degree() < E) break;
    if (r.degree() >= D) panic("remainder degree should decrease");
  }
  return {q, r};
}

}  // namespace korvane
