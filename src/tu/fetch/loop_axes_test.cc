#include "tu/fetch/loop_axes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/panic_text.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane::tu {
namespace {

AxisTagSizeStride ax(std::string_view label, uint64_t tag_stride, uint64_t size, int64_t stride) {
  return {AxisTag::label_stride(AxisTagLabel::owned(label), tag_stride), size, stride};
}

using korvane::testkit::panic_text;

// a: 3 x 4 contiguous (merges into a=12), b: unit axis, c: 2 (stride 12).
LoopAxes sample() { return {ax("c", 1, 2, 12), ax("a", 4, 3, 4), ax("b", 1, 1, 100), ax("a", 1, 4, 1)}; }

AxisTagSizeStride merged_a() {
  return {AxisTag::merged(AxisTag::label_stride("a", 4), AxisTag::label_stride("a", 1)), 12, 1};
}

TEST(FetchLoopAxes, FuseBetweenAnchors) {
  struct Case {
    std::string name;
    std::vector<AxisSelector> anchors;
    bool merge;
    bool use_limit;
    uint64_t limit;
    LoopAxes expected;
  };
  const std::vector<Case> cases = {
      {"no anchor: one span", {}, true, false, 0, {ax("c", 1, 2, 12), merged_a()}},
      {"after-last anchor adds nothing", {AxisSelector::AfterLast{}}, true, false, 0,
       {ax("c", 1, 2, 12), merged_a()}},
      {"unresolved anchor skipped", {AxisSelector::Index{9}}, true, false, 0, {ax("c", 1, 2, 12), merged_a()}},
      {"without merge only unit axes go", {}, false, false, 0,
       {ax("c", 1, 2, 12), ax("a", 4, 3, 4), ax("a", 1, 4, 1)}},
      {"anchor keeps the unit axis and splits spans", {AxisSelector::Index{2}}, true, false, 0, sample()},
      {"same anchor twice counts once", {AxisSelector::Index{2}, AxisSelector::Tag{AxisTag::label_stride("b", 1)}},
       true, false, 0, sample()},
      {"limit below the fused size", {}, true, true, 8,
       {ax("c", 1, 2, 12), ax("a", 4, 3, 4), ax("a", 1, 4, 1)}},
      {"adjacent anchors leave the empty span", {AxisSelector::Index{0}, AxisSelector::Index{1}}, true, false, 0,
       {ax("c", 1, 2, 12), ax("a", 4, 3, 4), ax("a", 1, 4, 1)}},
      {"last anchor", {AxisSelector::Last{}}, true, false, 0,
       {ax("c", 1, 2, 12), ax("a", 4, 3, 4), ax("a", 1, 4, 1)}},
  };
  for (const Case& c : cases) {
    LoopAxes axes = sample();
    fuse_between_anchor_axes(axes, c.merge, c.anchors, c.use_limit, c.limit);
    EXPECT_EQ(axes, c.expected) << c.name;
  }
}

TEST(FetchLoopAxes, FuseSpanOutsideStops) {
  LoopAxes axes = sample();
  EXPECT_EQ(panic_text([&] { fuse_loop_axis_span(axes, 0, 5, true, false, 0); }),
            "range end index 5 out of range for slice of length 4");
}

TEST(FetchLoopAxes, RemoveAt) {
  LoopAxes axes = sample();
  remove_loop_axes_at(axes, {1, 3, 7});
  EXPECT_EQ(axes, (LoopAxes{ax("c", 1, 2, 12), ax("b", 1, 1, 100)}));
}

TEST(FetchLoopAxes, SplitAt) {
  struct Case {
    std::string name;
    size_t position;
    uint64_t factor;
    bool split;
  };
  const std::vector<Case> cases = {
      {"divides", 0, 4, true}, {"does not divide", 0, 5, false}, {"past the end", 1, 2, false}};
  for (const Case& c : cases) {
    LoopAxes axes = {ax("h", 1, 12, 3)};
    auto parts = split_loop_axis_at(axes, c.position, c.factor);
    ASSERT_EQ(parts.has_value(), c.split) << c.name;
    if (!c.split) {
      EXPECT_EQ(axes, (LoopAxes{ax("h", 1, 12, 3)})) << c.name;
      continue;
    }
    const LoopAxes expected = {ax("h", 4, 3, 12), ax("h", 1, 4, 3)};
    EXPECT_EQ(axes, expected) << c.name;
    EXPECT_EQ(parts->first, expected[0]);
    EXPECT_EQ(parts->second, expected[1]);
  }
  LoopAxes axes = {ax("h", 1, 12, 3)};
  EXPECT_EQ(panic_text([&] { split_loop_axis_at(axes, 0, 0); }),
            "attempt to calculate the remainder with a divisor of zero");
  LoopAxes empty_axis = {ax("h", 1, 0, 3)};
  EXPECT_NE(panic_text([&] { split_loop_axis_at(empty_axis, 0, 2); }), "<no panic>");
}

TEST(FetchLoopAxes, SharedAxisPositions) {
  BufferShape a;
  a.in_slice_shape = {{AxisTag::label_stride("n", 1), 2}, {AxisTag::label_stride("c", 1), 8}};
  a.tail_shape = {{AxisTag::label_stride("w", 1), 16}};
  BufferShape s;
  s.tail_shape = {{AxisTag::label_stride("w", 1), 16}, {AxisTag::label_stride("c", 1), 4}};
  EXPECT_EQ(shared_axis_positions(a, s), (std::vector<AxisSelector>{AxisSelector::Index{2}}));
  EXPECT_EQ(shared_axis_positions(a, a),
            (std::vector<AxisSelector>{AxisSelector::Index{0}, AxisSelector::Index{1}, AxisSelector::Index{2}}));
}

TEST(FetchLoopAxes, StrideBelow) {
  const LoopAxes axes = {ax("a", 1, 2, 64), ax("b", 1, 2, 0), ax("c", 1, 4, 8), ax("d", 1, 8, 1)};
  std::map<AxisTag, int> excluded;
  EXPECT_EQ(axes_with_stride_below(std::span<const AxisTagSizeStride>(axes), 32, excluded),
            (std::vector<AxisSelector>{AxisSelector::Index{3}, AxisSelector::Index{2}}));
  excluded[AxisTag::label_stride("d", 1)] = 0;
  EXPECT_EQ(axes_with_stride_below(std::span<const AxisTagSizeStride>(axes), 32, excluded),
            (std::vector<AxisSelector>{AxisSelector::Index{2}}));
}

}  // namespace
}  // namespace korvane::tu
