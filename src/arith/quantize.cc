#include "arith/quantize.h"

#include <bit>
#include <cmath>
#include <limits>

#include "arith/half.h"
#include "base/check.h"
#include "base/float_text.h"
#include "base/int_math.h"

namespace korvane {
namespace {

constexpr int64_t TWO_POW_31 = int64_t{1} << 31;
constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();

void check_scale(double scale) {
  if (!std::isfinite(scale) || scale == 0.0) KV_PANIC("abnormal scale: {}", float_display(scale));
}

// Nearest integer, ties away from zero, saturated to i32 (NaN gives 0).
int32_t round_to_i32(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r <= -2147483648.0) return I32_MIN;
  if (r >= 2147483647.0) return I32_MAX;
  return static_cast<int32_t>(r);
}

// The same saturated to i64.
int64_t round_to_i64(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(r);
}

// Steps shared by the integer quantizers: the saturated sum before clamping,
// with infinities mapped to the type's limits by the caller.
int32_t quantize_raw(double x, int32_t zp, double scale) {
  check_scale(scale);
  return saturating_add(round_to_i32(x / scale), zp);
}

template <class T>
T quantize_clamped(double x, int32_t zp, double scale, int32_t lo, int32_t hi) {
  check_scale(scale);
  if (x == std::numeric_limits<double>::infinity()) return static_cast<T>(hi);
  if (x == -std::numeric_limits<double>::infinity()) return static_cast<T>(lo);
  const int32_t t = quantize_raw(x, zp, scale);
  return static_cast<T>(t < lo ? lo : t > hi ? hi : t);
}

}  // namespace

int8_t quantize_to_i4(double x, int32_t zp, double scale) { return quantize_clamped<int8_t>(x, zp, scale, -8, 7); }
int8_t quantize_to_i8(double x, int32_t zp, double scale) {
  return quantize_clamped<int8_t>(x, zp, scale, -128, 127);
}
uint8_t quantize_to_u8(double x, int32_t zp, double scale) { return quantize_clamped<uint8_t>(x, zp, scale, 0, 255); }
int32_t quantize_to_i32(double x, int32_t zp, double scale) {
  return quantize_clamped<int32_t>(x, zp, scale, I32_MIN, I32_MAX);
}
uint16_t quantize_to_bf16(double x, int32_t, double) { return round_f64_to_bf16(x); }

template <>
i4 quantize_value<i4>(double x, int32_t zp, double scale) {
  return i4{quantize_to_i4(x, zp, scale)};
}
template <>
int8_t quantize_value<int8_t>(double x, int32_t zp, double scale) {
  return quantize_to_i8(x, zp, scale);
}
template <>
uint8_t quantize_value<uint8_t>(double x, int32_t zp, double scale) {
  return quantize_to_u8(x, zp, scale);
}
template <>
int32_t quantize_value<int32_t>(double x, int32_t zp, double scale) {
  return quantize_to_i32(x, zp, scale);
}

// ---- dequantize ----

namespace {
double dequantize_signed(int32_t q, int32_t zp, double scale) {
  check_scale(scale);
  return scale * static_cast<double>(wrapping_sub(q, zp));
}
}  // namespace

double dequantize_i4(int8_t q, int32_t zp, double scale) { return dequantize_signed(q, zp, scale); }
double dequantize_i5(int8_t q, int32_t zp, double scale) { return dequantize_signed(q, zp, scale); }
double dequantize_i8(int8_t q, int32_t zp, double scale) { return dequantize_signed(q, zp, scale); }
double dequantize_i9(int16_t q, int32_t zp, double scale) { return dequantize_signed(q, zp, scale); }
double dequantize_i16(int16_t q, int32_t zp, double scale) { return dequantize_signed(q, zp, scale); }
double dequantize_i32(int32_t q, int32_t zp, double scale) { return dequantize_signed(q, zp, scale); }

double dequantize_u8(uint8_t q, int32_t zp, double scale) {
  check_scale(scale);
  return scale * static_cast<double>(add_or_panic(static_cast<int32_t>(q), wrapping_neg(zp)));
}

// ---- quantized multipliers ----

QuantizedMultiplier quantize_multiplier(double m) {
  if (m == 0.0) return {};
  double f = m;
  int e = 0;
  if (std::isfinite(m)) f = std::frexp(m, &e);
  int64_t q = round_to_i64(std::ldexp(f, 31));
  KV_ASSERT(q <= TWO_POW_31, "q <= (1 << 31)");
  if (q == TWO_POW_31) {
    q = int64_t{1} << 30;
    e += 1;
  }
  if (e < -31) {
    q = 0;
    e = 0;
  }
  // The multiplier is stored as an i32 and the shift as an i8; a value that
  // does not fit fails the conversion.
  const bool fits = q >= I32_MIN && q <= I32_MAX && e >= -128 && e <= 127;
  if (!fits) panic_unwrap_err();
  return {static_cast<int32_t>(q), static_cast<int8_t>(e)};
}

int32_t doubling_high_mul(int32_t a, int32_t b) {
  if (a == I32_MIN && b == I32_MIN) return I32_MAX;
  const int64_t p = int64_t{a} * int64_t{b};
  const int64_t nudge = p >= 0 ? (int64_t{1} << 30) : 1 - (int64_t{1} << 30);
  return static_cast<int32_t>((p + nudge) / TWO_POW_31);
}

