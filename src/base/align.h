// Integer and alignment arithmetic shared by size, offset, stride and address
// computations.
//
// Sums and products are not guarded against overflow: callers keep their
// arguments in range and results outside it wrap. Division by zero and the
// signed division overflow stop with the standard texts.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/int_math.h"

namespace korvane {

// Greatest common divisor by Euclid's loop; gcd(a, 0) = a, gcd(0, 0) = 0.
constexpr uint64_t gcd(uint64_t a, uint64_t b) {
  while (b != 0) {
    if (a < b) {
      std::swap(a, b);
    } else {
      a %= b;
    }
  }
  return a;
}

namespace align {

// Least common multiple; lcm(a, 0) = 0 for a > 0, both zero stops.
constexpr uint64_t lcm(uint64_t a, uint64_t b) { return div_or_panic(a * b, gcd(a, b)); }

// Truncating quotient and remainder (the remainder takes the sign of a).
template <std::integral T>
constexpr std::pair<T, T> div_rem(T a, T b) {
  T q = div_or_panic(a, b);
  return {q, T(a - q * b)};
}

// The smallest multiple of align that is at least value, for value >= 1.
constexpr uint64_t align_up_nonzero(uint64_t value, uint64_t align) {
  return (div_or_panic(value - 1, align) + 1) * align;
}

// index, or index + len for a negative index, when -len <= index < len;
// otherwise the error "index {index} is out of range {len}".
Result<uint64_t> normalize_index(int64_t index, int64_t len);

// a / b rounded up.
constexpr uint64_t div_ceil(uint64_t a, uint64_t b) { return div_or_panic(a + b - 1, b); }

// a / b when b divides a, else nothing.
template <std::integral T>
constexpr std::optional<T> exact_div(T a, T b) {
  if (rem_or_panic(a, b) != 0) return std::nullopt;
  return T(a / b);
}

[[noreturn]] void panic_align_zero();

// The smallest multiple of align that is at least value (0 for value 0).
constexpr uint64_t align_up(uint64_t value, uint64_t align) {
  if (align == 0) panic_align_zero();
  uint64_t top = value + align - 1;
  return top - top % align;
}

// The largest multiple of align that is at most value: the quotient is
// rounded toward minus infinity for signed values.
template <std::integral T>
constexpr T align_down(T value, T align) {
  T r = rem_or_panic(value, align);
  if constexpr (std::is_signed_v<T>) {
    T q = T(value / align);
    if (r != 0 && ((r < 0) != (align < 0))) q = T(q - 1);
    return wrapping_mul(q, align);
  } else {
    return T(value - r);
  }
}

// value % align == 0; with align 0 only value 0 is aligned.
constexpr bool is_aligned(uint64_t value, uint64_t align) {
  return align == 0 ? value == 0 : value % align == 0;
}

}  // namespace align
}  // namespace korvane
