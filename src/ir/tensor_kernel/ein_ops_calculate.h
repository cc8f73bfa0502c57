// The einsum step of a tensor kernel on the host: the elementwise product of
// the tensors of the first two read groups, folded over the reduced axes
// with the reduction's mode, in 32-bit float or 32-bit integer arithmetic.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "ir/kernel_write/ein_ops.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"

namespace korvane {
class Tensor;
}

namespace korvane::ir {

// perm[i] = the position in `from` of the first tag equal to `to[i]`.
// "incompatible sequences" when `from` lacks a tag of `to`, then
// "different length of sequences: from_len ({}) != permutation.len() ({})",
// then "invalid permutation({})" when a position is used twice.
Result<std::vector<uint64_t>> permutation_between(std::span<const AxisTag> from,
                                                  std::span<const AxisTag> to);

// The element type of the product of two einsum operands: (Float32,
// Float32), (RawInt32, RawInt32), or (Int32, Int32) with the scales
// multiplied; the operand quantized along an axis is taken as the first.
Result<ElementType> multiplication_element_type(ElementType lhs, ElementType rhs);

// The einsum part on two host tensors (group 0's, then group 1's): both are
// brought into the order (output axes, reduced axes) by tag, multiplied and
// folded over the reduced axes in row-major order. The result has the
// einsum output's axes, contiguous, and the reduced product type.
Result<Tensor> calculate_ein_ops(const EinOps& ein_ops, Tensor lhs, Tensor rhs);

// Every 32-bit element, read as a float, rounded to bfloat16 precision
// (nearest, ties to even) and widened back: NaN becomes 0x7FC00000 and a
// subnormal a zero of its sign. Element type and shape stay.
void round_to_bfloat16(Tensor& tensor);

// The rounding of one value, as `round_to_bfloat16` applies it.
uint32_t round_bits_to_bfloat16(uint32_t bits);

}  // namespace korvane::ir
