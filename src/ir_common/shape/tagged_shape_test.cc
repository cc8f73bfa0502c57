#include "ir_common/shape/tagged_shape.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/global.h"
#include "ir_common/shape/shape_test_util.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/projection/axis_proj.h"

namespace korvane {
namespace {

using shape_test::ls;
using V = std::vector<AxisTagSize>;

TEST(ShapeTagged, SplitByIndex) {
  struct Case {
    std::string name;
    V axes;
    uint64_t index;
    uint64_t inner;
    V expected;  // empty: error with the shape unchanged
  };
  const std::vector<Case> cases = {
      {"Middle", {ls("a", 1, 2), ls("c", 1, 12), ls("d", 1, 5)}, 1, 4,
       {ls("a", 1, 2), ls("c", 4, 3), ls("c", 1, 4), ls("d", 1, 5)}},
      {"WholeAxis", {ls("c", 1, 64)}, 0, 64, {ls("c", 64, 1), ls("c", 1, 64)}},
      {"Broadcast", {AxisTagSize{AxisTag::broadcast(), 6}}, 0, 2,
       {AxisTagSize{AxisTag::broadcast(), 3}, AxisTagSize{AxisTag::broadcast(), 2}}},
      {"NotAMultiple", {ls("c", 1, 64)}, 0, 48, {}},
      {"PastTheEnd", {ls("c", 1, 64)}, 1, 2, {}},
      {"ZeroInner", {ls("c", 1, 64)}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    TaggedShape s(c.axes);
    Result<void> r = s.split(c.index, c.inner);
    if (c.expected.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), fmt::format("split (axis_index: {}, inner_size: {}) is not valid on shape([c_1=64])",
                                                 c.index, c.inner))
          << c.name;
      EXPECT_EQ(s.inner, c.axes) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(s.inner, c.expected) << c.name;
    }
  }
}

TEST(ShapeTagged, SplitBySelector) {
  TaggedShape s({ls("n", 1, 4), ls("c", 1, 8)});
  ASSERT_TRUE(s.split(AxisSelector(AxisSelector::LastIndex{0}), 2));
  EXPECT_EQ(s.inner, (V{ls("n", 1, 4), ls("c", 2, 4), ls("c", 1, 2)}));
  Result<void> r = s.split(AxisSelector(AxisSelector::AfterLast{}), 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "split (axis_index: AfterLast, inner_size: 2) is not valid on shape([n_1=4, c_2=4, c_1=2])");
}

TEST(ShapeTagged, Contract) {
  struct Case {
    std::string name;
    V shape;
    V axes;
    V expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"EqualAxisDisappears", {ls("h", 1, 8)}, {ls("h", 1, 8)}, {}, ""},
      {"MiddleLeavesOuterAndInner", {ls("h", 1, 16)}, {ls("h", 4, 2)}, {ls("h", 8, 2), ls("h", 1, 4)}, ""},
      {"SameStrideLeavesOuter", {ls("h", 1, 16)}, {ls("h", 1, 4)}, {ls("h", 4, 4)}, ""},
      {"EmptyShape", {}, {ls("h", 1, 4)}, {}, "cannot contract axis h_1=4 in shape []"},
      {"SecondMissingKeepsFirst", {ls("h", 1, 16), ls("w", 1, 2)}, {ls("w", 1, 2), ls("x", 1, 2)},
       {ls("h", 1, 16)}, "cannot contract axis x_1=2 in shape [h_1=16]"},
  };
  for (const Case& c : cases) {
    TaggedShape s(c.shape);
    Result<void> r = s.contract(std::span<const AxisTagSize>(c.axes));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    EXPECT_EQ(s.inner, c.expected) << c.name;
  }
  TaggedShape s({ls("h", 1, 4)});
  EXPECT_TRUE(s.contract(std::optional<AxisTagSize>()));
  EXPECT_TRUE(s.contract_skipping_broadcast(V{AxisTagSize{AxisTag::broadcast(), 2}, AxisTagSize{AxisTag::dummy(), 3}}));
  EXPECT_EQ(s.inner, V{ls("h", 1, 4)});
}

