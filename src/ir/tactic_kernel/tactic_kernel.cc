#include "ir/tactic_kernel/tactic_kernel.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ir/tensor_kernel/kernel_text.h"

namespace korvane::ir {

namespace {

// The text up to the first "#", or all of it.
std::string_view source_head(std::string_view source) {
  return source.substr(0, std::min(source.find('#'), source.size()));
}

std::string join(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, "&")); }

}  // namespace

template <class S>
std::vector<GenericTensorDescriptor<S>> GenericTacticKernel<S>::input_tensors() const {
  std::vector<GenericTensorDescriptor<S>> inputs;
  inputs.reserve(inner.reads.size());
  for (const GenericRead<S>& read : inner.reads) inputs.push_back(read.input);
  return inputs;
}

template <class S>
GenericTensorDescriptor<S> GenericTacticKernel<S>::output_tensor() const {
  return inner.write.output;
}

template <class S>
Result<std::optional<std::string>> GenericTacticKernel<S>::derived_name() const {
  switch (kind) {
    case TacticKind::EinsumByDpe:
      if (!inner.ein_ops) return err("No ein_ops for EinsumByDpe");
      return std::string(source_head(inner.ein_ops->mul_source));
    case TacticKind::ReduceByVe:
    case TacticKind::EinsumByVe: {
      if (!inner.vector_ops) return err("No vector_ops for EinsumByVe or ReduceByVe");
      // Distinct names in the order they first occur.
      std::vector<std::string> names;
      for (const Instruction& inst : inner.vector_ops->insts) {
        if (!std::holds_alternative<Expression::Reduce>(inst.expr.value)) continue;
        std::string_view head = source_head(inst.source);
        if (head.starts_with('_')) head.remove_prefix(1);
        const bool known = head.starts_with("einsum") || head.starts_with("matmul") ||
                           head.starts_with("softmax") || head.starts_with("calculate_qparam");
        if (known && std::find(names.begin(), names.end(), head) == names.end()) names.emplace_back(head);
      }
      return join(names);
    }
    case TacticKind::Interleaving: {
      std::vector<std::string> heads;
      if (inner.vector_ops) {
        for (const Instruction& inst : inner.vector_ops->insts) heads.emplace_back(source_head(inst.source));
      }
      return join(heads);
    }
    case TacticKind::Elementwise:
    case TacticKind::TensorOperation:
    case TacticKind::FilterCompaction:
      break;
  }
  return std::optional<std::string>();
}

template <class S>
std::string GenericTacticKernel<S>::to_string(bool alternate) const {
  std::string text = fmt::format("kind: {}\n", kind);
  if (std::holds_alternative<LabelledSparsity::Sparse>(sparsity.value)) {
    text += fmt::format("sparsity: {}\n", korvane::to_string(sparsity));
  }
  if (alternate) text += kernel_text(inner);
  return text;
}

std::vector<const AxisTagLabel*> sparse_axis_labels(const SparsePattern<AxisTagLabel, uint64_t>& pattern) {
  using P = ValidPattern<AxisTagLabel, uint64_t>;
  std::vector<const AxisTagLabel*> labels;
  std::visit(Overloaded{
                 [](const P::NonZero&) {},
                 [&](const P::Linear& v) { labels.push_back(&v.axis.key); },
                 [&](const P::FullSquare& v) {
                   labels.push_back(&v.axis1.key);
                   labels.push_back(&v.axis2.key);
                 },
                 [&](const P::CausalSquare& v) {
                   labels.push_back(&v.axis1.key);
                   labels.push_back(&v.axis2.key);
                 },
             },
             pattern.valid_pattern.value);
  for (const auto& batch : pattern.batch_axes) labels.push_back(&batch.key);
  return labels;
}

template struct GenericTacticKernel<uint64_t>;
template struct GenericTacticKernel<SymExpr>;

}  // namespace korvane::ir
