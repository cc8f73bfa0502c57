// The stored form of a tactic kernel: the record "GenericTacticKernel" with
// the keys "inner", "kind" and "sparsity", all required.
#pragma once

#include "ir/tactic_kernel/tactic_kernel.h"
#include "ir/tensor_kernel/tensor_kernel_serde.h"
#include "serde/serde.h"

namespace korvane::ir {

KV_RECORD(TacticKernel, inner, kind, sparsity);
KV_RECORD_OPTIONS(TacticKernel, .name = "GenericTacticKernel");
KV_RECORD(SymTacticKernel, inner, kind, sparsity);
KV_RECORD_OPTIONS(SymTacticKernel, .name = "GenericTacticKernel");

}  // namespace korvane::ir
