// Bit-exact model of the dot-product engine's floating-point
// multiply-accumulate tree, and its front.
//
// The model never uses host floating-point arithmetic: every binary32 result
// is assembled from integer significand products, exponent sums, aligned
// fixed-point sums and one final rounding. Special values (signed zeros,
// infinities, NaN) are decided by a separate classification tree and merged
// at the end.
//
// Broken internal contracts of the model stop with the condition text (a
// `Panic`); the front checks its callers' arguments first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "arith/mac_tree_records.h"

namespace korvane {

// ---------------------------------------------------------------- front ----

// One tree pass over two operands of equal length: up to 32 outputs, each the
// sum of `ratio` = length / output_len consecutive products, or in max mode
// the largest of `ratio` lhs elements enabled by nonzero rhs elements. The
// caller reads entries 0 .. output_len - 1; the others are +0.
mac_tree_output_t mac_tree_f8_e4(std::span<const uint8_t> lhs, std::span<const uint8_t> rhs, size_t output_len,
                                 bool max_mode, bool fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode);
mac_tree_output_t mac_tree_f8_e5(std::span<const uint8_t> lhs, std::span<const uint8_t> rhs, size_t output_len,
                                 bool max_mode, bool fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode);
mac_tree_output_t mac_tree_bf16(std::span<const uint16_t> lhs, std::span<const uint16_t> rhs, size_t output_len,
                                bool max_mode, bool fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode);

// Flat wrappers over raw words (n words per operand); fill `out` in place.
void fp_mac_tree_2(const uint16_t* lhs, const uint16_t* rhs, int64_t n, mac_tree_output_t* out, uint8_t ratio_log2,
                   uint8_t max_mode, uint8_t fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode);
void fp_mac_tree_3(const uint16_t* lhs, const uint16_t* rhs, int64_t n, mac_tree_output_t* out, uint8_t ratio_log2,
                   uint8_t max_mode, uint8_t fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode);
void fp_mac_tree_4(const uint16_t* lhs, const uint16_t* rhs, int64_t n, mac_tree_output_t* out, uint8_t ratio_log2,
                   uint8_t max_mode, uint8_t fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode);

// ---------------------------------------------------------------- model ----

namespace mac_tree {

using input_word_t = uint16_t;
using InputSpan = std::span<const input_word_t>;

// The operand register word (`MultiSizeFloat<10, 8, 8, 7>`): significand
// bits 0-7, exponent bits 20-29, signs in bits 30 and 31. The 8-bit float
// fills split both fields into one half per lane; the bf16 fill uses them whole.
using multi_size_float_t = uint32_t;
using fxp_output_t = std::array<int64_t, 64>;
using exp_output_t = std::array<uint32_t, 64>;

inline constexpr size_t FP8_ARRAY_WIDTH = 32;
inline constexpr size_t BF16_ARRAY_WIDTH = 32;

struct MulArrayOutput {
  fxp_output_t products{};
  exp_output_t exponents{};
};

struct SpecialValueResult {
  std::vector<SpecialValue> special_value_result;
  uint64_t zero_product_mask = 0;  // bit i: the product of lane i is zero
};

// The whole pass of one MAC type (2, 3 or 4); fills entries 0 .. k-1 of
// `output`, k being the number of decoded outputs.
template <int MAC_TYPE>
void mac_tree_impl(int max_mode, InputSpan lhs, InputSpan rhs, int ratio_log2, mac_tree_output_t& output,
                   bool fp_ieee_nan_multiplication, int fxp_shift_rounding_mode);

// Stage 1: the special value of every output, and the zero-product mask.
template <int MAC_TYPE>
SpecialValueResult compute_special_values(int max_mode, InputSpan lhs, InputSpan rhs, int ratio_log2,
                                          bool fp_ieee_nan_multiplication);
// Sum of products: 32 binary32 words, one per output position.
template <int MAC_TYPE>
std::array<uint32_t, 32> compute_mac_results(InputSpan lhs, InputSpan rhs, const std::vector<bool>& zero_product_mask,
                                             int ratio_log2, int fxp_shift_rounding_mode);
// Masked maximum: one binary32 word per output.
template <int MAC_TYPE>
std::vector<uint32_t> compute_max_results(InputSpan lhs, InputSpan rhs, int ratio_log2);

// Lane classifications.
SpecialValue classify_e4m3(uint8_t x);
SpecialValue classify_e5m2(uint8_t x);
SpecialValue classify_bf16(uint16_t w);

// Operand register fills of one 16-bit operand word.
multi_size_float_t pack_e4m3(input_word_t w);
multi_size_float_t pack_e5m2(input_word_t w);
multi_size_float_t pack_bf16(input_word_t w);

// The multiplier row: signed significand products (14 fraction bits) and
// exponent sums per lane. Masked lanes give 0 and 0.
MulArrayOutput shared_mul_array_fp8(std::span<const multi_size_float_t> fetch,
                                    std::span<const multi_size_float_t> reg, const std::vector<bool>& mask);
MulArrayOutput shared_mul_array_bf16(std::span<const multi_size_float_t> fetch,
                                     std::span<const multi_size_float_t> reg, const std::vector<bool>& mask);

struct ShiftRounded {
  int64_t value = 0;
  uint8_t sticky = 0;
  friend bool operator==(const ShiftRounded&, const ShiftRounded&) = default;
};
// Aligns a product (already scaled by 2^14, below 2^30 in magnitude) by a
// right shift of d under the rounding `mode`.
ShiftRounded shift_round(int64_t value, uint32_t d, int mode);

// Binary32 decodings of the 8-bit formats, as bit patterns.
uint32_t e4m3_to_f32(uint8_t x);
uint32_t e5m2_to_f32(uint8_t x);

}  // namespace mac_tree
}  // namespace korvane
