#include "base/error.h"

#include <gtest/gtest.h>

#include "base/panic_text.h"

namespace korvane {
namespace {

Result<int> parse_positive(int v) {
  KV_ENSURE(v > 0, "value > 0");
  return v;
}

Result<int> twice(int v) {
  int x = KV_TRY(parse_positive(v));
  return 2 * x;
}

Result<void> check_void(int v) {
  KV_TRY(parse_positive(v));
  return {};
}

TEST(Error, TryPropagatesAndEnsureSpellsTheCondition) {
  EXPECT_EQ(twice(4).value(), 8);
  auto r = twice(-1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Condition failed: `value > 0`");
  EXPECT_TRUE(check_void(1).has_value());
  EXPECT_FALSE(check_void(0).has_value());
}

TEST(Error, WrapKeepsTheCause) {
  Error inner("file not found");
  Error outer = inner.wrap("reading config");
  EXPECT_EQ(outer.message(), "reading config");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "file not found");
  EXPECT_EQ(outer.chain(), "reading config: file not found");
}

TEST(Error, PanicsCarryTheExactText) {
  EXPECT_PANIC(KV_CHECK(1 + 1 == 3, "a == b"), "Condition failed: `a == b`");
  EXPECT_PANIC(KV_PANIC("the len is {} but the index is {}", 3, 7), "the len is 3 but the index is 7");
}

TEST(Error, ResultComparesAndConverts) {
  Result<int> a = 3;
  std::expected<int, Error> plain = 3;
  Result<int> b = plain;  // a plain expected converts
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, 3);
  EXPECT_NE(a, Result<int>(err("x")));
  EXPECT_EQ(Result<int>(err("x")), Result<int>(err("x")));
}

TEST(Error, AssertionTexts) {
  EXPECT_EQ(assertion_failed("==", "3", "4"), "assertion `left == right` failed\n  left: 3\n right: 4");
  EXPECT_EQ(assertion_failed("!=", "0", "0", "zip_eq: iterators must have the same length"),
            "assertion `left != right` failed: zip_eq: iterators must have the same length\n  left: 0\n right: 0");
  EXPECT_THROW(panic_assert_eq("1", "2"), Panic);
}

}  // namespace
}  // namespace korvane
