// Conversions of unsigned axis numbers (sizes, strides, offsets) that must
// fit a signed 64-bit value.
#pragma once

#include <cstdint>
#include <limits>

#include "base/check.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane::axis_detail {

// The value as signed; above 2^63 - 1 stops with the failed conversion.
inline int64_t to_i64(uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) panic_try_from_int();
  return static_cast<int64_t>(value);
}

// The constant of an unsigned number; above 2^63 - 1 stops with the
// conversion's error.
inline SymExpr sym_from_u64(uint64_t value) { return unwrap(SymExpr::try_from(value)); }

}  // namespace korvane::axis_detail