TEST(ShapeTagged, SplitByAxes) {
  TaggedShape s({ls("h", 1, 8)});
  s.split_by_axes(V{ls("h", 1, 8)});
  EXPECT_EQ(s.inner, (V{ls("h", 8, 1), ls("h", 1, 1), ls("h", 1, 8)}));
  TaggedShape t({ls("h", 1, 8)});
  t.split_by_axes(V{ls("w", 1, 2)});
  EXPECT_EQ(t.inner, V{ls("h", 1, 8)});
}

TEST(ShapeTagged, Texts) {
  auto sym = [](const char* label, uint64_t stride, SymExpr size) {
    return DynamicAxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), stride), std::move(size)};
  };
  const DynamicTaggedShape dynamic{{sym("h", 64, SymExpr::var("seq")), sym("w", 1, SymExpr(64))}};
  const TaggedShape fixed({ls("h", 64, 32), ls("w", 1, 64)});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fixed.to_string(), "[h_64=32, w_1=64]"},
      {fmt::format("{}", fixed), "[h_64=32, w_1=64]"},
      {TaggedShape{}.to_string(), "[]"},
      {dynamic.to_string(), "Dynamic[h_64=seq, w_1=64]"},
      {fmt::format("{}", dynamic), "Dynamic[h_64=seq, w_1=64]"},
      {DynamicTaggedShape{}.to_string(), "Dynamic[]"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(ShapeTagged, PermuteAndGroup) {
  TaggedShape s({ls("a", 1, 2), ls("b", 1, 3)});
  std::vector<uint64_t> p = {1, 1};
  s.permute(p);
  EXPECT_EQ(s.inner, (V{ls("b", 1, 3), ls("b", 1, 3)}));
  s.permute(std::vector<uint64_t>{});
  EXPECT_TRUE(s.inner.empty());
  TaggedShape t({ls("a", 1, 2)});
  EXPECT_EQ(shape_test::panic_text([&] { t.permute(std::vector<uint64_t>{1}); }),
            "called `Option::unwrap()` on a `None` value");

  V axes = {ls("a", 2, 2), ls("b", 1, 3), ls("a", 1, 2)};
  auto groups = group_by_label(axes);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.at(AxisTagLabel("a")), (std::vector<const AxisTagSize*>{&axes[0], &axes[2]}));

  TaggedShape from = TaggedShape::from_sym_axes({{AxisTag::from_label("a"), SymExpr(3)}});
  EXPECT_EQ(from.inner, V{ls("a", 1, 3)});
  EXPECT_EQ(shape_test::panic_text([] { TaggedShape::from_sym_axes({{AxisTag::none(), SymExpr::var("x")}}); }),
            "called `Result::unwrap()` on an `Err` value: SymExpr is not a constant integer");
}

TEST(ShapeTagged, MergeContiguousAxes) {
  const AxisTagSize b2{AxisTag::broadcast(), 2};
  const AxisTagSize b3{AxisTag::broadcast(), 3};
  struct Case {
    std::string name;
    V axes;
    std::optional<AxisTag> keep_apart;
    V expected;
  };
  const std::vector<Case> cases = {
      {"Run", {ls("h", 12, 2), ls("h", 4, 3), ls("h", 1, 4)}, {}, {ls("h", 1, 24)}},
      {"Gap", {ls("h", 8, 2), ls("h", 1, 4)}, {}, {ls("h", 8, 2), ls("h", 1, 4)}},
      {"Labels", {ls("h", 4, 2), ls("w", 1, 4)}, {}, {ls("h", 4, 2), ls("w", 1, 4)}},
      {"EqualTags", {b2, b3}, {}, {AxisTagSize{AxisTag::broadcast(), 6}}},
      {"KeptApart", {b2, b3}, AxisTag::broadcast(), {b2, b3}},
      {"Empty", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_contiguous_axes(c.axes, c.keep_apart), c.expected) << c.name;
}

TEST(ShapeTagged, CarveAxes) {
  V axes = {ls("h", 1, 16)};
  carve_axes(axes, V{ls("h", 4, 2)});
  EXPECT_EQ(axes, (V{ls("h", 8, 2), ls("h", 4, 2), ls("h", 1, 4)}));
  V unit = {ls("h", 1, 16)};
  carve_axes(unit, V{ls("h", 4, 1)});
  EXPECT_EQ(unit, (V{ls("h", 4, 4), ls("h", 1, 4)}));
  EXPECT_EQ(carve_remainder(ls("h", 1, 16), ls("w", 1, 2)), std::nullopt);
}

TEST(ShapeTagged, StrideQueries) {
  const TaggedShape s({ls("a", 1, 2), ls("b", 1, 3), ls("c", 1, 4)});
  EXPECT_EQ(s.contiguous_strides(), (std::vector<uint64_t>{12, 4, 1}));
  EXPECT_EQ(*s.stride_of(ls("b", 1, 3)), 4u);
  EXPECT_EQ(s.stride_of(ls("b", 1, 4)).error().message(), "cannot find given axis");
  EXPECT_EQ(*s.axis_with_stride(4), ls("b", 1, 3));
  EXPECT_EQ(s.axis_with_stride(5).error().message(), "cannot find given stride");
  const TaggedShape u({ls("a", 1, 4), ls("u", 1, 1), ls("c", 1, 8)});
  EXPECT_EQ(*u.axis_with_stride(8), ls("u", 1, 1));
  auto found = s.find_axes_by_stride_and_size(4, 6);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::get<0>(*found), 0u);
  EXPECT_EQ(std::get<1>(*found), 2u);
  EXPECT_EQ(std::get<2>(*found), (V{ls("a", 1, 2), ls("b", 1, 3)}));
  EXPECT_EQ(s.find_axes_by_stride_and_size(4, 4).error().message(), "can't find exact axes given by stride/size");
  EXPECT_EQ(s.to_strided_shape().to_string(), "[a_1=2:12, b_1=3:4, c_1=4:1]");
}

