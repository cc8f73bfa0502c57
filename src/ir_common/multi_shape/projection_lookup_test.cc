#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;

TEST(MultiLookup, SelectProjection) {
  const MultiShape s = one_class(H, sized({2, 3, 4}));
  struct Case {
    AxisSelector selector;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {AxisSelector::Index{2}, "c"},
      {AxisSelector::Index{3}, std::nullopt},
      {AxisSelector::Last{}, "c"},
      {AxisSelector::LastIndex{0}, "c"},
      {AxisSelector::LastIndex{2}, "a"},
      {AxisSelector::LastIndex{3}, std::nullopt},
      {AxisSelector::AfterLast{}, std::nullopt},
      {AxisSelector::Tag{AxisTag::label_stride("b", 1)}, "b"},
      {AxisSelector::Tag{AxisTag::label_stride("b", 2)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector.to_string());
    auto r = s.select_projection(H, c.selector);
    if (c.label) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ((*r)->label().text(), *c.label);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "failed to find " + c.selector.to_string());
    }
  }
  EXPECT_EQ(s.select_projection(H, AxisSelector::LastIndex{3}).error().message(), "failed to find LastIndex(3)");
  EXPECT_FALSE(s.select_projection(AxisClass::Access, AxisSelector::Last{}).has_value());
}

TEST(MultiLookup, FindProjByTag) {
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Partitioning, list({ax("a", 2)}));
  cs.emplace_back(H, list({ax("a", 2)}));
  MultiShape s = MultiShape::new_shape(std::move(cs));
  const AxisClass order[] = {H, AxisClass::Partitioning};
  auto r = s.find_proj_by_tag_mut(order, AxisTag::label_stride("a", 1), AxisTagLabel("seen"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, &s.shape.find(H)->at(0));
  ASSERT_TRUE(s.find_proj_by_tag_mut(order, AxisTag::label_stride("a", 1), AxisTagLabel("seen")).has_value());
  EXPECT_EQ(s.get_shape(H)[0].aliases(), (Aliases{outer("seen")}));
  auto miss = s.find_proj_by_tag_mut(order, AxisTag::label_stride("a", 2), std::nullopt);
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().message(), fmt::format("cannot find tag {}", AxisTag::label_stride("a", 2)));
}

TEST(MultiLookup, Removals) {
  MultiShape s = one_class(H, list({ax("a", 2), ax("b", 3), pk({ax("c", 4), named(ax("d", 5), {inner("n")})}), ax("e", 6)}));
  EXPECT_FALSE(s.try_take_labelled(H, "nobody").has_value());
  auto t = s.try_take_labelled(H, "n");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->first, (DeepIndex{2, 1}));
  EXPECT_EQ(s.get_shape(H).size(), 4u);
  auto r = s.remove_projection_at(H, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, ax("b", 3));
  EXPECT_EQ(s.get_shape(H)[1], pk({ax("c", 4)}));
  EXPECT_EQ(s.remove_projection_at(H, 3).error().message(), "failed to find index 3");
  EXPECT_EQ(s.remove_projection_at(AxisClass::Access, 0).error().message(),
            fmt::format("axis_class Access is not member of shape {:#}", s));
  MultiShape one = one_class(H, sized({2}));
  ASSERT_TRUE(one.remove_projection_at(H, 0).has_value());
  EXPECT_TRUE(one.shape.contains(H));
  EXPECT_TRUE(one.get_shape(H).empty());
}

TEST(MultiLookup, AliasStride) {
  const MultiShape s = one_class(
      H, list({named(ax("a", 4), {outer("x")}), named(ax("b", 3), {inner("y")}), named(ax("c", 2), {inner("y")}),
               pk({named(ax("d", 5), {outer("z")})})}));
  EXPECT_EQ(*s.alias_stride(H, "x"), 30u);
  EXPECT_EQ(*s.alias_stride(H, "y"), 5u);
  EXPECT_EQ(s.alias_stride(H, "z").error().message(), "cannot find alias z");
  EXPECT_EQ(s.alias_stride(AxisClass::Access, "x").error().message(), "cannot find alias x");
}

