// The text form of symbolic sizes (minimal parentheses) and the C form used
// in the source of generated processing-element programs.
#pragma once

#include <optional>
#include <string>

#include "ir_common/symbolic/sym_expr.h"

namespace korvane {

// Appends the text form of `e`, written as the `is_left` operand of
// `parent` (none at the top).
void fmt_sym_expr(std::string& out, const SymExpr& e, std::optional<SymExprOp> parent, bool is_left);

// The same, except that a floor division whose operands' signs do not make
// truncating and flooring division agree is written as `fdiv(a, b)`.
void write_c_expr(std::string& out, const SymExpr& e, std::optional<SymExprOp> parent, bool is_left);

}  // namespace korvane
