// Packed bit-field registers. A register is a whole number of bytes whose
// fields take consecutive bit ranges in declaration order, the first field
// starting at bit 0 (the least significant bit of byte 0); multi-byte
// registers are little-endian and reserved ranges are fields that hold 0.
//
// A register is declared once, with its fields as (name, width, kind):
//
//   struct Example : BitRecord<Example, 1> {
//     KV_BIT_FIELDS(Example, 1,
//                   (mode, 3, Code<5>),      // codes 0..4 valid
//                   (_reserved0, 1, Reserved),
//                   (count, 4, Bits));       // any 4-bit value
//   };
//
// A KV_ENUM type as the kind gives an enumerated field whose codes are the
// variant indices. Every field gets a getter and a setter that stop on a bad
// value, and checked forms that return the register error instead:
//
//   e.set(Example::count, 9);                // stops on 16 or more
//   e.try_set(Example::count, 16);           // RegisterError::OutOfBounds
//   e.get(Example::mode);                    // stops on an invalid code
//   e.try_get(Example::mode);                // RegisterError::InvalidBitPattern
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "hw/register_error.h"
#include "serde/enum.h"

namespace korvane::hw {

// Field kinds: any value of the width; codes 0..N-1 of the width; reserved.
struct Bits {};
template <unsigned N>
struct Code {};
struct Reserved {};

enum class BitFieldKind : uint8_t { Bits, Code, Enum, Reserved };

struct BitFieldDef {
  std::string_view name;
  uint16_t width = 0;
  BitFieldKind kind = BitFieldKind::Bits;
  // Code and Enum fields: codes below this are valid.
  uint32_t valid_codes = 0;
  // Enum fields: the variant names, for printing.
  std::span<const std::string_view> variant_names;
};

namespace bit_detail {

template <class T>
struct KindOf {
  static constexpr BitFieldKind kind = BitFieldKind::Enum;
  static constexpr uint32_t codes = static_cast<uint32_t>(enum_count<T>());
};
template <>
struct KindOf<Bits> {
  static constexpr BitFieldKind kind = BitFieldKind::Bits;
  static constexpr uint32_t codes = 0;
};
template <unsigned N>
struct KindOf<Code<N>> {
  static constexpr BitFieldKind kind = BitFieldKind::Code;
  static constexpr uint32_t codes = N;
};
template <>
struct KindOf<Reserved> {
  static constexpr BitFieldKind kind = BitFieldKind::Reserved;
  static constexpr uint32_t codes = 0;
};

template <class T>
constexpr BitFieldDef make_def(std::string_view name, uint16_t width) {
  BitFieldDef d{name, width, KindOf<T>::kind, KindOf<T>::codes, {}};
  if constexpr (KindOf<T>::kind == BitFieldKind::Enum) d.variant_names = enum_names<T>();
  return d;
}

template <class T>
struct ValueOf {
  using type = T;
};
template <>
struct ValueOf<Bits> {
  using type = uint64_t;
};
template <unsigned N>
struct ValueOf<Code<N>> {
  using type = uint64_t;
};

uint64_t read_bits(const uint8_t* bytes, unsigned offset, unsigned width);
void write_bits(uint8_t* bytes, unsigned offset, unsigned width, uint64_t value);
[[noreturn]] void panic_out_of_bounds(std::string_view record, std::string_view field);
[[noreturn]] void panic_invalid_bit_pattern(std::string_view record, std::string_view field);
std::string debug_bit_record(std::string_view name, std::span<const BitFieldDef> defs, const uint8_t* bytes);

}  // namespace bit_detail

// One field of a register: its position in the register's field list, its
// first bit and its width.
template <class Kind>
struct BitField {
  using value_type = typename bit_detail::ValueOf<Kind>::type;
  uint16_t index = 0;
  uint16_t offset = 0;
  uint16_t width = 0;
};

template <class Kind, size_t N>
constexpr BitField<Kind> find_bit_field(const std::array<BitFieldDef, N>& defs, std::string_view name) {
  uint16_t offset = 0;
  for (size_t i = 0; i < N; ++i) {
    if (defs[i].name == name) {
      if (defs[i].kind == BitFieldKind::Enum && defs[i].width < 32 && (uint64_t{1} << defs[i].width) < defs[i].valid_codes)
        throw "enumeration does not fit its field";
      return BitField<Kind>{static_cast<uint16_t>(i), offset, defs[i].width};
    }
    offset = static_cast<uint16_t>(offset + defs[i].width);
  }
  throw "no such field";
}

template <size_t N>
constexpr size_t total_bits(const std::array<BitFieldDef, N>& defs) {
  size_t n = 0;
  for (const auto& d : defs) n += d.width;
  return n;
}

template <class Derived, size_t N>
struct BitRecord {
  static constexpr size_t SIZE = N;
  std::array<uint8_t, N> bytes{};

  // The raw bits of a field.
  template <class K>
  uint64_t raw(BitField<K> f) const {
    return bit_detail::read_bits(bytes.data(), f.offset, f.width);
  }

  template <class K>
  Result<typename BitField<K>::value_type, RegisterError> try_get(BitField<K> f) const {
    const uint64_t v = raw(f);
    if constexpr (std::is_same_v<K, Bits>) {
      return v;
    } else {
      static_assert(!std::is_same_v<K, Reserved>, "reserved fields have no value");
      if (v >= Derived::kv_fields[f.index].valid_codes)
        return std::unexpected(RegisterError{RegisterError::InvalidBitPattern{v}});
      return static_cast<typename BitField<K>::value_type>(v);
    }
  }

