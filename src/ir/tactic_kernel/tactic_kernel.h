// A tactic kernel: a fused tensor kernel bound to the hardware path a tactic
// runs it on (its kind), with the sparse axes it declares. It exists with
// static axis sizes (`TacticKernel`) and with symbolic ones
// (`SymTacticKernel`); kind and sparsity do not depend on the size type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "ir/tensor_kernel/tensor_kernel.h"
#include "ir_common/axis/sparsity.h"
#include "serde/enum.h"

namespace korvane::ir {

// The hardware path of a kernel. The order is the stored variant index.
KV_ENUM(TacticKind, EinsumByDpe, ReduceByVe, Interleaving, Elementwise, TensorOperation, EinsumByVe,
        FilterCompaction);

template <class S>
struct GenericTacticKernel {
  GenericTensorKernel<S> inner;
  TacticKind kind = TacticKind::EinsumByDpe;
  LabelledSparsity sparsity;

  friend bool operator==(const GenericTacticKernel&, const GenericTacticKernel&) = default;

  // A copy of the input descriptor of every read, in read order.
  std::vector<GenericTensorDescriptor<S>> input_tensors() const;
  // A copy of the write's output descriptor.
  GenericTensorDescriptor<S> output_tensor() const;

  // The whole check: the inner kernel's own check (its failure carries the
  // kernel's text table), the sparse-axis rules, the rules of the kind and,
  // for the kinds that run a vector program, the substream broadcast rule.
  // The first broken rule is the error.
  Result<void> verify() const;

  // The name a kernelized operator without a name takes from its kernel:
  // the einsum's source for `EinsumByDpe`, the recognised reduce sources for
  // `ReduceByVe`/`EinsumByVe`, every instruction source for `Interleaving`,
  // none for the other kinds. Each source counts up to its first "#".
  Result<std::optional<std::string>> derived_name() const;

  // "kind: {kind}\n", then "sparsity: {sparsity}\n" for a sparse kernel;
  // `alternate` appends the inner kernel's table.
  std::string to_string(bool alternate = false) const;
};

using TacticKernel = GenericTacticKernel<uint64_t>;
using SymTacticKernel = GenericTacticKernel<SymExpr>;

extern template struct GenericTacticKernel<uint64_t>;
extern template struct GenericTacticKernel<SymExpr>;

// The keys of the sparse axes of a pattern, referring into it: the valid
// pattern's axes (none, one, or axis1 then axis2), then the batch axes in
// order. Duplicates stay.
std::vector<const AxisTagLabel*> sparse_axis_labels(const SparsePattern<AxisTagLabel, uint64_t>& pattern);

}  // namespace korvane::ir
