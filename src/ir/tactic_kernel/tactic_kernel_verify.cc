// The check of a tactic kernel: inner kernel, sparse axes, kind, streams.
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/check.h"
#include "ir/kernel_write/reduce.h"
#include "ir/tactic_kernel/axis_lists.h"
#include "ir/tactic_kernel/program_facts.h"
#include "ir/tactic_kernel/tactic_kernel.h"
#include "ir/vector_program/queries.h"

namespace korvane::ir {

namespace {

// How a kind check that passed ends the verification.
enum class KindOutcome { Valid, CheckStreams };

template <class S>
using Axes = std::vector<GenericAxisTagSize<S>>;

template <class S>
std::string list_text(const Axes<S>& axes) {
  return axis_list_text(std::span<const GenericAxisTagSize<S>>(axes));
}

// ---------------------------------------------------------------------------
// Sparse axes

template <class S>
Result<void> verify_sparse_axes(const GenericTacticKernel<S>& kernel) {
  const auto* sparse = std::get_if<LabelledSparsity::Sparse>(&kernel.sparsity.value);
  if (sparse == nullptr) return {};
  const LabelSet delivered = read_labels(kernel.inner);
  LabelSet sparse_labels;
  for (const AxisTagLabel* label : sparse_axis_labels(sparse->pattern)) sparse_labels.emplace(label->text());
  KV_ENSURE(sparse_labels.size() <= delivered.size() &&
                std::all_of(sparse_labels.begin(), sparse_labels.end(),
                            [&](const std::string& l) { return delivered.contains(l); }),
            "sparse_axis_labels.is_subset(&read_labels)");

  auto is_sparse = [&](const AxisTag& axis) { return sparse_labels.contains(std::string(axis.label().text())); };
  for (const GenericRead<S>& read : kernel.inner.reads) {
    for (const auto& padding : read.paddings) {
      if (is_sparse(padding.axis)) return err("sparse axis should not be padded");
    }
    for (const auto& slide : read.slides) {
      if (is_sparse(slide.axis)) return err("sparse axis should not be slided");
    }
    for (const auto& stride : read.strides) {
      if (is_sparse(stride.axis)) return err("sparse axis should not be strided");
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Kind checks

template <class S>
Result<TypeMap> program_value_types(const GenericTensorKernel<S>& kernel) {
  std::vector<GenericTensorDescriptor<S>> inputs = KV_TRY(kernel.input_descriptors());
  return value_types(*kernel.vector_ops, std::move(inputs));
}

template <class S>
Result<KindOutcome> check_einsum_by_dpe(const GenericTacticKernel<S>& kernel) {
  const std::vector<GenericTensorDescriptor<S>> inputs = kernel.input_tensors();
  if (inputs.size() < 2) return err("{} requires at least two inputs", kernel.kind);
  const ElementType& a = inputs[0].element_type;
  const ElementType& b = inputs[1].element_type;
  const bool accepted =
      (a.dpe_operand_type_with_subtraction().has_value() && b.dpe_operand_type().has_value()) ||
      (b.dpe_operand_type_with_subtraction().has_value() && a.dpe_operand_type().has_value());
  if (!accepted) return err("unsupported input/filter element types for {}", kernel.kind);
  const auto& ein_ops = kernel.inner.ein_ops;
  if (!ein_ops || !is_dpe_supported_mode(ein_ops->reduce.mode)) {
    return err(
        "Condition failed: `self.inner.ein_ops.as_ref().is_some_and(|ein_ops|\n"
        "{ ein_ops.reduce.mode.is_dpe_supported_mode() })`");
  }
  if (!kernel.inner.vector_ops) return KindOutcome::Valid;
  const std::vector<Instruction>& insts = kernel.inner.vector_ops->insts;
  std::vector<size_t> positions;
  for (size_t i = 0; i < insts.size(); ++i) {
    if (std::holds_alternative<Expression::Reduce>(insts[i].expr.value)) positions.push_back(i);
  }
  if (!positions.empty() && (positions.size() > 1 || positions[0] != insts.size() - 1)) {
    return err("EinsumByDpe should have at most one Reduce instruction at last position in VectorOps");
  }
  return KindOutcome::CheckStreams;
}

template <class S>
Result<KindOutcome> check_reduce_or_einsum_by_ve(const GenericTacticKernel<S>& kernel) {
  const bool broadcasts = !at(kernel.inner.reads, 0).broadcasts.empty();
  if (kernel.kind == TacticKind::ReduceByVe) {
    if (broadcasts) return err("{} should not have broadcast", kernel.kind);
  } else if (kernel.kind == TacticKind::EinsumByVe) {
    if (!broadcasts) return err("{} should have broadcast", kernel.kind);
  } else {
    panic_unreachable();
  }
  if (kernel.inner.ein_ops) return err("{} should not have ein_ops", kernel.kind);
  if (!kernel.inner.vector_ops) return err("{} should have vector_ops", kernel.kind);
  const VectorOps& program = *kernel.inner.vector_ops;
  const TypeMap types = KV_TRY(program_value_types(kernel.inner));
  const auto [reduces, others] = split_reduce_instructions(program.insts);
  if (kernel.kind == TacticKind::ReduceByVe && reduces.empty()) {
    const bool has_cumulative_sum = std::any_of(program.insts.begin(), program.insts.end(), [](const Instruction& i) {
      return std::holds_alternative<Expression::CumulativeSum>(i.expr.value);
    });
    if (!has_cumulative_sum) return err("there should be at least one reduce instruction in reduce_by_ve");
  }
  if (!reduce_types_agree(types, reduces)) {
    return err("all reduce instructions should have same input shape and output shape");
  }
  if (program.inputs.empty()) panic_index_out_of_bounds(0, 1);
  const std::span<const DefId> substreams = std::span<const DefId>(program.inputs).subspan(1);
  for (const Instruction* inst : others) {
    if (!is_elementwise(inst->expr, types, substreams)) {
      return err("all non-reduce instructions should be elementwise instruction");
    }
  }
  return KindOutcome::CheckStreams;
}

template <class S>
Result<KindOutcome> check_interleaving(const GenericTacticKernel<S>& kernel) {
  if (kernel.inner.ein_ops) return err("{} should not have ein_ops", kernel.kind);
  if (!kernel.inner.vector_ops) return err("{} should have vector_ops", kernel.kind);
  const TypeMap types = KV_TRY(program_value_types(kernel.inner));
  const auto [reduces, others] = split_reduce_instructions(kernel.inner.vector_ops->insts);
  if (!reduces.empty()) return err("Interleaving TacticKernel: there should be no reduce instruction");
  if (count_binary_tensor_instructions(others, types) != 1) {
    return err("Interleaving TacticKernel: there should be exactly one binary instruction");
  }
  for (const GenericRead<S>& read : kernel.inner.reads) {
    if (!read.broadcasts.empty()) return err("Interleaving TacticKernel: reads should not have broadcasts");
  }
  return KindOutcome::CheckStreams;
}

template <class S>
Result<KindOutcome> check_elementwise(const GenericTacticKernel<S>& kernel) {
  const std::vector<GenericTensorDescriptor<S>> inputs = kernel.input_tensors();
  const Axes<S> in_axes = sorted_non_unit_axes(at(inputs, 0).shape);
  const Axes<S> out_axes = sorted_non_unit_axes(kernel.output_tensor().shape);
  if (in_axes != out_axes) {
    return err(
        "Elementwise TacticKernel: input and output shapes should be same: "
        "self.input_tensors()[0].shape.iter().filter(|x| x.size !=\n"
        "T::one()).cloned().sorted().collect::<Vec<_>>() ({}) != "
        "self.output_tensor().shape.iter().filter(|x| x.size !=\n"
        "T::one()).cloned().sorted().collect::<Vec<_>>() ({})",
        list_text<S>(in_axes), list_text<S>(out_axes));
  }
  return kernel.inner.vector_ops ? KindOutcome::CheckStreams : KindOutcome::Valid;
}

Result<KindOutcome> check_tensor_operation(TacticKind kind, bool has_ein_ops, bool has_vector_ops) {
  if (has_ein_ops) return err("{} should not have ein_ops", kind);
  if (has_vector_ops) return err("{} should not have vector_ops", kind);
  return KindOutcome::Valid;
}

// The name of the axis a filter compaction produces.
std::string compacted_name(const Expression::FilterCompaction& filter) {
  if (filter.compacted_label) return std::string(filter.compacted_label->text());
  if (const auto* dynamic = std::get_if<FilterMaxSize::Dynamic>(&filter.max_size.value)) {
    if (dynamic->size.is_var()) return dynamic->size.var_name();
  }
  return "L";
}

template <class S>
Result<KindOutcome> check_filter_compaction(const GenericTacticKernel<S>& kernel) {
  const Expression::FilterCompaction* filter = nullptr;
  if (kernel.inner.vector_ops) {
    for (const Instruction& inst : kernel.inner.vector_ops->insts) {
      filter = std::get_if<Expression::FilterCompaction>(&inst.expr.value);
      if (filter != nullptr) break;
    }
  }
  if (filter == nullptr) {
    return err("FilterCompaction TacticKernel: the tensor kernel should include a filter compaction expression.");
  }
  const std::vector<GenericTensorDescriptor<S>> inputs = kernel.input_tensors();
  Axes<S> input_axes = sorted_non_unit_axes(at(inputs, 0).shape);
  Axes<S> output_axes = sorted_non_unit_axes(kernel.output_tensor().shape);

  std::vector<AxisTagLabel> compacted_labels;
  if (const auto* tags = std::get_if<ReduceAxes::Tag>(&filter->axes.value)) {
    compacted_labels = tags->labels;
  } else {
    for (uint64_t position : std::get<ReduceAxes::Position>(filter->axes.value).positions) {
      compacted_labels.push_back(at(input_axes, position).tag.label());
    }
  }
  remove_axes_with_labels(input_axes, std::move(compacted_labels));
  remove_axes_with_label(output_axes, compacted_name(*filter));
  if (input_axes != output_axes) {
    return err(
        "FilterCompaction TacticKernel: input and output shape should match.: input_axes ({}) != output_axes ({})",
        list_text<S>(input_axes), list_text<S>(output_axes));
  }
  if (inputs.size() == 2 && inputs[0].shape != inputs[1].shape) {
    return err(
        "FilterCompaction TacticKernel: the shapes of input and condition should be the same.: "
        "self.input_tensors()[0].shape ({}) != self.input_tensors()[1].shape ({})",
        list_text<S>(inputs[0].shape.inner), list_text<S>(inputs[1].shape.inner));
  }
  return KindOutcome::CheckStreams;
}

template <class S>
Result<KindOutcome> check_kind(const GenericTacticKernel<S>& kernel) {
  switch (kernel.kind) {
    case TacticKind::EinsumByDpe:
      return check_einsum_by_dpe(kernel);
    case TacticKind::ReduceByVe:
    case TacticKind::EinsumByVe:
      return check_reduce_or_einsum_by_ve(kernel);
    case TacticKind::Interleaving:
      return check_interleaving(kernel);
    case TacticKind::Elementwise:
      return check_elementwise(kernel);
    case TacticKind::TensorOperation:
      return check_tensor_operation(kernel.kind, kernel.inner.ein_ops.has_value(),
                                    kernel.inner.vector_ops.has_value());
    case TacticKind::FilterCompaction:
      return check_filter_compaction(kernel);
  }
  panic_unreachable();
}

// ---------------------------------------------------------------------------
// Streams

template <class S>
Result<void> verify_streams(const GenericTensorKernel<S>& kernel) {
  const std::vector<GenericTensorDescriptor<S>> inputs = KV_TRY(kernel.input_descriptors());
  const GenericTensorDescriptor<S>& mainstream = at(inputs, 0);
  if (!substreams_broadcastable(mainstream.shape, std::span(inputs).subspan(1))) {
    return err("vector_ops mainstream input volume should be greater than or equal to substream input volume");
  }
  return {};
}

}  // namespace

template <class S>
Result<void> GenericTacticKernel<S>::verify() const {
  // The inner kernel's own check already carries the kernel's table above
  // its failure.
  KV_TRY(inner.verify());
  KV_TRY(verify_sparse_axes(*this));
  const KindOutcome outcome = KV_TRY(check_kind(*this));
  if (outcome == KindOutcome::Valid) return {};
  return verify_streams(inner);
}

template Result<void> GenericTacticKernel<uint64_t>::verify() const;
template Result<void> GenericTacticKernel<SymExpr>::verify() const;

}  // namespace korvane::ir
