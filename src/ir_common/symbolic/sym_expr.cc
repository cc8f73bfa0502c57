#include "ir_common/symbolic/sym_expr.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/overloaded.h"

namespace korvane {

std::string_view symbol(SymExprOp op) {
  switch (op) {
    case SymExprOp::Add: return "+";
    case SymExprOp::Mul: return "*";
    case SymExprOp::Div: return "/";
    case SymExprOp::DivExact: return "/|";
    case SymExprOp::GreaterThan: return ">";
    case SymExprOp::GreaterThanOrEqual: return ">=";
    case SymExprOp::LessThan: return "<";
    case SymExprOp::LessThanOrEqual: return "<=";
    case SymExprOp::Equal: return "==";
    case SymExprOp::And: return "&&";
    case SymExprOp::Or: return "||";
  }
  panic("internal error: entered unreachable code");
}

bool is_associative(SymExprOp op) {
  return op == SymExprOp::Add || op == SymExprOp::Mul || op == SymExprOp::And || op == SymExprOp::Or;
}

bool is_left_associative(SymExprOp op) { return is_associative(op); }

bool is_commutative(SymExprOp op) { return is_associative(op) || op == SymExprOp::Equal; }

SymExpr identity(SymExprOp op) {
  switch (op) {
    case SymExprOp::Add: return SymExpr(0);
    case SymExprOp::Mul:
    case SymExprOp::Div:
    case SymExprOp::DivExact: return SymExpr(1);
    case SymExprOp::And: return SymExpr::const_bool(true);
    case SymExprOp::Or: return SymExpr::const_bool(false);
    default: KV_PANIC("identity for {} is not defined", symbol(op));
  }
}

SymExpr SymExpr::const_bool(bool value) {
  SymExpr e;
  e.v_ = ConstBool{value};
  return e;
}

SymExpr SymExpr::var(std::string name) {
  SymExpr e;
  e.v_ = Var{Box<std::string>(std::move(name))};
  return e;
}

Result<SymExpr> SymExpr::try_from(uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return err("out of range integral type conversion attempted");
  return SymExpr(static_cast<int64_t>(value));
}

SymExpr SymExpr::bin_op(SymExprOp op, SymExpr lhs, SymExpr rhs) {
  if (is_commutative(op) && cmp(lhs, rhs) > 0) std::swap(lhs, rhs);
  return node_as_given(op, std::move(lhs), std::move(rhs));
}

SymExpr SymExpr::node_as_given(SymExprOp op, SymExpr lhs, SymExpr rhs) {
  SymExpr e;
  e.v_ = BinOp{Box<korvane::BinOp>(korvane::BinOp{op, {std::move(lhs), std::move(rhs)}})};
  return e;
}

SymExpr SymExpr::from_operands(SymExprOp op, std::vector<SymExpr> operands) {
  if (operands.empty()) return identity(op);
  if (is_commutative(op)) std::stable_sort(operands.begin(), operands.end(), [](const SymExpr& a, const SymExpr& b) {
      return cmp(a, b) < 0;
    });
  SymExpr acc = std::move(operands[0]);
  for (size_t i = 1; i < operands.size(); ++i) acc = bin_op(op, std::move(acc), std::move(operands[i]));
  return acc;
}

namespace {

// An operator node that still owns its operands (a moved-from node does not).
bool owns_node(const SymExpr& e) {
  const auto* b = std::get_if<SymExpr::BinOp>(&e.variant());
  return b != nullptr && b->inner.has_value();
}

}  // namespace

SymExpr::~SymExpr() {
  if (!owns_node(*this)) return;
  korvane::BinOp& top = node();
  if (!owns_node(top.args[0]) && !owns_node(top.args[1])) return;
  // A node whose left operand is a node is rotated right (the left operand
  // becomes the parent); a node with a leaf on the left hands its place to
  // its right operand and is released with nothing but that leaf below it.
  // Every release below therefore ends at the test above.
  SymExpr cur(std::move(*this));
  while (owns_node(cur)) {
    korvane::BinOp& n = cur.node();
    if (owns_node(n.args[0])) {
      SymExpr left = std::move(n.args[0]);
      n.args[0] = std::move(left.node().args[1]);
      left.node().args[1] = std::move(cur);
      cur = std::move(left);
    } else {
      SymExpr right = std::move(n.args[1]);
      cur = std::move(right);
    }
  }
}

bool SymExpr::is_bin_op(SymExprOp op) const { return is_bin_op() && node().op == op; }

SymExprOp SymExpr::op() const { return node().op; }
const SymExpr& SymExpr::lhs() const { return node().args[0]; }
const SymExpr& SymExpr::rhs() const { return node().args[1]; }

Result<int64_t> SymExpr::try_into_i64() && { return as_i64(); }

Result<int64_t> SymExpr::as_i64() const {
  if (!is_const_int()) return err("SymExpr is not a constant integer");
  return const_int_value();
}

Result<uint64_t> SymExpr::try_into_usize() && {
  if (!is_const_int()) return err("SymExpr is not a constant integer");
  if (const_int_value() < 0) return err("out of range integral type conversion attempted");
  return static_cast<uint64_t>(const_int_value());
}

Result<uint64_t> SymExpr::as_usize() const {
  if (!is_const_int()) return err("SymExpr is not a constant integer: {}", *this);
  if (const_int_value() < 0) return err("out of range integral type conversion attempted");
  return static_cast<uint64_t>(const_int_value());
}

std::strong_ordering SymExpr::cmp(const SymExpr& a, const SymExpr& b) {
  // Variant order: ConstInt < ConstBool < Var < BinOp. The relative order of
  // the two constant kinds never matters for well-formed expressions.
  if (a.v_.index() != b.v_.index()) return a.v_.index() <=> b.v_.index();
  switch (a.v_.index()) {
    case 0: return a.const_int_value() <=> b.const_int_value();
    case 1: return a.const_bool_value() <=> b.const_bool_value();
    case 2: {
      const int c = a.var_name().compare(b.var_name());
      return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    default: {
      const korvane::BinOp& x = a.node();
      const korvane::BinOp& y = b.node();
      if (x.op != y.op) return enum_index(x.op) <=> enum_index(y.op);
      if (auto c = cmp(x.args[0], y.args[0]); c != 0) return c;
      return cmp(x.args[1], y.args[1]);
    }
  }
}

bool operator==(const SymExpr& a, const SymExpr& b) {
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.v_.index()) {
    case 0: return a.const_int_value() == b.const_int_value();
    case 1: return a.const_bool_value() == b.const_bool_value();
    case 2: return a.var_name() == b.var_name();
    default: return a.node() == b.node();
  }
}

namespace {

void append_debug_string(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_debug(std::string& out, const SymExpr& e) {
  std::visit(Overloaded{
                 [&](const SymExpr::ConstInt& c) { out += fmt::format("ConstInt({})", c.value); },
                 [&](const SymExpr::ConstBool& c) { out += c.value ? "ConstBool(true)" : "ConstBool(false)"; },
                 [&](const SymExpr::Var& v) {
                   out += "Var(";
                   append_debug_string(out, *v.name);
                   out += ')';
                 },
                 [&](const SymExpr::BinOp& b) {
                   out += "BinOp { inner: BinOp { op: ";
                   out += enum_name(b.inner->op);
                   out += ", args: [";
                   append_debug(out, b.inner->args[0]);
                   out += ", ";
                   append_debug(out, b.inner->args[1]);
                   out += "] } }";
                 },
             },
             e.variant());
}

}  // namespace

std::string SymExpr::debug_string() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

std::string SymExpr::to_string() const { return fmt::format("{}", *this); }

void hash_value(FxHasher& h, const SymExpr& e) {
  h.write_u64(e.variant().index());
  std::visit(Overloaded{
                 [&](const SymExpr::ConstInt& c) { h.write_u64(static_cast<uint64_t>(c.value)); },
                 [&](const SymExpr::ConstBool& c) { h.write_u8(c.value ? 1 : 0); },
                 [&](const SymExpr::Var& v) { h.write_str(*v.name); },
                 [&](const SymExpr::BinOp& b) {
                   h.write_u32(enum_index(b.inner->op));
                   hash_value(h, b.inner->args[0]);
                   hash_value(h, b.inner->args[1]);
                 },
             },
             e.variant());
}

std::optional<int64_t> div_floor(int64_t a, int64_t b) {
  if (b == 0 || (a == std::numeric_limits<int64_t>::min() && b == -1)) return std::nullopt;
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace korvane
