// Data-less enumerations declared once: names, indices, parsing and printing
// in one place. Declaration order is the variant index of every serialised
// form, so variants are never reordered.
//
//   KV_ENUM(BufferKind, Host, Dram, Spm);   // at namespace scope
//
//   enum_name(BufferKind::Dram)        -> "Dram"
//   enum_from_name<BufferKind>("Spm")  -> BufferKind::Spm
//   enum_index(BufferKind::Spm)        -> 2
//   fmt::format("{}", BufferKind::Host) -> "Host"
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

namespace korvane {
namespace enum_detail {

constexpr bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

constexpr size_t count_names(std::string_view list) {
  size_t n = 1;
  for (char c : list)
    if (c == ',') ++n;
  return n;
}

template <size_t N>
constexpr std::array<std::string_view, N> split_names(std::string_view list) {
  std::array<std::string_view, N> out{};
  size_t k = 0;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',') {
      size_t b = start, e = i;
      while (b < e && is_space(list[b])) ++b;
      while (e > b && is_space(list[e - 1])) --e;
      out[k++] = list.substr(b, e - b);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace enum_detail

// A type declared with KV_ENUM.
template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires(E e) {
  { kv_enum_names(e) };
};

template <DeclaredEnum E>
constexpr std::span<const std::string_view> enum_names() {
  return kv_enum_names(E{});
}

template <DeclaredEnum E>
constexpr size_t enum_count() {
  return kv_enum_names(E{}).size();
}

template <DeclaredEnum E>
constexpr uint32_t enum_index(E e) {
  return static_cast<uint32_t>(e);
}

template <DeclaredEnum E>
constexpr std::string_view enum_name(E e) {
  const auto& names = kv_enum_names(e);
  const auto i = static_cast<size_t>(e);
  return i < names.size() ? names[i] : std::string_view("<invalid>");
}

template <DeclaredEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = kv_enum_names(E{});
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

template <DeclaredEnum E>
constexpr std::optional<E> enum_from_index(uint64_t index) {
  if (index >= enum_count<E>()) return std::nullopt;
  return static_cast<E>(index);
}

}  // namespace korvane

#define KV_ENUM(Name, ...)                                                      \
  enum class Name : uint32_t { __VA_ARGS__ };                                   \
  inline constexpr auto kv_enum_names_##Name =                                  \
      ::korvane::enum_detail::split_names<::korvane::enum_detail::count_names(  \
          #__VA_ARGS__)>(#__VA_ARGS__);                                         \
  [[maybe_unused]] constexpr const auto& kv_enum_names(Name) { return kv_enum_names_##Name; }

// Prints the variant name; no format options.
template <class E>
  requires korvane::DeclaredEnum<E>
struct fmt::formatter<E> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(E e, Ctx& ctx) const {
    const std::string_view name = korvane::enum_name(e);
    return std::copy(name.begin(), name.end(), ctx.out());
  }
};
