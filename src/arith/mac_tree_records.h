// Records shared by the models of the dot-product engine's floating-point
// multiply-accumulate tree: MAC types, the result record, the per-output
// special-value word and the settings of one pass.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "serde/enum.h"

namespace korvane {

// Rounding applied when products are shifted right to a common exponent.
KV_ENUM(FxpShiftRoundingMode, AwayFromZero, ToNearestEven, KeepSticky);

// Operand formats of the tree: 2 = E4M3 bytes, 3 = E5M2 bytes (two per
// 16-bit model word, the lower address first), 4 = bf16 words.
inline constexpr int MAC_TYPE_F8_E4 = 2;
inline constexpr int MAC_TYPE_F8_E5 = 3;
inline constexpr int MAC_TYPE_BF16 = 4;

// The number of floating-point accumulators: the most outputs of one pass.
inline constexpr size_t FP_ACC_WIDTH = 32;

// The result of one pass: binary32 values in output order.
using mac_tree_output_t = std::array<float, FP_ACC_WIDTH>;

KV_ENUM(SpecialValueKind, Zero, Normal, Infinity, NaN);

// One output's special-value word: kind in bits 0-1, sign in bit 31. Bits
// 2-30 are carried through unchanged and are zero in every word made here.
struct SpecialValue {
  uint32_t word = 0;

  static constexpr SpecialValue make(SpecialValueKind kind, bool sign) {
    return SpecialValue{static_cast<uint32_t>(kind) | (sign ? 0x80000000u : 0u)};
  }
  constexpr SpecialValueKind special_kind() const { return static_cast<SpecialValueKind>(word & 3u); }
  constexpr bool special_sign() const { return (word >> 31) != 0; }
  // The same word with kind and sign replaced and bits 2-30 kept.
  constexpr SpecialValue with(SpecialValueKind kind, bool sign) const {
    return SpecialValue{(word & 0x7FFFFFFCu) | static_cast<uint32_t>(kind) | (sign ? 0x80000000u : 0u)};
  }

  friend constexpr bool operator==(SpecialValue, SpecialValue) = default;
};

// The settings of one tree pass.
struct MacTreeSettings {
  int max_mode = 0;    // nonzero: masked maximum instead of the sum of products
  int ratio_log2 = 0;  // log2 of the elements reduced into one output
  bool fp_ieee_nan_multiplication = false;
  int fxp_shift_rounding_mode = 0;  // a FxpShiftRoundingMode discriminant
};

// The output bits of one output from its special value and computed bits.
constexpr uint32_t decode_special_value(SpecialValue s, uint32_t computed) {
  const uint32_t sign = s.word & 0x80000000u;
  switch (s.special_kind()) {
    case SpecialValueKind::Zero:
      return sign;
    case SpecialValueKind::Normal:
      return computed;
    case SpecialValueKind::Infinity:
      return sign | 0x7F800000u;
    case SpecialValueKind::NaN:
      break;
  }
  return 0x7FC00000u;
}

inline float decode_special_value(SpecialValue s, float computed) {
  return std::bit_cast<float>(decode_special_value(s, std::bit_cast<uint32_t>(computed)));
}

}  // namespace korvane
