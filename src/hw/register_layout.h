// Register blocks: records made of whole-byte fields (integers, fixed arrays,
// packed bit-field registers and other blocks) laid out field after field in
// declaration order, little-endian, without padding. A block lists its
// fields once, after its definition and in its own namespace:
//
//   struct Unit { uint16_t base; std::array<uint16_t, 8> limits; Mode mode; };
//   KV_REGISTER_LAYOUT(Unit, base, limits, mode);
//
// The byte image, the register name walk and the printed form are generated
// from the list (hw/register_walk.h, used by .cc files only).
#pragma once

#include <string_view>
#include <tuple>

#include "hw/bit_record.h"

#define KV_RL_MEMBER(Type, field) &Type::field,

#define KV_REGISTER_LAYOUT(Type, ...)                                                            \
  [[maybe_unused]] constexpr std::string_view kv_reg_name(const Type*) { return #Type; }         \
  [[maybe_unused]] constexpr std::string_view kv_reg_field_list(const Type*) { return #__VA_ARGS__; } \
  [[maybe_unused]] constexpr auto kv_reg_members(const Type*) {                                  \
    return std::tuple{KV_HW_FOR_EACH(KV_RL_MEMBER, Type, __VA_ARGS__)};                          \
  }                                                                                              \
  static_assert(true)
