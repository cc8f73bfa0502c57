// A number that the chip only accepts at multiples of an alignment fixed by
// the hardware configuration. The alignment belongs to the kind (a type
// parameter without data) and is never stored.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include <fmt/core.h>

#include "base/align.h"
#include "serde/serde.h"

namespace korvane {

// `UInt30` is stored as its plain number; a stored value above the 30-bit
// range is refused.
void kv_write(Writer& w, const UInt30& v);
bool kv_read(Reader& r, UInt30& v);

}  // namespace korvane

namespace korvane::tu {

// The alignment of a vector-register-file address: `fetch_network_width`
// rounded down to a multiple of `sram_access_width` (a zero access width
// stops with the division text).
struct VrfAddressAlignment {
  static uint64_t alignment();
};

// The zero of an aligned number's type (a `UInt30` has no default value).
template <class T>
T aligned_zero() {
  if constexpr (std::is_same_v<T, UInt30>) {
    return *UInt30::try_from(0);
  } else {
    return T{};
  }
}

template <class T, class Kind>
struct AlignedNum {
  T inner = aligned_zero<T>();

  static uint64_t alignment() { return Kind::alignment(); }

  friend bool operator==(const AlignedNum&, const AlignedNum&) = default;
};

template <class T, class Kind>
[[maybe_unused]] constexpr ::korvane::serde_detail::RecordShape kv_shape(const AlignedNum<T, Kind>*) {
  return {};
}
template <class T, class Kind>
[[maybe_unused]] constexpr std::string_view kv_type_name(const AlignedNum<T, Kind>*) {
  return "AlignedNum";
}
template <class T, class Kind>
[[maybe_unused]] constexpr std::string_view kv_field_list(const AlignedNum<T, Kind>*) {
  return "inner";
}
template <class T, class Kind>
[[maybe_unused]] constexpr auto kv_members(const AlignedNum<T, Kind>*) {
  return std::tuple{&AlignedNum<T, Kind>::inner};
}

using VrfAddress = AlignedNum<UInt30, VrfAddressAlignment>;

// "AlignedNum(alignment: {}, inner: UInt30({}))", the alignment computed now.
std::string debug(const VrfAddress& address);

}  // namespace korvane::tu
