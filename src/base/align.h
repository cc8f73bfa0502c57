// Integer and alignment arithmetic shared by size, offset, stride and address
// computations.
//
// Sums and products are not guarded against overflow: callers keep their
// arguments in range and results outside it wrap. Division by zero and the
// signed division overflow stop with the standard texts.
#pragma once

#include <expected>
#include <variant>
#include <string>
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/check.h"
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

// The 30-bit unsigned integer of hardware fields (0 to 0x3fffffff), built
// only through its checked conversion.
class UInt30 {
 public:
  static constexpr uint32_t MAX = 0x3fffffff;

  static constexpr std::optional<UInt30> try_from(uint64_t v) {
    if (v > MAX) return std::nullopt;
    return UInt30(static_cast<uint32_t>(v));
  }

  constexpr uint32_t get() const { return value_; }
  friend constexpr bool operator==(UInt30, UInt30) = default;
  friend constexpr auto operator<=>(UInt30, UInt30) = default;

 private:
  explicit constexpr UInt30(uint32_t v) : value_(v) {}
  uint32_t value_;
};

// The error of the unit conversions.
struct AlignError {
  struct OutOfRange {
    std::string value;
  };
  struct ApplyError {};
  struct AlignmentError {
    uint64_t required;
  };
  struct TryFromError {};
  std::variant<OutOfRange, ApplyError, AlignmentError, TryFromError> kind;

  // "{value} is out of range.", "interal application failed.",
  // "{required} alignment is required.", "TryFromError".
  std::string message() const;
  // The case name, with its field in braces where it has one.
  std::string debug() const;
  friend bool operator==(const AlignError& a, const AlignError& b);
};

namespace align {

// Plain bytes as a unit of the conversions below. Other units (SRAM access
// width, I/O alignment, ...) read their size from the hardware configuration.
struct ByteUnit {
  static constexpr uint64_t size() { return 1; }
};

// Bytes to a count of units. The unit size is asked afresh for the test and
// for the arithmetic, as the hardware configuration is the source of truth.
template <class U>
std::expected<UInt30, AlignError> to_units(uint64_t bytes) {
  if (!is_aligned(bytes, U::size())) return std::unexpected(AlignError{AlignError::AlignmentError{U::size()}});
  const uint64_t q = div_or_panic(bytes, U::size());
  auto r = UInt30::try_from(q);
  if (!r) return std::unexpected(AlignError{AlignError::TryFromError{}});
  return *r;
}

template <class U>
std::expected<int64_t, AlignError> to_units_signed(int64_t bytes) {
  const auto u = static_cast<int64_t>(U::size());
  if (rem_or_panic(bytes, u) != 0) return std::unexpected(AlignError{AlignError::AlignmentError{U::size()}});
  return bytes / static_cast<int64_t>(U::size());
}

template <class U>
int64_t from_units_signed(int64_t count) {
  const uint64_t size = U::size();
  if (size > static_cast<uint64_t>(INT64_MAX)) panic_try_from_int();
  return wrapping_mul(count, static_cast<int64_t>(size));
}

template <class U>
uint32_t from_units_u32(uint32_t count) {
  const uint64_t bytes = wrapping_mul(static_cast<uint64_t>(count), U::size());
  if (bytes > 0xffffffffULL) panic_try_from_int();
  return static_cast<uint32_t>(bytes);
}

}  // namespace align

}  // namespace korvane
