#include "base/int_math.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "base/panic_text.h"

namespace korvane {
namespace {

TEST(IntMath, CheckedWrappingSaturating) {
  EXPECT_EQ(checked_add<int8_t>(100, 27), int8_t(127));
  EXPECT_EQ(checked_add<int8_t>(100, 28), std::nullopt);
  EXPECT_EQ(checked_sub<uint8_t>(3, 4), std::nullopt);
  EXPECT_EQ(checked_mul<int16_t>(256, 128), std::nullopt);
  EXPECT_EQ(wrapping_add<int8_t>(100, 28), int8_t(-128));
  EXPECT_EQ(saturating_add<int8_t>(100, 28), int8_t(127));
  EXPECT_EQ(saturating_sub<int8_t>(-100, 29), int8_t(-128));
  EXPECT_EQ(saturating_sub<uint8_t>(3, 4), uint8_t(0));
  EXPECT_EQ(saturating_mul<int32_t>(-65536, 65536), INT32_MIN);
  EXPECT_EQ(checked_div<int32_t>(INT32_MIN, -1), std::nullopt);
  EXPECT_EQ(checked_cast<uint8_t>(256), std::nullopt);
  EXPECT_EQ(checked_cast<uint8_t>(255), uint8_t(255));
  EXPECT_EQ(checked_cast<uint32_t>(-1), std::nullopt);
}

TEST(IntMath, OrPanicTexts) {
  EXPECT_EQ(add_or_panic<int32_t>(2, 3), 5);
  EXPECT_EQ(div_or_panic<int64_t>(-7, 2), -3);
  EXPECT_EQ(rem_or_panic<int64_t>(-7, 2), -1);
  EXPECT_PANIC(add_or_panic<int8_t>(127, 1), "attempt to add with overflow");
  EXPECT_PANIC(sub_or_panic<uint32_t>(0, 1), "attempt to subtract with overflow");
  EXPECT_PANIC(mul_or_panic<int64_t>(INT64_MAX, 2), "attempt to multiply with overflow");
  EXPECT_PANIC(div_or_panic(1, 0), "attempt to divide by zero");
  EXPECT_PANIC(div_or_panic<int32_t>(INT32_MIN, -1), "attempt to divide with overflow");
  EXPECT_PANIC(rem_or_panic(1, 0), "attempt to calculate the remainder with a divisor of zero");
  EXPECT_PANIC(rem_or_panic<int32_t>(INT32_MIN, -1), "attempt to calculate the remainder with overflow");
}

}  // namespace
}  // namespace korvane