TEST(ShapeTagged, InnerAxesForMultiple) {
  const TaggedShape s({ls("a", 1, 4), ls("b", 1, 6)});
  EXPECT_EQ(s.inner_axes_for_multiple(4), (V{ls("a", 1, 2), ls("b", 1, 6)}));
  EXPECT_EQ(s.inner_axes_for_multiple(5), std::nullopt);
  EXPECT_EQ(s.inner_axes_for_multiple(1), V{});
  EXPECT_EQ(TaggedShape().inner_axes_for_multiple(1), V{});
}

TEST(ShapeTagged, SplitAtStrideAndCeil) {
  TaggedShape s({ls("a", 1, 8), ls("b", 1, 4)});
  ASSERT_TRUE(s.split_at_stride(8));
  EXPECT_EQ(s.inner, (V{ls("a", 2, 4), ls("a", 1, 2), ls("b", 1, 4)}));
  TaggedShape t({ls("a", 1, 8), ls("b", 1, 4)});
  EXPECT_EQ(t.split_at_stride(6).error().message(), "split target not found");
  TaggedShape c({ls("a", 1, 10)});
  EXPECT_EQ(c.split_axis_ceil(0, 4), 3u);
  EXPECT_EQ(c.inner, (V{ls("a", 4, 3), ls("a", 1, 4)}));
}

TEST(ShapeTagged, AxesInStrideWindow) {
  const TaggedShape s({ls("a", 1, 4), ls("b", 1, 6)});
  // Strides 6 and 1; the window [2, 12) cuts b at 2 and a at 2.
  Result<V> w = s.axes_in_stride_window(2, 6);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (V{ls("a", 1, 2), ls("b", 2, 3)}));
  const TaggedShape t({ls("a", 1, 2), ls("b", 1, 3), ls("c", 1, 4)});
  Result<V> bad = t.axes_in_stride_window(6, 2);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("buffer stride 6 is not a multiple of stride of GenericAxisTagSize {"))
      << bad.error().message();
}

TEST(ShapeTagged, BinaryTagsAndRelabel) {
  const TaggedShape s({ls("x", 1, 8), AxisTagSize{AxisTag::dummy(), 2}, ls("u", 1, 1)});
  Result<std::vector<AxisTag>> tags = s.binary_tags();
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (std::vector<AxisTag>{ls("x", 4, 1).tag, ls("x", 2, 1).tag, ls("x", 1, 1).tag, AxisTag::dummy()}));
  EXPECT_EQ(TaggedShape({ls("x", 1, 6)}).binary_tags().error().message(), "all the axes should have power-of-two size");

  const TaggedShape a({ls("c", 1, 8), ls("n", 1, 1), ls("PartialSum0", 1, 4)});
  const TaggedShape b({ls("k", 1, 8), ls("m", 1, 1)});
  Result<LabelCorrespondence> map = a.relabel_map(b);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at(AxisTagLabel("c")), AxisTagLabel("k"));
  Result<LabelCorrespondence> full = label_correspondence(a.inner, b.inner);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->at(AxisTagLabel("n")), AxisTagLabel("m"));
  const TaggedShape bc({AxisTagSize{AxisTag::broadcast(), 8}});
  EXPECT_EQ(a.relabel_map(bc).error().message(), "failed to get label from tag(Broadcast)");
  const TaggedShape two({ls("k", 1, 8), ls("z", 1, 2)});
  EXPECT_TRUE(a.relabel_map(two).error().message().ends_with(
      "self.iter_relabel_target_tags().count() (1) != other.iter_relabel_target_tags().count() (2)"));
}

