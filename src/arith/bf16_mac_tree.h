// The common bf16 tree pass (sum of products, zero operands winning over NaN
// and infinity, away-from-zero alignment) on fixed 32-lane arrays. It gives
// the same record, bit for bit, as the general model of the tree for those
// settings, without allocating.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "arith/mac_tree_records.h"

namespace korvane {

// At most 32 words per operand; `max_mode` must be false.
mac_tree_output_t bf16_mac_tree(std::span<const uint16_t> lhs, std::span<const uint16_t> rhs, uint8_t ratio_log2,
                                bool max_mode);

// The numeric core: the aligned, summed and rounded groups of the 32 lanes;
// lanes with their zero flag set take no part.
std::array<uint32_t, 32> bf16_mac_tree_core(const std::array<uint16_t, 32>& lhs, const std::array<uint16_t, 32>& rhs,
                                            uint8_t ratio_log2, const std::array<bool, 32>& zero);

// Normalises and rounds (nearest, ties to even) the fixed-point sum S with
// exponent X and bias B into binary32 bits: S x 2^(X - B - 28). Results below
// the normal range flush to a signed zero, above it become infinities.
uint32_t fxp_to_f32(int64_t sum, uint32_t exponent, uint32_t bias);

}  // namespace korvane
