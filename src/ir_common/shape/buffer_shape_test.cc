#include "ir_common/shape/buffer_shape.h"

#include <gtest/gtest.h>

#include "config/global.h"
#include "ir_common/shape/shape_test_util.h"

namespace korvane {
namespace {

using shape_test::ls;
using V = std::vector<AxisTagSize>;

std::vector<int64_t> strides_of(const std::vector<AxisTagSizeStride>& axes) {
  std::vector<int64_t> out;
  for (const AxisTagSizeStride& a : axes) out.push_back(a.stride);
  return out;
}

TEST(ShapeBuffer, ConstructionChecksPartitioning) {
  config::ScopedGlobalConfig scope(shape_test::config_with(4, 1, 32));
  Result<BufferShape> ok = BufferShape::from_slice_parts({ls("p", 1, 3), ls("q", 1, 8)}, {}, {ls("w", 1, 5)}, 8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->chip_shape, (V{AxisTagSize{AxisTag::dummy(), 4}}));
  EXPECT_TRUE(ok->cluster_shape.empty());
  Result<BufferShape> bad = BufferShape::from_slice_parts({ls("p", 1, 3), ls("q", 1, 16)}, {}, {}, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "[Dummy=4] | [] | [p_1=3, q_1=16] | [] | [](0)");
  ASSERT_NE(bad.error().cause(), nullptr);
  EXPECT_EQ(bad.error().cause()->message(),
            "invalid partitioning shape volume: self.partitioning_volume() (64) != "
            "config::global_config().num_slices() (32)");
}

TEST(ShapeBuffer, VolumesAndStrides) {
  struct Case {
    std::string name;
    BufferShape shape;
    uint64_t tail_volume;
    uint64_t in_slice_volume;
    std::vector<int64_t> strides;
  };
  const std::vector<Case> cases = {
      {"Empty", BufferShape{}, 1, 1, {}},
      {"EmptyTailAligned", BufferShape{{}, {}, {}, {ls("h", 1, 2)}, {}, 8}, 8, 16, {8}},
      {"ZeroTail", BufferShape{{}, {}, {}, {}, {ls("w", 1, 0)}, 8}, 0, 0, {1}},
      {"Aligned", BufferShape{{}, {}, {ls("p", 1, 4)}, {ls("h", 1, 3)}, {ls("w", 1, 5)}, 8}, 8, 24, {24, 8, 1}},
      {"TwoTailAxes", BufferShape{{}, {}, {}, {ls("h", 1, 2)}, {ls("a", 1, 3), ls("b", 1, 5)}, 16}, 16, 32, {16, 5, 1}},
      {"ChipCluster",
       BufferShape{{AxisTagSize{AxisTag::dummy(), 2}}, {AxisTagSize{AxisTag::dummy(), 2}}, {ls("p", 1, 4)}, {}, {ls("w", 1, 8)}, 0},
       8, 8, {64, 32, 8, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shape.aligned_tail_shape_volume(), c.tail_volume) << c.name;
    EXPECT_EQ(c.shape.in_slice_volume(), c.in_slice_volume) << c.name;
    EXPECT_EQ(strides_of(c.shape.strided_axes()), c.strides) << c.name;
  }
}

TEST(ShapeBuffer, SliceAxisSizeAndStride) {
  const BufferShape s{{}, {}, {}, {ls("h", 1, 3)}, {ls("a", 1, 3), ls("b", 1, 5)}, 16};
  EXPECT_EQ(*s.slice_axis_size_and_stride(AxisSelector(AxisSelector::Index{0})), (std::pair<uint64_t, uint64_t>{3, 16}));
  EXPECT_EQ(*s.slice_axis_size_and_stride(AxisSelector(AxisSelector::Index{1})), (std::pair<uint64_t, uint64_t>{3, 5}));
  EXPECT_EQ(*s.slice_axis_size_and_stride(AxisSelector(AxisSelector::LastIndex{0})),
            *s.slice_axis_size_and_stride(AxisSelector(AxisSelector::Last{})));
  for (const AxisSelector& bad : {AxisSelector(AxisSelector::LastIndex{3}), AxisSelector(AxisSelector::Index{3}),
                                  AxisSelector(AxisSelector::AfterLast{})})
    EXPECT_EQ(s.slice_axis_size_and_stride(bad).error().message(), "invalid axis");
}

TEST(ShapeBuffer, AxisLookup) {
  const BufferShape s{{}, {}, {ls("c", 4, 8)}, {}, {ls("c", 1, 4)}, 0};
  EXPECT_EQ(*s.outer_axis_of(ls("c", 1, 4).tag), &s.partitioning_shape[0]);
  EXPECT_EQ(s.outer_axis_of(ls("c", 2, 4).tag).error().message(), "inner axis tag should have stride 1(tag: c_2)");
  EXPECT_EQ(s.outer_axis_of(ls("d", 1, 4).tag).error().message(),
            "shape should have outer axis at partitioning position (shape: [] | [] | [c_4=8] | [] | [c_1=4](0))");
  EXPECT_EQ(s.outermost_in_slice_axis().error().message(),
            "in-slice shape should have at least one axis (shape: [] | [] | [c_4=8] | [] | [c_1=4](0))");
  EXPECT_EQ(shape_test::panic_text([&] { s.axes_of_class(AxisClass::InSlice); }),
            "internal error: entered unreachable code: do not use AxisClass::InSlice to access BufferShape");
  EXPECT_EQ(s.get(1)->size, 4u);
  EXPECT_EQ(s.get(2), nullptr);
}

TEST(ShapeBuffer, RealignTail) {
  struct Case {
    std::string name;
    BufferShape shape;
    uint64_t alignment;
    V in_slice;
    V tail;
  };
  const std::vector<Case> cases = {
      {"MovesH", BufferShape{{}, {}, {}, {ls("C", 1, 3), ls("H", 1, 4)}, {ls("W", 1, 8)}, 8}, 32, {ls("C", 1, 3)},
       {ls("H", 1, 4), ls("W", 1, 8)}},
      {"NotAMultiple", BufferShape{{}, {}, {}, {ls("H", 1, 4)}, {ls("W", 1, 6)}, 8}, 2, {ls("H", 1, 4)}, {ls("W", 1, 6)}},
      {"MovesN", BufferShape{{}, {}, {}, {}, {ls("N", 1, 2), ls("C", 1, 8)}, 4}, 4, {ls("N", 1, 2)}, {ls("C", 1, 8)}},
  };
  for (Case c : cases) {
    c.shape.realign_tail(c.alignment);
    EXPECT_EQ(c.shape.in_slice_shape, c.in_slice) << c.name;
    EXPECT_EQ(c.shape.tail_shape, c.tail) << c.name;
    EXPECT_EQ(c.shape.tail_shape_alignment, c.alignment) << c.name;
  }
  auto [m, o] = partition_axes_by_stride(
      std::vector<AxisTagSizeStride>{shape_test::lss("a", 1, 1, 8), shape_test::lss("b", 1, 1, 6),
                                     shape_test::lss("c", 1, 1, 4), shape_test::lss("d", 1, 1, -8)},
      4);
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(o.size(), 1u);
}

TEST(ShapeBuffer, LabelGroupedAxes) {
  // Groups by base label, ordered by the last occurrence of each label;
  // Broadcast and Dummy axes are left out, and a skewed axis keeps its whole
  // label as its group's key.
  const AxisTag skewed =
      AxisTag::mod_skewed(AxisTagLabel::owned("A/1"), 1, AxisTagSize{AxisTag::label_stride("k", 1), 2});
  const BufferShape s{{AxisTagSize{AxisTag::broadcast(), 2}},
                      {AxisTagSize{AxisTag::dummy(), 4}},
                      {ls("A/i", 1, 4)},
                      {ls("B", 2, 3), AxisTagSize{skewed, 2}, ls("B", 1, 2)},
                      {ls("A/o", 1, 8)},
                      0};
  EXPECT_EQ(s.label_grouped_axes(), (V{AxisTagSize{skewed, 2}, ls("B", 1, 6), ls("A", 1, 32)}));
}

TEST(ShapeBuffer, LabelPositionOrderAndTail) {
  const BufferShape s{{}, {}, {ls("A", 1, 2)}, {ls("B", 1, 2)}, {ls("A/0", 1, 2), ls("C", 1, 2)}, 0};
  LabelPositionOrder order(s);
  std::vector<std::optional<std::string>> keys = {std::nullopt, "D", "C", "A", "B"};
  std::stable_sort(keys.begin(), keys.end(), order);
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{"B", "A", "C", std::nullopt, "D"}));

