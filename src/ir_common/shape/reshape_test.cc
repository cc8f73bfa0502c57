#include "ir_common/shape/reshape.h"

#include <gtest/gtest.h>

#include "config/global.h"
#include "ir_common/shape/dram_shape.h"
#include "ir_common/shape/shape_test_util.h"

namespace korvane {
namespace {

using shape_test::ls;
using shape_test::lss;
using V = std::vector<AxisTagSize>;

TEST(ShapeReshape, MappingGroups) {
  struct Case {
    std::string name;
    V in;
    V out;
    std::vector<std::pair<V, V>> entries;
  };
  const std::vector<Case> cases = {
      {"MergeTwo", {ls("a", 1, 2), ls("b", 1, 3), ls("c", 1, 4)}, {ls("x", 1, 6), ls("y", 1, 4)},
       {{{ls("c", 1, 4)}, {ls("y", 1, 4)}}, {{ls("a", 1, 2), ls("b", 1, 3)}, {ls("x", 1, 6)}}}},
      {"Interleaved", {ls("a", 1, 2), ls("b", 1, 3)}, {ls("x", 1, 3), ls("y", 1, 2)},
       {{{ls("a", 1, 2), ls("b", 1, 3)}, {ls("x", 1, 3), ls("y", 1, 2)}}}},
      {"UnitAxes", {ls("a", 1, 2), ls("u", 1, 1), ls("b", 1, 3)}, {ls("x", 1, 6)},
       {{{ls("a", 1, 2), ls("b", 1, 3)}, {ls("x", 1, 6)}}}},
      {"OnlyUnits", {ls("u", 1, 1)}, {ls("v", 1, 1), ls("w", 1, 1)}, {}},
      {"Zeros", {ls("a", 1, 0), ls("b", 1, 5)}, {ls("x", 1, 0), ls("y", 1, 5)},
       {{{ls("b", 1, 5)}, {ls("y", 1, 5)}}, {{ls("a", 1, 0)}, {ls("x", 1, 0)}}}},
  };
  for (const Case& c : cases) {
    Result<ReshapeMapping> m = ReshapeMapping::create(c.in, c.out);
    ASSERT_TRUE(m) << c.name;
    ReshapeMapping expected;
    for (const auto& [k, v] : c.entries) expected.inner.emplace(k, v);
    EXPECT_EQ(*m, expected) << c.name;
  }
  // Lists whose groups do not close.
  const std::vector<std::tuple<std::string, V, V, std::string>> unclosed = {
      {"InputRunsOut", {ls("a", 1, 5), ls("b", 1, 0)}, {ls("x", 1, 0), ls("y", 1, 5)},
       "reshape axis groups do not close: an axis list ran out"},
      {"OutputLeftOver", {ls("a", 1, 0)}, {ls("x", 1, 0), ls("y", 1, 0)},
       "assertion failed: output_tagged_shape.is_empty()"},
  };
  for (const auto& [name, in, out, error] : unclosed) {
    Result<ReshapeMapping> m = ReshapeMapping::create(in, out);
    ASSERT_FALSE(m) << name;
    EXPECT_EQ(m.error().message(), error) << name;
  }
  EXPECT_EQ(shape_test::panic_text([] { (void)ReshapeMapping::create(V{ls("a", 1, 2)}, V{ls("x", 1, 3)}); }),
            "assertion `left == right` failed\n  left: 2\n right: 3");
}

// The error texts of padding a mapping and of aligning two axis lists.
TEST(ShapeReshape, PaddingAndAlignmentErrors) {
  const ReshapeMapping split = *ReshapeMapping::create(V{ls("x", 1, 6)}, V{ls("a", 1, 2), ls("b", 1, 3)});
  Result<ReshapeMapping> padded = split.with_paddings({{"x", 2}});
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().message(), "cannot pad reshape mapping group " + axes_to_string(V{ls("x", 1, 6)}) +
                                          " -> " + axes_to_string(V{ls("a", 1, 2), ls("b", 1, 3)}));
  // A one-axis target takes the padded volume.
  const ReshapeMapping merge = *ReshapeMapping::create(V{ls("a", 1, 2), ls("b", 1, 3)}, V{ls("x", 1, 6)});
  Result<ReshapeMapping> grown = merge.with_paddings({{"b", 1}});
  ASSERT_TRUE(grown) << grown.error().message();
  EXPECT_EQ(grown->inner.at(V{ls("a", 1, 2), ls("b", 1, 4)}), V{ls("x", 1, 8)});

