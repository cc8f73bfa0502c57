#include "ir/vector_program/queries.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/check.h"
#include "base/overloaded.h"

namespace korvane::ir {
namespace {

using IdSet = std::set<uint64_t>;

void add_free(const Operand& operand, const IdSet& defined, IdSet& used) {
  if (const auto* t = std::get_if<Operand::Tensor>(&operand.value)) {
    if (!defined.contains(t->id.value)) used.insert(t->id.value);
  }
}

void add_free_ids(const Expression& expr, const IdSet& defined, IdSet& used);

void add_free_ids_of_list(std::span<const Instruction> insts, IdSet& defined, IdSet& used) {
  for (const Instruction& inst : insts) {
    add_free_ids(inst.expr, defined, used);
    defined.insert(inst.def.value);
  }
}

void add_free_ids(const Expression& expr, const IdSet& defined, IdSet& used) {
  std::visit(Overloaded{
                 [&](const Expression::Binary& b) {
                   add_free(b.lhs, defined, used);
                   add_free(b.rhs, defined, used);
                 },
                 [&](const Expression::FilterCompaction& f) {
                   add_free(f.condition.lhs, defined, used);
                   add_free(f.condition.rhs, defined, used);
                   add_free(f.operand, defined, used);
                 },
                 [&](const Expression::Branch& b) {
                   add_free(b.condition.lhs, defined, used);
                   add_free(b.condition.rhs, defined, used);
                   for (const BranchInsts* arm : {&b.true_branch, &b.false_branch}) {
                     IdSet arm_defined = defined;
                     add_free_ids_of_list(arm->insts, arm_defined, used);
                     add_free_ids(*arm->expr, arm_defined, used);
                   }
                 },
                 [&](const auto& unary) { add_free(unary.operand, defined, used); },
             },
             expr.value);
}

std::string debug_ids(std::span<const DefId> ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ", ";
    out += debug_string(ids[i]);
  }
  return out + "]";
}

std::vector<AxisTag> distinct_tags(const TensorShape& shape) {
  std::vector<AxisTag> tags;
  for (AxisTag& t : shape_axis_tags(shape)) {
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(std::move(t));
  }
  return tags;
}

bool is_subset(const std::vector<AxisTag>& a, const std::vector<AxisTag>& b) {
  return std::all_of(a.begin(), a.end(),
                     [&](const AxisTag& t) { return std::find(b.begin(), b.end(), t) != b.end(); });
}

const DefType& type_of(const TypeMap& env, DefId id) {
  auto it = env.find(id);
  if (it == env.end()) KV_PANIC("tensor({}) should be typed", debug_string(id));
  return it->second;
}

}  // namespace

std::vector<DefId> input_tensors(std::span<const Instruction> insts) {
  IdSet defined;
  IdSet used;
  add_free_ids_of_list(insts, defined, used);
  std::vector<DefId> out;
  out.reserve(used.size());
  for (uint64_t id : used) out.push_back(DefId{id});
  return out;
}

VectorOps vector_ops_from_insts(std::span<const Instruction> insts) {
  VectorOps ops;
  ops.inputs = input_tensors(insts);
  ops.insts.assign(insts.begin(), insts.end());
  return ops;
}

Result<void> verify_vector_ops(const VectorOps& ops) {
  const std::vector<DefId> free_ids = input_tensors(ops.insts);
  if (ops.inputs != free_ids) {
    return err("&self.inputs ({}) != &self.input_tensors() ({})", debug_ids(ops.inputs),
               debug_ids(free_ids));
  }
  KV_ENSURE(!ops.insts.empty(), "!self.insts.is_empty()");
  const bool has_cumsum = std::any_of(ops.insts.begin(), ops.insts.end(), [](const Instruction& i) {
    return std::holds_alternative<Expression::CumulativeSum>(i.expr.value);
  });
  if (has_cumsum) KV_ENSURE(ops.insts.size() == 1, "self.insts.len() == 1");
  for (const Instruction& inst : ops.insts) {
    if (const auto* f = std::get_if<Expression::FilterCompaction>(&inst.expr.value)) {
      KV_ENSURE(selected_axis_count(f->axes) != 0, "!filter_axes.is_empty()");
      break;
    }
  }
  return {};
}

DefId next_def_id(const VectorOps& ops) {
  KV_CHECK(!ops.insts.empty(), "!self.insts.is_empty()");
  uint64_t max = 0;
  for (const Instruction& inst : ops.insts) max = std::max(max, inst.def.value);
  return DefId{max + 1};
}

const ReduceAxes* cumulative_sum_axes(const VectorOps& ops) {
  const bool has_cumsum = std::any_of(ops.insts.begin(), ops.insts.end(), [](const Instruction& i) {
    return std::holds_alternative<Expression::CumulativeSum>(i.expr.value);
  });
  if (!has_cumsum) return nullptr;
  if (const auto* c = std::get_if<Expression::CumulativeSum>(&ops.insts.front().expr.value)) {
    return &c->axes;
  }
  return nullptr;
}

