#include "ir/vector_program/calculator.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "base/overloaded.h"
#include "base/permutation.h"
#include "ir/vector_ops/broadcast.h"
#include "ir/vector_program/queries.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/symbolic/value.h"
#include "ir_common/tensor/tensor_typed.h"
#include "tu/pass_eval.h"

namespace korvane::ir {
namespace {

constexpr std::string_view kSymbolicOperand = "symbolic operands should be resolved before calculation";

tu::BinOp to_pass_op(BinOp op) { return static_cast<tu::BinOp>(static_cast<int>(op)); }

uint32_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
float float_of(uint32_t w) { return std::bit_cast<float>(w); }

std::string operand_text(const Operand& operand) {
  return std::visit(Overloaded{
                        [](const Operand::Tensor& t) { return fmt::format("{}", t.id); },
                        [](const ConstFloat& c) { return fmt::format("f{}", c.inner); },
                        [](const Operand::ConstInt& c) { return fmt::format("i{}", c.value); },
                        [](const Operand::SymbolicFloat& s) { return "f" + s.expr.to_string(); },
                        [](const Operand::SymbolicInt& s) { return "i" + s.expr.to_string(); },
                    },
                    operand.value);
}

// A tensor without axes holding one word.
Result<Tensor> scalar_tensor(uint32_t word, ElementType element_type) {
  Tensor t(TensorShape(TaggedShape()), std::move(element_type));
  KV_TRY(t.take_array(DynArray<uint32_t>::from_vec({}, {word})));
  return t;
}

// A new tensor of the shape with the words in row-major order.
Result<Tensor> tensor_of_words(TensorShape shape, ElementType element_type, std::vector<uint32_t> words,
                               const ArrayShape& sizes) {
  Tensor t(std::move(shape), std::move(element_type));
  KV_TRY(t.take_array(DynArray<uint32_t>::from_vec(sizes, std::move(words))));
  return t;
}

ElementType binary_result_type(BinOp op) {
  if (has_float_result(op)) return ElementType::Float32{};
  return ElementType::RawInt32{};
}

bool has_partitioning_axes(const TensorShape& shape) {
  switch (shape.kind()) {
    case TensorShapeKind::BufferShape:
    case TensorShapeKind::BufferStridedShape:
    case TensorShapeKind::SplitShape:
    case TensorShapeKind::SplitDramShape:
      return true;
    case TensorShapeKind::MultiShape:
      return shape.partitioning_ndim() != 0;
    case TensorShapeKind::DramShape:
      panic("not yet implemented");
    default:
      return false;
  }
}

// (start, length) of the partitioning axes in the flat axis order.
std::pair<size_t, size_t> partitioning_range(const TensorShape& shape) {
  if (!has_partitioning_axes(shape)) return {0, 0};
  if (const auto* b = std::get_if<TensorShape::BufferShape>(&shape.value)) {
    return {b->inner.chip_shape.size() + b->inner.cluster_shape.size(), b->inner.partitioning_shape.size()};
  }
  return {shape.partitioning_outermost_index(), shape.partitioning_ndim()};
}

// Lengths of one broadcast to the target sizes: an axis of length one
// repeats (stride 0); every other axis must match.
Result<DynArrayView<uint32_t>> broadcast_view(const DynArrayView<uint32_t>& view, const ArrayShape& sizes) {
  if (view.ndim() != sizes.size()) {
    return err("could not broadcast array from shape [{}] into shape [{}]", fmt::join(view.shape(), ", "),
               fmt::join(sizes, ", "));
  }
  ArrayStrides strides = view.strides();
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (view.shape()[i] == sizes[i]) continue;
    if (view.shape()[i] != 1) {
      return err("could not broadcast array from shape [{}] into shape [{}]", fmt::join(view.shape(), ", "),
                 fmt::join(sizes, ", "));
    }
    strides[i] = 0;
  }
  return DynArrayView<uint32_t>(view.data(), sizes, std::move(strides));
}

Result<DynArrayView<uint32_t>> raw_view(const Tensor& t) { return t.view_unchecked<uint32_t>(); }

Result<Tensor> evaluate_copy(const Operand& operand, const CalcEnv& env) {
  return std::visit(Overloaded{
                        [&](const Operand::Tensor&) -> Result<Tensor> {
                          const Tensor* t = KV_TRY(env.get(operand));
                          return *t;
                        },
                        [](const ConstFloat& c) -> Result<Tensor> {
                          return scalar_tensor(bits_of(c.inner), ElementType::Float32{});
                        },
                        [](const Operand::ConstInt& c) -> Result<Tensor> {
                          return scalar_tensor(static_cast<uint32_t>(c.value), ElementType::RawInt32{});
                        },
                        [](const auto&) -> Result<Tensor> { return err(std::string(kSymbolicOperand)); },
                    },
                    operand.value);
}

Result<Tensor> evaluate_unary(const Expression::Unary& u, const CalcEnv& env) {
  const Tensor* t = KV_TRY(env.get(u.operand));
  KV_TRY(t->view<float>());
  const DynArrayView<uint32_t> view = KV_TRY(raw_view(*t));
  std::vector<uint32_t> words = view.to_vec();
  for (uint32_t& w : words) w = bits_of(tu::eval_unary(u.op, float_of(w)));
  Tensor out = Tensor::empty_like(*t);
  KV_TRY(out.take_array(DynArray<uint32_t>::from_vec(view.shape(), std::move(words))));
  return out;
}

Result<Tensor> binary_with_constant(const Expression::Binary& b, const CalcEnv& env) {
  const bool tensor_left = b.lhs.is_tensor();
  const Operand& tensor_operand = tensor_left ? b.lhs : b.rhs;
  const Operand& constant = tensor_left ? b.rhs : b.lhs;
  const bool float_constant = std::holds_alternative<ConstFloat>(constant.value);
  if (!float_constant && !std::holds_alternative<Operand::ConstInt>(constant.value)) {
    return err(std::string(kSymbolicOperand));
  }
  const Tensor* operand_tensor = KV_TRY(env.get(tensor_operand));
  Tensor copy = *operand_tensor;
  const ElementType relabel = float_constant ? ElementType(ElementType::Float32{}) : ElementType(ElementType::RawInt32{});
  if (copy.element_type != relabel) copy.element_type = relabel;
  const DynArrayView<uint32_t> view = KV_TRY(raw_view(copy));
  const uint32_t c = float_constant ? bits_of(std::get<ConstFloat>(constant.value).inner)
                                    : static_cast<uint32_t>(std::get<Operand::ConstInt>(constant.value).value);
  const tu::BinOp op = to_pass_op(b.op);
  const bool bitwise = static_cast<int>(b.op) <= static_cast<int>(BinOp::BitXorF);
  std::vector<uint32_t> words = view.to_vec();
  for (uint32_t& w : words) {
    const uint32_t l = tensor_left ? w : c;
    const uint32_t r = tensor_left ? c : w;
    if (float_constant && bitwise && tensor_left) {
      const uint32_t value = KV_TRY(tu::eval_untyped(op, l, r, false));
      w = value;
    } else if (float_constant) {
      const float value = KV_TRY(tu::eval_f(op, float_of(l), float_of(r)));
      w = bits_of(value);
    } else {
      const int32_t value = KV_TRY(tu::eval_i(op, static_cast<int32_t>(l), static_cast<int32_t>(r)));
      w = static_cast<uint32_t>(value);
    }
  }
  Tensor out = Tensor::empty_like(copy);
  KV_TRY(out.take_array(DynArray<uint32_t>::from_vec(view.shape(), std::move(words))));
  out.element_type = binary_result_type(b.op);
  return out;
}

Result<Tensor> binary_of_tensors(const Expression::Binary& b, const CalcEnv& env) {
  const Tensor* lhs = KV_TRY(env.get(b.lhs));
  const Tensor* rhs = KV_TRY(env.get(b.rhs));
  Tensor l = *lhs;
  Tensor r = *rhs;
  if (has_partitioning_axes(l.shape)) {
    BufferShape lb = KV_TRY(l.shape.to_buffer_shape());
    BufferShape rb = KV_TRY(r.shape.to_buffer_shape());
    for (auto* axes : {&rb.chip_shape, &rb.cluster_shape, &rb.partitioning_shape, &rb.in_slice_shape, &rb.tail_shape}) {
      std::erase_if(*axes, [](const AxisTagSize& a) { return a.size == 1; });
    }
    l.shape = TensorShape(std::move(lb));
    r.shape = TensorShape(std::move(rb));
  }
  const DynArrayView<uint32_t> lv = KV_TRY(raw_view(l));
  const DynArrayView<uint32_t> rv = KV_TRY(raw_view(r));
  TensorShape target = KV_TRY(broadcast_shape(l.shape, r.shape));
  const ArrayShape sizes = target.to_sizes();
  const DynArrayView<uint32_t> la = KV_TRY(align_operand(lv, l.shape, target));
  const DynArrayView<uint32_t> ra = KV_TRY(align_operand(rv, r.shape, target));
  const DynArrayView<uint32_t> l_broadcast = KV_TRY(broadcast_view(la, sizes));
  const DynArrayView<uint32_t> r_broadcast = KV_TRY(broadcast_view(ra, sizes));
  const std::vector<uint32_t> lw = l_broadcast.to_vec();
  const std::vector<uint32_t> rw = r_broadcast.to_vec();
  std::vector<uint32_t> words(lw.size());
  const tu::BinOp op = to_pass_op(b.op);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t word = KV_TRY(tu::eval_untyped(op, lw[i], rw[i], false));
    words[i] = word;
  }
  return tensor_of_words(std::move(target), binary_result_type(b.op), std::move(words), sizes);
}

