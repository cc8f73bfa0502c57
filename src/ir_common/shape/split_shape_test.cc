#include "ir_common/shape/split_shape.h"

#include <gtest/gtest.h>

#include "config/global.h"
#include "ir_common/shape/shape_test_util.h"
#include "ir_common/shape/strided_shape.h"

namespace korvane {
namespace {

using shape_test::ls;
using shape_test::lss;
using shape_test::panic_text;
using Sizes = std::vector<uint64_t>;

SymExpr c(int64_t v) { return SymExpr::const_int(v); }

// One chip, one cluster, 32 slices.
BufferShape valid_buffer() { return BufferShape{{}, {}, {ls("p", 1, 32)}, {ls("h", 1, 3)}, {ls("w", 1, 8)}, 8}; }

TEST(ShapeSplit, CreateAndVerify) {
  config::ScopedGlobalConfig scope(shape_test::config_with(1, 1, 32));
  Result<SplitShape> ok = SplitShape::create(TaggedShape({ls("n", 1, 1)}), valid_buffer());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->split, TaggedShape({ls("n", 1, 1)}));
  EXPECT_TRUE(ok->verify());

  // The empty split is reported even when the partitioning is wrong too.
  BufferShape bad = valid_buffer();
  bad.partitioning_shape = {ls("p", 1, 8)};
  Result<SplitShape> empty = SplitShape::create(TaggedShape(), bad);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Condition failed: `!self.split.is_empty()`");
  Result<SplitShape> partitioning = SplitShape::create(TaggedShape({ls("n", 1, 2)}), bad);
  ASSERT_FALSE(partitioning);
  EXPECT_EQ(partitioning.error().message(),
            "invalid partitioning shape volume: self.partitioning_volume() (8) != "
            "config::global_config().num_slices() (32)");
  EXPECT_FALSE((SplitShape{TaggedShape(), valid_buffer()}.verify()));
}

TEST(ShapeSplit, WithoutOuterLoop) {
  const SplitShape shape{TaggedShape({ls("a", 1, 4), ls("b", 1, 2), ls("c", 1, 3)}), valid_buffer()};
  EXPECT_EQ(shape.without_outer_loop(0).value(), shape);
  Result<SplitShape> two = shape.without_outer_loop(2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->split, TaggedShape({ls("c", 1, 3)}));
  EXPECT_EQ(two->inner, shape.inner);
  EXPECT_TRUE(shape.without_outer_loop(3).value().split.inner.empty());
  Result<SplitShape> too_many = shape.without_outer_loop(4);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "Condition failed: `ndim_outer_loop <= self.split.ndim()`");
}

TEST(ShapeSplit, SplitOffset) {
  // Split [2, 3]; one block: chip 3 (counts 4) x in-slice 5 x tail 6 aligned
  // to 8 = 160 elements.
  const BufferShape block{{ls("c", 1, 3)}, {}, {}, {ls("h", 1, 5)}, {ls("w", 3, 2), ls("w", 1, 3)}, 4};
  const SplitShape shape{TaggedShape({ls("n", 3, 2), ls("n", 1, 3)}), block};
  struct Case {
    Sizes coordinates;
    uint64_t offset;
  };
  const Case cases[] = {{{1, 2}, 800}, {{1}, 480}, {{}, 0}, {{0, 1, 7}, 160}};
  for (const Case& k : cases) EXPECT_EQ(shape.split_offset(k.coordinates), k.offset) << k.coordinates.size();

  // An empty chip axis still counts as one; an empty in-slice axis makes
  // every block empty.
  SplitShape empty_chip = shape;
  empty_chip.inner.chip_shape = {ls("c", 1, 0)};
  EXPECT_EQ(empty_chip.split_offset(Sizes{1, 0}), 120u);
  SplitShape empty_slice = shape;
  empty_slice.inner.in_slice_shape = {ls("h", 1, 0)};
  EXPECT_EQ(empty_slice.split_offset(Sizes{1, 2}), 0u);
}

TEST(ShapeSplit, TextForm) {
  const SplitShape shape{TaggedShape({ls("n", 1, 2)}), valid_buffer()};
  EXPECT_EQ(fmt::format("{}", shape), "[n_1=2] | [] | [] | [p_1=32] | [h_1=3] | [w_1=8](8)");
}

