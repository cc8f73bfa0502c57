// Zero points of quantized operands on the host: the zero point that one
// quantization parameter implies, and the subtraction of the zero points of
// a quantized tensor, which turns its codes into raw signed 32-bit values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "ir_common/element_type.h"
#include "ir_common/quantization.h"

namespace korvane {
class Tensor;
}

namespace korvane::ir {

// The zero point K − round(min / scale) with scale = (max − min) / L, where
// L and K are the level count and the code of `min` of `kind` (`Uint8`,
// `Int8`, `Int32` or `Int4Decoded`; another kind stops). A parameter with
// min == max gives 0 when max is 0 and stops with "zero point is infinite
// when max == min != 0" otherwise; an `Int32` parameter that does not hold
// 0 stops with "zero point of (m:.., M:..) overflows for i32 type".
int32_t parameter_zero_point(ElementKind kind, const QuantizationParameter& parameter);

// The ascending positions in [begin, end) at which both stride lists are 0.
// A position beyond either list stops with the index-out-of-bounds text.
std::vector<size_t> shared_broadcast_axes(std::span<const int64_t> first, std::span<const int64_t> second,
                                          size_t begin, size_t end);

// Replaces the codes of `tensor` (viewed as the host type of `kind`: u8,
// i8, i32 or the decoded 4-bit integer) by code − zero point of the
// parameter that `quantization_info` assigns to it over `sizes`. The result
// is a buffer of signed 32-bit values of element type `target`, laid out as
// a `StridedShape` of `None` axes: contiguous over the computed axes, stride
// 0 over the axes broadcast both in the tensor and in its parameters, which
// are computed once. Errors: the type-reference error of the view, the
// buffer's and the parameter layout's errors (the tensor is then
// unchanged), and the quantization rule of the target. A difference outside
// 32 bits stops.
Result<void> subtract_zero_points(ElementKind kind, Tensor& tensor, QuantizationInfo quantization_info,
                                  std::span<const uint64_t> sizes, ElementType target);

}  // namespace korvane::ir