Result<std::unordered_set<std::string, FxHash>> reduce_axis_labels(const VectorOps& ops) {
  std::unordered_set<std::string, FxHash> labels;
  for (const Instruction& inst : ops.insts) {
    const auto* r = std::get_if<Expression::Reduce>(&inst.expr.value);
    if (r == nullptr) continue;
    const auto* tags = std::get_if<ReduceAxes::Tag>(&r->axes.value);
    if (tags == nullptr) {
      return err("ReduceAxes defined as position cannot be defined inside this method.");
    }
    for (const AxisTagLabel& l : tags->labels) labels.insert(std::string(l.text()));
  }
  return labels;
}

const std::vector<AxisTagLabel>& tag_labels(const ReduceAxes& axes) {
  const auto* tags = std::get_if<ReduceAxes::Tag>(&axes.value);
  if (tags == nullptr) panic_unreachable();
  return tags->labels;
}

size_t selected_axis_count(const ReduceAxes& axes) {
  return std::visit(Overloaded{
                        [](const ReduceAxes::Tag& t) { return t.labels.size(); },
                        [](const ReduceAxes::Position& p) { return p.positions.size(); },
                    },
                    axes.value);
}

bool is_elementwise(const Expression& expr, const TypeMap& env, std::span<const DefId> substream) {
  return std::visit(
      Overloaded{
          [](const Expression::Reduce&) { return false; },
          [](const Expression::FilterCompaction&) { return false; },
          [&](const Expression::Binary& b) {
            const auto* l = std::get_if<Operand::Tensor>(&b.lhs.value);
            const auto* r = std::get_if<Operand::Tensor>(&b.rhs.value);
            if (l == nullptr || r == nullptr) return true;
            auto in_substream = [&](DefId id) {
              return std::find(substream.begin(), substream.end(), id) != substream.end();
            };
            if (!in_substream(l->id) && !in_substream(r->id)) return true;
            const auto lhs_tags = distinct_tags(type_of(env, l->id).shape);
            const auto rhs_tags = distinct_tags(type_of(env, r->id).shape);
            return is_subset(lhs_tags, rhs_tags) || is_subset(rhs_tags, lhs_tags);
          },
          [](const auto&) { return true; },
      },
      expr.value);
}

bool have_same_shape(DefId a, DefId b, const TypeMap& env) {
  const TensorShape& sa = type_of(env, a).shape;
  const TensorShape& sb = type_of(env, b).shape;
  const auto ta = distinct_tags(sa);
  const auto tb = distinct_tags(sb);
  if (ta.size() != tb.size() || !is_subset(ta, tb)) return false;
  for (const AxisTag& t : ta) {
    auto x = symbolic_size_of(sa, t);
    auto y = symbolic_size_of(sb, t);
    if (!x && !y) continue;
    if (!x || !y || !(*x == *y)) return false;
  }
  return true;
}

bool is_same_shape_binary(const Expression& expr, const TypeMap& env) {
  const auto* b = std::get_if<Expression::Binary>(&expr.value);
  if (b == nullptr) return false;
  const auto* l = std::get_if<Operand::Tensor>(&b->lhs.value);
  const auto* r = std::get_if<Operand::Tensor>(&b->rhs.value);
  if (l == nullptr || r == nullptr) return false;
  return have_same_shape(l->id, r->id, env) && l->id != r->id;
}

std::vector<AxisTag> shape_axis_tags(const TensorShape& shape) {
  std::vector<AxisTag> tags;
  if (shape.kind() == TensorShapeKind::WrappedScalarShape) return tags;
  // Layout kinds have no symbolic form; their axes are read from the
  // concrete axis list, a multi-shape through its buffer shape.
  if (auto dynamic = shape.to_dynamic_tagged_shape()) {
    for (DynamicAxisTagSize& a : *dynamic) tags.push_back(std::move(a.tag));
    return tags;
  }
  // A strided layout (an einsum result, say) names its axes directly.
  if (const auto* strided = std::get_if<TensorShape::StridedShape>(&shape.value)) {
    for (const AxisTagSizeStride& a : strided->inner.axes) tags.push_back(a.tag);
    return tags;
  }
  if (const auto* strided = std::get_if<TensorShape::DynamicStridedShape>(&shape.value)) {
    for (const DynamicAxisTagSizeStride& a : strided->inner.axes) tags.push_back(a.tag);
    return tags;
  }
  auto axes = shape.to_tagged_shape();
  if (!axes.has_value()) {
    if (auto buffer = shape.to_buffer_shape()) axes = TensorShape(std::move(*buffer)).to_tagged_shape();
  }
  if (!axes.has_value()) KV_PANIC("{}", axes.error().message());
  for (AxisTagSize& a : *axes) tags.push_back(std::move(a.tag));
  return tags;
}

std::optional<SymExpr> symbolic_size_of(const TensorShape& shape, const AxisTag& tag) {
  const AxisTagLabel* label = tag.get_label();
  if (label == nullptr || shape.kind() == TensorShapeKind::WrappedScalarShape) return std::nullopt;
  auto axes = shape.to_dynamic_tagged_shape();
  if (!axes.has_value()) return std::nullopt;
  for (const DynamicAxisTagSize& a : *axes) {
    const AxisTagLabel* l = a.tag.get_label();
    if (l != nullptr && *l == *label) return a.size;
  }
  return std::nullopt;
}

}  // namespace korvane::ir
