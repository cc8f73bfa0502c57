// Host execution of a tensor kernel: the reads, the einsum part, the vector
// program and the write evaluated on host tensors in the chip's data flow.
#pragma once

#include <optional>
#include <span>

#include "base/error.h"
#include "ir/tensor_kernel/tensor_kernel.h"

namespace korvane {
class Tensor;
}

namespace korvane::ir {

// One read on its tensor: the input's buffer taken as the read's input
// shape in row-major order; with a table lookup, each element (a `RawInt4`,
// `RawInt8` or `RawInt16` bit pattern, unsigned) replaced by the table
// tensor's 32-bit entry it selects ("table_lookup_tensor should be given",
// "unsupported element type for table lookup: {}", "index value is out of
// table range (0..{})"); widened to 32-bit lanes (`Float32` or `RawInt32`,
// swapped by the transmutation), zero points subtracted on integer lanes,
// then padded, slid, strided and broadcast. The result holds the read's
// output shape, contiguous.
Result<Tensor> calculate_read(const Read& read, const Tensor& input, std::optional<Tensor> subtraction_tensor,
                              std::optional<Tensor> table_lookup_tensor);

// The write on the value the kernel produced: a strided value read through
// its own axes (those of size 0 or 1 dropped), any other value's buffer taken
// as the write's input shape; the non-unit axes brought into the order of
// the output's non-unit axes (equal tags pairing up in order), each element
// copied or converted to the output element type. The result has the output
// shape, contiguous.
Result<Tensor> calculate_write(const Write& write, const Tensor& value);

// The kernel on one tensor per read (another count stops): group 0, the
// einsum of groups 0 and 1 (float operands rounded to bfloat16 precision
// first), the vector program over the running value and the later groups,
// then the write. A failing read's error is wrapped with the read's table.
Result<Tensor> calculate_tensor_kernel(const TensorKernel& kernel, std::span<const Tensor* const> inputs);

}  // namespace korvane::ir
