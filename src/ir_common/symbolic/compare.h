// Whether one symbolic size is certainly smaller than, equal to or larger
// than another, for every value of the variables involved.
#pragma once

#include "base/error.h"
#include "ir_common/symbolic/sym_expr.h"
#include "ir_common/symbolic/value.h"

namespace korvane {

// `Unknown` when the comparison cannot be decided; every variable of unknown
// value is taken to be at least 1. Fails with "value is not an int interval"
// for a boolean operand and with the interval arithmetic's errors.
Result<IntervalOrdering> compare_sizes(const SymExpr& a, const SymExpr& b);

}  // namespace korvane