bool compare(CmpOp op, uint32_t lw, uint32_t rw, bool is_float) {
  if (is_float) {
    float l = float_of(lw);
    float r = float_of(rw);
    const bool nan = std::isnan(l) || std::isnan(r);
    switch (op) {
      case CmpOp::Equal: return !nan && l == r;
      case CmpOp::NotEqual: return nan || l != r;
      case CmpOp::Less: return !nan && l < r;
      case CmpOp::LessOrEqual: return !nan && l <= r;
      case CmpOp::Greater: return !nan && l > r;
      case CmpOp::GreaterOrEqual: return !nan && l >= r;
      default: break;
    }
    if (nan) return false;
    l = std::fabs(l);
    r = std::fabs(r);
    switch (op) {
      case CmpOp::LessUnsigned: return l < r;
      case CmpOp::LessOrEqualUnsigned: return l <= r;
      case CmpOp::GreaterUnsigned: return l > r;
      default: return l >= r;
    }
  }
  int32_t l = static_cast<int32_t>(lw);
  int32_t r = static_cast<int32_t>(rw);
  switch (op) {
    case CmpOp::Equal: return l == r;
    case CmpOp::NotEqual: return l != r;
    case CmpOp::Less: return l < r;
    case CmpOp::LessOrEqual: return l <= r;
    case CmpOp::Greater: return l > r;
    case CmpOp::GreaterOrEqual: return l >= r;
    default: break;
  }
  auto wabs = [](int32_t v) { return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v; };
  l = wabs(l);
  r = wabs(r);
  switch (op) {
    case CmpOp::LessUnsigned: return l < r;
    case CmpOp::LessOrEqualUnsigned: return l <= r;
    case CmpOp::GreaterUnsigned: return l > r;
    default: return l >= r;
  }
}

