// Substitution of variables and the evaluation of expressions in the
// evaluation domains.
#include "base/overloaded.h"
#include "ir_common/symbolic/sym_expr.h"
#include "ir_common/symbolic/value.h"

namespace korvane {
namespace {

template <class Replace>
SymExpr substitute_with(const SymExpr& e, const Replace& replace) {
  if (e.is_var()) {
    if (auto r = replace(e.var_name())) return std::move(*r);
    return e;
  }
  if (!e.is_bin_op()) return e;
  SymExpr l = substitute_with(e.lhs(), replace);
  SymExpr r = substitute_with(e.rhs(), replace);
  l.normalize();
  r.normalize();
  // The node keeps its operand order; normalization below reorders.
  SymExpr out = SymExpr::node_as_given(e.op(), std::move(l), std::move(r));
  out.normalize();
  out.sort_sum();
  return out;
}

}  // namespace

SymExpr SymExpr::substitute(const IntBindings& bindings) const {
  return substitute_with(*this, [&](const std::string& name) -> std::optional<SymExpr> {
    const auto it = bindings.find(name);
    if (it == bindings.end()) return std::nullopt;
    return SymExpr(it->second);
  });
}

SymExpr SymExpr::substitute_exprs(const ExprBindings& bindings) const {
  return substitute_with(*this, [&](const std::string& name) -> std::optional<SymExpr> {
    const auto it = bindings.find(name);
    if (it == bindings.end()) return std::nullopt;
    return it->second;
  });
}

template <class D>
Result<D> SymExpr::evaluate(const Environment<D>& environment, const VariableDefault<D>& fallback) const {
  return std::visit(
      Overloaded{
          [&](const ConstInt& c) -> Result<D> { return D::from_int(c.value); },
          [&](const ConstBool& c) -> Result<D> { return D::from_bool(c.value); },
          [&](const Var& v) -> Result<D> {
            if (const auto it = environment.find(*v.name); it != environment.end()) return it->second;
            using Kind = typename VariableDefault<D>::Kind;
            if (fallback.kind == Kind::Given && fallback.value) return *fallback.value;
            if (fallback.kind == Kind::Domain) {
              if (auto d = D::default_for_variable(*v.name)) return std::move(*d);
            }
            return err("Unknown variable: {}", *v.name);
          },
          [&](const BinOp& b) -> Result<D> {
            const D l = KV_TRY(b.inner->args[0].evaluate(environment, fallback));
            const D r = KV_TRY(b.inner->args[1].evaluate(environment, fallback));
            return D::binary_op(b.inner->op, l, r);
          },
      },
      v_);
}

template Result<ConcreteValue> SymExpr::evaluate(const Environment<ConcreteValue>&,
                                                 const VariableDefault<ConcreteValue>&) const;
template Result<AbstractValue> SymExpr::evaluate(const Environment<AbstractValue>&,
                                                 const VariableDefault<AbstractValue>&) const;
template Result<Degree> SymExpr::evaluate(const Environment<Degree>&, const VariableDefault<Degree>&) const;
template Result<VariableSet> SymExpr::evaluate(const Environment<VariableSet>&,
                                               const VariableDefault<VariableSet>&) const;

VariableSet SymExpr::variables() const {
  // Cannot fail: every leaf and operator has a variable set.
  return *evaluate<VariableSet>({}, VariableDefault<VariableSet>::domain());
}

}  // namespace korvane
