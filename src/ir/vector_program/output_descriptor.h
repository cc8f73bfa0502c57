// The descriptor of what a vector program delivers, inferred from the
// descriptors of its inputs, as the kernel checks follow a tensor from the
// program's inputs to the write.
#pragma once

#include <span>

#include "base/error.h"
#include "ir/kernel_read/read.h"
#include "ir/vector_ops/vector_ops.h"

namespace korvane::ir {

// Types the program over one descriptor per entry of `inputs` (another
// count stops) and turns the result into a descriptor of the same size
// form; the typing error or the shape conversion's error ("cannot convert
// into OriginalShape from {kind}") is returned unchanged.
Result<TensorDescriptor> vector_ops_output_descriptor(const VectorOps& ops,
                                                      std::span<const TensorDescriptor> input_descriptors);
Result<SymTensorDescriptor> vector_ops_output_descriptor(const VectorOps& ops,
                                                         std::span<const SymTensorDescriptor> input_descriptors);

}  // namespace korvane::ir