Result<Tensor> evaluate_arm(const BranchInsts& arm, const CalcEnv& env) {
  CalcEnv copy = env;
  KV_TRY(calculate_instructions(arm.insts, copy));
  return calculate(*arm.expr, copy);
}

Result<Tensor> select_by_mask(const std::vector<uint8_t>& mask, const TensorShape& target, Tensor t, Tensor f) {
  const uint64_t count = target.logical_volume();
  const std::vector<uint32_t> tw = KV_TRY(align_words(target, t, count));
  const std::vector<uint32_t> fw = KV_TRY(align_words(target, f, count));
  const size_t n = std::min({mask.size(), tw.size(), fw.size()});
  std::vector<uint32_t> words(n);
  for (size_t k = 0; k < n; ++k) words[k] = mask[k] != 0 ? tw[k] : fw[k];
  Tensor out(target, t.element_type);
  const ElementKind kind = out.element_type.kind();
  if (kind != ElementKind::Float32 && kind != ElementKind::RawInt32 && kind != ElementKind::Int32) {
    return err("Invalid type reference of `i32` to tensor of type `{}`", debug_string(out.element_type));
  }
  KV_TRY(out.take_array(DynArray<uint32_t>::from_vec(target.to_sizes(), std::move(words))));
  return out;
}

