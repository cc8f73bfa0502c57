#include "arith/bf16_mac_tree.h"

#include <algorithm>
#include <bit>

#include "base/error.h"
#include "serde/enum.h"

namespace korvane {
namespace {

// Lane classes; a product takes the later class of its two operands.
KV_ENUM(LaneClass, Normal, Infinity, NaN, Zero);

struct ClassSign {
  LaneClass cls = LaneClass::Zero;
  bool sign = false;
};

LaneClass classify(uint16_t w) {
  const uint32_t e = (w >> 7) & 0xFFu, m = w & 0x7Fu;
  if (e == 255) return m == 0 ? LaneClass::Infinity : LaneClass::NaN;
  if (e == 0) return LaneClass::Zero;
  return LaneClass::Normal;
}

ClassSign combine(ClassSign l, ClassSign r) {
  using C = LaneClass;
  if (l.cls == C::NaN || r.cls == C::NaN) return {C::NaN, false};
  if (l.cls == C::Infinity && r.cls == C::Infinity) {
    if (l.sign == r.sign) return {C::Infinity, l.sign};
    return {C::NaN, false};
  }
  if (l.cls == C::Infinity) return l;
  if (r.cls == C::Infinity) return r;
  if (l.cls == C::Zero && r.cls == C::Zero) return {C::Zero, l.sign && r.sign};
  return {C::Normal, false};
}

std::array<uint16_t, 32> copy_lanes(std::span<const uint16_t> operand) {
  if (operand.size() > 32) KV_PANIC("range end index {} out of range for slice of length 32", operand.size());
  std::array<uint16_t, 32> lanes{};
  std::copy(operand.begin(), operand.end(), lanes.begin());
  return lanes;
}

}  // namespace

uint32_t fxp_to_f32(int64_t sum, uint32_t exponent, uint32_t bias) {
  const uint32_t sign = static_cast<uint32_t>(static_cast<uint64_t>(sum) >> 63) << 31;
  const uint64_t m = (sum < 0 ? uint64_t(0) - static_cast<uint64_t>(sum) : static_cast<uint64_t>(sum)) &
                     0x7FFFFFFFFFFFFFFFull;
  if (m == 0) return sign;
  const int z = std::countl_zero(m);
  const uint64_t n = z >= 27 ? m << (z - 27) : m >> (27 - z);
  uint64_t significand = (n >> 13) & 0xFFFFFFu;
  const bool guard = ((n >> 12) & 1u) != 0;
  const bool sticky = (n & 0xFFFu) != 0;
  const bool lsb = (significand & 1u) != 0;
  int64_t e = static_cast<int64_t>(exponent) - static_cast<int64_t>(bias) - z + 162;
  if (guard && (sticky || lsb)) {
    significand += 1;
    if (significand == (uint64_t{1} << 24)) e += 1;
  }
  if (e <= 0) return sign;
  if (e >= 255) return sign | 0x7F800000u;
  return sign | (static_cast<uint32_t>(e) << 23) | static_cast<uint32_t>(significand & 0x7FFFFFu);
}

std::array<uint32_t, 32> bf16_mac_tree_core(const std::array<uint16_t, 32>& lhs, const std::array<uint16_t, 32>& rhs,
                                            uint8_t ratio_log2, const std::array<bool, 32>& zero) {
  std::array<uint32_t, 32> out{};
  if (ratio_log2 > 5) return out;
  std::array<int64_t, 32> p{};
  std::array<uint32_t, 32> e{};
  for (size_t k = 0; k < 32; ++k) {
    if (zero[k]) continue;
    const int64_t product = int64_t{0x80 | (lhs[k] & 0x7F)} * int64_t{0x80 | (rhs[k] & 0x7F)};
    p[k] = ((lhs[k] ^ rhs[k]) & 0x8000u) != 0 ? -product : product;
    e[k] = ((lhs[k] >> 7) & 0xFFu) + ((rhs[k] >> 7) & 0xFFu);
  }
  const size_t ratio = size_t{1} << ratio_log2;
  const size_t groups = 32 >> ratio_log2;
  for (size_t g = 0; g < groups; ++g) {
    uint32_t emax = 0;
    for (size_t k = g * ratio; k < (g + 1) * ratio; ++k) emax = std::max(emax, e[k]);
    int64_t sum = 0;
    for (size_t k = g * ratio; k < (g + 1) * ratio; ++k) {
      const uint32_t d = emax - e[k];
      // Every shift of 31 or more rounds a value below 2^30 to 0.
      if (d >= 31) continue;
      const int64_t t = p[k] * (int64_t{1} << 14);
      const int64_t q = t >> d;
      const int64_t r = t & ((int64_t{1} << d) - 1);
      const int64_t threshold = ((int64_t{1} << d) - 1) / 2 + (p[k] < 0 ? 1 : 0);
      sum += r > threshold ? q + 1 : q;
    }
    out[g] = fxp_to_f32(sum, emax, 254);
  }
  return out;
}

mac_tree_output_t bf16_mac_tree(std::span<const uint16_t> lhs, std::span<const uint16_t> rhs, uint8_t ratio_log2,
                                bool max_mode) {
  const std::array<uint16_t, 32> l = copy_lanes(lhs);
  const std::array<uint16_t, 32> r = copy_lanes(rhs);
  if (max_mode) panic_assert_eq("true", "false", "not yet implemented");

  std::array<ClassSign, 32> cls{};
  std::array<bool, 32> zero{};
  for (size_t k = 0; k < 32; ++k) {
    const LaneClass a = classify(l[k]), b = classify(r[k]);
    const LaneClass c = std::max(a, b);
    const bool sign = a == LaneClass::NaN || b == LaneClass::NaN ? false : ((l[k] ^ r[k]) & 0x8000u) != 0;
    cls[k] = {c, sign};
    zero[k] = c == LaneClass::Zero;
  }
  for (uint32_t j = 0; j < ratio_log2 && j < 5; ++j) {
    for (size_t i = 0; i < (16u >> j); ++i) cls[i] = combine(cls[2 * i], cls[2 * i + 1]);
  }

  const std::array<uint32_t, 32> values = bf16_mac_tree_core(l, r, ratio_log2, zero);
  mac_tree_output_t out{};
  const size_t outputs = ratio_log2 > 5 ? 0 : 32u >> ratio_log2;
  for (size_t g = 0; g < 32; ++g) {
    uint32_t bits = values[g];
    if (g < outputs) {
      switch (cls[g].cls) {
        case LaneClass::Normal:
          break;
        case LaneClass::Infinity:
          bits = cls[g].sign ? 0xFF800000u : 0x7F800000u;
          break;
        case LaneClass::NaN:
          bits = 0x7FC00000u;
          break;
        case LaneClass::Zero:
          bits = cls[g].sign ? 0x80000000u : 0u;
          break;
      }
    }
    out[g] = std::bit_cast<float>(bits);
  }
  return out;
}

}  // namespace korvane
