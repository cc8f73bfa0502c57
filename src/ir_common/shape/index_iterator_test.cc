#include "ir_common/shape/index_iterator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvane {
namespace {

std::vector<int64_t> drain(indexer::OffsetIterator& walk) {
  std::vector<int64_t> out;
  while (std::optional<int64_t> v = walk.next()) out.push_back(*v);
  return out;
}

struct WalkCase {
  std::string name;
  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  int64_t base;
  std::vector<int64_t> offsets;
};

TEST(ShapeIndexIterator, YieldsOffsetsInOdometerOrder) {
  std::vector<uint64_t> thirteen(13, 1);
  thirteen[12] = 2;
  thirteen[0] = 2;
  std::vector<int64_t> thirteen_strides(13, 0);
  thirteen_strides[12] = 1;
  thirteen_strides[0] = 10;
  const std::vector<WalkCase> cases = {
      {"RowMajor", {2, 3}, {3, 1}, 0, {0, 1, 2, 3, 4, 5}},
      {"ColumnMajorWithBase", {2, 3}, {1, 2}, 10, {10, 12, 14, 11, 13, 15}},
      {"RankZero", {}, {}, 7, {7}},
      {"UnitSizes", {1, 1}, {5, 9}, 4, {4}},
      {"Overlapping", {2, 4}, {3, 1}, 0, {0, 1, 2, 3, 3, 4, 5, 6}},
      {"ZeroSizeIsEmpty", {3, 0}, {1, 1}, 0, {}},
      {"NegativeStride", {3}, {-2}, 4, {4, 2, 0}},
      {"GeneralFormBeyondTwelveAxes", thirteen, thirteen_strides, 1, {1, 2, 11, 12}},
  };
  for (const WalkCase& c : cases) {
    std::unique_ptr<indexer::OffsetIterator> walk = make_index_iterator(c.sizes, c.strides, c.base);
    EXPECT_EQ(drain(*walk), c.offsets) << c.name;
    EXPECT_EQ(walk->next(), std::nullopt) << c.name;
  }
}

TEST(ShapeIndexIterator, AdvanceByCountsStepsNotTaken) {
  const std::vector<uint64_t> sizes = {2, 3};
  const std::vector<int64_t> strides = {3, 1};
  struct Case {
    uint64_t n;
    uint64_t left;
    std::optional<int64_t> next;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0}, {4, 0, 4}, {6, 0, std::nullopt}, {8, 2, std::nullopt}}) {
    std::unique_ptr<indexer::OffsetIterator> walk = make_index_iterator(sizes, strides, 0);
    EXPECT_EQ(walk->skip(c.n), c.left) << c.n;
    EXPECT_EQ(walk->next(), c.next) << c.n;
  }
  std::unique_ptr<indexer::OffsetIterator> walk = make_index_iterator(sizes, strides, 0);
  EXPECT_EQ(walk->nth(2), 2);
  EXPECT_EQ(walk->nth(5), std::nullopt);
  EXPECT_EQ(walk->size_hint().first, 0u);
  EXPECT_EQ(walk->size_hint().second, std::nullopt);
}

TEST(ShapeIndexIterator, LengthMismatchStops) {
  const std::vector<uint64_t> sizes = {2, 3};
  const std::vector<int64_t> strides = {1};
  try {
    make_index_iterator(sizes, strides, 0);
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "assertion `left == right` failed\n  left: 2\n right: 1");
  }
}

}  // namespace
}  // namespace korvane