Result<Tensor> evaluate_branch(const Expression::Branch& b, const CalcEnv& env) {
  Tensor t = KV_TRY(evaluate_arm(b.true_branch, env));
  Tensor f = KV_TRY(evaluate_arm(b.false_branch, env));
  const Tensor* c = KV_TRY(env.get(b.condition.lhs));
  const TensorShape* target = sym_size_cmp(t.shape.symbolic_volume(), f.shape.symbolic_volume()) > 0 ? &t.shape : &f.shape;
  if (!(sym_size_cmp(target->symbolic_volume(), c->shape.symbolic_volume()) > 0)) target = &c->shape;
  const TensorShape shape = *target;
  const std::vector<uint8_t> mask = KV_TRY(calculate_condition(env, b.condition, shape));
  return select_by_mask(mask, shape, std::move(t), std::move(f));
}

// The fixed length of the compacted axis; a symbolic one is evaluated
// without bindings and must be a non-negative integer.
Result<uint64_t> filter_max_size(const FilterMaxSize& max_size) {
  if (const auto* s = std::get_if<FilterMaxSize::Static>(&max_size.value)) return s->size;
  const SymExpr& e = std::get<FilterMaxSize::Dynamic>(max_size.value).size;
  const ConcreteValue v = KV_TRY(e.evaluate(Environment<ConcreteValue>{}, VariableDefault<ConcreteValue>::none()));
  return v.to_usize();
}

bool is_selected(const AxisTag& tag, std::span<const AxisTagLabel> labels) {
  const AxisTagLabel* label = tag.get_label();
  return label != nullptr && std::find(labels.begin(), labels.end(), *label) != labels.end();
}