  V four{ls("x", 1, 4)};
  V six{ls("y", 1, 6)};
  Result<void> aligned = align_axis_lists(four, six);
  ASSERT_FALSE(aligned);
  EXPECT_EQ(aligned.error().message(), "impossible to apply reshape mapping");
  V zero{ls("x", 1, 0)};
  V two{ls("y", 1, 2)};
  EXPECT_EQ(align_axis_lists(zero, two).error().message(), "impossible to apply reshape mapping");
}

TEST(ShapeReshape, ApplyToTaggedShape) {
  struct Case {
    std::string name;
    V in, out, layout;
    bool broadcast_unmapped;
    V expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"OneToOne", {ls("x", 1, 6)}, {ls("y", 1, 6)}, {ls("x", 2, 3)}, false, {ls("y", 2, 3)}, ""},
      {"ManyToOne", {ls("x", 1, 2), ls("z", 1, 3)}, {ls("w", 1, 6)}, {ls("x", 1, 2)}, false, {ls("w", 3, 2)}, ""},
      {"OneToManyOuter", {ls("x", 1, 6)}, {ls("a", 1, 2), ls("b", 1, 3)}, {ls("x", 3, 2)}, false, {ls("a", 1, 2)}, ""},
      {"OneToManyWhole", {ls("x", 1, 6)}, {ls("a", 1, 2), ls("b", 1, 3)}, {ls("x", 1, 6)}, false,
       {ls("a", 1, 2), ls("b", 1, 3)}, ""},
      {"NToM", {ls("x", 1, 2), ls("z", 1, 3)}, {ls("a", 1, 3), ls("b", 1, 2)}, {}, false, {}, "support N to M reshape"},
      {"Unmapped", {ls("x", 1, 6), ls("q", 1, 2)}, {ls("y", 1, 6), ls("q", 1, 2)}, {ls("x", 1, 6)}, true,
       {ls("y", 1, 6)}, ""},
  };
  for (const Case& c : cases) {
    ReshapeMapping m = *ReshapeMapping::create(c.in, c.out);
    TaggedShape s(c.layout);
    Result<void> r = apply_reshape_mapping(s, m, c.broadcast_unmapped);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(s.inner, c.expected) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  ReshapeMapping m = *ReshapeMapping::create(V{ls("x", 1, 6)}, V{ls("y", 1, 6)});
  TaggedShape b({AxisTagSize{AxisTag::broadcast(), 2}});
  Result<void> r = apply_reshape_mapping(b, m, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("reshape mapping ReshapeMapping(")) << r.error().message();
}

TEST(ShapeDram, ChecksAndAxes) {
  config::ScopedGlobalConfig scope(shape_test::config_with(1, 1, 64));
  DramShape d{TaggedShape(), StridedShape{{lss("a", 1, 4, 8), lss("b", 1, 8, 1)}, 0}};
  EXPECT_TRUE(d.check());
  EXPECT_EQ(d.intra_chip_span(), 32u);
  EXPECT_EQ(d.to_string(), "[]|[a_1=4:8, b_1=8:1]");
  DramShape two{TaggedShape({ls("c", 1, 2), ls("d", 1, 2)}), d.intra_chip_axes};
  EXPECT_EQ(two.check().error().message(), "self.inter_chip_axes.volume() (4) != global_config().num_chips() (1)");
  std::vector<AxisTagSizeStride> view = two.whole_dram_view();
  EXPECT_EQ(view[0].stride, 64);
  EXPECT_EQ(view[1].stride, 32);
  EXPECT_EQ(d.without_intra_chip_axis(ls("a", 1, 4).tag)->intra_chip_axes.axes.size(), 1u);
  EXPECT_TRUE(d.intra_chip_axis(ls("z", 1, 4).tag).error().message().starts_with("Axis LabelStride {"));
  SplitDramShape bad{StridedShape{{}, 4}, DramShape{TaggedShape(), StridedShape{{}, 3}}, {}};
  EXPECT_EQ(bad.check().error().message(), "self.split.offset (4) != 0 (0)");
  EXPECT_EQ(DramShape::try_from_legacy(StridedShape::from_sizes(std::vector<uint64_t>{2, 3}))->inter_chip_axes.inner,
            (V{AxisTagSize{AxisTag::dummy(), 1}}));
  config::ScopedGlobalConfig chips(shape_test::config_with(2, 1, 64));
  EXPECT_EQ(DramShape::try_from_legacy(StridedShape{}).error().message(),
            "legacy dram shapes should not be exist in multichip compilation");
}

}  // namespace
}  // namespace korvane
