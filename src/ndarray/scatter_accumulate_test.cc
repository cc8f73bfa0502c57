#include "ndarray/scatter_accumulate.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "arith/half.h"
#include "base/panic_text.h"

namespace korvane::array_ext {
namespace {

// A position stream over a fixed list that counts how often it was pulled.
struct ListPositions {
  std::vector<uint64_t> list;
  std::size_t* pulls;
  std::size_t next_index = 0;
  std::optional<uint64_t> next() {
    ++*pulls;
    if (next_index == list.size()) return std::nullopt;
    return list[next_index++];
  }
};

using korvane::testkit::panic_text;

TEST(ScatterAccumulate, Bf16SumRoundsToNearestEven) {
  struct Case {
    uint16_t a, b, sum;
  };
  const Case cases[] = {
      {0x3F80, 0x3B80, 0x3F80},  // 1 + 2^-8: a tie, kept even
      {0x3F81, 0x3B80, 0x3F82},  // a tie, rounded up to even
      {0x3F80, 0x3BC0, 0x3F81},  // above the tie
      {0x3F80, 0x0000, 0x3F80},
      {0x7F81, 0x3F80, 0x7FC1},  // a signalling NaN operand is made quiet
      {0x7F7F, 0x7F7F, 0x7F80},  // overflow to infinity
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bf16_sum_bits(c.a, c.b), c.sum) << std::hex << c.a << " + " << c.b;
    EXPECT_EQ(Bf16Sum{}(bf16::from_bits(c.a), bf16::from_bits(c.b)).bits, c.sum);
  }
}

TEST(ScatterAccumulate, FixedCombines) {
  EXPECT_EQ(WrappingSum{}(int32_t{2147483647}, int32_t{1}), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(SignedMax{}(int32_t{-3}, int32_t{2}), 2);
  EXPECT_EQ(BitOr{}(uint8_t{0x0C}, uint8_t{0x03}), 0x0F);
  EXPECT_EQ(Overwrite{}(uint8_t{1}, uint8_t{2}), 2);
  EXPECT_EQ(FloatSum{}(1.5f, 2.25f), 3.75f);
}

TEST(ScatterAccumulate, WalksPositionsAndSource) {
  struct Case {
    std::string name;
    std::vector<int32_t> source;
    std::vector<uint64_t> positions;
    std::optional<std::vector<bool>> flags;
    std::vector<int32_t> expected;
    std::size_t pulls;
  };
  const std::vector<Case> cases = {
      {"Empty", {}, {0, 1}, std::nullopt, {-1, -1, -1}, 1},
      {"OneElementNotCombinedWithFill", {5}, {1}, std::nullopt, {-1, 5, -1}, 2},
      {"Accumulates", {1, 2, 3, 4}, {0, 2, 0, 2}, std::nullopt, {4, -1, 6}, 5},
      {"ShortStream", {1, 2, 3}, {2}, std::nullopt, {-1, -1, 1}, 2},
      {"LongStreamPulledOnceMore", {1, 2}, {0, 0, 0, 0}, std::nullopt, {3, -1, -1}, 3},
      {"Masked", {1, 2, 3}, {0, 0, 1}, std::vector<bool>{false, true, true}, {2, 3, -1}, 4},
      {"AllMasked", {1, 2, 3}, {0, 0, 1}, std::vector<bool>{false, false, false}, {-1, -1, -1}, 4},
      {"ShortFlags", {1, 2, 3}, {0, 0, 0}, std::vector<bool>{true}, {1, -1, -1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> destination(3, -1);
    std::size_t pulls = 0;
    ListPositions positions{c.positions, &pulls};
    if (c.flags)
      scatter_accumulate_masked<int32_t>(c.source, destination, positions, *c.flags, WrappingSum{});
    else
      scatter_accumulate<int32_t>(c.source, destination, positions, WrappingSum{});
    EXPECT_EQ(destination, c.expected);
    EXPECT_EQ(pulls, c.pulls);
  }
}

TEST(ScatterAccumulate, PositionOutOfRangeStops) {
  std::vector<uint8_t> destination(2, 0);
  const std::vector<uint8_t> source = {1, 2};
  std::size_t pulls = 0;
  EXPECT_EQ(panic_text([&] {
              scatter_accumulate<uint8_t>(source, destination, ListPositions{{0, 2}, &pulls}, Overwrite{});
            }),
            "index out of bounds: the len is 2 but the index is 2");
  // A masked-out element is not checked.
  scatter_accumulate_masked<uint8_t>(source, destination, ListPositions{{1, 7}, &pulls}, {true, false},
                                     Overwrite{});
  EXPECT_EQ(destination, (std::vector<uint8_t>{1, 1}));
}

TEST(ScatterAccumulate, ReductionInstances) {
  // bfloat16 sums round after every addition: 1.0 plus 256 times 2^-8 stays
  // 1.0.
  std::vector<bf16> values(257, bf16::from_bits(0x3B80));
  values[0] = bf16::from_bits(0x3F80);
  DynArray<bf16> line = DynArray<bf16>::from_vec({257}, values);
  DynArray<bf16> sum = reduce_axes(line.view(), {0}, bf16::from_bits(0), Bf16Sum{}, std::nullopt, true);
  EXPECT_EQ(sum.shape(), ArrayShape{1});
  EXPECT_EQ(sum.to_vec()[0].bits, 0x3F80);

  // A caller's operation over float16 bit patterns.
  DynArray<f16> halves = DynArray<f16>::from_vec({2, 2}, {f16::from_bits(1), f16::from_bits(2),
                                                          f16::from_bits(4), f16::from_bits(8)});
  auto or_bits = [](f16 a, f16 b) { return f16::from_bits(static_cast<uint16_t>(a.bits | b.bits)); };
  std::vector<f16> got = reduce_axes(halves.view(), {1}, f16::from_bits(0), or_bits, std::nullopt, false).to_vec();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bits, 3);
  EXPECT_EQ(got[1].bits, 12);

  // The maximum of the valid lengths, and the wrapping sum.
  DynArray<int32_t> ints = DynArray<int32_t>::from_vec({2, 2}, {2147483647, 1, -5, -7});
  EXPECT_EQ(reduce_axes(ints.view(), {1}, 0, SignedMax{}, std::nullopt, false).to_vec(),
            (std::vector<int32_t>{2147483647, -5}));
  EXPECT_EQ(reduce_axes(ints.view(), {1}, 0, WrappingSum{}, std::nullopt, false).to_vec(),
            (std::vector<int32_t>{std::numeric_limits<int32_t>::min(), -12}));

  // Overwrite keeps the last element in logical order of a reversed view.
  std::vector<uint8_t> memory = {1, 2, 3};
  DynArrayView<uint8_t> reversed(memory.data() + 2, {3}, {-1});
  EXPECT_EQ(reduce_axes(reversed, {0}, uint8_t{0}, Overwrite{}, std::nullopt, false).to_vec(),
            std::vector<uint8_t>{1});
}

TEST(ScatterAccumulate, FailingOperation) {
  DynArray<int32_t> ints = DynArray<int32_t>::from_vec({2, 3}, {1, 2, 3, 4, 5, 6});
  auto checked_add = [](int32_t a, int32_t b) -> Result<int32_t> {
    if (a + b > 10) return err("sum {} too large", a + b);
    return a + b;
  };
  Result<DynArray<int32_t>> ok = try_reduce_axes(ints.view(), {0}, 0, checked_add, std::nullopt, false);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->to_vec(), (std::vector<int32_t>{5, 7, 9}));
  Result<DynArray<int32_t>> failed = try_reduce_axes(ints.view(), {1}, 0, checked_add, std::nullopt, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "sum 15 too large");
  Result<DynArray<int32_t>> masked =
      try_reduce_axes(ints.view(), {1}, 0, checked_add, std::vector<bool>{true, true, true, true, false, false}, false);
  ASSERT_TRUE(masked.has_value());
  EXPECT_EQ(masked->to_vec(), (std::vector<int32_t>{6, 4}));
}

}  // namespace
}  // namespace korvane::array_ext
