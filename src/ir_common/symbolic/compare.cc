#include "ir_common/symbolic/compare.h"

namespace korvane {
namespace {

Result<AbstractValue> interval_of(const SymExpr& e, const VariableDefault<AbstractValue>& fallback) {
  return e.evaluate<AbstractValue>({}, fallback);
}

}  // namespace

Result<IntervalOrdering> compare_sizes(const SymExpr& a, const SymExpr& b) {
  if (a == b) return IntervalOrdering::Equal;
  const auto at_least_one = VariableDefault<AbstractValue>::domain();
  const AbstractValue va = KV_TRY(interval_of(a, at_least_one));
  const AbstractValue vb = KV_TRY(interval_of(b, at_least_one));
  if (const auto o = KV_TRY(AbstractValue::compare(va, vb)); o != IntervalOrdering::Unknown) return o;

  // The sign of the difference decides.
  const AbstractValue zero = AbstractValue::exact(0);
  SymExpr d = SymExpr::bin_op(SymExprOp::Add, a, SymExpr::bin_op(SymExprOp::Mul, SymExpr(-1), b));
  d.simplify();
  const AbstractValue vd = KV_TRY(interval_of(d, at_least_one));
  if (const auto o = KV_TRY(AbstractValue::compare(vd, zero)); o != IntervalOrdering::Unknown) return o;

  // Each variable x written as x' + 1 with x' at least 0: the constant 1
  // moves out of the variables, where the interval arithmetic can see it.
  ExprBindings shifted;
  for (const auto& name : d.variables().names)
    shifted.emplace(name, SymExpr::bin_op(SymExprOp::Add, SymExpr::var(name + "minus1"), SymExpr(1)));
  SymExpr ds = d.substitute_exprs(shifted);
  ds.simplify();
  const auto at_least_zero = VariableDefault<AbstractValue>::given(
      AbstractValue::interval(ExtendedInt::finite(0), ExtendedInt::pos_infinity()));
  const AbstractValue vs = KV_TRY(interval_of(ds, at_least_zero));
  return AbstractValue::compare(vs, zero);
}

}  // namespace korvane