TEST(ShapeTagged, NormalizeLabelGroup) {
  LabelGroups groups;
  groups[LabelGroupKey{"H"}] = {ls("H/i", 1, 4), ls("H/o", 1, 8)};
  groups[LabelGroupKey{"W"}] = {ls("W", 1, 4), ls("W", 4, 8)};
  groups[LabelGroupKey{}] = {AxisTagSize{AxisTag::broadcast(), 2}, AxisTagSize{AxisTag::broadcast(), 3},
                             AxisTagSize{AxisTag::none(), 4}};
  const std::vector<LabelGroupKey> keys = {LabelGroupKey{"W"}, LabelGroupKey{"H"}, LabelGroupKey{}};
  EXPECT_EQ(normalize_label_group(groups, keys),
            (V{ls("W", 1, 32), ls("H", 1, 32), AxisTagSize{AxisTag::broadcast(), 6}, AxisTagSize{AxisTag::none(), 4}}));
}

TEST(ShapeTagged, ChipAndClusterAxes) {
  {
    config::ScopedGlobalConfig scope(shape_test::config_with(1, 1, 64));
    EXPECT_TRUE(chip_axes(true).empty());
    EXPECT_TRUE(cluster_axes(false).empty());
  }
  config::ScopedGlobalConfig scope(shape_test::config_with(4, 2, 64));
  EXPECT_EQ(chip_axes(true), (V{AxisTagSize{AxisTag::broadcast(), 4}}));
  EXPECT_EQ(chip_axes(false), (V{AxisTagSize{AxisTag::dummy(), 4}}));
  EXPECT_EQ(cluster_axes(false), (V{AxisTagSize{AxisTag::dummy(), 2}}));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(ShapeTagged, AlignAxisByTag) {
  using shape_test::ls;
  struct Case {
    const char* name;
    TaggedShape shape;
    AxisTag tag;
    uint64_t alignment;
    std::string want_shape;
    std::string want_projection;
  };
  const Case cases[] = {
      {"padded up", TaggedShape({ls("a", 1, 5), ls("b", 1, 3)}), AxisTag::from_label("a"), 4, "[a_1=8, b_1=3]",
       "[[a_1=5]+3]=8"},
      {"already aligned", TaggedShape({ls("a", 1, 8)}), AxisTag::from_label("a"), 4, "[a_1=8]", "a_1=8"},
      {"first of two equal tags", TaggedShape({ls("a", 1, 3), ls("a", 1, 3)}), AxisTag::from_label("a"), 2,
       "[a_1=4, a_1=3]", "[[a_1=3]+1]=4"},
      {"untagged axis is named", TaggedShape({AxisTagSize{AxisTag::none(), 6}}), AxisTag::none(), 4,
       "[anonymalign_up(0)_1=8]", "[[anonymalign_up(0)_1=6]+2]=8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaggedShape s = c.shape;
    const AxisProj p = s.align_axis_by_tag(c.tag, c.alignment);
    EXPECT_EQ(s.to_string(), c.want_shape);
    EXPECT_EQ(fmt::format("{}", p), c.want_projection);
  }
  TaggedShape s({ls("a", 1, 5)});
  EXPECT_EQ(shape_test::panic_text([&] { (void)s.align_axis_by_tag(AxisTag::from_label("b"), 4); }),
            "called `Option::unwrap()` on a `None` value");
  EXPECT_EQ(shape_test::panic_text([&] { (void)s.align_axis_by_tag(AxisTag::from_label("a"), 0); }),
            "attempt to divide by zero");
  EXPECT_EQ(s.to_string(), "[a_1=5]");
}

}  // namespace
}  // namespace korvane
