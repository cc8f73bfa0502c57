// Polynomial operations on symbolic sizes: division with remainder, the
// polynomial normal form, the degree in one variable, and the conversions
// between the sparse and the dense polynomial forms.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane {

struct DensePoly;
struct SparsePoly;

// (quotient, remainder), not simplified. A divisor of known constant value
// divides term by term; any other goes through the dense form. Fails for an
// operand that is not a polynomial and with "division by zero".
Result<std::pair<SymExpr, SymExpr>> poly_div_rem(const SymExpr& a, const SymExpr& b);

// Like terms collected, constant factors multiplied out, cancelled terms
// removed; an expression that is not a polynomial comes back unchanged.
SymExpr poly_normal_form(const SymExpr& e);

// The degree of e in the variable `name` (every other variable counts 0).
Result<int64_t> degree_in(const SymExpr& e, std::string_view name);

Result<DensePoly> sparse_to_dense(const SparsePoly& p, std::span<const std::string> names);
Result<SparsePoly> dense_to_sparse(const DensePoly& d, std::span<const std::string> names);

}  // namespace korvane
