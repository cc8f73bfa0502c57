// Affine quantization and the chip's fixed-point rescaling primitives.
//
// A stored integer q with zero point zp and scale s stands for s x (q - zp).
// Real scale factors become a quantized multiplier pair (multiplier with 31
// fraction bits, power-of-two shift); elements are then rescaled with integer
// steps whose rounding is fixed bit for bit.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "arith/narrow.h"
#include "base/error.h"

namespace korvane {

// ---- quantize: round(x / scale) + zp, saturated, clamped to the type ----
// Each stops with "abnormal scale: {}" for a zero, infinite or NaN scale.

int8_t quantize_to_i4(double x, int32_t zp, double scale);
int8_t quantize_to_i8(double x, int32_t zp, double scale);
uint8_t quantize_to_u8(double x, int32_t zp, double scale);
int32_t quantize_to_i32(double x, int32_t zp, double scale);
// zp and scale are ignored; as `round_f64_to_bf16`.
uint16_t quantize_to_bf16(double x, int32_t zp, double scale);

// One instance per stored integer type: i4, int8_t, uint8_t, int32_t.
template <class T>
T quantize_value(double x, int32_t zp, double scale);
template <>
i4 quantize_value<i4>(double x, int32_t zp, double scale);
template <>
int8_t quantize_value<int8_t>(double x, int32_t zp, double scale);
template <>
uint8_t quantize_value<uint8_t>(double x, int32_t zp, double scale);
template <>
int32_t quantize_value<int32_t>(double x, int32_t zp, double scale);

// ---- dequantize: scale x (q - zp), the difference in 32-bit arithmetic ----

double dequantize_i4(int8_t q, int32_t zp, double scale);
double dequantize_i5(int8_t q, int32_t zp, double scale);
double dequantize_i8(int8_t q, int32_t zp, double scale);
double dequantize_u8(uint8_t q, int32_t zp, double scale);
double dequantize_i9(int16_t q, int32_t zp, double scale);
double dequantize_i16(int16_t q, int32_t zp, double scale);
double dequantize_i32(int32_t q, int32_t zp, double scale);

inline double dequantize_value(i4 q, int32_t zp, double scale) { return dequantize_i4(q.value, zp, scale); }
inline double dequantize_value(i5 q, int32_t zp, double scale) { return dequantize_i5(q.value, zp, scale); }
inline double dequantize_value(int8_t q, int32_t zp, double scale) { return dequantize_i8(q, zp, scale); }
inline double dequantize_value(uint8_t q, int32_t zp, double scale) { return dequantize_u8(q, zp, scale); }
inline double dequantize_value(i9 q, int32_t zp, double scale) { return dequantize_i9(q.value, zp, scale); }
inline double dequantize_value(int16_t q, int32_t zp, double scale) { return dequantize_i16(q, zp, scale); }
inline double dequantize_value(int32_t q, int32_t zp, double scale) { return dequantize_i32(q, zp, scale); }

// ---- quantized multipliers ----

// The pair standing for multiplier x 2^(shift - 31).
struct QuantizedMultiplier {
  int32_t multiplier = 0;
  int8_t shift = 0;
  friend bool operator==(const QuantizedMultiplier&, const QuantizedMultiplier&) = default;
};

// The pair of a real factor; (0, 0) for zero, NaN and factors below 2^-32.
QuantizedMultiplier quantize_multiplier(double m);

// round(x x multiplier x 2^(shift - 31)) as the chip computes it.
int32_t multiply_by_quantized_multiplier(int32_t x, int32_t multiplier, int8_t shift);

// Saturating doubling high multiply with nudge-and-truncate rounding.
int32_t doubling_high_mul(int32_t a, int32_t b);

// The reciprocal of x read with d integer bits: (r in Q0.31, exponent) with
// 1/x = r x 2^(-exponent). Error "x should be nonzero" for x = 0.
Result<std::pair<int32_t, int32_t>> reciprocal(int32_t x, int32_t d);

// Fixed-point numbers with w integer bits: raw a stands for a x 2^(w - 31).
// Both stop with "assertion failed: integer_width < 32" for w >= 32.
int32_t float_to_fixed(uint32_t integer_width, float x);
float fixed_to_float(int32_t a, uint32_t integer_width);

// The per-channel requantization multipliers of a quantized convolution, in
// the order of the weight scales.
struct PerChannelMultipliers {
  std::vector<int32_t> multipliers;
  std::vector<int8_t> shifts;
  friend bool operator==(const PerChannelMultipliers&, const PerChannelMultipliers&) = default;
};
PerChannelMultipliers per_channel_multipliers(const std::vector<double>& weight_scales, double input_scale,
                                              double output_scale);

// Requantization of quantized two-input addition and subtraction. The large
// operand has the larger scale; its own multiplier is the constant 1/2.
struct BinaryRequantParams {
  int32_t large_zero_point = 0;
  int32_t small_zero_point = 0;
  int32_t output_zero_point = 0;
  int32_t small_multiplier = 0;
  int8_t small_shift = 0;
  int32_t output_multiplier = 0;
  int8_t output_shift = 0;
  uint8_t left_shift = 20;

  static BinaryRequantParams new_add(int32_t zp_large, int32_t zp_small, int32_t zp_out, double s_large,
                                     double s_small, double s_out);
  // Describes requested-first minus requested-second; `swapped` is true when
  // the requested second operand is the large one.
  static BinaryRequantParams new_sub(int32_t zp_large, int32_t zp_small, int32_t zp_out, double s_large,
                                     double s_small, double s_out, bool swapped);

  friend bool operator==(const BinaryRequantParams&, const BinaryRequantParams&) = default;
};

}  // namespace korvane
