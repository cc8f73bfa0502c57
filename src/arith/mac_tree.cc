#include "arith/mac_tree.h"

#include <algorithm>
#include <bit>

#include "arith/bf16_mac_tree.h"
#include "arith/narrow.h"
#include "base/check.h"
#include "base/error.h"

namespace korvane {
namespace mac_tree {
namespace {

constexpr const char* FETCH_REG_SIZE = "fetch.size() == reg.size()";
constexpr const char* FP8_WIDTH = "output_array_width <= fp8_array_width";
constexpr const char* BF16_WIDTH = "output_array_width <= bf16_array_width";
constexpr const char* RESULT_SIZE = "result.size() == output_size || result.size() == bf16_array_width";
constexpr const char* SPECIAL_SIZE = "special_value_result.size() == output_size";

constexpr bool is_fp8(int mac_type) { return mac_type != MAC_TYPE_BF16; }

// Lanes of an operand span: two bytes per word for the 8-bit floats (low byte
// first), one word for bf16.
template <int MAC_TYPE>
size_t lane_count(InputSpan s) {
  return is_fp8(MAC_TYPE) ? 2 * s.size() : s.size();
}

template <int MAC_TYPE>
uint32_t lane(InputSpan s, size_t i) {
  if constexpr (is_fp8(MAC_TYPE))
    return (s[i / 2] >> (8 * (i % 2))) & 0xFFu;
  else
    return s[i];
}

template <int MAC_TYPE>
SpecialValue classify(uint32_t x) {
  if constexpr (MAC_TYPE == MAC_TYPE_F8_E4)
    return classify_e4m3(static_cast<uint8_t>(x));
  else if constexpr (MAC_TYPE == MAC_TYPE_F8_E5)
    return classify_e5m2(static_cast<uint8_t>(x));
  else
    return classify_bf16(static_cast<uint16_t>(x));
}

template <int MAC_TYPE>
multi_size_float_t pack(input_word_t w) {
  if constexpr (MAC_TYPE == MAC_TYPE_F8_E4)
    return pack_e4m3(w);
  else if constexpr (MAC_TYPE == MAC_TYPE_F8_E5)
    return pack_e5m2(w);
  else
    return pack_bf16(w);
}

// Exponent offset of the final conversion: 162 - 2 x (bias of the lane format).
template <int MAC_TYPE>
constexpr int64_t exponent_offset() {
  if constexpr (MAC_TYPE == MAC_TYPE_F8_E4)
    return 148;
  else if constexpr (MAC_TYPE == MAC_TYPE_F8_E5)
    return 132;
  else
    return -92;
}

using Kind = SpecialValueKind;

// Product kinds, [lhs kind][rhs kind].
constexpr Kind IEEE_PRODUCT[4][4] = {
    {Kind::Zero, Kind::Zero, Kind::NaN, Kind::NaN},
    {Kind::Zero, Kind::Normal, Kind::Infinity, Kind::NaN},
    {Kind::NaN, Kind::Infinity, Kind::Infinity, Kind::NaN},
    {Kind::NaN, Kind::NaN, Kind::NaN, Kind::NaN},
};
constexpr Kind ZERO_WINS_PRODUCT[4][4] = {
    {Kind::Zero, Kind::Zero, Kind::Zero, Kind::Zero},
    {Kind::Zero, Kind::Normal, Kind::Infinity, Kind::NaN},
    {Kind::Zero, Kind::Infinity, Kind::Infinity, Kind::NaN},
    {Kind::Zero, Kind::NaN, Kind::NaN, Kind::NaN},
};

SpecialValue fold_sum(SpecialValue x, SpecialValue y) {
  const Kind kx = x.special_kind(), ky = y.special_kind();
  const bool sx = x.special_sign(), sy = y.special_sign();
  if (kx == Kind::NaN || ky == Kind::NaN || (kx == Kind::Infinity && ky == Kind::Infinity && sx != sy))
    return x.with(Kind::NaN, false);
  if (kx == Kind::Infinity) return x.with(Kind::Infinity, sx);
  if (ky == Kind::Infinity) return x.with(Kind::Infinity, sy);
  if (kx == Kind::Zero && ky == Kind::Zero) return x.with(Kind::Zero, sx && sy);
  return x.with(Kind::Normal, false);
}

SpecialValue fold_max(SpecialValue x, SpecialValue y) {
  const bool nan = x.special_kind() == Kind::NaN || y.special_kind() == Kind::NaN;
  const bool sign = !nan && x.special_sign() == y.special_sign() ? x.special_sign() : false;
  return x.with(nan ? Kind::NaN : Kind::Normal, sign);
}

// The total order of the maximum tree on 16- or 32-bit float patterns.
bool greater(uint32_t a, uint32_t b, uint32_t sign_bit) {
  const bool sa = (a & sign_bit) != 0, sb = (b & sign_bit) != 0;
  if (sa != sb) return !sa;
  return sa ? a < b : a > b;
}

// The greatest of each group of `c` consecutive entries (the last group may
// be shorter), the first entry starting and only strictly greater replacing it.
std::vector<uint32_t> group_maxima(std::span<const uint16_t> w, size_t c) {
  std::vector<uint32_t> result;
  for (size_t start = 0; start < w.size(); start += c) {
    const size_t end = std::min(w.size(), start + c);
    uint32_t best = bf16_to_f32_bits(w[start]);
    for (size_t i = start + 1; i < end; ++i) {
      const uint32_t v = bf16_to_f32_bits(w[i]);
      if (greater(v, best, 0x80000000u)) best = v;
    }
    result.push_back(best);
    if (end == w.size()) break;
  }
  return result;
}

// Normalises and rounds one group sum (units of 2^(m - 2 x bias - 28)) into a
// binary32 word.
uint32_t normalise(int64_t sum, bool group_sticky, uint32_t m, int64_t offset) {
  const uint32_t sign = sum < 0 ? 0x80000000u : 0u;
  const int64_t twice = 2 * sum + (group_sticky ? 1 : 0);
  uint64_t mag = (twice < 0 ? uint64_t(0) - static_cast<uint64_t>(twice) : static_cast<uint64_t>(twice)) >> 1;
  if (mag == 0) return sign;
  const int z = std::countl_zero(mag);
  if (z >= 27)
    mag <<= (z - 27);
  else
    mag >>= (27 - z);
  uint64_t significand = (mag >> 13) & 0xFFFFFFu;
  const bool guard = ((mag >> 12) & 1u) != 0;
  const bool round = ((mag >> 11) & 1u) != 0;
  const bool sticky = (mag & 0x7FFu) != 0 || group_sticky;
  const bool lsb = (significand & 1u) != 0;
  int64_t e = static_cast<int64_t>(m) - z + offset;
  if (guard && (round || sticky || lsb)) {
    significand += 1;
    if (significand == (uint64_t{1} << 24)) e += 1;
  }
  if (e >= 255) return sign | 0x7F800000u;
  if (e <= 0) return sign;
  return sign | (static_cast<uint32_t>(e) << 23) | static_cast<uint32_t>(significand & 0x7FFFFFu);
}

}  // namespace

// ---- classification, fills, decodings ----

SpecialValue classify_e4m3(uint8_t x) {
  const bool sign = (x & 0x80u) != 0;
  const uint32_t e = (x >> 3) & 0xFu, m = x & 0x7u;
  if (e == 15 && m == 7) return SpecialValue::make(Kind::NaN, sign);
  if (e == 0 && m == 0) return SpecialValue::make(Kind::Zero, sign);
  return SpecialValue::make(Kind::Normal, sign);
}

SpecialValue classify_e5m2(uint8_t x) {
  const bool sign = (x & 0x80u) != 0;
  const uint32_t e = (x >> 2) & 0x1Fu, m = x & 0x3u;
  if (e == 31) return SpecialValue::make(m != 0 ? Kind::NaN : Kind::Infinity, sign);
  if (e == 0 && m == 0) return SpecialValue::make(Kind::Zero, sign);
  return SpecialValue::make(Kind::Normal, sign);
}

SpecialValue classify_bf16(uint16_t w) {
  const bool sign = (w & 0x8000u) != 0;
  const uint32_t e = (w >> 7) & 0xFFu, m = w & 0x7Fu;
  if (e == 255) return SpecialValue::make(m != 0 ? Kind::NaN : Kind::Infinity, sign);
  if (e == 0) return SpecialValue::make(Kind::Zero, sign);
  return SpecialValue::make(Kind::Normal, sign);
}

multi_size_float_t pack_e4m3(input_word_t w) {
  const uint32_t e0 = (w >> 3) & 0xFu, e1 = (w >> 11) & 0xFu;
  return (w & 0x7u) | (e0 != 0 ? 1u << 3 : 0u) | (((w >> 8) & 0x7u) << 4) | (e1 != 0 ? 1u << 7 : 0u) |
         ((e0 != 0 ? e0 : 1u) << 20) | ((e1 != 0 ? e1 : 1u) << 25) | (((w >> 7) & 1u) << 30) |
         (((w >> 15) & 1u) << 31);
}

multi_size_float_t pack_e5m2(input_word_t w) {
  const uint32_t e0 = (w >> 2) & 0x1Fu, e1 = (w >> 10) & 0x1Fu;
  return ((w & 0x3u) << 1) | (e0 != 0 ? 1u << 3 : 0u) | (((w >> 8) & 0x3u) << 5) | (e1 != 0 ? 1u << 7 : 0u) |
         ((e0 != 0 ? e0 : 1u) << 20) | ((e1 != 0 ? e1 : 1u) << 25) | (((w >> 7) & 1u) << 30) |
         (((w >> 15) & 1u) << 31);
}

multi_size_float_t pack_bf16(input_word_t w) {
  const uint32_t e = (w >> 7) & 0xFFu;
  return (w & 0x7Fu) | 0x80u | (e << 20) | (((w >> 15) & 1u) << 30);
}

uint32_t e4m3_to_f32(uint8_t x) { return std::bit_cast<uint32_t>(F8_E4_VALUES[x]); }
uint32_t e5m2_to_f32(uint8_t x) { return std::bit_cast<uint32_t>(F8_E5_VALUES[x]); }

// ---- multiplier row ----

MulArrayOutput shared_mul_array_fp8(std::span<const multi_size_float_t> fetch,
                                    std::span<const multi_size_float_t> reg, const std::vector<bool>& mask) {
  if (fetch.size() != reg.size()) panic(FETCH_REG_SIZE);
  const size_t n = fetch.size();
  std::array<uint32_t, 64> product{};
  std::array<bool, 64> negative{};
  std::array<uint32_t, 64> exponent{};
  for (size_t k = 0; k < n && k < FP8_ARRAY_WIDTH; ++k) {
    for (uint32_t l = 0; l < 2; ++l) {
      const size_t i = 2 * k + l;
      product[i] = ((fetch[k] >> (4 * l)) & 0xFu) * ((reg[k] >> (4 * l)) & 0xFu);
      negative[i] = (((fetch[k] ^ reg[k]) >> (30 + l)) & 1u) != 0;
      exponent[i] = ((fetch[k] >> (20 + 5 * l)) & 0x1Fu) + ((reg[k] >> (20 + 5 * l)) & 0x1Fu);
    }
  }
  if (n > FP8_ARRAY_WIDTH) panic(FP8_WIDTH);
  MulArrayOutput out;
  const size_t lanes = std::min<size_t>({mask.size(), 64, 2 * n});
  for (size_t i = 0; i < lanes; ++i) {
    if (mask[i]) continue;
    const int32_t p = static_cast<int32_t>(product[i]) * 256;
    out.products[i] = negative[i] ? -p : p;
    out.exponents[i] = exponent[i] == 0 ? 1 : exponent[i];
  }
  return out;
}

MulArrayOutput shared_mul_array_bf16(std::span<const multi_size_float_t> fetch,
                                     std::span<const multi_size_float_t> reg, const std::vector<bool>& mask) {
  if (fetch.size() != reg.size()) panic(FETCH_REG_SIZE);
  const size_t n = fetch.size();
  std::array<uint32_t, 32> product{};
  std::array<bool, 32> negative{};
  std::array<uint32_t, 32> exponent{};
  for (size_t k = 0; k < n && k < BF16_ARRAY_WIDTH; ++k) {
    product[k] = (fetch[k] & 0xFFu) * (reg[k] & 0xFFu);
    negative[k] = (fetch[k] ^ reg[k]) >= 0x40000000u;
    exponent[k] = ((fetch[k] >> 20) & 0x3FFu) + ((reg[k] >> 20) & 0x3FFu);
  }
  if (n > BF16_ARRAY_WIDTH) panic(BF16_WIDTH);
  MulArrayOutput out;
  const size_t lanes = std::min<size_t>({mask.size(), 32, n});
  for (size_t k = 0; k < lanes; ++k) {
    if (mask[k]) continue;
    const int64_t p = product[k];
    out.products[k] = negative[k] ? -p : p;
    out.exponents[k] = exponent[k];
  }
  return out;
}

// ---- alignment ----

ShiftRounded shift_round(int64_t value, uint32_t d, int mode) {
  const uint64_t mag = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const bool negative = ((value >> 30) & 1) != 0;
  const auto keep_sticky = static_cast<int>(FxpShiftRoundingMode::KeepSticky);
  if (d >= 31) {
    if (mode == keep_sticky) return {negative ? -1 : 0, static_cast<uint8_t>(mag != 0 ? 1 : 0)};
    return {0, 0};
  }
  const uint64_t q = mag >> d;
  const uint64_t low_mask = (uint64_t{1} << d) - 1;
  const uint64_t f = mag & low_mask;
  int64_t result;
  switch (mode) {
    case static_cast<int>(FxpShiftRoundingMode::AwayFromZero):
      result = static_cast<int64_t>(q + (f > low_mask / 2 ? 1 : 0));
      break;
    case static_cast<int>(FxpShiftRoundingMode::ToNearestEven): {
      const uint64_t b = (mag << 16) >> d;
      const bool l = ((b >> 16) & 1u) != 0, g = ((b >> 15) & 1u) != 0, r = ((b >> 14) & 1u) != 0;
      const bool s = (b & 0x3FFFu) != 0;
      const uint64_t kept = (b >> 16) & ((uint64_t{1} << 30) - 1);
      result = static_cast<int64_t>(kept + (g && (l || r || s) ? 1 : 0));
      break;
    }
    case static_cast<int>(FxpShiftRoundingMode::KeepSticky): {
      const int64_t s = f != 0 ? 1 : 0;
      return {negative ? -static_cast<int64_t>(q) - s : static_cast<int64_t>(q), static_cast<uint8_t>(s)};
    }
    default:
      return {0, 0};
  }
  return {negative ? -result : result, 0};
}

// ---- stages ----

template <int MAC_TYPE>
SpecialValueResult compute_special_values(int max_mode, InputSpan lhs, InputSpan rhs, int ratio_log2,
                                          bool fp_ieee_nan_multiplication) {
  const size_t na = lane_count<MAC_TYPE>(lhs);
  const size_t nb = lane_count<MAC_TYPE>(rhs);
  std::vector<SpecialValue> a(na);
  for (size_t i = 0; i < na; ++i) a[i] = classify<MAC_TYPE>(lane<MAC_TYPE>(lhs, i));
  SpecialValueResult out;
  if (max_mode == 0) {
    const auto& table = fp_ieee_nan_multiplication ? IEEE_PRODUCT : ZERO_WINS_PRODUCT;
    for (size_t i = 0; i < na && i < nb; ++i) {
      const SpecialValue b = classify<MAC_TYPE>(lane<MAC_TYPE>(rhs, i));
      const Kind ka = a[i].special_kind(), kb = b.special_kind();
      const Kind kind = table[static_cast<int>(ka)][static_cast<int>(kb)];
      const bool sign = ka == Kind::NaN || kb == Kind::NaN ? false : a[i].special_sign() != b.special_sign();
      a[i] = a[i].with(kind, sign);
      if (kind == Kind::Zero && i < 64) out.zero_product_mask |= uint64_t{1} << i;
    }
  } else {
    for (size_t i = 0; i < na && i < nb; ++i) {
      if (lane<MAC_TYPE>(rhs, i) == 0) a[i] = a[i].with(Kind::Normal, false);
    }
  }
  if (ratio_log2 <= 0) {
    out.special_value_result = std::move(a);
    return out;
  }
  for (int j = 0; j < ratio_log2; ++j) {
    const size_t count = j < 64 ? na >> j : 0;
    const bool last = j == ratio_log2 - 1;
    for (size_t t = 0; t < count / 2; ++t) {
      const SpecialValue x = a[2 * t], y = a[2 * t + 1];
      const SpecialValue folded = max_mode == 0 ? fold_sum(x, y) : fold_max(x, y);
      if (last)
        out.special_value_result.push_back(folded);
      else
        a[t] = folded;
    }
  }
  return out;
}

template <int MAC_TYPE>
std::array<uint32_t, 32> compute_mac_results(InputSpan lhs, InputSpan rhs, const std::vector<bool>& zero_product_mask,
                                             int ratio_log2, int fxp_shift_rounding_mode) {
  // The multiplier row holds 32 words per operand; its checks are made before
  // any register word is formed, so no span ever outgrows the register arrays.
  if (lhs.size() != rhs.size()) panic(FETCH_REG_SIZE);
  const size_t n = lhs.size();
  if (n > 32) panic(is_fp8(MAC_TYPE) ? FP8_WIDTH : BF16_WIDTH);

  std::array<multi_size_float_t, 32> fetch{};
  std::array<multi_size_float_t, 32> reg{};
  for (size_t k = 0; k < n; ++k) {
    fetch[k] = pack<MAC_TYPE>(lhs[k]);
    reg[k] = pack<MAC_TYPE>(rhs[k]);
  }
  const std::span<const multi_size_float_t> fetch_span(fetch.data(), n), reg_span(reg.data(), n);
  const MulArrayOutput mul = is_fp8(MAC_TYPE) ? shared_mul_array_fp8(fetch_span, reg_span, zero_product_mask)
                                              : shared_mul_array_bf16(fetch_span, reg_span, zero_product_mask);

  const size_t elements = lane_count<MAC_TYPE>(lhs);
  const size_t lanes = std::min<size_t>(elements, 64);
  const size_t group = ratio_log2 >= 63 ? size_t{1} << 63 : size_t{1} << std::max(ratio_log2, 0);
  const size_t groups = lanes == 0 ? 0 : (lanes - 1) / group + 1;

  std::vector<uint32_t> max_exponent(groups, 0);
  for (size_t i = 0; i < lanes; ++i) max_exponent[i / group] = std::max(max_exponent[i / group], mul.exponents[i]);

  std::array<int64_t, 32> sums{};
  std::array<bool, 32> sticky{};
  for (size_t i = 0; i < lanes; ++i) {
    const size_t g = i / group;
    const ShiftRounded a =
        shift_round(mul.products[i] * (int64_t{1} << 14), max_exponent[g] - mul.exponents[i], fxp_shift_rounding_mode);
    if (g < 32) {
      sums[g] += a.value;
      sticky[g] = sticky[g] || a.sticky != 0;
    }
  }

  std::array<uint32_t, 32> result{};
  const size_t outputs =
      std::min<size_t>({ratio_log2 >= 64 ? 0 : elements >> std::max(ratio_log2, 0), groups, size_t{32}});
  for (size_t g = 0; g < outputs; ++g)
    result[g] = normalise(sums[g], sticky[g], max_exponent[g], exponent_offset<MAC_TYPE>());
  return result;
}

template <int MAC_TYPE>
std::vector<uint32_t> compute_max_results(InputSpan lhs, InputSpan rhs, int ratio_log2) {
  const size_t n = lhs.size();
  if constexpr (is_fp8(MAC_TYPE)) {
    std::array<uint16_t, 64> v{};
    const size_t lanes = std::min<size_t>({2 * lhs.size(), 2 * rhs.size(), 64});
    for (size_t i = 0; i < lanes; ++i) {
      const uint8_t byte = static_cast<uint8_t>(lane<MAC_TYPE>(lhs, i));
      const uint32_t bits = MAC_TYPE == MAC_TYPE_F8_E4 ? e4m3_to_f32(byte) : e5m2_to_f32(byte);
      v[i] = lane<MAC_TYPE>(rhs, i) != 0 ? static_cast<uint16_t>(bits >> 16) : uint16_t{0xFF80};
    }
    if (ratio_log2 <= 0) return group_maxima(std::span<const uint16_t>(v.data(), std::min<size_t>(2 * n, 32)), 1);
    if (ratio_log2 - 1 >= 31) panic("0 < n");
    std::array<uint16_t, 32> w{};
    const size_t pairs = std::min<size_t>(n, 32);
    for (size_t t = 0; t < pairs; ++t) w[t] = greater(v[2 * t], v[2 * t + 1], 0x8000u) ? v[2 * t] : v[2 * t + 1];
    return group_maxima(std::span<const uint16_t>(w.data(), pairs), size_t{1} << (ratio_log2 - 1));
  } else {
    std::array<uint16_t, 32> v{};
    const size_t lanes = std::min<size_t>({n, rhs.size(), 32});
    for (size_t k = 0; k < lanes; ++k) {
      const uint16_t x = lhs[k];
      v[k] = rhs[k] == 0 ? uint16_t{0xFF80} : (x & 0x7F80u) != 0 ? x : static_cast<uint16_t>(x & 0x8000u);
    }
    if (ratio_log2 >= 31) panic("0 < n");
    return group_maxima(std::span<const uint16_t>(v.data(), std::min<size_t>(n, 32)),
                        size_t{1} << std::max(ratio_log2, 0));
  }
}

template <int MAC_TYPE>
void mac_tree_impl(int max_mode, InputSpan lhs, InputSpan rhs, int ratio_log2, mac_tree_output_t& output,
                   bool fp_ieee_nan_multiplication, int fxp_shift_rounding_mode) {
  const size_t elements = lane_count<MAC_TYPE>(lhs);
  const size_t output_size = ratio_log2 >= 64 ? 0 : elements >> std::max(ratio_log2, 0);
  const SpecialValueResult special =
      compute_special_values<MAC_TYPE>(max_mode, lhs, rhs, ratio_log2, fp_ieee_nan_multiplication);
  if (special.special_value_result.size() != output_size) panic(SPECIAL_SIZE);
  std::vector<bool> mask(elements, false);
  for (size_t i = 0; i < elements && i < 64; ++i) mask[i] = ((special.zero_product_mask >> i) & 1u) != 0;

  if (max_mode != 0) {
    const std::vector<uint32_t> result = compute_max_results<MAC_TYPE>(lhs, rhs, ratio_log2);
    if (result.size() != 32 && result.size() != output_size) panic(RESULT_SIZE);
    for (size_t i = 0; i < result.size() && i < output_size && i < 32; ++i)
      output[i] = std::bit_cast<float>(decode_special_value(special.special_value_result[i], result[i]));
    return;
  }
  const std::array<uint32_t, 32> result =
      compute_mac_results<MAC_TYPE>(lhs, rhs, mask, ratio_log2, fxp_shift_rounding_mode);
  for (size_t i = 0; i < output_size && i < 32; ++i)
    output[i] = std::bit_cast<float>(decode_special_value(special.special_value_result[i], result[i]));
}

#define KV_MAC_TREE_INSTANCES(T)                                                                                   \
  template SpecialValueResult compute_special_values<T>(int, InputSpan, InputSpan, int, bool);                     \
  template std::array<uint32_t, 32> compute_mac_results<T>(InputSpan, InputSpan, const std::vector<bool>&, int,    \
                                                           int);                                                   \
  template std::vector<uint32_t> compute_max_results<T>(InputSpan, InputSpan, int);                                \
  template void mac_tree_impl<T>(int, InputSpan, InputSpan, int, mac_tree_output_t&, bool, int);
KV_MAC_TREE_INSTANCES(2)
KV_MAC_TREE_INSTANCES(3)
KV_MAC_TREE_INSTANCES(4)
#undef KV_MAC_TREE_INSTANCES

}  // namespace mac_tree

// ---------------------------------------------------------------- front ----

namespace {

// The argument checks of every front entry, in order; returns `ratio_log2`.
int check_front(size_t lhs_len, size_t rhs_len, size_t output_len) {
  if (lhs_len != rhs_len) panic_assert_eq(fmt::format("{}", lhs_len), fmt::format("{}", rhs_len));
  if (output_len == 0) panic_assert_ne("0", "0");
  KV_ASSERT(output_len <= FP_ACC_WIDTH, "output_len <= FP_ACC_WIDTH");
  KV_ASSERT(lhs_len % output_len == 0, "lhs.len() % output_len == 0");
  const size_t ratio = lhs_len / output_len;
  KV_ASSERT(std::has_single_bit(ratio), "ratio.is_power_of_two()");
  return std::countr_zero(ratio);
}

// One pass holds at most 32 words per operand. Longer operands are refused
// here, with the message the model's own limit gives, rather than let the
// max route silently drop the lanes it cannot read.
void check_pass_width(size_t words, bool max_mode, bool fp8) {
  if (words <= 32) return;
  if (max_mode) panic(mac_tree::RESULT_SIZE);
  panic(fp8 ? mac_tree::FP8_WIDTH : mac_tree::BF16_WIDTH);
}

template <int MAC_TYPE>
mac_tree_output_t byte_front(std::span<const uint8_t> lhs, std::span<const uint8_t> rhs, size_t output_len,
                             bool max_mode, bool ieee, uint8_t mode) {
  const int ratio_log2 = check_front(lhs.size(), rhs.size(), output_len);
  const size_t n = (lhs.size() + 1) / 2;
  check_pass_width(n, max_mode, true);
  // Whole 16-bit words, an odd tail padded with a zero byte.
  std::array<uint16_t, 32> l{}, r{};
  for (size_t i = 0; i < lhs.size(); ++i) {
    l[i / 2] |= static_cast<uint16_t>(lhs[i] << (8 * (i % 2)));
    r[i / 2] |= static_cast<uint16_t>(rhs[i] << (8 * (i % 2)));
  }
  mac_tree_output_t out{};
  mac_tree::mac_tree_impl<MAC_TYPE>(max_mode ? 1 : 0, mac_tree::InputSpan(l.data(), n),
                                    mac_tree::InputSpan(r.data(), n), ratio_log2, out, ieee, mode);
  return out;
}

mac_tree::InputSpan wrapper_span(const uint16_t* p, int64_t n) {
  KV_ASSERT(n >= 0 && (p != nullptr || n == 0), "operand span must be a valid pointer and count");
  return mac_tree::InputSpan(p, static_cast<size_t>(n));
}

template <int MAC_TYPE>
void flat_wrapper(const uint16_t* lhs, const uint16_t* rhs, int64_t n, mac_tree_output_t* out, uint8_t ratio_log2,
                  uint8_t max_mode, uint8_t ieee, uint8_t mode) {
  const mac_tree::InputSpan l = wrapper_span(lhs, n);
  const mac_tree::InputSpan r = wrapper_span(rhs, n);
  KV_ASSERT(out != nullptr, "output record must not be null");
  mac_tree::mac_tree_impl<MAC_TYPE>(max_mode, l, r, ratio_log2, *out, ieee != 0, mode);
}

}  // namespace

mac_tree_output_t mac_tree_f8_e4(std::span<const uint8_t> lhs, std::span<const uint8_t> rhs, size_t output_len,
                                 bool max_mode, bool fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode) {
  return byte_front<MAC_TYPE_F8_E4>(lhs, rhs, output_len, max_mode, fp_ieee_nan_multiplication,
                                    fxp_shift_rounding_mode);
}

mac_tree_output_t mac_tree_f8_e5(std::span<const uint8_t> lhs, std::span<const uint8_t> rhs, size_t output_len,
                                 bool max_mode, bool fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode) {
  return byte_front<MAC_TYPE_F8_E5>(lhs, rhs, output_len, max_mode, fp_ieee_nan_multiplication,
                                    fxp_shift_rounding_mode);
}

mac_tree_output_t mac_tree_bf16(std::span<const uint16_t> lhs, std::span<const uint16_t> rhs, size_t output_len,
                                bool max_mode, bool fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode) {
  const int ratio_log2 = check_front(lhs.size(), rhs.size(), output_len);
  if (!max_mode && !fp_ieee_nan_multiplication && fxp_shift_rounding_mode == 0)
    return bf16_mac_tree(lhs, rhs, static_cast<uint8_t>(ratio_log2), false);
  check_pass_width(lhs.size(), max_mode, false);
  mac_tree_output_t out{};
  mac_tree::mac_tree_impl<MAC_TYPE_BF16>(max_mode ? 1 : 0, lhs, rhs, ratio_log2, out, fp_ieee_nan_multiplication,
                                         fxp_shift_rounding_mode);
  return out;
}

void fp_mac_tree_2(const uint16_t* lhs, const uint16_t* rhs, int64_t n, mac_tree_output_t* out, uint8_t ratio_log2,
                   uint8_t max_mode, uint8_t fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode) {
  flat_wrapper<MAC_TYPE_F8_E4>(lhs, rhs, n, out, ratio_log2, max_mode, fp_ieee_nan_multiplication,
                               fxp_shift_rounding_mode);
}
void fp_mac_tree_3(const uint16_t* lhs, const uint16_t* rhs, int64_t n, mac_tree_output_t* out, uint8_t ratio_log2,
                   uint8_t max_mode, uint8_t fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode) {
  flat_wrapper<MAC_TYPE_F8_E5>(lhs, rhs, n, out, ratio_log2, max_mode, fp_ieee_nan_multiplication,
                               fxp_shift_rounding_mode);
}
void fp_mac_tree_4(const uint16_t* lhs, const uint16_t* rhs, int64_t n, mac_tree_output_t* out, uint8_t ratio_log2,
                   uint8_t max_mode, uint8_t fp_ieee_nan_multiplication, uint8_t fxp_shift_rounding_mode) {
  flat_wrapper<MAC_TYPE_BF16>(lhs, rhs, n, out, ratio_log2, max_mode, fp_ieee_nan_multiplication,
                              fxp_shift_rounding_mode);
}

}  // namespace korvane
