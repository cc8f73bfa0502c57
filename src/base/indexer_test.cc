#include "base/indexer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/panic_text.h"

namespace korvane::indexer {
namespace {

template <class Walk>
std::vector<int64_t> drain(Walk& walk) {
  std::vector<int64_t> out;
  while (std::optional<int64_t> v = walk.next()) out.push_back(*v);
  return out;
}

using korvane::testkit::panic_text;

struct WalkCase {
  std::string name;
  int64_t base;
  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  std::vector<int64_t> steps;
  std::vector<int64_t> offsets;
};

const std::vector<WalkCase>& walk_cases() {
  static const std::vector<WalkCase> cases = {
      {"RowMajor", 10, {2, 3}, {3, 1}, {1, 1}, {10, 11, 12, 13, 14, 15}},
      {"NegativeStride", 4, {2, 3}, {1, -2}, {5, -2}, {4, 2, 0, 5, 3, 1}},
      {"Broadcast", 0, {2, 3}, {0, 1}, {-2, 1}, {0, 1, 2, 0, 1, 2}},
      {"NoAxes", 7, {}, {}, {}, {7}},
      {"AllSizesOne", 5, {1, 1, 1}, {9, -4, 3}, {9 - 0, -4, 3}, {5}},
      {"ZeroSizeIsEmpty", 0, {2, 0}, {1, 1}, {2, 1}, {}},
      {"ThreeAxes", 0, {2, 2, 2}, {1, 2, 4}, {1 - 2 - 4, 2 - 4, 4}, {0, 4, 2, 6, 1, 5, 3, 7}},
  };
  return cases;
}

TEST(Indexer, CarryStepsAndOffsetsOfEveryForm) {
  for (const WalkCase& c : walk_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(carry_steps(c.sizes, c.strides), c.steps);

    DynIndexer dyn(c.base, c.sizes, c.strides);
    EXPECT_EQ(drain(dyn), c.offsets);
    EXPECT_EQ(dyn.next(), std::nullopt);
    EXPECT_EQ(dyn.next(), std::nullopt);

    // make_indexer starts at 0; shifting its offsets by the base gives the
    // same walk.
    std::unique_ptr<OffsetIterator> boxed = make_indexer(c.sizes, c.strides);
    std::vector<int64_t> shifted;
    for (int64_t v : drain(*boxed)) shifted.push_back(v + c.base);
    EXPECT_EQ(shifted, c.offsets);
    EXPECT_EQ(boxed->next(), std::nullopt);
  }
}

TEST(Indexer, FixedFormsAtTheCutOff) {
  struct Case {
    std::size_t rank;
    std::size_t count;
  };
  for (Case c : {Case{12, 4096}, Case{13, 8192}}) {
    SCOPED_TRACE(c.rank);
    std::vector<uint64_t> sizes(c.rank, 2);
    std::vector<int64_t> strides(c.rank);
    for (std::size_t k = 0; k < c.rank; ++k) strides[k] = int64_t{1} << (c.rank - 1 - k);
    std::unique_ptr<OffsetIterator> walk = make_indexer(sizes, strides);
    std::vector<int64_t> got = drain(*walk);
    ASSERT_EQ(got.size(), c.count);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<int64_t>(i));
  }
}

TEST(Indexer, FixedFormKeptInPlaceHonoursItsBase) {
  std::vector<uint64_t> sizes(8, 1);
  std::vector<int64_t> strides(8, 0);
  FixedIndexer<8> walk(4096, sizes, strides);
  EXPECT_EQ(drain(walk), std::vector<int64_t>{4096});
  EXPECT_EQ(walk.next(), std::nullopt);

  std::vector<uint64_t> two = {2, 3};
  std::vector<int64_t> two_strides = {3, 1};
  FixedIndexer<2> fixed(0, two, two_strides);
  EXPECT_EQ(drain(fixed), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(Indexer, SkipAndNth) {
  std::vector<uint64_t> sizes = {2, 3};
  std::vector<int64_t> strides = {3, 1};
  std::unique_ptr<OffsetIterator> walk = make_indexer(sizes, strides);
  EXPECT_EQ(walk->size_hint().first, 0u);
  EXPECT_EQ(walk->size_hint().second, std::nullopt);
  EXPECT_EQ(walk->nth(1), 1);   // skips 0
  EXPECT_EQ(walk->skip(2), 0u);  // 2, 3
  EXPECT_EQ(walk->skip(3), 1u);  // 4, 5, then nothing
  EXPECT_EQ(walk->next(), std::nullopt);
  EXPECT_EQ(walk->nth(0), std::nullopt);
}

TEST(Indexer, IncrementReportsTheAxisThatWentUp) {
  std::vector<uint64_t> sizes = {2, 3};
  std::vector<int64_t> strides = {3, 1};
  DynIndexer walk(0, sizes, strides);
  std::vector<uint64_t> axes;
  std::vector<int64_t> offsets;
  for (int i = 0; i < 6; ++i) {
    axes.push_back(walk.increment());
    offsets.push_back(walk.offset());
  }
  EXPECT_EQ(axes, (std::vector<uint64_t>{1, 1, 0, 1, 1, 0}));
  EXPECT_EQ(offsets, (std::vector<int64_t>{1, 2, 3, 4, 5, 5}));
  EXPECT_TRUE(walk.finished());
  // A finished indexer moves its digits but keeps its offset.
  EXPECT_EQ(walk.increment(), 1u);
  EXPECT_EQ(walk.index(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(walk.offset(), 5);
  EXPECT_EQ(walk.next(), std::nullopt);
}

TEST(Indexer, MergeContiguousAxes) {
  struct Case {
    std::vector<uint64_t> sizes;
    std::vector<int64_t> strides;
    std::vector<uint64_t> merged_sizes;
    std::vector<int64_t> merged_strides;
  };
  const std::vector<Case> cases = {
      {{2, 3, 4}, {12, 4, 1}, {24}, {1}},
      {{2, 3, 4}, {24, 4, 1}, {2, 12}, {24, 1}},
      {{3, 1, 4}, {4, 99, 1}, {12}, {1}},
      {{3, 4}, {-4, -1}, {12}, {-1}},
      {{3, 4}, {0, 0}, {12}, {0}},
      {{3, 4}, {5, 0}, {3, 4}, {5, 0}},
      {{1, 1}, {7, 8}, {}, {}},
      {{}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes) + " " + ::testing::PrintToString(c.strides));
    auto [sizes, strides] = merge_contiguous_axes(c.sizes, c.strides);
    EXPECT_EQ(sizes, c.merged_sizes);
    EXPECT_EQ(strides, c.merged_strides);
    // The merged walk is the original walk.
    DynIndexer original(3, c.sizes, c.strides);
    DynIndexer merged(3, sizes, strides);
    EXPECT_EQ(drain(original), drain(merged));
  }
}

TEST(Indexer, UnsignedOffsets) {
  std::vector<uint64_t> shape = {2, 12, 5};
  std::vector<uint64_t> strides = {5, 0, 1};
  Offsets walk = offsets(shape, strides);
  std::vector<uint64_t> got;
  while (std::optional<uint64_t> v = walk.next()) got.push_back(*v);
  ASSERT_EQ(got.size(), 120u);
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[4], 4u);
  EXPECT_EQ(got[5], 0u);   // the stride-0 group starts over
  EXPECT_EQ(got[60], 5u);  // the next outer index
  EXPECT_EQ(got[119], 9u);

  Offsets none = offsets({}, {});
  EXPECT_EQ(none.next(), 0u);
  EXPECT_EQ(none.next(), std::nullopt);
}

TEST(Indexer, ListsOfDifferentLengthsStop) {
  const std::string zip_eq_3_2 =
      "assertion `left == right` failed: zip_eq: iterators must have the same length\n"
      "  left: 3\n right: 2";
  std::vector<uint64_t> three = {1, 2, 3};
  std::vector<int64_t> two = {1, 2};
  EXPECT_EQ(panic_text([&] { DynIndexer(0, three, two); }),
            "assertion `left == right` failed\n  left: 3\n right: 2");
  EXPECT_EQ(panic_text([&] { merge_contiguous_axes(three, two); }), zip_eq_3_2);
  EXPECT_EQ(panic_text([&] { make_indexer(std::span(three).first(2), std::vector<int64_t>{1, 2, 3}); }),
            "assertion `left == right` failed: zip_eq: iterators must have the same length\n"
            "  left: 2\n right: 3");
  std::vector<uint64_t> thirteen(13, 1);
  std::vector<int64_t> twelve(12, 1);
  EXPECT_EQ(panic_text([&] { make_indexer(thirteen, twelve); }),
            "assertion `left == right` failed\n  left: 13\n right: 12");
  std::vector<uint64_t> two_unsigned = {1, 2};
  EXPECT_EQ(panic_text([&] { offsets(three, two_unsigned); }), zip_eq_3_2);
}

TEST(Indexer, FixedFormOfTheWrongRankStops) {
  std::vector<uint64_t> sizes = {2, 3};
  std::vector<int64_t> strides = {3, 1};
  EXPECT_EQ(panic_text([&] { FixedIndexer<3>(0, sizes, strides); }),
            "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(panic_text([&] { FixedIndexer<1>(0, sizes, strides); }),
            "called `Result::unwrap()` on an `Err` value");
  EXPECT_EQ(panic_text([&] { FixedIndexer<0>(0, sizes, strides); }),
            "called `Result::unwrap()` on an `Err` value");
}

}  // namespace
}  // namespace korvane::indexer