// Keeps, per combination of the unselected axes, the elements whose
// condition holds, packed to the front of a new axis of `max_size`
// elements and padded with zero words.
Result<Tensor> evaluate_filter_compaction(const Expression::FilterCompaction& f, const CalcEnv& env) {
  const uint64_t max_size = KV_TRY(filter_max_size(f.max_size));
  const Tensor* operand = KV_TRY(env.get(f.operand));
  Tensor x = *operand;
  // Layouts without a plain axis list (a multi-shape) are read through
  // their buffer shape.
  auto listed = x.shape.to_dynamic_tagged_shape();
  if (!listed.has_value()) {
    BufferShape buffer_shape = KV_TRY(x.shape.to_buffer_shape());
    x.shape = TensorShape(std::move(buffer_shape));
    listed = x.shape.to_dynamic_tagged_shape();
  }
  const std::vector<DynamicAxisTagSize> axes = KV_TRY(std::move(listed));
  const ArrayShape sizes = x.shape.to_sizes();
  if (axes.size() != sizes.size()) {
    return err("axes.len() ({}) != sizes.len() ({})", axes.size(), sizes.size());
  }

  // A positional selection names the labels of the axes at its positions;
  // every axis carrying one of them is compacted.
  std::vector<AxisTagLabel> labels;
  if (const auto* t = std::get_if<ReduceAxes::Tag>(&f.axes.value)) {
    labels = t->labels;
  } else {
    for (uint64_t p : std::get<ReduceAxes::Position>(f.axes.value).positions) {
      labels.push_back(at(axes, p).tag.label());
    }
  }
  std::vector<size_t> kept;
  std::vector<size_t> compacted;
  for (size_t i = 0; i < axes.size(); ++i) (is_selected(axes[i].tag, labels) ? compacted : kept).push_back(i);

  // Row-major strides of X's logical order; the walk over (kept axes,
  // compacted axes) visits each group's elements consecutively.
  std::vector<uint64_t> strides(sizes.size(), 1);
  for (size_t i = sizes.size(); i-- > 1;) strides[i - 1] = strides[i] * sizes[i];
  std::vector<size_t> order = kept;
  order.insert(order.end(), compacted.begin(), compacted.end());
  uint64_t group = 1;
  for (size_t i : compacted) group *= sizes[i];
  uint64_t groups = 1;
  for (size_t i : kept) groups *= sizes[i];

  const std::vector<uint8_t> mask = KV_TRY(calculate_condition(env, f.condition, x.shape));
  const DynArrayView<uint32_t> view = KV_TRY(raw_view(x));
  const std::vector<uint32_t> values = view.to_vec();

  const std::optional<uint64_t> total = checked_mul(groups, max_size);
  if (!total.has_value() || !checked_mul(*total, uint64_t{4}).has_value()) return err("overflow");
  std::vector<uint32_t> words;
  words.reserve(static_cast<size_t>(*total));
  std::vector<uint64_t> index(order.size(), 0);
  for (uint64_t g = 0; g < groups; ++g) {
    const size_t start = words.size();
    uint64_t n = 0;
    for (uint64_t k = 0; k < group; ++k) {
      uint64_t position = 0;
      for (size_t j = 0; j < order.size(); ++j) position += index[j] * strides[order[j]];
      if (position >= mask.size() || position >= values.size()) {
        return err("element position {} is outside the {} elements of the operand", position, values.size());
      }
      if (mask[position] != 0) {
        ++n;
        if (n <= max_size) words.push_back(values[position]);
      }
      // Next index combination, innermost axis fastest.
      for (size_t j = order.size(); j-- > 0;) {
        if (++index[j] < sizes[order[j]]) break;
        index[j] = 0;
      }
    }
    if (n > max_size) return err("The filtered elements {} exceeded the max size {}.", n, max_size);
    words.resize(start + max_size, 0);
  }

  std::vector<AxisTagSize> out_axes;
  ArrayShape out_sizes;
  for (size_t i : kept) {
    out_axes.push_back(AxisTagSize{axes[i].tag, sizes[i]});
    out_sizes.push_back(sizes[i]);
  }
  const AxisTagLabel label = f.compacted_label.value_or(AxisTagLabel("L"));
  out_axes.push_back(AxisTagSize{AxisTag::label_stride(label, 1), max_size});
  out_sizes.push_back(max_size);
  ProjList projections;
  for (const AxisTagSize& a : out_axes) projections.push_back(AxisProj::from_axis(a));
  // The words are dense: no tail padding, so that the layout also reads
  // back as a buffer shape of exactly these axes.
  MultiShape out_shape = MultiShape::from_classes_synced({{AxisClass::InSlice, std::move(projections)}});
  out_shape.tail_alignment = 1;
  Tensor out(TensorShape(std::move(out_shape)), x.element_type);
  const ElementKind kind = out.element_type.kind();
  if (kind != ElementKind::Float32 && kind != ElementKind::RawInt32 && kind != ElementKind::Int32) {
    return err("Invalid type reference of `i32` to tensor of type `{}`", debug_string(out.element_type));
  }
  KV_TRY(out.take_array(DynArray<uint32_t>::from_vec(std::move(out_sizes), std::move(words))));
  return out;
}

}  // namespace