  struct Case {
    V tail;
    uint64_t alignment;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{{ls("a", 1, 3), ls("b", 1, 4)}, 4, false},
                                          {{ls("a", 1, 3), ls("b", 1, 4)}, 12, true},
                                          {{ls("a", 1, 3), ls("b", 1, 4)}, 5, true},
                                          {{}, 4, false}})
    EXPECT_EQ(tail_alignment_needs_all_axes(BufferShape{{}, {}, {}, {}, c.tail, c.alignment}), c.expected);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(ShapeBuffer, UnifyTail) {
  struct Case {
    std::vector<AxisTagSize> tail;
    uint64_t alignment;
    std::vector<AxisTagSize> unified;       // unify: aligned volume
    std::vector<AxisTagSize> unified_tail;  // unify_tail: plain product
  };
  const AxisTagSize u16 = ls("UNIFIED", 1, 16), u15 = ls("UNIFIED", 1, 15);
  const Case cases[] = {
      {{ls("a", 5, 3), ls("b", 1, 5)}, 16, {u16}, {u15}},
      {{ls("a", 1, 7)}, 4, {ls("a", 1, 8)}, {ls("a", 1, 7)}},
      {{}, 0, {ls("UNIFIED", 1, 1)}, {ls("UNIFIED", 1, 1)}},
      {{}, 8, {ls("UNIFIED", 1, 8)}, {ls("UNIFIED", 1, 1)}},
  };
  for (const Case& c : cases) {
    BufferShape s;
    s.tail_shape = c.tail;
    s.tail_shape_alignment = c.alignment;
    BufferShape t = s;
    s.unify();
    EXPECT_EQ(s.tail_shape, c.unified);
    t.unify_tail();
    EXPECT_EQ(t.tail_shape, c.unified_tail);
  }
}

}  // namespace
}  // namespace korvane
