// The standard stops of the code base, one named helper per text, so that a
// text is typed once and a call site says what it checks. Every helper
// throws `Panic` (see error.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace korvane {

// "called `Result::unwrap()` on an `Err` value" and, with a text,
// "called `Result::unwrap()` on an `Err` value: TEXT".
[[noreturn]] void panic_unwrap_err();
[[noreturn]] void panic_unwrap_err(std::string_view error);
// The failed conversion of an integer to a narrower or signed type:
// "called `Result::unwrap()` on an `Err` value: TryFromIntError(())".
[[noreturn]] void panic_try_from_int();
// "called `Option::unwrap()` on a `None` value".
[[noreturn]] void panic_unwrap_none();
// "internal error: entered unreachable code" and, with a text,
// "internal error: entered unreachable code: TEXT".
[[noreturn]] void panic_unreachable();
[[noreturn]] void panic_unreachable(std::string_view what);
// "index out of bounds: the len is LEN but the index is INDEX".
[[noreturn]] void panic_index_out_of_bounds(std::size_t len, std::size_t index);
// "assertion failed: CONDITION", CONDITION spelled as the check is documented.
[[noreturn]] void panic_assertion_failed(std::string_view condition);
// "attempt to divide by zero".
[[noreturn]] void panic_divide_by_zero();

// The value of `r`; an error stops with its message as the unwrap text.
template <class T>
T unwrap(Result<T>&& r) {
  if (!r.has_value()) panic_unwrap_err(r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}
template <class T>
const T& unwrap(const Result<T>& r) {
  if (!r.has_value()) panic_unwrap_err(r.error().message());
  return *r;
}

// The value of `o`; an empty optional stops with the unwrap text.
template <class T>
T unwrap(std::optional<T>&& o) {
  if (!o.has_value()) panic_unwrap_none();
  return std::move(*o);
}
template <class T>
T& unwrap(std::optional<T>& o) {
  if (!o.has_value()) panic_unwrap_none();
  return *o;
}
template <class T>
const T& unwrap(const std::optional<T>& o) {
  if (!o.has_value()) panic_unwrap_none();
  return *o;
}

// Element `i` of a sized, indexable container; past the end stops with the
// index-out-of-bounds text.
template <class C>
decltype(auto) at(C&& c, std::size_t i) {
  if (i >= std::size(c)) panic_index_out_of_bounds(std::size(c), i);
  return std::forward<C>(c)[i];
}

// Stops unless `i < len`.
inline void check_index(std::size_t len, std::size_t i) {
  if (i >= len) panic_index_out_of_bounds(len, i);
}

}  // namespace korvane

// Stops with "assertion failed: TEXT" when `cond` is false. TEXT is spelled as
// the check is documented, not derived from the C++ expression.
#define KV_ASSERT(cond, text)                                  \
  do {                                                         \
    if (!(cond)) ::korvane::panic_assertion_failed(text);      \
  } while (0)
