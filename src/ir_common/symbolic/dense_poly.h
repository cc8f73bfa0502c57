// Multivariate polynomials with integer coefficients in the recursive dense
// form: a polynomial in one main variable whose coefficients are polynomials
// in the remaining variables. The form exists for division by a non-constant
// polynomial. A `DensePoly` carries no names: every conversion takes a name
// list whose first name is the main variable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane {

// A coefficient tree: a constant (level -1) or a polynomial in the variable
// of its level whose entry i is the coefficient of the i-th power.
struct Coefficient {
  struct Constant {
    int64_t value;
    friend bool operator==(const Constant&, const Constant&) = default;
  };
  struct Poly {
    std::vector<Coefficient> entries;
    friend bool operator==(const Poly&, const Poly&) = default;
  };
  std::variant<Constant, Poly> v;

  static Coefficient constant(int64_t value) { return {Constant{value}}; }
  static Coefficient poly(std::vector<Coefficient> entries) { return {Poly{std::move(entries)}}; }

  bool is_constant() const { return v.index() == 0; }
  int64_t constant_value() const { return std::get<Constant>(v).value; }
  const std::vector<Coefficient>& entries() const { return std::get<Poly>(v).entries; }
  std::vector<Coefficient>& entries() { return std::get<Poly>(v).entries; }

  friend bool operator==(const Coefficient&, const Coefficient&) = default;

  // `Constant(0)` for level -1, else a `Poly` with one zero entry.
  static Coefficient zero(int64_t level);
  bool is_zero() const;
  // Drops trailing zero entries (keeping at least one), depth first.
  void normalize();
  static Coefficient add(const Coefficient& a, const Coefficient& b);
  static Coefficient sub(const Coefficient& a, const Coefficient& b);
  static Coefficient mul(const Coefficient& a, const Coefficient& b);
  // Adds c times the monomial with the given exponents, top level first.
  void add_term(std::span<const uint64_t> exponents, int64_t c);
  // Term-by-term division by a non-zero constant: each coefficient goes
  // divided to the quotient or unchanged to the remainder.
  static std::pair<std::optional<Coefficient>, std::optional<Coefficient>> div_by_constant(
      const Coefficient& t, int64_t d, int64_t level);

  std::string debug_string() const;
};

struct DensePoly {
  Coefficient root;
  int64_t level;

  friend bool operator==(const DensePoly&, const DensePoly&) = default;

  static DensePoly add(const DensePoly& a, const DensePoly& b);
  static DensePoly sub(const DensePoly& a, const DensePoly& b);
  static DensePoly mul(const DensePoly& a, const DensePoly& b);
  // Degree in the main variable: -1 for zero, 0 for a non-zero constant.
  int64_t degree() const;
  std::optional<int64_t> as_constant() const;

  static Result<DensePoly> from_sym_expr(const SymExpr& expr, std::span<const std::string> names);
  static SymExpr to_sym_expr(const DensePoly& poly, std::span<const std::string> names);

  // (quotient, remainder); "division by zero" for a zero divisor.
  static Result<std::pair<DensePoly, DensePoly>> div_rem(const DensePoly& a, const DensePoly& b);
  static std::pair<DensePoly, DensePoly> div_rem_general(const DensePoly& a, const DensePoly& b);
  static DensePoly leading_term(const DensePoly& p);
  static DensePoly to_lower_level(const DensePoly& p);
  static DensePoly increase_degree(const DensePoly& p, uint64_t k);
};

}  // namespace korvane