int32_t multiply_by_quantized_multiplier(int32_t x, int32_t multiplier, int8_t shift) {
  const int left = shift > 0 ? shift : 0;
  const int right = shift < 0 && shift != -128 ? -shift : 0;
  // x x 2^left, saturated to 64 bits, then clamped to 32 bits.
  int64_t y;
  if (x == 0)
    y = 0;
  else if (left >= 63)
    y = x > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  else
    y = saturating_mul(int64_t{x}, int64_t{1} << left);
  const int32_t y32 = y < I32_MIN ? I32_MIN : y > I32_MAX ? I32_MAX : static_cast<int32_t>(y);
  const int64_t z = doubling_high_mul(y32, multiplier);
  // A rounding divide by 2^32 or more of a value below 2^31 in magnitude
  // always rounds to zero.
  if (right >= 32) return 0;
  const int64_t mask = (int64_t{1} << right) - 1;
  const int64_t remainder = z & mask;
  const int64_t threshold = (mask >> 1) + (z < 0 ? 1 : 0);
  return static_cast<int32_t>((z >> right) + (remainder > threshold ? 1 : 0));
}

Result<std::pair<int32_t, int32_t>> reciprocal(int32_t x, int32_t d) {
  if (x == 0) return err("x should be nonzero");
  const uint32_t u = x < 0 ? uint32_t(0) - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  const int h = std::countl_zero(u);
  const int32_t a = static_cast<int32_t>((u << h) - 0x80000000u);
  const int32_t half = static_cast<int32_t>((int64_t{a} + TWO_POW_31) / 2);
  int32_t xi = wrapping_add(int32_t{1515870810}, doubling_high_mul(half, -1010580540));
  for (int i = 0; i < 3; ++i) {
    const int32_t t = doubling_high_mul(half, xi);
    const int32_t c = wrapping_sub(int32_t{1} << 29, t);
    const int32_t e = saturating_mul(doubling_high_mul(xi, c), int32_t{4});
    xi = wrapping_add(xi, e);
  }
  const int32_t r = saturating_mul(xi, int32_t{2});
  return std::pair<int32_t, int32_t>{x > 0 ? r : wrapping_neg(r), d - h};
}

int32_t float_to_fixed(uint32_t integer_width, float x) {
  KV_ASSERT(integer_width < 32, "integer_width < 32");
  if (std::isnan(x)) return std::signbit(x) ? I32_MIN : I32_MAX;
  return round_to_i32(std::ldexp(static_cast<double>(x), 31 - static_cast<int>(integer_width)));
}

float fixed_to_float(int32_t a, uint32_t integer_width) {
  KV_ASSERT(integer_width < 32, "integer_width < 32");
  return std::ldexp(static_cast<float>(a), static_cast<int>(integer_width) - 31);
}

PerChannelMultipliers per_channel_multipliers(const std::vector<double>& weight_scales, double input_scale,
                                              double output_scale) {
  PerChannelMultipliers out;
  out.multipliers.reserve(weight_scales.size());
  out.shifts.reserve(weight_scales.size());
  for (double ws : weight_scales) {
    const double p = ws * input_scale;
    KV_ASSERT(p >= 0.0, "input_product_scale >= 0.");
    const QuantizedMultiplier qm = quantize_multiplier(p / output_scale);
    out.multipliers.push_back(qm.multiplier);
    out.shifts.push_back(qm.shift);
  }
  return out;
}

namespace {
BinaryRequantParams make_binary(int32_t zp_large, int32_t zp_small, int32_t zp_out, double s_large,
                                double s_small, double s_out, double twice) {
  BinaryRequantParams p;
  const QuantizedMultiplier small = quantize_multiplier(s_small / twice);
  const QuantizedMultiplier output = quantize_multiplier(twice / (s_out * double(1 << 20)));
  p.large_zero_point = zp_large;
  p.small_zero_point = zp_small;
  p.output_zero_point = zp_out;
  p.small_multiplier = small.multiplier;
  p.small_shift = small.shift;
  p.output_multiplier = output.multiplier;
  p.output_shift = output.shift;
  p.left_shift = 20;
  (void)s_large;
  return p;
}

void check_scale_order(double s_large, double s_small) {
  if (!(s_large >= s_small))
    KV_PANIC("`lhs_scale({})` should be greater than or equal to `rhs_scale({})`.", float_display(s_large),
             float_display(s_small));
}
}  // namespace

BinaryRequantParams BinaryRequantParams::new_add(int32_t zp_large, int32_t zp_small, int32_t zp_out, double s_large,
                                                 double s_small, double s_out) {
  check_scale_order(s_large, s_small);
  return make_binary(zp_large, zp_small, zp_out, s_large, s_small, s_out, 2.0 * s_large);
}

BinaryRequantParams BinaryRequantParams::new_sub(int32_t zp_large, int32_t zp_small, int32_t zp_out, double s_large,
                                                 double s_small, double s_out, bool swapped) {
  check_scale_order(s_large, s_small);
  if (swapped) return make_binary(zp_large, zp_small, zp_out, s_large, s_small, s_out, -2.0 * s_large);
  return make_binary(zp_large, zp_small, zp_out, s_large, -s_small, s_out, 2.0 * s_large);
}

}  // namespace korvane
