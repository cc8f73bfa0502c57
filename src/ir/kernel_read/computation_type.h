// The 32-bit lanes a read delivers: the widening of a host tensor's values
// to `Float32` or `RawInt32`, and the subtraction of zero points that turns
// integer and quantized tensors into signed 32-bit values.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/element_type.h"

namespace korvane {
class Tensor;
}

namespace korvane::ir {

// The first `count` elements of the tensor's buffer (in buffer order, two
// per byte for the packed 4-bit kinds, the lower index in the low nibble)
// widened to 32-bit words, and whether the words are floats. Narrow floats
// keep their value, every NaN becoming 0x7FC00000 (a bfloat16 subnormal
// becomes a zero of its sign); integers are sign- or zero-extended, `Int8`
// minus its zero point. Fails when the buffer holds fewer elements; a kind
// without a widening stops as unreachable code, naming the element type in
// its debug form.
Result<std::pair<std::vector<uint32_t>, bool>> widen_to_lanes(const Tensor& tensor, uint64_t count);

// Widens every element of the buffer in place to `Float32` (float kinds) or
// `RawInt32` (integer kinds), dropping any quantization. `Float32`,
// `RawInt32` and an `Int32` whose zero point is 0 stay as they are. The
// shape is kept: element k stays element k.
void convert_to_computation_type(Tensor& tensor);

// Turns an integer or quantized tensor into signed 32-bit values of
// `target`: the quantized kinds (and `Bool`, as 0 and 1) minus their zero
// points, laid out as described by `subtract_zero_points`; the raw integers
// widened, for the target `RawInt32` only ("not supported by HW"
// otherwise). `DoubleInt4` stops with "not implemented", the float kinds
// and the other raw kinds with the unreachable text. The tensor is
// unchanged after an error, except one of installing the final buffer.
Result<void> subtract_zero_point(Tensor& tensor, ElementType target);

}  // namespace korvane::ir
