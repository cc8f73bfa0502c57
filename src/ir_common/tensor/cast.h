// Element casts between host tensors: one rule per pair of element
// representations (source S, destination D), applied element by element in
// row-major order of both sides. Quantization parameters take no part: a
// quantized kind is cast like its raw counterpart.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "ir_common/tensor/tensor_typed.h"

namespace korvane {

namespace cast_detail {

// Truncation toward zero, saturating to the range of I; NaN gives 0.
template <class I, class F>
I saturating_truncate(F x) {
  if (std::isnan(x)) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// The low `bits` bits of x, sign-extended.
constexpr int64_t wrap_bits(int64_t x, unsigned bits) {
  uint64_t mask = (uint64_t{1} << bits) - 1;
  uint64_t v = static_cast<uint64_t>(x) & mask;
  uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

// Brain-float widening: NaN → quiet NaN, zero exponent → zero of the sign.
float bf16_widen(bf16 x);
// The chip's narrowing of a binary32 into bfloat16.
bf16 bf16_narrow(float x);
// A NaN becomes the positive quiet NaN.
float canonical_nan(float x);

}  // namespace cast_detail

// The rule of one (S, D) pair; only the pairs of the cast table exist.
template <class S, class D>
struct CastRule;

#define KV_CAST_RULE(S, D, EXPR)          \
  template <>                             \
  struct CastRule<S, D> {                 \
    static D apply(S x) { return EXPR; }  \
  }

// 32-bit float sources.
KV_CAST_RULE(float, double, static_cast<double>(x));
KV_CAST_RULE(float, bf16, cast_detail::bf16_narrow(x));
KV_CAST_RULE(float, f16, f16::from_f32(x));
KV_CAST_RULE(float, f8_e4, f8_e4::from_f32(x));
KV_CAST_RULE(float, f8_e5, f8_e5::from_f32(x));
KV_CAST_RULE(float, f4_e2, f4_e2::from_f32(x));
KV_CAST_RULE(float, int8_t, cast_detail::saturating_truncate<int8_t>(x));
KV_CAST_RULE(float, int32_t, cast_detail::saturating_truncate<int32_t>(x));
KV_CAST_RULE(float, bool, x != 0.0f);
// 64-bit float sources.
KV_CAST_RULE(double, float, static_cast<float>(x));
KV_CAST_RULE(double, bf16, cast_detail::bf16_narrow(static_cast<float>(x)));
KV_CAST_RULE(double, f4_e2, f4_e2::from_f64(x));
KV_CAST_RULE(double, int32_t, cast_detail::saturating_truncate<int32_t>(x));
KV_CAST_RULE(double, bool, x != 0.0);
// 16-bit float sources.
KV_CAST_RULE(bf16, float, cast_detail::bf16_widen(x));
KV_CAST_RULE(bf16, double, static_cast<double>(cast_detail::bf16_widen(x)));
KV_CAST_RULE(bf16, f4_e2, f4_e2::from_bf16(x));
KV_CAST_RULE(bf16, bool, (x.bits & 0x7FFF) != 0);
KV_CAST_RULE(f16, float, cast_detail::canonical_nan(x.to_f32()));
KV_CAST_RULE(f16, double, static_cast<double>(cast_detail::canonical_nan(x.to_f32())));
KV_CAST_RULE(f16, bool, (x.bits & 0x7FFF) != 0);
// 8-bit float sources.
KV_CAST_RULE(f8_e4, float, cast_detail::canonical_nan(x.to_f32()));
KV_CAST_RULE(f8_e4, double, static_cast<double>(cast_detail::canonical_nan(x.to_f32())));
KV_CAST_RULE(f8_e4, bool, !(x.to_f32() == 0.0f));
KV_CAST_RULE(f8_e5, float, cast_detail::canonical_nan(x.to_f32()));
KV_CAST_RULE(f8_e5, double, static_cast<double>(cast_detail::canonical_nan(x.to_f32())));
KV_CAST_RULE(f8_e5, bool, !(x.to_f32() == 0.0f));
// Boolean sources.
KV_CAST_RULE(bool, float, x ? 1.0f : 0.0f);
KV_CAST_RULE(bool, bf16, bf16::from_bits(x ? 0x3F80 : 0));
KV_CAST_RULE(bool, int32_t, x ? 1 : 0);
// Integer sources.
KV_CAST_RULE(int8_t, float, static_cast<float>(x));
KV_CAST_RULE(int8_t, double, static_cast<double>(x));
KV_CAST_RULE(int8_t, int32_t, x);
KV_CAST_RULE(int8_t, i9, i9{x});
KV_CAST_RULE(int16_t, int32_t, x);
KV_CAST_RULE(int32_t, float, static_cast<float>(x));
KV_CAST_RULE(int32_t, double, static_cast<double>(x));
KV_CAST_RULE(int32_t, bf16, cast_detail::bf16_narrow(static_cast<float>(x)));
KV_CAST_RULE(int32_t, int64_t, x);
KV_CAST_RULE(int32_t, int16_t, static_cast<int16_t>(cast_detail::wrap_bits(x, 16)));
KV_CAST_RULE(int32_t, int8_t, static_cast<int8_t>(cast_detail::wrap_bits(x, 8)));
KV_CAST_RULE(int32_t, i9, i9{static_cast<int16_t>(cast_detail::wrap_bits(x, 9))});
KV_CAST_RULE(int32_t, i5, i5{static_cast<int8_t>(cast_detail::wrap_bits(x, 5))});
KV_CAST_RULE(int32_t, i4, i4{static_cast<int8_t>(cast_detail::wrap_bits(x, 4))});
KV_CAST_RULE(int32_t, bool, x != 0);
KV_CAST_RULE(int64_t, float, static_cast<float>(x));
KV_CAST_RULE(int64_t, bf16, cast_detail::bf16_narrow(static_cast<float>(x)));
KV_CAST_RULE(int64_t, int32_t, static_cast<int32_t>(cast_detail::wrap_bits(x, 32)));
// The chip's narrow integers.
KV_CAST_RULE(i4, int8_t, x.value);
KV_CAST_RULE(i4, int32_t, x.value);
KV_CAST_RULE(i5, int8_t, x.value);
KV_CAST_RULE(i5, int32_t, x.value);
KV_CAST_RULE(i9, int16_t, x.value);
KV_CAST_RULE(i9, int32_t, x.value);
// Unpacked 4-bit sources (one value per byte) that only the unpacked form
// reads.
KV_CAST_RULE(i4, float, static_cast<float>(x.value));
KV_CAST_RULE(i4, double, static_cast<double>(x.value));
KV_CAST_RULE(i4, i5, i5{x.value});
KV_CAST_RULE(f4_e2, float, x.to_f32());
KV_CAST_RULE(f4_e2, double, x.to_f64());
KV_CAST_RULE(f4_e2, bool, !(x.to_f32() == 0.0f));

#undef KV_CAST_RULE

namespace cast_detail {

// Steps shared by both forms once the source is a view: a fresh
// destination buffer, its type test and view, the count check and the
// conversion.
template <class S, WritableTensorElement D>
Result<void> cast_into(const DynArrayView<S>& source, Tensor& destination) {
  destination.allocate_buffer();
  DynArrayViewMut<D> out = KV_TRY(destination.view_mut<D>());
  if (out.len() != source.len())
    panic_assert_eq(fmt::format("{}", out.len()), fmt::format("{}", source.len()),
                    "zip_eq: iterators must have the same length");
  if (out.shape() == source.shape()) {
    D* o = out.data();
    const S* s = source.data();
    detail::walk_offsets<2>(out.shape(), {out.strides().data(), source.strides().data()},
                            [&](const std::array<int64_t, 2>& off) { o[off[0]] = CastRule<S, D>::apply(s[off[1]]); });
    return {};
  }
  std::vector<S> values = source.to_vec();
  size_t i = 0;
  out.for_each([&](D& o) { o = CastRule<S, D>::apply(values[i++]); });
  return {};
}

}  // namespace cast_detail

// Casts the source tensor's elements into the destination tensor, whose
// element type and shape are set; only the element counts must agree.
template <TensorElementType S, WritableTensorElement D>
Result<void> cast_elements(const Tensor& source, Tensor& destination) {
  DynArrayView<S> in = KV_TRY(source.view<S>());
  return cast_detail::cast_into<S, D>(in, destination);
}

// The same from an array of unpacked 4-bit values (4-bit integers or 4-bit
// float codes), consumed.
template <class S, WritableTensorElement D>
  requires(std::is_same_v<S, i4> || std::is_same_v<S, f4_e2>)
Result<void> cast_unpacked_elements(DynArray<S> source, Tensor& destination) {
  return cast_detail::cast_into<S, D>(source.view(), destination);
}

}  // namespace korvane