TEST(ShapeSplitUnlabeled, FullSizesAndTags) {
  const SplitUnlabeledShape twice_on_one{{{1, 5}, {1, 2}}, UnlabeledShape{{2, 3}}};
  EXPECT_EQ(twice_on_one.full_sizes(), (Sizes{2, 30}));
  EXPECT_EQ(twice_on_one.split_tags(), (std::vector<AxisTagSize>{ls("1", 3, 5), ls("1", 3, 2)}));
  const SplitUnlabeledShape none{{}, UnlabeledShape{{2, 3}}};
  EXPECT_EQ(none.full_sizes(), (Sizes{2, 3}));
  EXPECT_TRUE(none.split_tags().empty());

  const SplitUnlabeledShape broken{{{2, 4}}, UnlabeledShape{{2, 3}}};
  EXPECT_EQ(panic_text([&] { broken.full_sizes(); }), "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(panic_text([&] { broken.split_tags(); }), "index out of bounds: the len is 2 but the index is 2");
}

TEST(ShapeSplitUnlabeled, StridedShapeAndOffset) {
  struct Case {
    std::string name;
    SplitUnlabeledShape shape;
    std::vector<AxisTagSizeStride> axes;
  };
  const std::vector<Case> cases = {
      {"NoSplit", {{}, UnlabeledShape{{2, 3}}}, {lss("0", 1, 2, 3), lss("1", 1, 3, 1)}},
      {"OneSplit", {{{0, 4}}, UnlabeledShape{{2, 3}}}, {lss("0", 2, 4, 6), lss("0", 1, 2, 3), lss("1", 1, 3, 1)}},
      {"TwoSplits",
       {{{0, 4}, {1, 5}}, UnlabeledShape{{2, 3}}},
       {lss("1", 3, 5, 3), lss("0", 2, 4, 30), lss("0", 1, 2, 15), lss("1", 1, 3, 1)}},
  };
  for (const Case& k : cases) {
    Result<StridedShape> got = k.shape.to_strided_shape();
    ASSERT_TRUE(got) << k.name << ": " << got.error().message();
    EXPECT_EQ(got->axes, k.axes) << k.name << ": " << got->to_string();
    EXPECT_EQ(got->offset, 0u) << k.name;
  }
  EXPECT_EQ(cases[2].shape.split_offset(Sizes{1, 1}), 33u);
  EXPECT_EQ(cases[2].shape.split_offset(Sizes{1, 1, 1, 1, 1, 1}), 49u);
  EXPECT_EQ(cases[2].shape.split_offset(Sizes{}), 0u);
}

TEST(ShapeSplitUnlabeled, StridedShapeFailsWhenTagFitsNoAxis) {
  // Both split tags of axis 0 step by one block (stride 5): the first one
  // takes the block axis, and the second then fits neither the 2 blocks nor
  // the 5 elements of a block.
  const SplitUnlabeledShape shape{{{0, 2}, {0, 3}}, UnlabeledShape{{5}}};
  Result<StridedShape> got = shape.to_strided_shape();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "cannot find axis 0_5=3 in shape [0=2, 0=3] | [5]");
  EXPECT_EQ(panic_text([&] { shape.split_offset(Sizes{1}); }),
            "called `Result::unwrap()` on an `Err` value: cannot find axis 0_5=3 in shape [0=2, 0=3] | [5]");
}

TEST(ShapeSplitUnlabeled, WithoutOuterLoop) {
  const SplitUnlabeledShape shape{{{0, 4}, {1, 5}}, UnlabeledShape{{2, 3}}};
  EXPECT_EQ(shape.without_outer_loop(0).value(), shape);
  EXPECT_EQ(shape.without_outer_loop(1).value(), (SplitUnlabeledShape{{{1, 5}}, UnlabeledShape{{2, 3}}}));
  EXPECT_EQ(shape.without_outer_loop(2).value(), (SplitUnlabeledShape{{}, UnlabeledShape{{2, 3}}}));
  Result<SplitUnlabeledShape> too_many = shape.without_outer_loop(3);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "Condition failed: `ndim_outer_loop <= self.split.len()`");
}

TEST(ShapeSplitUnlabeled, TryFromDynamicAndCheck) {
  struct Case {
    std::string name;
    DynamicSplitUnlabeledShape shape;
    std::string error;  // of try_from_dynamic; empty: converts
    bool check_passes;
  };
  const SymExpr n = SymExpr::var("N");
  const std::vector<Case> cases = {
      {"Converts", {{{1, c(2)}}, {{c(4), c(6)}}}, "", true},
      {"Empty", {{}, {}}, "", true},
      {"PositionPastInner", {{{1, c(2)}}, {{c(4)}}}, "split axes must be within the inner shape's dimensions", false},
      {"SymbolicSize", {{{0, c(2)}}, {{n}}}, "SymExpr is not a constant integer: N", true},
      {"SymbolicFactor", {{{0, n}}, {{c(4)}}}, "SymExpr is not a constant integer: N", true},
      {"NegativeFactor", {{{0, c(-2)}}, {{c(4)}}}, "out of range integral type conversion attempted", true},
      {"PositionTwoOfTwo", {{{2, c(4)}}, {{n, c(64)}}}, "SymExpr is not a constant integer: N", false},
  };
  for (const Case& k : cases) {
    Result<SplitUnlabeledShape> got = SplitUnlabeledShape::try_from_dynamic(k.shape);
    if (k.error.empty()) {
      ASSERT_TRUE(got) << k.name << ": " << got.error().message();
      EXPECT_EQ(got->split.size(), k.shape.split.size()) << k.name;
    } else {
      EXPECT_EQ(got ? "<ok>" : got.error().message(), k.error) << k.name;
    }
    Result<void> checked = k.shape.check();
    EXPECT_EQ(checked.has_value(), k.check_passes) << k.name;
    if (!checked) {
      EXPECT_EQ(checked.error().message(), "split axes must be within the inner shape's dimensions");
    }
  }
  EXPECT_EQ(SplitUnlabeledShape::try_from_dynamic(cases[0].shape).value(),
            (SplitUnlabeledShape{{{1, 2}}, UnlabeledShape{{4, 6}}}));
}

TEST(ShapeSplitUnlabeled, TextForms) {
  const DynamicSplitUnlabeledShape dynamic{{{0, c(4)}}, {{SymExpr::var("N"), c(64)}}};
  EXPECT_EQ(fmt::format("{}", dynamic), "[0=4] | Dynamic[N, 64]");
  EXPECT_EQ((DynamicSplitUnlabeledShape{{}, {{c(3)}}}.to_string()), "[] | Dynamic[3]");
  EXPECT_EQ(fmt::format("{}", SplitUnlabeledShape{{{0, 4}, {1, 2}}, UnlabeledShape{{2, 3}}}), "[0=4, 1=2] | [2, 3]");
  EXPECT_EQ((SplitUnlabeledShape{{}, UnlabeledShape{}}.to_string()), "[] | []");
}

}  // namespace
}  // namespace korvane
