#include "ir_common/symbolic/polynomial.h"

#include <vector>

#include "ir_common/symbolic/dense_poly.h"
#include "ir_common/symbolic/sparse_poly.h"
#include "ir_common/symbolic/value.h"

namespace korvane {

Result<std::pair<SymExpr, SymExpr>> poly_div_rem(const SymExpr& a, const SymExpr& b) {
  const auto divisor = b.evaluate<AbstractValue>({}, VariableDefault<AbstractValue>::domain());
  bool known_constant = false;
  if (divisor) {
    if (const auto* iv = std::get_if<AbstractValue::IntInterval>(&divisor->v)) known_constant = iv->lo == iv->hi;
  }
  if (known_constant) {
    const SymExpr both[] = {a, b};
    auto [polys, names] = KV_TRY(SparsePoly::from_sym_exprs(both));
    auto [q, r] = KV_TRY(SparsePoly::div_rem(polys[0], polys[1]));
    return std::pair{SparsePoly::to_sym_expr(q, names), SparsePoly::to_sym_expr(r, names)};
  }
  VariableSet vars = a.variables();
  VariableSet vb = b.variables();
  vars.names.merge(vb.names);
  const std::vector<std::string> names = vars.sorted();
  const DensePoly da = KV_TRY(DensePoly::from_sym_expr(a, names));
  const DensePoly db = KV_TRY(DensePoly::from_sym_expr(b, names));
  auto [q, r] = KV_TRY(DensePoly::div_rem(da, db));
  return std::pair{DensePoly::to_sym_expr(q, names), DensePoly::to_sym_expr(r, names)};
}

SymExpr poly_normal_form(const SymExpr& e) {
  const SymExpr one[] = {e};
  auto converted = SparsePoly::from_sym_exprs(one);
  if (!converted) return e;
  return SparsePoly::to_sym_expr(converted->first[0], converted->second);
}

Result<int64_t> degree_in(const SymExpr& e, std::string_view name) {
  Environment<Degree> env;
  env.emplace(std::string(name), Degree{1});
  const Degree d = KV_TRY(e.evaluate<Degree>(env, VariableDefault<Degree>::domain()));
  return d.value;
}

Result<DensePoly> sparse_to_dense(const SparsePoly& p, std::span<const std::string> names) {
  return DensePoly::from_sym_expr(SparsePoly::to_sym_expr(p, names), names);
}

Result<SparsePoly> dense_to_sparse(const DensePoly& d, std::span<const std::string> names) {
  return SparsePoly::from_sym_expr_with_table(DensePoly::to_sym_expr(d, names), variable_table(names));
}

}  // namespace korvane
