// Arithmetic helpers shared by the tensor shape operations.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane::tensor_shape_util {

// Checked products and sums; an overflow stops with the arithmetic stop text.
uint64_t mul(uint64_t a, uint64_t b);
uint64_t add(uint64_t a, uint64_t b);
uint64_t product(std::span<const uint64_t> values);
uint64_t product(std::span<const AxisTagSize> axes);
uint64_t product(std::span<const AxisTagSizeStride> axes);
// 1 for 0 and 1, else the smallest power of two not below `s`.
uint64_t pow2_ceil(uint64_t s);
uint64_t pow2_product(std::span<const AxisTagSize> axes);
// The smallest multiple of `a` (> 0) not below `v`.
uint64_t round_up(uint64_t v, uint64_t a);
// 0 when a size is 0, else offset + 1 + sum (size - 1) * stride.
uint64_t strided_span(std::span<const AxisTagSizeStride> axes, uint64_t offset);

// The constant of an unsigned value; above 2^63 - 1 stops.
SymExpr sym_const(uint64_t v);
// The value of an expression that must be a non-negative constant; stops
// with the conversion error otherwise.
uint64_t sym_to_u64(SymExpr e);
// The product of the expressions, simplified.
SymExpr sym_product(std::span<const SymExpr> values);
// The product of the expressions, which must be a constant.
uint64_t sym_product_value(std::span<const SymExpr> values);

// Row-major strides of a size list: innermost 1, each outer stride the
// product of the sizes inside it.
std::vector<uint64_t> row_major_strides(std::span<const uint64_t> sizes);
// The sizes of a list of axes.
std::vector<uint64_t> sizes_of(std::span<const AxisTagSize> axes);
std::vector<uint64_t> sizes_of(std::span<const AxisTagSizeStride> axes);

}  // namespace korvane::tensor_shape_util
