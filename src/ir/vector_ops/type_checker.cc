#include "ir/vector_ops/type_checker.h"

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ir/vector_ops/broadcast.h"
#include "ir/vector_ops/reduce_shape.h"
#include "ir_common/symbolic/value.h"

namespace korvane::ir {
namespace {

std::string_view et_text(const ElementType& et) { return element_kind_text(et.kind()); }

bool is_f32(const ElementType& et) { return et.kind() == ElementKind::Float32; }

Result<DefType> tensor_type(const Operand& operand, const TypeMap& map) {
  const DefId id = KV_TRY(operand.tensor_id());
  const DefType* type = KV_TRY(lookup_def_type(map, id));
  return *type;
}

DefType constant_type(const Operand& operand) {
  return operand.is_float_constant() ? DefType::scalar_float() : DefType::scalar_int();
}

Result<void> check_binary_operand(BinOp op, const Operand& operand, const TypeMap& map) {
  const OperandClass cls = operand_class(op);
  if (const auto* t = std::get_if<Operand::Tensor>(&operand.value)) {
    const DefType* type = KV_TRY(lookup_def_type(map, t->id));
    const ElementKind kind = type->element_type.kind();
    const bool ok = cls == OperandClass::Bit ||
                    (cls == OperandClass::Integer &&
                     (kind == ElementKind::RawInt32 || kind == ElementKind::Int32)) ||
                    (cls == OperandClass::Float && kind == ElementKind::Float32);
    if (!ok)
      return err("Input type mismatch(op: {}, operand: {})", spelling(op),
                 et_text(type->element_type));
    return {};
  }
  if (operand.is_float_constant()) {
    if (cls == OperandClass::Integer) return err("type mismatch(should be float)");
    return {};
  }
  if (cls == OperandClass::Float) return err("type mismatch(should be int)");
  return {};
}

Result<DefType> type_of_binary(const Expression::Binary& b, const TypeMap& map) {
  KV_TRY(check_binary_operand(b.op, b.lhs, map));
  KV_TRY(check_binary_operand(b.op, b.rhs, map));
  TensorShape shape;
  if (b.lhs.is_tensor() && b.rhs.is_tensor()) {
    const DefType l = KV_TRY(tensor_type(b.lhs, map));
    const DefType r = KV_TRY(tensor_type(b.rhs, map));
    TensorShape broadcast = KV_TRY(broadcast_shape(l.shape, r.shape));
    shape = std::move(broadcast);
  } else if (b.lhs.is_tensor()) {
    DefType l = KV_TRY(tensor_type(b.lhs, map));
    shape = std::move(l.shape);
  } else if (b.rhs.is_tensor()) {
    DefType r = KV_TRY(tensor_type(b.rhs, map));
    shape = std::move(r.shape);
  } else {
    return err("it should be propagated in primitive IR");
  }
  ElementType et = has_float_result(b.op) ? ElementType(ElementType::Float32{})
                                          : ElementType(ElementType::RawInt32{});
  return DefType{std::move(shape), std::move(et)};
}

Result<DefType> type_of_reduce(const Expression::Reduce& r, const TypeMap& map) {
  DefType t = KV_TRY(tensor_type(r.operand, map));
  const bool f32 = is_f32(t.element_type);
  if (is_float_reduce(r.op) != f32)
    return err("type mismatch(op: {}, operand: {})", spelling(r.op), et_text(t.element_type));
  ReducedShape reduced = KV_TRY(reduced_shape(std::move(t.shape), r.axes));
  return DefType{std::move(reduced.shape), std::move(t.element_type)};
}

Result<DefType> type_of_conversion(const Expression::Conversion& c, const TypeMap& map) {
  DefType t = KV_TRY(tensor_type(c.operand, map));
  const bool to_float = std::holds_alternative<Conversion::FxpToFp>(c.conversion.value);
  if (to_float == is_f32(t.element_type))
    return err("type mismatch(conversion: {}, operand: {})", to_string(c.conversion),
               et_text(t.element_type));
  t.element_type = to_float ? ElementType(ElementType::Float32{})
                            : ElementType(ElementType::RawInt32{});
  return t;
}

Result<DefType> type_of_branch(const Expression::Branch& b, TypeMap& map) {
  const DefType tc = KV_TRY(type_of_condition(b.condition, map));
  KV_TRY(type_check_insts(b.true_branch.insts, map));
  const DefType t0 = KV_TRY(type_of_expression(*b.true_branch.expr, map));
  KV_TRY(type_check_insts(b.false_branch.insts, map));
  const DefType t1 = KV_TRY(type_of_expression(*b.false_branch.expr, map));
  if (t0.element_type != t1.element_type)
    return err("element types of both branch(t0: {}, t1: {}) should be identical",
               et_text(t0.element_type), et_text(t1.element_type));
  // The largest of the three shapes; a later one wins a tie.
  const TensorShape* chosen = &t0.shape;
  SymExpr chosen_volume = t0.shape.symbolic_volume();
  for (const TensorShape* s : {&t1.shape, &tc.shape}) {
    SymExpr v = s->symbolic_volume();
    if (sym_size_cmp(v, chosen_volume) != std::strong_ordering::less) {
      chosen = s;
      chosen_volume = std::move(v);
    }
  }
  DefType candidate{*chosen, t0.element_type};
  if (t0.shape.to_symbolic_sizes().empty() && t1.shape.to_symbolic_sizes().empty()) {
    const DefId lhs = KV_TRY(b.condition.lhs.tensor_id());
    if (lhs != DefId{0})
      return err("{}: condition.lhs.tensor_id()? ({}) != DefId(0) ({})",
                 "condition lhs should be VE mainstream if both branches are scalar",
                 debug_string(lhs), debug_string(DefId{0}));
  }
  const TensorShape broadcasted = KV_TRY(broadcast_shape(candidate.shape, tc.shape));
  if (candidate.shape != broadcasted)
    return err("{}: t_branch.0.clone() ({}) != cond_broadcasted_shape ({})",
               "condition should be broadcastable to branch's shape.",
               candidate.shape.debug_string(), broadcasted.debug_string());
  return candidate;
}

// Removes the axes whose label is among `names` and appends the compacted
// axis.
template <class Axis>
std::vector<Axis> compact_axes(const std::vector<Axis>& axes,
                               const std::vector<AxisTagLabel>& names, const AxisTagLabel& label,
                               decltype(Axis::size) size) {
  std::vector<Axis> kept;
  for (const Axis& a : axes) {
    const AxisTagLabel* l = a.tag.get_label();
    bool removed = false;
    if (l != nullptr)
      for (const AxisTagLabel& n : names)
        if (n == *l) removed = true;
    if (!removed) kept.push_back(a);
  }
  kept.push_back(Axis{AxisTag::label_stride(label, 1), std::move(size)});
  return kept;
}

Result<DefType> type_of_filter_compaction(const Expression::FilterCompaction& f,
                                          const TypeMap& map) {
  KV_TRY(type_of_condition(f.condition, map));
  const auto* dynamic = std::get_if<FilterMaxSize::Dynamic>(&f.max_size.value);
  AxisTagLabel label = "L";
  if (f.compacted_label) {
    label = *f.compacted_label;
  } else if (dynamic != nullptr && dynamic->size.is_var()) {
    label = AxisTagLabel::owned(dynamic->size.var_name());
  }
  DefType t = KV_TRY(tensor_type(f.operand, map));

  std::vector<AxisTagLabel> names;
  if (const auto* tag = std::get_if<ReduceAxes::Tag>(&f.axes.value)) {
    names = tag->labels;
  } else {
    std::vector<AxisTag> tags;
    if (const auto* s = tagged_axes(t.shape))
      for (const auto& a : *s) tags.push_back(a.tag);
    if (const auto* s = dynamic_tagged_axes(t.shape))
      for (const auto& a : *s) tags.push_back(a.tag);
    for (uint64_t p : std::get<ReduceAxes::Position>(f.axes.value).positions) {
      const AxisTagLabel* l = p < tags.size() ? tags[p].get_label() : nullptr;
      if (l == nullptr)
        return err("filter axis position({}) should name a labelled axis of shape {}", p,
                   t.shape.debug_string());
      names.push_back(*l);
    }
  }

  if (const auto* s = tagged_axes(t.shape)) {
    uint64_t size = 0;
    if (const auto* st = std::get_if<FilterMaxSize::Static>(&f.max_size.value)) {
      size = st->size;
    } else {
      const ConcreteValue v = KV_TRY(dynamic->size.evaluate<ConcreteValue>(
          {}, VariableDefault<ConcreteValue>::none()));
      const uint64_t evaluated = KV_TRY(v.to_usize());
      size = evaluated;
    }
    return DefType{tagged_shape(compact_axes(*s, names, label, size)), std::move(t.element_type)};
  }
  if (const auto* s = dynamic_tagged_axes(t.shape)) {
    if (dynamic == nullptr) return err("expected dynamic max size");
    return DefType{dynamic_tagged_shape(compact_axes(*s, names, label, dynamic->size)),
                   std::move(t.element_type)};
  }
  return err("unsupported shape for vector ops: {}", t.shape.debug_string());
}

}  // namespace

Result<const DefType*> lookup_def_type(const TypeMap& map, DefId def) {
  auto it = map.find(def);
  if (it == map.end()) return err("tensor(#{}) is undefined", def);
  return &it->second;
}

Result<void> type_check_insts(const std::vector<Instruction>& insts, TypeMap& map) {
  for (const Instruction& inst : insts) {
    if (map.contains(inst.def)) return err("tensor({}) should be defined only once", inst.def);
    DefType t = KV_TRY(type_of_expression(inst.expr, map));
    map.emplace(inst.def, std::move(t));
  }
  return {};
}

Result<DefType> type_of_condition(const Condition& condition, const TypeMap& map) {
  const auto* lhs = std::get_if<Operand::Tensor>(&condition.lhs.value);
  if (lhs == nullptr) return err("lhs of condition should be tensor");
  const DefType* lhs_type = KV_TRY(lookup_def_type(map, lhs->id));
  const DefType tl = *lhs_type;
  const bool lhs_float = is_f32(tl.element_type);
  if (const auto* rhs = std::get_if<Operand::Tensor>(&condition.rhs.value)) {
    const DefType* tr = KV_TRY(lookup_def_type(map, rhs->id));
    if (lhs_float != is_f32(tr->element_type))
      return err("element types of condition should be identital");
    const TensorShape cond_shape = KV_TRY(broadcast_shape(tl.shape, tr->shape));
    if (cond_shape != tl.shape)
      return err("{}: cond_shape ({}) != t_cond_lhs.0 ({})",
                 "condition should be broadcastable to lhs's shape.", cond_shape.debug_string(),
                 tl.shape.debug_string());
    return tl;
  }
  if (lhs_float != condition.rhs.is_float_constant())
    return err("element types of condition should be identital");
  return tl;
}

Result<DefType> type_of_expression(const Expression& expression, TypeMap& map) {
  return std::visit(
      Overloaded{
          [&](const Expression::Identity& e) -> Result<DefType> {
            if (!e.operand.is_tensor()) return constant_type(e.operand);
            return tensor_type(e.operand, map);
          },
          [&](const Expression::MockCast& e) -> Result<DefType> {
            if (!e.operand.is_tensor()) return constant_type(e.operand);
            return tensor_type(e.operand, map);
          },
          [&](const Expression::Unary& e) -> Result<DefType> {
            DefType t = KV_TRY(tensor_type(e.operand, map));
            if (!is_f32(t.element_type))
              return err("element type({}) should be float", et_text(t.element_type));
            return t;
          },
          [&](const Expression::Binary& e) { return type_of_binary(e, map); },
          [&](const Expression::Reduce& e) { return type_of_reduce(e, map); },
          [&](const Expression::CumulativeSum& e) { return tensor_type(e.operand, map); },
          [&](const Expression::Branch& e) { return type_of_branch(e, map); },
          [&](const Expression::Conversion& e) { return type_of_conversion(e, map); },
          [&](const Expression::BitCast& e) -> Result<DefType> {
            DefType t = KV_TRY(tensor_type(e.operand, map));
            t.element_type = e.bit_cast == BitCast::AsFloat ? ElementType(ElementType::Float32{})
                                                            : ElementType(ElementType::RawInt32{});
            return t;
          },
          [&](const Expression::FilterCompaction& e) { return type_of_filter_compaction(e, map); },
      },
      expression.value);
}

}  // namespace korvane::ir
