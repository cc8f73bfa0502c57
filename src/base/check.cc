#include "base/check.h"

#include <fmt/core.h>

namespace korvane {

void panic_unwrap_err() { throw Panic("called `Result::unwrap()` on an `Err` value"); }

void panic_unwrap_err(std::string_view error) {
  throw Panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", error));
}

void panic_try_from_int() { panic_unwrap_err("TryFromIntError(())"); }

void panic_unwrap_none() { throw Panic("called `Option::unwrap()` on a `None` value"); }

void panic_unreachable() { throw Panic("internal error: entered unreachable code"); }

void panic_unreachable(std::string_view what) {
  throw Panic(fmt::format("internal error: entered unreachable code: {}", what));
}

void panic_index_out_of_bounds(std::size_t len, std::size_t index) {
  throw Panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

void panic_assertion_failed(std::string_view condition) {
  throw Panic(fmt::format("assertion failed: {}", condition));
}

void panic_divide_by_zero() { throw Panic("attempt to divide by zero"); }

}  // namespace korvane
