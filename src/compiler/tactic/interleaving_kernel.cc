#include "compiler/tactic/interleaving_kernel.h"

#include "compiler/tactic/population_record.h"

namespace korvane::compiler {

Result<ir::TacticKernel> build_interleaving_tactic_kernel(const InterleavingKernelRequest& request) {
  if (request.lhs_tactic != request.rhs_tactic || request.lhs_tactic != request.output_tactic)
    return err("Interleaving TacticKernel lhs/rhs/output tactic should be the same");
  return ir::TacticKernel{request.kernel, ir::TacticKind::Interleaving, request.sparsity};
}

Result<ir::TacticKernel> make_tactic_kernel(const InterleavingKernelRequest& request) {
  RecordScope record("make_tactic_kernel");
  Result<ir::TacticKernel> kernel = build_interleaving_tactic_kernel(request);
  if (kernel)
    record.count(1);
  else
    record.text(kernel.error().message());
  return kernel;
}

}  // namespace korvane::compiler