Result<DynArrayView<uint32_t>> align_operand(const DynArrayView<uint32_t>& view, const TensorShape& value_shape,
                                             const TensorShape& target_shape) {
  const std::vector<AxisTag> v = shape_axis_tags(value_shape);
  const std::vector<AxisTag> t = shape_axis_tags(target_shape);
  const auto [s, n] = partitioning_range(value_shape);
  const size_t n_t = has_partitioning_axes(target_shape) ? partitioning_range(target_shape).second : 0;
  auto incompatible = [&] {
    return err("partitioning shapes are not compatible(input: {}, target: {})", value_shape, target_shape);
  };
  if (n != n_t) return incompatible();
  const auto vs = value_shape.to_sizes();
  const auto ts = target_shape.to_sizes();
  for (size_t i = 0; i < n && s + i < v.size() && s + i < t.size(); ++i) {
    const AxisTag& a = v[s + i];
    if (vs[s + i] != ts[s + i] || !(a.is_none() || a.is_broadcast() || a == t[s + i])) return incompatible();
  }
  const size_t e = s + n;
  std::vector<AxisTag> from(v.begin() + static_cast<std::ptrdiff_t>(std::min(e, v.size())), v.end());
  std::vector<AxisTag> order;
  for (size_t j = std::min(e, t.size()); j < t.size(); ++j) {
    if (std::find(from.begin(), from.end(), t[j]) != from.end()) order.push_back(t[j]);
  }
  const Permutation p = KV_TRY(Permutation::from_sequences(from, order));
  ArrayShape shape = view.shape();
  ArrayStrides strides = view.strides();
  ArrayShape new_shape(shape.begin(), shape.begin() + static_cast<std::ptrdiff_t>(e));
  ArrayStrides new_strides(strides.begin(), strides.begin() + static_cast<std::ptrdiff_t>(e));
  for (size_t k = 0; k < p.size(); ++k) {
    new_shape.push_back(shape[e + p[k]]);
    new_strides.push_back(strides[e + p[k]]);
  }
  for (size_t j = s; j < t.size(); ++j) {
    if (std::find(v.begin(), v.end(), t[j]) != v.end()) continue;
    const size_t at = std::min(j, new_shape.size());
    new_shape.insert(new_shape.begin() + static_cast<std::ptrdiff_t>(at), 1);
    new_strides.insert(new_strides.begin() + static_cast<std::ptrdiff_t>(at), 0);
  }
  return DynArrayView<uint32_t>(view.data(), std::move(new_shape), std::move(new_strides));
}

Result<const Tensor*> CalcEnv::get(const Operand& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return err("operand {} is not defined", operand_text(key));
  return std::visit(Overloaded{
                        [](const Tensor* t) { return t; },
                        [](const Tensor& t) { return &t; },
                    },
                    it->second);
}

Result<Tensor> CalcEnv::take(const Operand& key) {
  auto node = entries_.extract(key);
  if (node.empty()) return err("operand {} is not defined", operand_text(key));
  if (auto* t = std::get_if<Tensor>(&node.mapped())) return std::move(*t);
  return *std::get<const Tensor*>(node.mapped());
}

Result<Tensor> calculate(const Expression& expr, const CalcEnv& env) {
  return std::visit(
      Overloaded{
          [&](const Expression::Identity& x) { return evaluate_copy(x.operand, env); },
          [&](const Expression::MockCast& x) { return evaluate_copy(x.operand, env); },
          [&](const Expression::Unary& x) { return evaluate_unary(x, env); },
          [&](const Expression::Binary& x) -> Result<Tensor> {
            if (x.lhs.is_tensor() && x.rhs.is_tensor()) return binary_of_tensors(x, env);
            if (!x.lhs.is_tensor() && !x.rhs.is_tensor()) {
              return err("binary instruction should have a tensor operand");
            }
            return binary_with_constant(x, env);
          },
          [&](const Expression::Branch& x) { return evaluate_branch(x, env); },
          [&](const Expression::FilterCompaction& x) { return evaluate_filter_compaction(x, env); },
          [&](const auto&) -> Result<Tensor> {
            return err("instruction kind has no host evaluation");
          },
      },
      expr.value);
}

