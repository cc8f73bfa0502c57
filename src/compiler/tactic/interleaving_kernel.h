// Construction of interleaving tactic kernels: a fused kernel whose vector
// program combines its inputs element by element, run with one layout for
// both main inputs and the output.
#pragma once

#include "base/error.h"
#include "compiler/tactic/leftover_axes.h"
#include "ir/tactic_kernel/tactic_kernel.h"

namespace korvane::compiler {

// What an interleaving kernel is built from: the fused kernel, its sparse
// axes and the layout its tactic gives each of the two main inputs and the
// output.
struct InterleavingKernelRequest {
  ir::TensorKernel kernel;
  LabelledSparsity sparsity;
  AxisList lhs_tactic;
  AxisList rhs_tactic;
  AxisList output_tactic;
};

// The `Interleaving` tactic kernel of the request. Fails with "Interleaving
// TacticKernel lhs/rhs/output tactic should be the same" when the three
// layouts differ.
Result<ir::TacticKernel> build_interleaving_tactic_kernel(const InterleavingKernelRequest& request);

// As build_interleaving_tactic_kernel; when population records are enabled
// the construction is recorded as "make_tactic_kernel": the error's text, or
// the count 1 for a kernel. The result is returned unchanged.
Result<ir::TacticKernel> make_tactic_kernel(const InterleavingKernelRequest& request);

}  // namespace korvane::compiler
