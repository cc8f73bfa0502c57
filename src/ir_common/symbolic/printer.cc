#include "ir_common/symbolic/printer.h"

#include <fmt/format.h>

#include "ir_common/symbolic/compare.h"
#include "ir_common/symbolic/parser.h"

namespace korvane {
namespace {

bool needs_parentheses(SymExprOp op, std::optional<SymExprOp> parent, bool is_left) {
  if (!parent) return false;
  if ((op == SymExprOp::Or && *parent == SymExprOp::And) || (op == SymExprOp::And && *parent == SymExprOp::Or))
    return true;
  if (is_left) return right_binding_power(op) < left_binding_power(*parent);
  return left_binding_power(op) < right_binding_power(*parent);
}

// -1, 0 or 1 when the comparison with 0 decides the sign, else none.
std::optional<int> known_sign(const SymExpr& e) {
  const auto o = compare_sizes(e, SymExpr(0));
  if (!o) return std::nullopt;
  switch (*o) {
    case IntervalOrdering::Equal: return 0;
    case IntervalOrdering::Less: return -1;
    case IntervalOrdering::Greater: return 1;
    default: return std::nullopt;
  }
}

// Truncating division (C's "/") gives the floor quotient.
bool truncation_floors(const SymExpr& dividend, const SymExpr& divisor) {
  const auto a = known_sign(dividend);
  if (!a) return false;
  if (*a == 0) return true;
  const auto b = known_sign(divisor);
  return b && *a == *b;
}

template <bool CForm>
void write_expr(std::string& out, const SymExpr& e, std::optional<SymExprOp> parent, bool is_left) {
  if (e.is_const_int()) {
    fmt::format_to(std::back_inserter(out), "{}", e.const_int_value());
    return;
  }
  if (e.is_const_bool()) {
    out += e.const_bool_value() ? "true" : "false";
    return;
  }
  if (e.is_var()) {
    out += e.var_name();
    return;
  }
  const SymExprOp op = e.op();
  if (op == SymExprOp::DivExact || (CForm && op == SymExprOp::Div && !truncation_floors(e.lhs(), e.rhs()))) {
    out += op == SymExprOp::DivExact ? "div_exact(" : "fdiv(";
    write_expr<CForm>(out, e.lhs(), std::nullopt, true);
    out += ", ";
    write_expr<CForm>(out, e.rhs(), std::nullopt, false);
    out += ')';
    return;
  }
  const bool parens = needs_parentheses(op, parent, is_left);
  if (parens) out += '(';
  write_expr<CForm>(out, e.lhs(), op, true);
  out += ' ';
  out += symbol(op);
  out += ' ';
  write_expr<CForm>(out, e.rhs(), op, false);
  if (parens) out += ')';
}

}  // namespace

void fmt_sym_expr(std::string& out, const SymExpr& e, std::optional<SymExprOp> parent, bool is_left) {
  write_expr<false>(out, e, parent, is_left);
}

void write_c_expr(std::string& out, const SymExpr& e, std::optional<SymExprOp> parent, bool is_left) {
  write_expr<true>(out, e, parent, is_left);
}

Result<std::string> SymExpr::substitute_to_c(const ExprBindings& bindings) const {
  std::string out;
  write_c_expr(out, substitute_exprs(bindings), std::nullopt, false);
  return out;
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::SymExpr>::format(const korvane::SymExpr& e,
                                                                       fmt::format_context& ctx) const {
  std::string out;
  korvane::fmt_sym_expr(out, e, std::nullopt, false);
  return fmt::formatter<std::string_view>::format(out, ctx);
}