Result<void> calculate_instructions(std::span<const Instruction> insts, CalcEnv& env) {
  for (const Instruction& inst : insts) {
    Tensor value = KV_TRY(calculate(inst.expr, env));
    env.insert_owned(Operand{Operand::Tensor{inst.def}}, std::move(value));
  }
  return {};
}

Result<Tensor> calculate_vector_ops(const VectorOps& ops, std::span<const Tensor> inputs) {
  if (ops.inputs.size() != inputs.size()) {
    return err("self.inputs.len() ({}) != inputs.len() ({})", ops.inputs.size(), inputs.size());
  }
  KV_ENSURE(!ops.insts.empty(), "!self.insts.is_empty()");
  CalcEnv env;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Operand key{Operand::Tensor{ops.inputs[i]}};
    if (has_partitioning_axes(inputs[i].shape)) {
      Tensor plain = inputs[i];
      BufferShape buffer_shape = KV_TRY(inputs[i].shape.to_buffer_shape());
      plain.shape = TensorShape(std::move(buffer_shape));
      env.insert_owned(key, std::move(plain));
    } else {
      env.insert_borrowed(key, inputs[i]);
    }
  }
  KV_TRY(calculate_instructions(ops.insts, env));
  return env.take(Operand{Operand::Tensor{ops.output()}});
}

Result<std::vector<uint32_t>> align_words(const TensorShape& target, const Tensor& value, uint64_t count) {
  if (value.shape.ndim() == 0) {
    const DynArrayView<uint32_t> view = KV_TRY(raw_view(value));
    const std::vector<uint32_t> words = view.to_vec();
    if (words.empty()) return err("scalar value should hold a word");
    return std::vector<uint32_t>(count, words[0]);
  }
  const DynArrayView<uint32_t> view = KV_TRY(raw_view(value));
  const DynArrayView<uint32_t> aligned = KV_TRY(align_operand(view, value.shape, target));
  const DynArrayView<uint32_t> broadcast = KV_TRY(broadcast_view(aligned, target.to_sizes()));
  return broadcast.to_vec();
}

Result<std::vector<uint8_t>> calculate_condition(const CalcEnv& env, const Condition& condition,
                                                 const TensorShape& target) {
  const Tensor* l = KV_TRY(env.get(condition.lhs));
  const ArrayShape sizes = target.to_sizes();
  const DynArrayView<uint32_t> lv = KV_TRY(raw_view(*l));
  const DynArrayView<uint32_t> la = KV_TRY(align_operand(lv, l->shape, target));
  const DynArrayView<uint32_t> lb = KV_TRY(broadcast_view(la, sizes));
  const std::vector<uint32_t> lw = lb.to_vec();
  std::vector<uint32_t> rw;
  if (const auto* c = std::get_if<ConstFloat>(&condition.rhs.value)) {
    rw.assign(lw.size(), bits_of(c->inner));
  } else if (const auto* i = std::get_if<Operand::ConstInt>(&condition.rhs.value)) {
    rw.assign(lw.size(), static_cast<uint32_t>(i->value));
  } else if (condition.rhs.is_tensor()) {
    const Tensor* r = KV_TRY(env.get(condition.rhs));
    const DynArrayView<uint32_t> rv = KV_TRY(raw_view(*r));
    const DynArrayView<uint32_t> ra = KV_TRY(align_operand(rv, r->shape, target));
    const DynArrayView<uint32_t> rb = KV_TRY(broadcast_view(ra, sizes));
    rw = rb.to_vec();
  } else {
    return err(std::string(kSymbolicOperand));
  }
  const bool is_float = l->element_type.is_float();
  std::vector<uint8_t> mask(std::min(lw.size(), rw.size()));
  for (size_t k = 0; k < mask.size(); ++k) mask[k] = compare(condition.op, lw[k], rw[k], is_float) ? 1 : 0;
  return mask;
}

}  // namespace korvane::ir
