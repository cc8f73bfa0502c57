#include "ir/tensor_kernel/tensor_kernel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "base/check.h"
#include "base/overloaded.h"
#include "ir/tensor_kernel/kernel_checks.h"
#include "ir/tensor_kernel/kernel_text.h"
#include "ir/vector_ops/type_checker.h"
#include "ir/vector_program/output_descriptor.h"
#include "ir/vector_program/queries.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {

namespace {

bool is_one(uint64_t size) { return size == 1; }
bool is_one(const SymExpr& size) { return size.is_const_int(1); }

// The volume of a kernel descriptor as a symbolic size.
SymExpr volume_of(const TaggedShape& shape) {
  uint64_t volume = 1;
  for (const auto& axis : shape.inner) {
    volume = unwrap(checked_mul(volume, axis.size));
  }
  Result<SymExpr> expr = SymExpr::try_from(volume);
  if (!expr) panic_unwrap_err();
  return *std::move(expr);
}
SymExpr volume_of(const DynamicTaggedShape& shape) {
  SymExpr volume = SymExpr::const_int(1);
  for (const auto& axis : shape.inner) {
    volume = SymExpr::bin_op(SymExprOp::Mul, std::move(volume), axis.size);
  }
  volume.simplify();
  return volume;
}

// A clamp of the single input to the finite `Float32` range leaves every
// value as it is.
bool is_pass_through(const VectorOps& ops) {
  if (ops.insts.size() != 1 || ops.inputs.size() != 1) return false;
  const auto* binary = std::get_if<Expression::Binary>(&ops.insts[0].expr.value);
  if (binary == nullptr) return false;
  const Operand input = Operand::tensor(ops.inputs[0].value);
  auto bound = [&](const Operand& operand, float value) {
    const auto* c = std::get_if<ConstFloat>(&operand.value);
    return c != nullptr && c->inner == value;
  };
  const float bound_value = binary->op == BinOp::MaxF   ? std::numeric_limits<float>::lowest()
                            : binary->op == BinOp::MinF ? std::numeric_limits<float>::max()
                                                        : 0.0f;
  if (bound_value == 0.0f) return false;
  return (binary->lhs == input && bound(binary->rhs, bound_value)) ||
         (binary->rhs == input && bound(binary->lhs, bound_value));
}

// The labels an instruction reduces over: listed labels as they stand,
// positions resolved against the mainstream's tags.
std::vector<AxisTagLabel> instruction_reduce_labels(const Instruction& inst,
                                                    const std::vector<AxisTag>& mainstream) {
  const ReduceAxes* axes = std::visit(
      Overloaded{
          [](const Expression::Reduce& e) -> const ReduceAxes* { return &e.axes; },
          [](const Expression::CumulativeSum& e) -> const ReduceAxes* { return &e.axes; },
          [](const auto&) -> const ReduceAxes* { return nullptr; },
      },
      inst.expr.value);
  if (axes == nullptr) return {};
  return std::visit(Overloaded{
                        [](const ReduceAxes::Tag& t) { return t.labels; },
                        [&](const ReduceAxes::Position& p) {
                          std::vector<AxisTagLabel> labels;
                          for (uint64_t position : p.positions) {
                            labels.push_back(at(mainstream, position).label());
                          }
                          return labels;
                        },
                    },
                    axes->value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Read groups

template <class S>
Result<std::vector<ReadGroupIndices>> GenericTensorKernel<S>::read_group_indices() const {
  std::vector<ReadGroupIndices> groups;
  size_t cursor = 0;
  while (cursor < reads.size()) {
    const GenericRead<S>& main = reads[cursor];
    ReadGroupIndices group{cursor, std::nullopt, std::nullopt};
    size_t next = cursor + 1;
    if (main.has_table_lookup()) {
      if (next >= reads.size()) return err("next read for table lookup tensor should be exist");
      group.table = next++;
    }
    if (main.has_subtraction_tensor()) {
      if (next >= reads.size()) return err("next read for subtraction tensor should be exist");
      group.subtraction_tensor = next++;
    }
    groups.push_back(group);
    cursor = next;
  }
  return groups;
}

template <class S>
Result<std::vector<GenericReadGroup<S>>> GenericTensorKernel<S>::read_groups() const {
  std::vector<ReadGroupIndices> indices = KV_TRY(read_group_indices());
  std::vector<GenericReadGroup<S>> groups;
  groups.reserve(indices.size());
  for (const ReadGroupIndices& g : indices) {
    groups.push_back({&reads[g.read], g.table ? &reads[*g.table] : nullptr,
                      g.subtraction_tensor ? &reads[*g.subtraction_tensor] : nullptr});
  }
  return groups;
}

template <class S>
Result<std::vector<const GenericRead<S>*>> GenericTensorKernel<S>::main_reads() const {
  std::vector<ReadGroupIndices> indices = KV_TRY(read_group_indices());
  std::vector<const GenericRead<S>*> mains;
  mains.reserve(indices.size());
  for (const ReadGroupIndices& g : indices) mains.push_back(&reads[g.read]);
  return mains;
}

template <class S>
Result<std::vector<std::pair<const GenericRead<S>*, const GenericRead<S>*>>>
GenericTensorKernel<S>::main_reads_with_subtraction() const {
  std::vector<ReadGroupIndices> indices = KV_TRY(read_group_indices());
  std::vector<std::pair<const GenericRead<S>*, const GenericRead<S>*>> pairs;
  pairs.reserve(indices.size());
  for (const ReadGroupIndices& g : indices) {
    pairs.emplace_back(&reads[g.read], g.subtraction_tensor ? &reads[*g.subtraction_tensor] : nullptr);
  }
  return pairs;
}

template <class S>
Result<std::vector<GenericTensorDescriptor<S>>> GenericTensorKernel<S>::read_output_descriptors()
    const {
  std::vector<const GenericRead<S>*> mains = KV_TRY(main_reads());
  std::vector<GenericTensorDescriptor<S>> descriptors;
  descriptors.reserve(mains.size());
  for (const GenericRead<S>* read : mains) descriptors.push_back(read->output_descriptor());
  return descriptors;
}

template <class S>
Result<std::vector<GenericTensorDescriptor<S>>>
GenericTensorKernel<S>::substream_input_descriptors() const {
  std::vector<GenericTensorDescriptor<S>> descriptors = KV_TRY(read_output_descriptors());
  const size_t consumed = ein_ops ? 2 : 1;
  KV_CHECK(descriptors.size() >= consumed, "input_descriptors.len() >= consumed");
  descriptors.erase(descriptors.begin(), descriptors.begin() + static_cast<std::ptrdiff_t>(consumed));
  return descriptors;
}

template <class S>
Result<std::vector<GenericTensorDescriptor<S>>> GenericTensorKernel<S>::input_descriptors() const {
  std::vector<GenericTensorDescriptor<S>> outputs = KV_TRY(read_output_descriptors());
  const size_t consumed = ein_ops ? 2 : 1;
  check_index(outputs.size(), consumed - 1);
  std::vector<GenericTensorDescriptor<S>> descriptors;
  descriptors.reserve(outputs.size() - consumed + 1);
  if (ein_ops) {
    descriptors.push_back(ein_ops_output_descriptor(*ein_ops));
  } else {
    descriptors.push_back(outputs[0]);
  }
  for (size_t i = consumed; i < outputs.size(); ++i) descriptors.push_back(std::move(outputs[i]));
  return descriptors;
}

// ---------------------------------------------------------------------------
// Verification

template <class S>
static Result<void> verify_body(const GenericTensorKernel<S>& kernel) {
  if (kernel.reads.empty()) return err("At least one input should be given");
  std::vector<GenericReadGroup<S>> groups = KV_TRY(kernel.read_groups());

  for (const GenericReadGroup<S>& group : groups) {
    KV_TRY(verify_read_group(*group.read, group.table, group.subtraction_tensor));
  }
  GenericTensorDescriptor<S> output = groups[0].read->output_descriptor();

  std::vector<const GenericRead<S>*> main_reads;
  main_reads.reserve(groups.size());
  for (const GenericReadGroup<S>& group : groups) main_reads.push_back(group.read);
  KV_TRY(verify_zero_point_placement<S>(main_reads, kernel.ein_ops.has_value()));

  if (kernel.ein_ops) {
    KV_TRY(verify_einsum_operand_types<S>(main_reads, kernel.ein_ops->reduce.input.element_type));
    KV_TRY(kernel.ein_ops->verify());
    output = ein_ops_output_descriptor(*kernel.ein_ops);
  }

  if (kernel.vector_ops) {
    const VectorOps& vector_ops = *kernel.vector_ops;
    std::vector<GenericTensorDescriptor<S>> inputs = KV_TRY(kernel.input_descriptors());
    KV_TRY(verify_vector_ops_inputs<S>(inputs, vector_ops.inputs.size(), output));
    KV_TRY(verify_vector_ops(vector_ops));
    GenericTensorDescriptor<S> vector_output =
        KV_TRY(vector_ops_output_descriptor(vector_ops, std::span<const GenericTensorDescriptor<S>>(inputs)));
    output = std::move(vector_output);
  }

  KV_TRY(verify_write_input_tags(kernel.write.input.shape, output.shape));
  KV_TRY(kernel.write.verify());
  return {};
}

template <class S>
Result<void> GenericTensorKernel<S>::verify() const {
  return wrap_err_with_kernel_text(verify_body(*this), *this);
}

template <class S>
Result<void> GenericTensorKernel<S>::set_input_element_types(std::span<const ElementType> types) {
  if (types.size() != reads.size()) {
    panic_assert_eq(fmt::format("{}", reads.size()), fmt::format("{}", types.size()));
  }
  for (size_t i = 0; i < reads.size(); ++i) reads[i].input.element_type = types[i];
  return verify();
}

template <class S>
Result<void> GenericTensorKernel<S>::verify_tensors(std::span<const Tensor* const> inputs,
                                                    const Tensor& output) const {
  if (reads.size() != inputs.size()) return err("Input tensor mismatch");
  for (size_t i = 0; i < reads.size(); ++i) {
    const GenericTensorDescriptor<S>& input = reads[i].input;
    const Tensor& tensor = *inputs[i];
    if (input.element_type != tensor.element_type) return err("Input tensor mismatch");
    if (volume_of(input.shape) != tensor.shape.symbolic_volume()) return err("Input tensor mismatch");
  }
  if (write.output.element_type != output.element_type) return err("Output tensor mismatch");
  if (volume_of(write.output.shape) != output.shape.symbolic_volume()) {
    return err("Output tensor mismatch");
  }
  return {};
}

// ---------------------------------------------------------------------------
// Rewrites

template <class S>
Result<void> GenericTensorKernel<S>::strip_vector_ops(bool bf16_float_output) {
  std::vector<ReadGroupIndices> groups = KV_TRY(read_group_indices());
  const size_t consumed = ein_ops ? 2 : 1;
  check_index(groups.size(), consumed - 1);
  const size_t dropped = groups.size() - consumed;
  ElementType new_type;
  if (bf16_float_output && is_float_kind(write.output.element_type)) {
    new_type = ElementType::Bfloat16{};
  } else {
    std::vector<GenericTensorDescriptor<S>> inputs = KV_TRY(input_descriptors());
    new_type = inputs.at(0).element_type;
  }
  if (reads.size() >= dropped) reads.resize(reads.size() - dropped);
  vector_ops.reset();
  write.input.element_type = new_type;
  write.output.element_type = new_type;
  if (ein_ops) {
    GenericTaggedShape<S> einsum_shape = ein_ops_output_descriptor(*ein_ops).shape;
    write.input.shape = einsum_shape;
    write.output.shape = std::move(einsum_shape);
  }
  return verify();
}

namespace {

// The size a map entry installs: symbolic sizes in their simplified form, so
// that an entry equal to an axis's size is recognised as no change.
uint64_t resized(uint64_t size) { return size; }
SymExpr resized(SymExpr size) {
  size.simplify();
  return size;
}

}  // namespace

template <class S>
Result<void> GenericTensorKernel<S>::resize_axes(std::unordered_map<std::string, S, FxHash> sizes) {
  if (sizes.empty()) return {};
  for (auto& [label, size] : sizes) size = resized(std::move(size));
  std::vector<AxisTag> sliding;
  for (const auto& read : reads) {
    for (const auto& slide : read.slides) sliding.push_back(slide.axis);
  }
  auto resize = [&](GenericTensorDescriptor<S>& descriptor) -> Result<void> {
    for (GenericAxisTagSize<S>& axis : descriptor.shape.inner) {
      auto it = sizes.find(std::string(axis.tag.label().text()));
      if (it == sizes.end() || it->second == resized(axis.size)) continue;
      if (std::find(sliding.begin(), sliding.end(), axis.tag) != sliding.end()) {
        return err("Resizing sliding axis is not yet supported.");
      }
      axis.size = it->second;
    }
    return {};
  };
  for (auto& read : reads) KV_TRY(resize(read.input));
  if (ein_ops) KV_TRY(resize(ein_ops->reduce.input));
  KV_TRY(resize(write.input));
  KV_TRY(resize(write.output));
  for (auto& read : reads) {
    for (auto& broadcast : read.broadcasts) {
      auto it = sizes.find(std::string(broadcast.axis.label().text()));
      if (it != sizes.end()) broadcast.size = it->second;
    }
  }
  return verify();
}

// ---------------------------------------------------------------------------
// Queries

template <class S>
std::vector<GenericAxisTagSize<S>> GenericTensorKernel<S>::einsum_axes_in_write_order() const {
  KV_CHECK(ein_ops.has_value(), "self.ein_ops.is_some()");
  GenericTensorDescriptor<S> einsum = ein_ops_output_descriptor(*ein_ops);
  std::vector<const GenericAxisTagSize<S>*> reference;
  for (const auto& axis : write.output.shape.inner) {
    if (!is_one(axis.size)) reference.push_back(&axis);
  }
  auto key = [&](const GenericAxisTagSize<S>& axis) {
    for (size_t i = 0; i < reference.size(); ++i) {
      if (reference[i]->tag == axis.tag) return i;
    }
    return std::numeric_limits<size_t>::max();
  };
  std::vector<GenericAxisTagSize<S>> axes;
  for (auto& axis : einsum.shape.inner) {
    if (!is_one(axis.size)) axes.push_back(std::move(axis));
  }
  std::stable_sort(axes.begin(), axes.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return axes;
}

template <class S>
size_t GenericTensorKernel<S>::einsum_zero_point_tensor_count() const {
  if (!ein_ops) return 0;
  Result<std::vector<ReadGroupIndices>> groups = read_group_indices();
  if (!groups) return 0;
  check_index(groups->size(), 1);
  return static_cast<size_t>((*groups)[0].subtraction_tensor.has_value()) +
         static_cast<size_t>((*groups)[1].subtraction_tensor.has_value());
}

template <class S>
bool GenericTensorKernel<S>::is_type_cast_only() const {
  Result<std::vector<ReadGroupIndices>> groups = read_group_indices();
  if (!groups || groups->size() != 1) return false;
  const GenericRead<S>& read = reads[0];
  const bool plain = !read.has_table_lookup() && read.subtraction.is_none() &&
                     !read.has_transmutation && read.paddings.empty() && read.slides.empty() &&
                     read.strides.empty() && read.broadcasts.empty();
  if (!plain || ein_ops) return false;
  if (vector_ops && !is_pass_through(*vector_ops)) return false;
  if (read.input == write.output) return false;
  std::vector<GenericAxisTagSize<S>> a;
  std::vector<GenericAxisTagSize<S>> b;
  for (const auto& axis : read.input.shape.inner) {
    if (!is_one(axis.size)) a.push_back(axis);
  }
  for (const auto& axis : write.output.shape.inner) {
    if (!is_one(axis.size)) b.push_back(axis);
  }
  return a == b;
}

template struct GenericTensorKernel<uint64_t>;
template struct GenericTensorKernel<SymExpr>;

Result<std::vector<AxisTagLabel>> reduced_axis_labels(const TensorKernel& kernel) {
  std::vector<AxisTagLabel> labels;
  if (kernel.ein_ops) {
    for (const AxisTag& tag : kernel.ein_ops->reduce.axes) labels.push_back(tag.label());
  }
  if (kernel.vector_ops) {
    std::vector<TensorDescriptor> inputs = KV_TRY(kernel.input_descriptors());
    std::vector<AxisTag> mainstream;
    for (const auto& axis : inputs[0].shape.inner) mainstream.push_back(axis.tag);
    std::unordered_set<std::string, FxHash> seen;
    std::vector<AxisTagLabel> vector_labels;
    for (const Instruction& inst : kernel.vector_ops->insts) {
      for (AxisTagLabel& label : instruction_reduce_labels(inst, mainstream)) {
        if (seen.insert(std::string(label.text())).second) vector_labels.push_back(std::move(label));
      }
    }
    labels.insert(labels.end(), std::make_move_iterator(vector_labels.begin()),
                  std::make_move_iterator(vector_labels.end()));
  }
  return labels;
}

}  // namespace korvane::ir
