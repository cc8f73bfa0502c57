// The sum-of-products form of a symbolic size built from integer constants,
// variables, addition and multiplication. Converting an expression into a
// `SparsePoly` and back gives its polynomial normal form. Variables are
// indexed: a polynomial travels with the name list it was built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane {

struct Term {
  int64_t coefficient;
  // Variable indices, ascending, one entry per power.
  std::vector<size_t> factors;

  friend bool operator==(const Term&, const Term&) = default;

  static Term mul(const Term& a, const Term& b);
};

// Variable name to index; built from a name list, the i-th name gets index i.
using VariableTable = std::unordered_map<std::string, size_t, FxHash>;
VariableTable variable_table(std::span<const std::string> names);

struct SparsePoly {
  // Strictly ascending by `factors`, no zero coefficient.
  std::vector<Term> terms;

  friend bool operator==(const SparsePoly&, const SparsePoly&) = default;

  static Result<SparsePoly> from_sym_expr_with_table(const SymExpr& expr, const VariableTable& table);
  static Result<SparsePoly> from_sym_expr(const SymExpr& expr, std::span<const std::string> names);
  // The polynomials of all expressions over one shared name list, the union
  // of their variables in byte-wise order.
  static Result<std::pair<std::vector<SparsePoly>, std::vector<std::string>>> from_sym_exprs(
      std::span<const SymExpr> exprs);

  static SparsePoly add(const SparsePoly& a, const SparsePoly& b);
  static SparsePoly mul(const SparsePoly& a, const SparsePoly& b);
  // (quotient, remainder): term by term for a constant divisor, through the
  // dense form otherwise. "division by zero" for a zero divisor of a
  // non-zero dividend.
  static Result<std::pair<SparsePoly, SparsePoly>> div_rem(const SparsePoly& a, const SparsePoly& b);

  static SymExpr to_sym_expr(const SparsePoly& p, std::span<const std::string> names);
};

}  // namespace korvane
