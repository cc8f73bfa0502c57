#include "ir_common/axis/axis_panic.h"

#include <fmt/core.h>

#include "base/error.h"

namespace korvane::axis_detail {

void panic_unwrap_none() { panic("called `Option::unwrap()` on a `None` value"); }

void panic_unreachable() { panic("internal error: entered unreachable code"); }

void panic_unwrap_err(std::string_view message) {
  panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", message));
}

void panic_try_from_int() { panic("called `Result::unwrap()` on an `Err` value: TryFromIntError(())"); }

SymExpr sym_from_u64(uint64_t value) {
  Result<SymExpr> e = SymExpr::try_from(value);
  if (!e) panic_unwrap_err(e.error().message());
  return *std::move(e);
}

int64_t to_i64(uint64_t value) {
  if (value > static_cast<uint64_t>(INT64_MAX)) panic_try_from_int();
  return static_cast<int64_t>(value);
}

}  // namespace korvane::axis_detail