  // Stops with "value contains invalid bit pattern for field R.F" on a code
  // that names nothing.
  template <class K>
  typename BitField<K>::value_type get(BitField<K> f) const {
    auto v = try_get(f);
    if (!v) bit_detail::panic_invalid_bit_pattern(Derived::NAME, Derived::kv_fields[f.index].name);
    return *v;
  }

  template <class K>
  Result<void, RegisterError> try_set(BitField<K> f, typename BitField<K>::value_type value) {
    static_assert(!std::is_same_v<K, Reserved>, "reserved fields hold zero");
    const auto v = static_cast<uint64_t>(value);
    if (f.width < 64 && (v >> f.width) != 0) return std::unexpected(RegisterError{RegisterError::OutOfBounds{}});
    bit_detail::write_bits(bytes.data(), f.offset, f.width, v);
    return {};
  }

  // Stops with "value out of bounds for field R.F" on a value wider than
  // the field; the register is then unchanged.
  template <class K>
  Derived& set(BitField<K> f, typename BitField<K>::value_type value) {
    if (!try_set(f, value)) bit_detail::panic_out_of_bounds(Derived::NAME, Derived::kv_fields[f.index].name);
    return static_cast<Derived&>(*this);
  }

  // The register as one little-endian number (registers of up to 8 bytes).
  uint64_t bits() const
    requires(N <= 8)
  {
    return bit_detail::read_bits(bytes.data(), 0, N * 8);
  }
  static Derived from_bits(uint64_t v)
    requires(N <= 8)
  {
    Derived d;
    bit_detail::write_bits(d.bytes.data(), 0, N * 8, v);
    return d;
  }
  static Derived from_bytes(const std::array<uint8_t, N>& b) {
    Derived d;
    d.bytes = b;
    return d;
  }

  bool is_zero() const {
    for (uint8_t b : bytes)
      if (b != 0) return false;
    return true;
  }

  // "Name { field: value, ... }"; reserved fields are left out, enumerated
  // fields print their variant name, invalid codes an error value.
  std::string debug() const {
    return bit_detail::debug_bit_record(Derived::NAME, Derived::kv_fields, bytes.data());
  }

  friend bool operator==(const BitRecord&, const BitRecord&) = default;
};

// The op_mode value of an operation kind and its argument: the argument's
// low bit for kinds 4, 5, 6, 7 and 21; for kind 14 one of ten choices 0..9
// stored as 0, 1, 2, 4, 5, ..., 10 (3 is skipped); the argument otherwise.
uint8_t op_mode_code(uint8_t kind, uint8_t argument);

}  // namespace korvane::hw

#define KV_BF_NAME(name, width, Kind) #name
#define KV_BF_DEF(name, width, Kind) ::korvane::hw::bit_detail::make_def<Kind>(#name, width),
#define KV_BF_ACCESSOR(name, width, Kind) \
  static constexpr ::korvane::hw::BitField<Kind> name = ::korvane::hw::find_bit_field<Kind>(kv_fields, #name);
#define KV_BF_EACH_DEF(unused, f) KV_BF_DEF f
#define KV_BF_EACH_ACCESSOR(unused, f) KV_BF_ACCESSOR f

#define KV_HW_PARENS ()
#define KV_HW_EXPAND(...) KV_HW_EXPAND3(KV_HW_EXPAND3(KV_HW_EXPAND3(KV_HW_EXPAND3(__VA_ARGS__))))
#define KV_HW_EXPAND3(...) KV_HW_EXPAND2(KV_HW_EXPAND2(KV_HW_EXPAND2(KV_HW_EXPAND2(__VA_ARGS__))))
#define KV_HW_EXPAND2(...) KV_HW_EXPAND1(KV_HW_EXPAND1(KV_HW_EXPAND1(KV_HW_EXPAND1(__VA_ARGS__))))
#define KV_HW_EXPAND1(...) __VA_ARGS__
#define KV_HW_FOR_EACH(macro, arg, ...) __VA_OPT__(KV_HW_EXPAND(KV_HW_FOR_EACH_HELPER(macro, arg, __VA_ARGS__)))
#define KV_HW_FOR_EACH_HELPER(macro, arg, a1, ...) \
  macro(arg, a1) __VA_OPT__(KV_HW_FOR_EACH_AGAIN KV_HW_PARENS(macro, arg, __VA_ARGS__))
#define KV_HW_FOR_EACH_AGAIN() KV_HW_FOR_EACH_HELPER

// Inside a struct deriving from BitRecord<Type, BYTES>: the field list.
#define KV_BIT_FIELDS(Type, BYTES, ...)                                                         \
  static constexpr std::string_view NAME = #Type;                                               \
  static constexpr auto kv_fields =                                                             \
      std::to_array<::korvane::hw::BitFieldDef>({KV_HW_FOR_EACH(KV_BF_EACH_DEF, _, __VA_ARGS__)}); \
  static_assert(::korvane::hw::total_bits(kv_fields) == 8 * (BYTES), "fields must fill the register"); \
  KV_HW_FOR_EACH(KV_BF_EACH_ACCESSOR, _, __VA_ARGS__) static_assert(true)
