// Helpers shared by the tests of symbolic expressions.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ir_common/symbolic/parser.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane::testkit {

// Reads a whole text as an expression, as written (nothing reordered).
inline SymExpr sym(std::string_view text) {
  auto parsed = parse_sym_expr(text);
  if (!parsed) {
    ADD_FAILURE() << "cannot parse: " << text;
    return SymExpr(0);
  }
  EXPECT_EQ(parsed->rest, "") << "unconsumed text of " << text;
  return std::move(parsed->expr);
}

}  // namespace korvane::testkit

namespace korvane {
inline void PrintTo(const SymExpr& e, std::ostream* os) { *os << e.to_string(); }
}  // namespace korvane
