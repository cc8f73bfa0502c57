#include "base/align.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

void expect_panic(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), text);
  }
}

struct U2 {
  uint64_t a, b, want;
};

TEST(Align, GcdAndLcm) {
  for (auto c : std::initializer_list<U2>{{0, 0, 0}, {12, 0, 12}, {0, 7, 7}, {4, 6, 2}, {6, 4, 2}, {17, 5, 1}}) {
    EXPECT_EQ(gcd(c.a, c.b), c.want) << c.a << ", " << c.b;
  }
  for (auto c : std::initializer_list<U2>{{4, 6, 12}, {5, 0, 0}, {0, 5, 0}, {7, 7, 7}}) {
    EXPECT_EQ(align::lcm(c.a, c.b), c.want) << c.a << ", " << c.b;
  }
  expect_panic([] { align::lcm(0, 0); }, "attempt to divide by zero");
}

TEST(Align, DivRemTruncates) {
  EXPECT_EQ(align::div_rem<uint64_t>(7, 2), (std::pair<uint64_t, uint64_t>{3, 1}));
  EXPECT_EQ(align::div_rem<int64_t>(-7, 2), (std::pair<int64_t, int64_t>{-3, -1}));
  EXPECT_EQ(align::div_rem<int64_t>(7, -2), (std::pair<int64_t, int64_t>{-3, 1}));
  expect_panic([] { align::div_rem<uint64_t>(7, 0); }, "attempt to divide by zero");
  expect_panic([] { align::div_rem<int64_t>(7, 0); }, "attempt to divide by zero");
  expect_panic([] { align::div_rem<int64_t>(I64_MIN, -1); }, "attempt to divide with overflow");
}

TEST(Align, RoundingUp) {
  for (auto c : std::initializer_list<U2>{{1, 4, 4}, {4, 4, 4}, {5, 4, 8}, {7, 3, 9}}) {
    EXPECT_EQ(align::align_up_nonzero(c.a, c.b), c.want) << c.a << ", " << c.b;
    EXPECT_EQ(align::align_up(c.a, c.b), c.want) << c.a << ", " << c.b;
  }
  for (auto c : std::initializer_list<U2>{{0, 3, 0}, {1, 3, 3}, {3, 3, 3}}) {
    EXPECT_EQ(align::align_up(c.a, c.b), c.want) << c.a << ", " << c.b;
  }
  for (auto c : std::initializer_list<U2>{{0, 8, 0}, {1, 8, 1}, {8, 8, 1}, {9, 8, 2}}) {
    EXPECT_EQ(align::div_ceil(c.a, c.b), c.want) << c.a << ", " << c.b;
  }
  // The size of the last, partly filled block lies in 1..align.
  EXPECT_EQ(10 - (align::align_up_nonzero(10, 4) - 4), 2u);
  EXPECT_EQ(12 - (align::align_up_nonzero(12, 4) - 4), 4u);
  expect_panic([] { align::align_up(5, 0); }, "assertion `left != right` failed\n  left: 0\n right: 0");
  expect_panic([] { align::align_up_nonzero(5, 0); }, "attempt to divide by zero");
  expect_panic([] { align::div_ceil(5, 0); }, "attempt to divide by zero");
}

TEST(Align, ExactDiv) {
  EXPECT_EQ(align::exact_div<uint64_t>(12, 4), 3u);
  EXPECT_EQ(align::exact_div<uint64_t>(13, 4), std::nullopt);
  EXPECT_EQ(align::exact_div<int64_t>(-12, 4), -3);
  EXPECT_EQ(align::exact_div<uint64_t>(0, 4), 0u);
  expect_panic([] { align::exact_div<uint64_t>(12, 0); },
               "attempt to calculate the remainder with a divisor of zero");
  expect_panic([] { align::exact_div<int64_t>(I64_MIN, -1); },
               "attempt to calculate the remainder with overflow");
}

TEST(Align, AlignDownAndIsAligned) {
  EXPECT_EQ(align::align_down<int64_t>(-5, 4), -8);
  EXPECT_EQ(align::align_down<int64_t>(5, 4), 4);
  EXPECT_EQ(align::align_down<int64_t>(-8, 4), -8);
  EXPECT_EQ(align::align_down<int64_t>(5, -4), 8);
  EXPECT_EQ(align::align_down<uint64_t>(5, 4), 4u);
  EXPECT_EQ(align::align_down<uint64_t>(3, 4), 0u);
  expect_panic([] { align::align_down<uint64_t>(3, 0); },
               "attempt to calculate the remainder with a divisor of zero");
  expect_panic([] { align::align_down<int64_t>(I64_MIN, -1); },
               "attempt to calculate the remainder with overflow");

  EXPECT_TRUE(align::is_aligned(0, 0));
  EXPECT_FALSE(align::is_aligned(5, 0));
  EXPECT_TRUE(align::is_aligned(64, 32));
  EXPECT_FALSE(align::is_aligned(65, 32));
}

TEST(Align, NormalizeIndex) {
  struct Case {
    int64_t index, len;
    uint64_t want;
  };
  for (auto c : std::initializer_list<Case>{{-1, 4, 3}, {3, 4, 3}, {0, 4, 0}, {-4, 4, 0}}) {
    EXPECT_EQ(align::normalize_index(c.index, c.len), c.want) << c.index << ", " << c.len;
  }
  struct Bad {
    int64_t index, len;
    const char* message;
  };
  for (auto c : std::initializer_list<Bad>{{4, 4, "index 4 is out of range 4"},
                                           {-5, 4, "index -5 is out of range 4"},
                                           {0, 0, "index 0 is out of range 0"},
                                           {0, -2, "index 0 is out of range -2"},
                                           {0, I64_MIN, "index 0 is out of range -9223372036854775808"}}) {
    auto r = align::normalize_index(c.index, c.len);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

template <uint64_t N>
struct FixedUnit {
  static constexpr uint64_t size() { return N; }
};

TEST(AlignUnits, ToUnits) {
  EXPECT_EQ(align::to_units<FixedUnit<32>>(96).value().get(), 3u);
  EXPECT_EQ(align::to_units<FixedUnit<32>>(100).error().message(), "32 alignment is required.");
  EXPECT_EQ(align::to_units<FixedUnit<32>>(100).error().debug(), "AlignmentError { required: 32 }");
  EXPECT_EQ(align::to_units<align::ByteUnit>(1ull << 30).error().message(), "TryFromError");
  EXPECT_EQ(align::to_units<align::ByteUnit>(0x3fffffff).value().get(), 0x3fffffffu);
  EXPECT_EQ(align::to_units<FixedUnit<0>>(5).error().message(), "0 alignment is required.");
  EXPECT_THROW(align::to_units<FixedUnit<0>>(0), Panic);
  EXPECT_EQ(align::to_units_signed<FixedUnit<32>>(-64).value(), -2);
  EXPECT_EQ(align::to_units_signed<FixedUnit<32>>(-63).error().message(), "32 alignment is required.");
  EXPECT_EQ(align::from_units_signed<FixedUnit<32>>(-2), -64);
  EXPECT_EQ(align::from_units_u32<FixedUnit<32>>(4), 128u);
  try {
    align::from_units_u32<FixedUnit<0x100000000ull>>(1);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "called `Result::unwrap()` on an `Err` value: TryFromIntError(())");
  }
}

}  // namespace
}  // namespace korvane
