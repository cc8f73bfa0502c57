#include "ir/vector_program/symbols.h"

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ir_common/symbolic/value.h"

namespace korvane::ir {
namespace {

Result<ConcreteValue> evaluate(const SymExpr& e, const IntBindings& bindings) {
  Environment<ConcreteValue> env;
  for (const auto& [name, value] : bindings) env.emplace(name, ConcreteValue::integer(value));
  return e.evaluate(env, VariableDefault<ConcreteValue>::none());
}

// An integer that is not negative, as an unsigned size.
Result<uint64_t> evaluate_size(const SymExpr& e, const IntBindings& bindings) {
  const ConcreteValue v = KV_TRY(evaluate(e, bindings));
  return v.to_usize();
}

Result<Operand> resolve_operand(const Operand& operand, const IntBindings& bindings) {
  if (const auto* i = std::get_if<Operand::SymbolicInt>(&operand.value)) {
    const ConcreteValue v = KV_TRY(evaluate(i->expr, bindings));
    const int64_t n = KV_TRY(v.as_int());
    return Operand::const_int(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))));
  }
  if (const auto* f = std::get_if<Operand::SymbolicFloat>(&operand.value)) {
    const uint64_t n = KV_TRY(evaluate_size(f->expr, bindings));
    return Operand::const_float(static_cast<float>(n));
  }
  return operand;
}

Result<Condition> resolve_condition(const Condition& c, const IntBindings& bindings) {
  Operand lhs = KV_TRY(resolve_operand(c.lhs, bindings));
  Operand rhs = KV_TRY(resolve_operand(c.rhs, bindings));
  return Condition{c.op, std::move(lhs), std::move(rhs)};
}

Result<BranchInsts> resolve_arm(const BranchInsts& arm, const IntBindings& bindings) {
  Expression expr = KV_TRY(resolve_symbols(*arm.expr, bindings));
  std::vector<Instruction> insts;
  for (const Instruction& inst : arm.insts) {
    Instruction resolved = KV_TRY(resolve_symbols(inst, bindings));
    insts.push_back(std::move(resolved));
  }
  return BranchInsts(std::move(expr), std::move(insts));
}

void substitute_operand(Operand& operand, const IntBindings& bindings) {
  std::visit(Overloaded{
                 [&](Operand::SymbolicInt& s) { s.expr = s.expr.substitute(bindings); },
                 [&](Operand::SymbolicFloat& s) { s.expr = s.expr.substitute(bindings); },
                 [](auto&) {},
             },
             operand.value);
}

Result<void> rename_labels_in(Expression& expr, const LabelMap& map);

Result<void> rename_labels_in_arm(BranchInsts& arm, const LabelMap& map) {
  KV_TRY(rename_labels_in(*arm.expr, map));
  for (Instruction& inst : arm.insts) KV_TRY(rename_labels_in(inst.expr, map));
  return {};
}

Result<void> rename_labels_in(Expression& expr, const LabelMap& map) {
  if (auto* r = std::get_if<Expression::Reduce>(&expr.value)) {
    if (auto* tags = std::get_if<ReduceAxes::Tag>(&r->axes.value)) {
      for (AxisTagLabel& label : tags->labels) {
        auto it = map.find(std::string(label.text()));
        if (it == map.end()) return err("label {} not found", label.text());
        label = it->second;
      }
    }
  } else if (auto* b = std::get_if<Expression::Branch>(&expr.value)) {
    KV_TRY(rename_labels_in_arm(b->true_branch, map));
    KV_TRY(rename_labels_in_arm(b->false_branch, map));
  }
  return {};
}

}  // namespace

