#include "base/error.h"

#include <gtest/gtest.h>

#include "base/int_math.h"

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
  try {
    KV_CHECK(1 + 1 == 3, "a == b");
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "Condition failed: `a == b`");
  }
  try {
    KV_PANIC("index out of bounds: the len is {} but the index is {}", 3, 7);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "index out of bounds: the len is 3 but the index is 7");
  }
}

TEST(Error, AssertionTexts) {
  EXPECT_EQ(assertion_failed("==", "3", "4"), "assertion `left == right` failed\n  left: 3\n right: 4");
  EXPECT_EQ(assertion_failed("!=", "0", "0", "zip_eq: iterators must have the same length"),
            "assertion `left != right` failed: zip_eq: iterators must have the same length\n  left: 0\n right: 0");
  EXPECT_THROW(panic_assert_eq("1", "2"), Panic);
}

TEST(IntMath, OverflowHelpers) {
  EXPECT_EQ(checked_add<int8_t>(100, 27), int8_t(127));
  EXPECT_EQ(checked_add<int8_t>(100, 28), std::nullopt);
  EXPECT_EQ(wrapping_add<int8_t>(100, 28), int8_t(-128));
  EXPECT_EQ(saturating_add<int8_t>(100, 28), int8_t(127));
  EXPECT_EQ(saturating_sub<int8_t>(-100, 29), int8_t(-128));
  EXPECT_EQ(saturating_sub<uint8_t>(3, 4), uint8_t(0));
  EXPECT_EQ(saturating_mul<int32_t>(-65536, 65536), INT32_MIN);
  EXPECT_EQ(checked_div<int32_t>(INT32_MIN, -1), std::nullopt);
  EXPECT_EQ(checked_cast<uint8_t>(256), std::nullopt);
  EXPECT_EQ(checked_cast<uint8_t>(255), uint8_t(255));
  EXPECT_THROW(div_or_panic(1, 0), Panic);
  try {
    rem_or_panic(1, 0);
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "attempt to calculate the remainder with a divisor of zero");
  }
}

}  // namespace
}  // namespace korvane