TEST(MultiLookup, RegistryQueries) {
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Chip, sized({2}));
  cs.emplace_back(AxisClass::Split, sized({3}));
  const AxisProj alias = AxisProj::new_axis(BaseAxis::pack_alias(1), AxisTag::label_stride("b", 1), 6);
  cs.emplace_back(AxisClass::Access, list({unslide_of({{alias, 1}}), pk({ax("q", 2)}, 1, 1)}));
  MultiShape s = MultiShape::new_shape(std::move(cs));
  s.packing.map.emplace(AxisTag::label_stride("a", 1), pk({ax("a", 2), ax("x", 3)}));
  s.packing.map.emplace(AxisTag::label_stride("b", 1), pk({ax("b", 2), ax("x", 3)}));
  s.packing.map.emplace(AxisTag::label_stride("c", 1), pk({ax("c", 2), ax("x", 3)}));
  EXPECT_EQ(s.unused_packing_tags(), (std::vector<AxisTag>{AxisTag::label_stride("a", 1), AxisTag::label_stride("c", 1)}));

  const AxisClass req[] = {AxisClass::Access, AxisClass::Chip, AxisClass::Chip};
  auto entries = s.entries_of_classes(req);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, AxisClass::Chip);
  EXPECT_EQ(entries[1].first, AxisClass::Access);
  EXPECT_TRUE(s.entries_of_classes({}).empty());

  const std::vector<AxisTagSize> sizes = s.projection_tag_sizes();
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(sizes[3].size, 4u);

  const AxisProj deep = pk({pk({AxisProj::new_axis(BaseAxis::pack_alias(12), AxisTag::label_stride("k", 1), 3)})});
  const AxisProj two = pk({AxisProj::new_axis(BaseAxis::pack_alias(12), AxisTag::label_stride("k", 1), 3),
                           AxisProj::new_axis(BaseAxis::pack_alias(12), AxisTag::label_stride("k", 1), 3)});
  EXPECT_EQ(pack_alias_tags(list({deep, two, ax("z", 2)})), (std::vector<AxisTag>{AxisTag::label_stride("k", 12)}));

  const AxisProj empty = pk({});
  const AxisProj nested_empty = pk({pk({})}, 0, 3);
  const AxisProj with_axis = pk({pk({ax("a", 2)})});
  const AxisProj window = unslide_of({{pk({}), 1}});
  const AxisProj* refs[] = {&empty, &nested_empty, &with_axis, &window};
  EXPECT_EQ(without_leafless_packs(refs), list({with_axis, window}));
}

TEST(MultiLookup, RunsOfTags) {
  const MultiShape s = one_class(H, list({ax("a", 2), pk({ax("b", 3), ax("x", 2)}), ax("c", 4)}));
  const AxisTag tags[] = {AxisTag::label_stride("a", 1), AxisTag::label_stride("b", 1), AxisTag::label_stride("c", 1)};
  auto r = s.projection_runs_of_tags(H, tags);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), fmt::format("cannot find tag {}", tags[1]));
  const AxisTag ok[] = {tags[2], tags[0]};
  auto runs = s.projection_runs_of_tags(H, ok);
  ASSERT_TRUE(runs.has_value());
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].axes.back().first, 2u);
  EXPECT_EQ((*runs)[1].axes.back().first, 0u);
  EXPECT_TRUE(s.projection_runs_of_tags(H, {})->empty());
}

TEST(MultiAxisLists, StrideOrder) {
  auto d = [](std::string_view l, int64_t stride) {
    return AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::owned(l), 1), 2, stride};
  };
  struct Case {
    std::vector<AxisTagSizeStride> axes;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {{d("a", 4), d("b", 1), d("c", 4), d("d", 16)}, {1, 0, 2, 3}},
      {{d("a", -8), d("b", 2)}, {1, 0}},
      {{d("a", 3), d("b", -3)}, {0, 1}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<const AxisTagSizeStride*> refs;
    for (const auto& a : c.axes) refs.push_back(&a);
    axes_by_abs_stride(refs);
    std::vector<size_t> order;
    for (const auto* r : refs) order.push_back(static_cast<size_t>(r - c.axes.data()));
    EXPECT_EQ(order, c.order);
  }
}

TEST(MultiAxisLists, Queries) {
  auto d = [](std::string_view l) { return AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::owned(l), 1), 2, 1}; };
  ExtProjection e;
  e.projection.axes = {d("a"), d("b"), d("c"), d("d")};
  EXPECT_EQ(chunk_depth(e), 0u);
  e.indirect_map.tag_to_indirect_tag.emplace(AxisTag::label_stride("b", 1), IndirectTag{0, 1});
  EXPECT_EQ(chunk_depth(e), 2u);
  e.indirect_map.tag_to_indirect_tag.emplace(AxisTag::label_stride("d", 1), IndirectTag{0, 1});
  EXPECT_EQ(chunk_depth(e), 4u);
  ExtProjection first;
  first.projection.axes = {d("a"), d("b")};
  first.indirect_map.tag_to_indirect_tag.emplace(AxisTag::label_stride("a", 1), IndirectTag{0, 1});
  EXPECT_EQ(chunk_depth(first), 1u);

  std::vector<AxisTagSizeStride> axes = {d("a"), d("b"), d("c"), d("d")};
  axes[0].stride = 0;
  axes[1].stride = 3;
  axes[2].stride = -1;
  axes[3].stride = 0;
  const auto kept = strided_axes(axes);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], &axes[1]);
  EXPECT_EQ(kept[1], &axes[2]);
  EXPECT_EQ(strided_axis_tags(axes), (std::vector<AxisTag>{axes[1].tag, axes[2].tag}));

  const std::vector<AxisTagSize> sizes = {
      {AxisTag::dummy(), 2},
      {AxisTag::label_stride("xy", 1), 2},
      {AxisTag::label_stride("x/inner", 4), 2},
      {AxisTag::label_stride("x", 1), 2},
  };
  EXPECT_EQ(position_by_base_label(sizes, "x"), std::optional<uint64_t>(2));
  EXPECT_EQ(position_by_base_label(sizes, "X"), std::nullopt);
  EXPECT_EQ(position_by_base_label(sizes, ""), std::nullopt);
}

}  // namespace
}  // namespace korvane
