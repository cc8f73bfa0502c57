// Generic code over register blocks (hw/register_layout.h) and packed
// registers (hw/bit_record.h): byte images, the name and offset walk, and
// the printed form. Included by .cc files only.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "hw/bit_record.h"
#include "hw/register_layout.h"

namespace korvane::hw::walk {

template <class T>
concept Block = requires { kv_reg_members(static_cast<const T*>(nullptr)); };

template <class T>
concept Packed = requires { T::kv_fields; T::SIZE; };

template <class T>
struct IsArray : std::false_type {};
template <class T, size_t N>
struct IsArray<std::array<T, N>> : std::true_type {
  using element = T;
  static constexpr size_t size = N;
};

template <class T>
constexpr auto members() {
  return kv_reg_members(static_cast<const T*>(nullptr));
}

// The field names of a block, in declaration order.
std::vector<std::string_view> split_field_list(std::string_view list);

template <class T>
const std::vector<std::string_view>& field_names() {
  static const std::vector<std::string_view> names = split_field_list(kv_reg_field_list(static_cast<const T*>(nullptr)));
  return names;
}

template <class T>
constexpr size_t byte_size() {
  if constexpr (std::is_integral_v<T>) {
    return sizeof(T);
  } else if constexpr (IsArray<T>::value) {
    return IsArray<T>::size * byte_size<typename IsArray<T>::element>();
  } else if constexpr (Packed<T>) {
    return T::SIZE;
  } else {
    static_assert(Block<T>, "not a register type");
    return std::apply([](auto... m) { return (size_t{0} + ... + byte_size<std::remove_cvref_t<decltype(T{}.*m)>>()); },
                      members<T>());
  }
}

template <class T>
void encode(const T& v, uint8_t* out) {
  if constexpr (std::is_integral_v<T>) {
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(u) >> (8 * i));
  } else if constexpr (IsArray<T>::value) {
    constexpr size_t step = byte_size<typename IsArray<T>::element>();
    for (size_t i = 0; i < IsArray<T>::size; ++i) encode(v[i], out + i * step);
  } else if constexpr (Packed<T>) {
    std::memcpy(out, v.bytes.data(), T::SIZE);
  } else {
    size_t offset = 0;
    std::apply([&](auto... m) { ((encode(v.*m, out + offset), offset += byte_size<std::remove_cvref_t<decltype(v.*m)>>()), ...); },
               members<T>());
  }
}

template <class T>
void decode(T& v, const uint8_t* in) {
  if constexpr (std::is_integral_v<T>) {
    uint64_t u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u |= uint64_t{in[i]} << (8 * i);
    v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
  } else if constexpr (IsArray<T>::value) {
    constexpr size_t step = byte_size<typename IsArray<T>::element>();
    for (size_t i = 0; i < IsArray<T>::size; ++i) decode(v[i], in + i * step);
  } else if constexpr (Packed<T>) {
    std::memcpy(v.bytes.data(), in, T::SIZE);
  } else {
    size_t offset = 0;
    std::apply([&](auto... m) { ((decode(v.*m, in + offset), offset += byte_size<std::remove_cvref_t<decltype(v.*m)>>()), ...); },
               members<T>());
  }
}

struct Entry {
  std::string name;
  uint64_t offset = 0;
};

// The register name walk: the entry of `name` itself, then the entries of its
// fields. An array gives one entry per element ("{}_element{}") and is not
// entered further; a packed register gives its own entry and one per byte of
// its `bytes`.
template <class T>
void walk_names(const std::string& name, uint64_t offset, std::vector<Entry>& out) {
  if constexpr (std::is_integral_v<T>) {
    out.push_back({name, offset});
  } else if constexpr (IsArray<T>::value) {
    constexpr size_t step = byte_size<typename IsArray<T>::element>();
    for (size_t i = 0; i < IsArray<T>::size; ++i) out.push_back({fmt::format("{}_element{}", name, i), offset + i * step});
  } else if constexpr (Packed<T>) {
    out.push_back({name, offset});
    walk_names<std::array<uint8_t, T::SIZE>>(name + ".bytes", offset, out);
  } else {
    out.push_back({name, offset});
    const auto& names = field_names<T>();
    size_t i = 0;
    uint64_t at = offset;
    std::apply(
        [&](auto... m) {
          ((walk_names<std::remove_cvref_t<decltype(T{}.*m)>>(name + "." + std::string(names[i++]), at, out),
            at += byte_size<std::remove_cvref_t<decltype(T{}.*m)>>()),
           ...);
        },
        members<T>());
  }
}

template <class T>
std::string value_text(const T& v);

template <class T>
std::string value_text(const T& v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return fmt::format("{}", unsigned{v});
  } else if constexpr (std::is_same_v<T, int8_t>) {
    return fmt::format("{}", int{v});
  } else if constexpr (std::is_integral_v<T>) {
    return fmt::format("{}", v);
  } else if constexpr (IsArray<T>::value) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += value_text(v[i]);
    }
    return out + "]";
  } else {
    return v.debug();
  }
}

inline bool is_reserved_name(std::string_view name) {
  return name.starts_with("_reserved") || name.starts_with("reserved");
}

// "Name { field: value, ... }" over the fields of a block; reserved fields
// only when asked for.
template <class T>
std::string debug_fields(const T& v, std::string_view type_name, bool with_reserved = false) {
  std::string out = fmt::format("{} {{ ", type_name);
  const auto& names = field_names<T>();
  size_t i = 0;
  bool first = true;
  std::apply(
      [&](auto... m) {
        (
            [&] {
              const std::string_view n = names[i++];
              if (!with_reserved && is_reserved_name(n)) return;
              if (!first) out += ", ";
              first = false;
              out += fmt::format("{}: {}", n, value_text(v.*m));
            }(),
            ...);
      },
      members<T>());
  return out + " }";
}

template <class T>
std::string debug_fields(const T& v) {
  return debug_fields(v, kv_reg_name(static_cast<const T*>(nullptr)));
}

template <class T>
std::array<uint8_t, byte_size<T>()> to_bytes(const T& v) {
  std::array<uint8_t, byte_size<T>()> out{};
  encode(v, out.data());
  return out;
}

template <class T>
T from_bytes(const uint8_t* in) {
  T v{};
  decode(v, in);
  return v;
}

}  // namespace korvane::hw::walk
