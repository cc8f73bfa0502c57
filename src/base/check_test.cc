#include "base/check.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_text.h"

namespace korvane {
namespace {

TEST(Check, StopTexts) {
  EXPECT_PANIC(panic_unwrap_err(), "called `Result::unwrap()` on an `Err` value");
  EXPECT_PANIC(panic_unwrap_err("bad"), "called `Result::unwrap()` on an `Err` value: bad");
  EXPECT_PANIC(panic_try_from_int(), "called `Result::unwrap()` on an `Err` value: TryFromIntError(())");
  EXPECT_PANIC(panic_unwrap_none(), "called `Option::unwrap()` on a `None` value");
  EXPECT_PANIC(panic_unreachable(), "internal error: entered unreachable code");
  EXPECT_PANIC(panic_unreachable("not i32"), "internal error: entered unreachable code: not i32");
  EXPECT_PANIC(panic_index_out_of_bounds(3, 7), "index out of bounds: the len is 3 but the index is 7");
  EXPECT_PANIC(panic_assertion_failed("q <= (1 << 31)"), "assertion failed: q <= (1 << 31)");
  EXPECT_PANIC(panic_divide_by_zero(), "attempt to divide by zero");
  EXPECT_PANIC(KV_ASSERT(1 + 1 == 3, "a == b"), "assertion failed: a == b");
  EXPECT_EQ(testkit::panic_text([] { KV_ASSERT(true, "x"); }), "<no panic>");
}

TEST(Check, UnwrapAndAt) {
  Result<int> ok = 4;
  Result<int> bad = err("no {}", "value");
  EXPECT_EQ(unwrap(Result<int>(5)), 5);
  EXPECT_EQ(unwrap(ok), 4);
  EXPECT_PANIC(unwrap(bad), "called `Result::unwrap()` on an `Err` value: no value");
  EXPECT_PANIC(unwrap(Result<void>(err("void failed"))),
               "called `Result::unwrap()` on an `Err` value: void failed");

  std::optional<std::string> some = "x";
  std::optional<std::string> none;
  EXPECT_EQ(unwrap(some), "x");
  unwrap(some) = "y";  // the reference form writes through
  EXPECT_EQ(*some, "y");
  EXPECT_PANIC(unwrap(none), "called `Option::unwrap()` on a `None` value");
  EXPECT_PANIC(unwrap(std::optional<int>()), "called `Option::unwrap()` on a `None` value");

  std::vector<int> v{1, 2, 3};
  EXPECT_EQ(at(v, 2), 3);
  at(v, 0) = 9;
  EXPECT_EQ(v[0], 9);
  EXPECT_PANIC(at(v, 3), "index out of bounds: the len is 3 but the index is 3");
  EXPECT_PANIC(check_index(0, 0), "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace korvane
