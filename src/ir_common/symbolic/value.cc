#include "ir_common/symbolic/value.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/int_math.h"

namespace korvane {
namespace {

// -1, 0 or 1.
int sign_of(const ExtendedInt& x) {
  if (x.is_neg_infinity()) return -1;
  if (x.is_pos_infinity()) return 1;
  return x.value() < 0 ? -1 : (x.value() > 0 ? 1 : 0);
}

ExtendedInt infinity_with_sign(int sign) {
  return sign < 0 ? ExtendedInt::neg_infinity() : ExtendedInt::pos_infinity();
}

Result<const AbstractValue::IntInterval*> as_interval(const AbstractValue& a) {
  if (const auto* iv = std::get_if<AbstractValue::IntInterval>(&a.v)) return iv;
  return err("value is not an int interval");
}

Result<TriBool> as_tri_bool(const AbstractValue& a) {
  if (const auto* b = std::get_if<AbstractValue::BoolAbstraction>(&a.v)) return b->value;
  return err("value is not a bool abstraction");
}

TriBool greater_than(IntervalOrdering o) {
  switch (o) {
    case IntervalOrdering::Greater: return TriBool::True;
    case IntervalOrdering::Unknown:
    case IntervalOrdering::GreaterOrEqual: return TriBool::Unknown;
    default: return TriBool::False;
  }
}

TriBool greater_or_equal(IntervalOrdering o) {
  switch (o) {
    case IntervalOrdering::Equal:
    case IntervalOrdering::Greater:
    case IntervalOrdering::GreaterOrEqual: return TriBool::True;
    case IntervalOrdering::Less: return TriBool::False;
    default: return TriBool::Unknown;
  }
}

TriBool equal(IntervalOrdering o) {
  switch (o) {
    case IntervalOrdering::Equal: return TriBool::True;
    case IntervalOrdering::Less:
    case IntervalOrdering::Greater: return TriBool::False;
    default: return TriBool::Unknown;
  }
}

Result<int64_t> concrete_int(const ConcreteValue& v) { return v.as_int(); }

Result<bool> concrete_bool(const ConcreteValue& v) {
  if (const auto* b = std::get_if<ConcreteValue::Bool>(&v.v)) return b->value;
  return err("value is not a boolean");
}

}  // namespace

// --- ExtendedInt ---

std::strong_ordering operator<=>(const ExtendedInt& a, const ExtendedInt& b) {
  if (a.v.index() != b.v.index()) return a.v.index() <=> b.v.index();
  if (a.is_finite()) return a.value() <=> b.value();
  return std::strong_ordering::equal;
}

Result<ExtendedInt> ExtendedInt::add(const ExtendedInt& a, const ExtendedInt& b) {
  if (a.is_finite() && b.is_finite()) return finite(wrapping_add(a.value(), b.value()));
  if ((a.is_neg_infinity() && b.is_pos_infinity()) || (a.is_pos_infinity() && b.is_neg_infinity()))
    return err("cannot calculate +infty + -infty");
  return a.is_finite() ? b : a;
}

ExtendedInt ExtendedInt::mul(const ExtendedInt& a, const ExtendedInt& b) {
  if (a.is_finite() && b.is_finite()) return finite(wrapping_mul(a.value(), b.value()));
  const int s = sign_of(a) * sign_of(b);
  if (s == 0) return finite(0);
  return infinity_with_sign(s);
}

Result<ExtendedInt> ExtendedInt::floor_div(const ExtendedInt& a, const ExtendedInt& b) {
  if (b.is_finite() && b.value() == 0) return err("cannot calculate _ / 0");
  if (a.is_finite() && b.is_finite()) {
    const auto q = div_floor(a.value(), b.value());
    if (!q) return err("attempt to divide with overflow");
    return finite(*q);
  }
  if (a.is_finite()) {
    if (b.is_neg_infinity()) return finite(a.value() > 0 ? -1 : 0);
    return finite(a.value() < 0 ? -1 : 0);
  }
  if (b.is_finite()) return infinity_with_sign(sign_of(a) * sign_of(b));
  return err("cannot calculate pm infty / pm infty");
}

ExtendedInt ExtendedInt::negated() const {
  if (is_neg_infinity()) return pos_infinity();
  if (is_pos_infinity()) return neg_infinity();
  return finite(wrapping_neg(value()));
}

std::string ExtendedInt::to_string() const {
  if (is_neg_infinity()) return "-inf";
  if (is_pos_infinity()) return "+inf";
  return fmt::format("{}", value());
}

// --- AbstractValue ---

std::optional<AbstractValue> AbstractValue::default_for_variable(std::string_view) {
  return interval(ExtendedInt::finite(1), ExtendedInt::pos_infinity());
}

Result<IntervalOrdering> AbstractValue::compare(const AbstractValue& a, const AbstractValue& b) {
  const auto* x = KV_TRY(as_interval(a));
  const auto* y = KV_TRY(as_interval(b));
  if (x->lo == x->hi && x->hi == y->lo && y->lo == y->hi) return IntervalOrdering::Equal;
  if (x->hi < y->lo) return IntervalOrdering::Less;
  if (x->hi == y->lo) return IntervalOrdering::LessOrEqual;
  if (y->hi < x->lo) return IntervalOrdering::Greater;
  if (y->hi == x->lo) return IntervalOrdering::GreaterOrEqual;
  return IntervalOrdering::Unknown;
}

Result<AbstractValue> AbstractValue::add(const AbstractValue& a, const AbstractValue& b) {
  const auto* x = KV_TRY(as_interval(a));
  const auto* y = KV_TRY(as_interval(b));
  const ExtendedInt lo = KV_TRY(ExtendedInt::add(x->lo, y->lo));
  const ExtendedInt hi = KV_TRY(ExtendedInt::add(x->hi, y->hi));
  return interval(lo, hi);
}

Result<AbstractValue> AbstractValue::mul(const AbstractValue& a, const AbstractValue& b) {
  const auto* x = KV_TRY(as_interval(a));
  const auto* y = KV_TRY(as_interval(b));
  const ExtendedInt p[] = {ExtendedInt::mul(x->lo, y->lo), ExtendedInt::mul(x->lo, y->hi),
                           ExtendedInt::mul(x->hi, y->lo), ExtendedInt::mul(x->hi, y->hi)};
  return interval(std::min({p[0], p[1], p[2], p[3]}), std::max({p[0], p[1], p[2], p[3]}));
}

Result<AbstractValue> AbstractValue::floor_div(const AbstractValue& a, const AbstractValue& b) {
  const auto* x = KV_TRY(as_interval(a));
  const auto* y = KV_TRY(as_interval(b));
  ExtendedInt lo = ExtendedInt::pos_infinity();
  ExtendedInt hi = ExtendedInt::neg_infinity();
  auto widen = [&](const ExtendedInt& v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  };
  // Corner quotients that cannot be formed (a zero or infinite divisor) are
  // dropped; the cases below add what the divisors near 0 contribute.
  const std::pair<const ExtendedInt*, const ExtendedInt*> corners[] = {
      {&x->lo, &y->lo}, {&x->lo, &y->hi}, {&x->hi, &y->lo}, {&x->hi, &y->hi}};
  for (const auto& [n, d] : corners)
    if (auto q = ExtendedInt::floor_div(*n, *d)) widen(*q);
  const ExtendedInt one = ExtendedInt::finite(1);
  const ExtendedInt zero = ExtendedInt::finite(0);
  const ExtendedInt minus_one = ExtendedInt::finite(-1);
  if (y->lo > one) return interval(lo, hi);
  if (y->hi > zero) {
    widen(x->lo);
    widen(x->hi);
  }
  if (y->lo < zero && y->hi >= minus_one) {
    widen(x->lo.negated());
    widen(x->hi.negated());
  }
  return interval(lo, hi);
}

Result<AbstractValue> AbstractValue::binary_op(SymExprOp op, const AbstractValue& lhs, const AbstractValue& rhs) {
  switch (op) {
    case SymExprOp::Add: return add(lhs, rhs);
    case SymExprOp::Mul: return mul(lhs, rhs);
    case SymExprOp::Div:
    case SymExprOp::DivExact: return floor_div(lhs, rhs);
    case SymExprOp::GreaterThan: return tri_bool(greater_than(KV_TRY(compare(lhs, rhs))));
    case SymExprOp::GreaterThanOrEqual: return tri_bool(greater_or_equal(KV_TRY(compare(lhs, rhs))));
    case SymExprOp::LessThan: return tri_bool(greater_than(KV_TRY(compare(rhs, lhs))));
    case SymExprOp::LessThanOrEqual: return tri_bool(greater_or_equal(KV_TRY(compare(rhs, lhs))));
    case SymExprOp::Equal: return tri_bool(equal(KV_TRY(compare(lhs, rhs))));
    case SymExprOp::And: {
      const TriBool a = KV_TRY(as_tri_bool(lhs));
      const TriBool b = KV_TRY(as_tri_bool(rhs));
      if (a == TriBool::False || b == TriBool::False) return tri_bool(TriBool::False);
      if (a == TriBool::True && b == TriBool::True) return tri_bool(TriBool::True);
      return tri_bool(TriBool::Unknown);
    }
    case SymExprOp::Or: {
      const TriBool a = KV_TRY(as_tri_bool(lhs));
      const TriBool b = KV_TRY(as_tri_bool(rhs));
      if (a == TriBool::True || b == TriBool::True) return tri_bool(TriBool::True);
      if (a == TriBool::False && b == TriBool::False) return tri_bool(TriBool::False);
      return tri_bool(TriBool::Unknown);
    }
  }
  panic("internal error: entered unreachable code");
}

std::string AbstractValue::to_string() const {
  if (const auto* iv = std::get_if<IntInterval>(&v))
    return fmt::format("[{}, {}]", iv->lo.to_string(), iv->hi.to_string());
  return std::string(enum_name(std::get<BoolAbstraction>(v).value));
}

// --- ConcreteValue ---

std::optional<ConcreteValue> ConcreteValue::default_for_variable(std::string_view) { return std::nullopt; }

Result<int64_t> ConcreteValue::as_int() const {
  if (const auto* i = std::get_if<Int>(&v)) return i->value;
  return err("value is not an integer");
}

Result<uint64_t> ConcreteValue::to_usize() const {
  const int64_t i = KV_TRY(as_int());
  if (i < 0) return err("out of range integral type conversion attempted");
  return static_cast<uint64_t>(i);
}

Result<ConcreteValue> ConcreteValue::binary_op(SymExprOp op, const ConcreteValue& lhs, const ConcreteValue& rhs) {
  if (op == SymExprOp::And || op == SymExprOp::Or) {
    const bool l = KV_TRY(concrete_bool(lhs));
    // The right operand decides only when the left one does not.
    if (op == SymExprOp::And && !l) return boolean(false);
    if (op == SymExprOp::Or && l) return boolean(true);
    return boolean(KV_TRY(concrete_bool(rhs)));
  }
  const int64_t a = KV_TRY(concrete_int(lhs));
  const int64_t b = KV_TRY(concrete_int(rhs));
  switch (op) {
    case SymExprOp::Add: return integer(wrapping_add(a, b));
    case SymExprOp::Mul: return integer(wrapping_mul(a, b));
    case SymExprOp::Div: {
      if (b == 0) return err("attempt to divide by zero");
      const auto q = div_floor(a, b);
      if (!q) return err("attempt to divide with overflow");
      return integer(*q);
    }
    case SymExprOp::DivExact: {
      if (b == 0) return err("attempt to divide by zero");
      if (b == -1) {
        if (a == std::numeric_limits<int64_t>::min()) return err("attempt to divide with overflow");
        return integer(-a);
      }
      if (a % b != 0) return err("division not exact {} /| {}", a, b);
      return integer(a / b);
    }
    case SymExprOp::GreaterThan: return boolean(a > b);
    case SymExprOp::GreaterThanOrEqual: return boolean(a >= b);
    case SymExprOp::LessThan: return boolean(a < b);
    case SymExprOp::LessThanOrEqual: return boolean(a <= b);
    case SymExprOp::Equal: return boolean(a == b);
    default: break;
  }
  panic("internal error: entered unreachable code");
}

std::string ConcreteValue::to_string() const {
  if (const auto* i = std::get_if<Int>(&v)) return fmt::format("{}", i->value);
  return std::get<Bool>(v).value ? "true" : "false";
}

// --- Degree ---

Result<Degree> Degree::from_bool(bool) {
  return err(
      "not implemented: the deliberate choice not to return the additive identity for the Viterbi "
      "semiring was madesince it is used primarily to calculate the degree of a polynomial.");
}

Result<Degree> Degree::binary_op(SymExprOp op, const Degree& lhs, const Degree& rhs) {
  switch (op) {
    case SymExprOp::Add: return Degree{std::max(lhs.value, rhs.value)};
    case SymExprOp::Mul: return Degree{wrapping_add(lhs.value, rhs.value)};
    case SymExprOp::Div:
      return err(
          "the deliberate choice not to return the additive identity for the Viterbi semiring was "
          "madeeven though that semiring has the multiplicative inverse, since it is used primarily to "
          "calculate the degree of a polynomial.");
    case SymExprOp::DivExact: return err("cannot calculate from div_exact");
    case SymExprOp::GreaterThan: return err("cannot calculate from gt");
    case SymExprOp::GreaterThanOrEqual: return err("cannot calculate from ge");
    case SymExprOp::LessThan: return err("cannot calculate from lt");
    case SymExprOp::LessThanOrEqual: return err("cannot calculate from le");
    case SymExprOp::Equal: return err("cannot calculate from eq");
    case SymExprOp::And: return err("cannot calculate from land");
    case SymExprOp::Or: return err("cannot calculate from lor");
  }
  panic("internal error: entered unreachable code");
}

// --- VariableSet ---

std::vector<std::string> VariableSet::sorted() const {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<VariableSet> VariableSet::default_for_variable(std::string_view name) {
  VariableSet s;
  s.names.emplace(name);
  return s;
}

Result<VariableSet> VariableSet::binary_op(SymExprOp, const VariableSet& lhs, const VariableSet& rhs) {
  VariableSet out = lhs;
  out.names.insert(rhs.names.begin(), rhs.names.end());
  return out;
}

}  // namespace korvane
