// The stored form of a tensor kernel: the record "GenericTensorKernel" with
// the keys "reads", "ein_ops", "vector_ops" and "write". The two optional
// parts are written as null when absent; every key is required in JSON.
#pragma once

#include "ir/kernel_read/read_serde.h"
#include "ir/kernel_write/ein_ops.h"
#include "ir/kernel_write/write.h"
#include "ir/tensor_kernel/tensor_kernel.h"
#include "ir/vector_program/vector_ops_serde.h"
#include "serde/serde.h"

namespace korvane::ir {

KV_RECORD(TensorKernel, reads, ein_ops, vector_ops, write);
KV_RECORD_OPTIONS(TensorKernel, .name = "GenericTensorKernel");
KV_RECORD(SymTensorKernel, reads, ein_ops, vector_ops, write);
KV_RECORD_OPTIONS(SymTensorKernel, .name = "GenericTensorKernel");

}  // namespace korvane::ir