Result<Expression> resolve_symbols(const Expression& expr, const IntBindings& bindings) {
  return std::visit(
      Overloaded{
          [&](const Expression::Identity& x) -> Result<Expression> {
            Operand operand = KV_TRY(resolve_operand(x.operand, bindings));
            return Expression::Identity{std::move(operand)};
          },
          [&](const Expression::Unary& x) -> Result<Expression> {
            Operand operand = KV_TRY(resolve_operand(x.operand, bindings));
            return Expression::Unary{x.op, std::move(operand)};
          },
          [&](const Expression::Binary& x) -> Result<Expression> {
            Operand lhs = KV_TRY(resolve_operand(x.lhs, bindings));
            Operand rhs = KV_TRY(resolve_operand(x.rhs, bindings));
            return Expression::Binary{x.op, std::move(lhs), std::move(rhs)};
          },
          // Every operand is resolved before the braced initializer: an
          // error leaving one midway would skip the destructors of the
          // members built before it.
          [&](const Expression::Reduce& x) -> Result<Expression> {
            Operand operand = KV_TRY(resolve_operand(x.operand, bindings));
            return Expression::Reduce{x.op, x.axes, std::move(operand)};
          },
          [&](const Expression::CumulativeSum& x) -> Result<Expression> {
            Operand operand = KV_TRY(resolve_operand(x.operand, bindings));
            return Expression::CumulativeSum{x.axes, std::move(operand)};
          },
          [&](const Expression::Branch& x) -> Result<Expression> {
            Condition condition = KV_TRY(resolve_condition(x.condition, bindings));
            BranchInsts t = KV_TRY(resolve_arm(x.true_branch, bindings));
            BranchInsts f = KV_TRY(resolve_arm(x.false_branch, bindings));
            return Expression::Branch{std::move(condition), std::move(t), std::move(f)};
          },
          [&](const Expression::Conversion& x) -> Result<Expression> {
            Operand operand = KV_TRY(resolve_operand(x.operand, bindings));
            return Expression::Conversion{x.conversion, std::move(operand)};
          },
          [&](const Expression::BitCast& x) -> Result<Expression> {
            Operand operand = KV_TRY(resolve_operand(x.operand, bindings));
            return Expression::BitCast{x.bit_cast, std::move(operand)};
          },
          [&](const Expression::MockCast& x) -> Result<Expression> {
            Operand operand = KV_TRY(resolve_operand(x.operand, bindings));
            return Expression::MockCast{x.mock_cast, std::move(operand)};
          },
          [&](const Expression::FilterCompaction& x) -> Result<Expression> {
            Condition condition = KV_TRY(resolve_condition(x.condition, bindings));
            Operand operand = KV_TRY(resolve_operand(x.operand, bindings));
            Expression::FilterCompaction out;
            out.condition = std::move(condition);
            out.operand = std::move(operand);
            out.axes = x.axes;
            if (const auto* d = std::get_if<FilterMaxSize::Dynamic>(&x.max_size.value)) {
              const uint64_t size = KV_TRY(evaluate_size(d->size, bindings));
              out.max_size = FilterMaxSize{FilterMaxSize::Static{size}};
            } else {
              out.max_size = x.max_size;
            }
            out.compacted_label = x.compacted_label;
            if (!out.compacted_label) {
              const auto* d = std::get_if<FilterMaxSize::Dynamic>(&x.max_size.value);
              if (d != nullptr && d->size.is_var()) {
                out.compacted_label = AxisTagLabel::owned(d->size.to_string());
              }
            }
            return out;
          },
      },
      expr.value);
}

Result<Instruction> resolve_symbols(const Instruction& inst, const IntBindings& bindings) {
  Expression expr = KV_TRY(resolve_symbols(inst.expr, bindings));
  return Instruction{inst.def, std::move(expr), inst.source};
}

void substitute_symbols(Expression& expr, const IntBindings& bindings) {
  std::visit(Overloaded{
                 [&](Expression::Binary& b) {
                   substitute_operand(b.lhs, bindings);
                   substitute_operand(b.rhs, bindings);
                 },
                 [&](Expression::Branch& b) {
                   substitute_operand(b.condition.lhs, bindings);
                   substitute_operand(b.condition.rhs, bindings);
                   for (BranchInsts* arm : {&b.true_branch, &b.false_branch}) {
                     substitute_symbols(*arm->expr, bindings);
                     for (Instruction& inst : arm->insts) substitute_symbols(inst.expr, bindings);
                   }
                 },
                 [&](Expression::FilterCompaction& f) {
                   substitute_operand(f.condition.lhs, bindings);
                   substitute_operand(f.condition.rhs, bindings);
                   substitute_operand(f.operand, bindings);
                   if (auto* d = std::get_if<FilterMaxSize::Dynamic>(&f.max_size.value)) {
                     d->size = d->size.substitute(bindings);
                   }
                 },
                 [&](auto& unary) { substitute_operand(unary.operand, bindings); },
             },
             expr.value);
}

Result<void> rename_reduce_labels(VectorOps& ops, const LabelMap& map) {
  for (Instruction& inst : ops.insts) KV_TRY(rename_labels_in(inst.expr, map));
  return {};
}

}  // namespace korvane::ir
