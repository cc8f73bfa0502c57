#include "ir_common/tensor_shape/tensor_shape_util.h"

#include "base/check.h"
#include "base/int_math.h"

namespace korvane::tensor_shape_util {

uint64_t mul(uint64_t a, uint64_t b) { return mul_or_panic(a, b); }

uint64_t add(uint64_t a, uint64_t b) { return add_or_panic(a, b); }

uint64_t product(std::span<const uint64_t> values) {
  uint64_t p = 1;
  for (uint64_t v : values) p = mul(p, v);
  return p;
}

uint64_t product(std::span<const AxisTagSize> axes) {
  uint64_t p = 1;
  for (const AxisTagSize& a : axes) p = mul(p, a.size);
  return p;
}

uint64_t product(std::span<const AxisTagSizeStride> axes) {
  uint64_t p = 1;
  for (const AxisTagSizeStride& a : axes) p = mul(p, a.size);
  return p;
}

uint64_t pow2_ceil(uint64_t s) {
  if (s <= 1) return 1;
  uint64_t p = 1;
  while (p < s) p = mul(p, 2);
  return p;
}

uint64_t pow2_product(std::span<const AxisTagSize> axes) {
  uint64_t p = 1;
  for (const AxisTagSize& a : axes) p = mul(p, pow2_ceil(a.size));
  return p;
}

uint64_t round_up(uint64_t v, uint64_t a) {
  const uint64_t r = v % a;
  return r == 0 ? v : add(v, a - r);
}

uint64_t strided_span(std::span<const AxisTagSizeStride> axes, uint64_t offset) {
  for (const AxisTagSizeStride& a : axes)
    if (a.size == 0) return 0;
  // Signed accumulation: the terms of the layouts built here are never
  // negative, but a negative stride must not wrap silently.
  int64_t sum = 0;
  for (const AxisTagSizeStride& a : axes) {
    const auto size = checked_cast<int64_t>(a.size - 1);
    if (!size) panic("attempt to multiply with overflow");
    sum = add_or_panic(sum, mul_or_panic(*size, a.stride));
  }
  if (sum < 0) KV_PANIC("Negative strides are not supported.");
  return add(add(offset, static_cast<uint64_t>(sum)), 1);
}

SymExpr sym_const(uint64_t v) {
  return unwrap(SymExpr::try_from(v));
}

uint64_t sym_to_u64(SymExpr e) {
  return unwrap(std::move(e).try_into_usize());
}

SymExpr sym_product(std::span<const SymExpr> values) { return korvane::product(values); }

uint64_t sym_product_value(std::span<const SymExpr> values) { return sym_to_u64(sym_product(values)); }

std::vector<uint64_t> row_major_strides(std::span<const uint64_t> sizes) {
  std::vector<uint64_t> strides(sizes.size());
  uint64_t acc = 1;
  for (size_t i = sizes.size(); i-- > 0;) {
    strides[i] = acc;
    acc = wrapping_mul(acc, sizes[i]);
  }
  return strides;
}

std::vector<uint64_t> sizes_of(std::span<const AxisTagSize> axes) {
  std::vector<uint64_t> out;
  out.reserve(axes.size());
  for (const AxisTagSize& a : axes) out.push_back(a.size);
  return out;
}

std::vector<uint64_t> sizes_of(std::span<const AxisTagSizeStride> axes) {
  std::vector<uint64_t> out;
  out.reserve(axes.size());
  for (const AxisTagSizeStride& a : axes) out.push_back(a.size);
  return out;
}

}  // namespace korvane::tensor_shape_util
