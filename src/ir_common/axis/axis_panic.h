// The stops shared by the axis code, with their fixed texts.
#pragma once

#include <cstdint>
#include <string_view>

#include "ir_common/symbolic/sym_expr.h"

namespace korvane::axis_detail {

// "called `Option::unwrap()` on a `None` value".
[[noreturn]] void panic_unwrap_none();
// "internal error: entered unreachable code".
[[noreturn]] void panic_unreachable();
// "called `Result::unwrap()` on an `Err` value: {message}".
[[noreturn]] void panic_unwrap_err(std::string_view message);
// The failed conversion of an unsigned number above 2^63 - 1 to a signed
// one: "called `Result::unwrap()` on an `Err` value: TryFromIntError(())".
[[noreturn]] void panic_try_from_int();
// The constant of an unsigned number; above 2^63 - 1 stops with the
// conversion's error.
SymExpr sym_from_u64(uint64_t value);
// The value as signed; above 2^63 - 1 stops (panic_try_from_int).
int64_t to_i64(uint64_t value);

}  // namespace korvane::axis_detail
