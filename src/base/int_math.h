// Wrapping, saturating and checked integer arithmetic, spelled out where the
// chip or a stored format fixes what happens on overflow. Signed overflow is
// never left to the compiler.
#pragma once

#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>

#include "base/check.h"
#include "base/error.h"

namespace korvane {

template <std::integral T>
constexpr std::optional<T> checked_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <std::integral T>
constexpr std::optional<T> checked_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <std::integral T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <std::integral T>
constexpr std::optional<T> checked_div(T a, T b) {
  if (b == 0) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    if (a == std::numeric_limits<T>::min() && b == T(-1)) return std::nullopt;
  }
  return T(a / b);
}
template <std::integral T>
constexpr std::optional<T> checked_rem(T a, T b) {
  if (b == 0) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    if (a == std::numeric_limits<T>::min() && b == T(-1)) return std::nullopt;
  }
  return T(a % b);
}

template <std::integral T>
constexpr T wrapping_add(T a, T b) {
  T r;
  __builtin_add_overflow(a, b, &r);
  return r;
}
template <std::integral T>
constexpr T wrapping_sub(T a, T b) {
  T r;
  __builtin_sub_overflow(a, b, &r);
  return r;
}
template <std::integral T>
constexpr T wrapping_mul(T a, T b) {
  T r;
  __builtin_mul_overflow(a, b, &r);
  return r;
}
template <std::integral T>
constexpr T wrapping_neg(T a) {
  return wrapping_sub(T(0), a);
}

template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}
template <std::integral T>
constexpr T saturating_sub(T a, T b) {
  T r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return T(0);
  }
}
template <std::integral T>
constexpr T saturating_mul(T a, T b) {
  T r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// Arithmetic that stops with the standard overflow texts, where a caller's
// precondition guarantees the result fits.
template <std::integral T>
constexpr T add_or_panic(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) panic("attempt to add with overflow");
  return r;
}
template <std::integral T>
constexpr T sub_or_panic(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) panic("attempt to subtract with overflow");
  return r;
}
template <std::integral T>
constexpr T mul_or_panic(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) panic("attempt to multiply with overflow");
  return r;
}

// Division and remainder that stop with the standard texts on a zero divisor
// or on overflow, where a caller's precondition guarantees neither happens.
template <std::integral T>
constexpr T div_or_panic(T a, T b) {
  if (b == 0) panic_divide_by_zero();
  if constexpr (std::is_signed_v<T>) {
    if (a == std::numeric_limits<T>::min() && b == T(-1)) panic("attempt to divide with overflow");
  }
  return T(a / b);
}
template <std::integral T>
constexpr T rem_or_panic(T a, T b) {
  if (b == 0) panic("attempt to calculate the remainder with a divisor of zero");
  if constexpr (std::is_signed_v<T>) {
    if (a == std::numeric_limits<T>::min() && b == T(-1))
      panic("attempt to calculate the remainder with overflow");
  }
  return T(a % b);
}

// Converts between integer types, nullopt when the value does not fit.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From v) {
  if (!std::in_range<To>(v)) return std::nullopt;
  return static_cast<To>(v);
}

}  // namespace korvane
