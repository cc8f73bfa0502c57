#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "ir_common/multi_shape/proj_ops.h"

#include <fmt/format.h>

namespace korvane {
namespace {

using namespace multi_shape_testing;

MultiShape p_then_h() {
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Partitioning, list({ax("p1", 2), ax("p2", 2)}));
  cs.emplace_back(AxisClass::InSlice, list({ax("i1", 4), ax("i2", 8)}));
  return MultiShape::new_shape(std::move(cs));
}

std::vector<AxisClass> selected(const MultiShape& s, std::vector<AxisClass> request) {
  std::vector<AxisClass> out;
  for (const auto& [c, l] : s.parts_of_classes(request)) out.push_back(c);
  return out;
}

TEST(MultiClassOrder, Selection) {
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Chip, ProjList{});
  cs.emplace_back(AxisClass::Split, ProjList{});
  const MultiShape chip_split = MultiShape::new_shape(std::move(cs));
  const MultiShape ph = p_then_h();
  using V = std::vector<AxisClass>;
  EXPECT_EQ(selected(ph, {}), V{});
  EXPECT_EQ(selected(one_class(AxisClass::Partitioning, {}), {AxisClass::InSlice}), V{});
  EXPECT_EQ(selected(ph, {AxisClass::InSlice, AxisClass::Partitioning}),
            (V{AxisClass::InSlice, AxisClass::Partitioning}));
  EXPECT_EQ(selected(chip_split, {AxisClass::Split, AxisClass::Chip, AxisClass::Split}),
            (V{AxisClass::Split, AxisClass::Chip}));

  std::vector<std::string> front;
  for (const AxisProj* p : ph.class_projections(std::vector{AxisClass::InSlice, AxisClass::Partitioning}))
    front.push_back(std::string(p->label().text()));
  EXPECT_EQ(front, (std::vector<std::string>{"i1", "i2", "p1", "p2"}));
}

TEST(MultiClassQuery, Volumes) {
  MultiShape s = one_class(AxisClass::InSlice, sized({3, 4, 8}));
  EXPECT_EQ(s.class_volume(AxisClass::InSlice), 96u);
  EXPECT_EQ(s.class_volume(AxisClass::Access), 1u);
  struct Case {
    uint64_t alignment;
    std::optional<uint64_t> volume;
  };
  for (const Case& c : {Case{16, 32}, Case{64, std::nullopt}, Case{8, 8}, Case{1, 8}}) {
    s.tail_alignment = c.alignment;
    auto r = s.tail_aligned_volume();
    if (c.volume) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.volume);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "tail_alignment aligned part not found");
    }
  }
  const MultiShape none = one_class(AxisClass::Partitioning, sized({4}));
  EXPECT_FALSE(none.tail_aligned_volume().has_value());
  EXPECT_EQ(none.in_slice_volume(), 1u);

  const MultiShape tiles = one_class(AxisClass::InSlice, list({ax("a", 4), tile("t", 3), tile("u", 5), pk({tile("v", 7)})}));
  EXPECT_EQ(tiles.tile_volume(AxisClass::InSlice), 15u);
  EXPECT_EQ(tiles.tile_volume(AxisClass::Access), 1u);
}

TEST(MultiClassQuery, StrideInClassAndPositions) {
  const MultiShape s = one_class(AxisClass::InSlice, sized({3, 4, 8}));
  EXPECT_EQ(*s.stride_in_class(AxisClass::InSlice, ax("c", 8)), 1u);
  EXPECT_EQ(*s.stride_in_class(AxisClass::InSlice, ax("a", 3)), 32u);
  const AxisProj renamed = named(ax("a", 3), {outer("x")});
  auto miss = s.stride_in_class(AxisClass::InSlice, renamed);
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().message(), fmt::format("cannot find axis {}", renamed));
  auto pos = s.position_of(AxisClass::InSlice, renamed);
  ASSERT_FALSE(pos.has_value());
  EXPECT_EQ(pos.error().message(), fmt::format("cannot find {}", renamed));
  EXPECT_EQ(*s.position_of(AxisClass::InSlice, ax("b", 4)), 1u);
  const AxisProj* ps[] = {&s.get_shape(AxisClass::InSlice)[0], &s.get_shape(AxisClass::InSlice)[2]};
  EXPECT_EQ(s.strides_in_class(AxisClass::InSlice, ps), (std::vector<uint64_t>{32, 1}));
  EXPECT_THROW(s.strides_in_class(AxisClass::InSlice, std::vector<const AxisProj*>{&renamed}), Panic);
}

TEST(MultiClassQuery, ClassLookupErrors) {
  MultiShape s = one_class(AxisClass::InSlice, sized({2}));
  const std::string shown = fmt::format("{:#}", s);
  auto r = s.get_class(AxisClass::Access);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "axis_class Access is not member of shape " + shown);
  auto push = s.push_projection(AxisClass::Partitioning, ax("x", 2));
  ASSERT_FALSE(push.has_value());
  EXPECT_EQ(push.error().message(), "axis_class Partitioning is not member of shape " + shown);
  ASSERT_TRUE(s.push_projection(AxisClass::InSlice, ax("x", 2)).has_value());
  EXPECT_EQ(s.get_shape(AxisClass::InSlice).back(), ax("x", 2));
  EXPECT_TRUE(s.get_shape(AxisClass::Access).empty());
  auto deep = s.list_at_deep_index(AxisClass::Access, {0});
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "axis_class Access is not member of shape " + fmt::format("{:#}", s));
}

TEST(MultiClassQuery, LastInSliceAxisAndAxisAt) {
  MultiShape s = one_class(AxisClass::InSlice, {});
  auto r = s.last_in_slice_axis();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to find Last");
  s = one_class(AxisClass::InSlice, sized({2, 3, 4}));
  EXPECT_EQ(**s.last_in_slice_axis(), ax("c", 4));
  EXPECT_EQ(s.axis_at(AxisClass::InSlice, true, 0)->first, 2u);
  EXPECT_EQ(s.axis_at(AxisClass::InSlice, false, 0)->first, 0u);
  for (auto [c, i] : {std::pair{AxisClass::InSlice, uint64_t{3}}, std::pair{AxisClass::Access, uint64_t{0}}}) {
    auto e = s.axis_at(c, true, i);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), "i < shape.len() (false) != true (true)");
  }
}

TEST(MultiClassQuery, FindAcrossClasses) {
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Partitioning, list({ax("a", 2)}));
  cs.emplace_back(AxisClass::InSlice, list({ax("a", 2), pk({named(ax("b", 3), {inner("deep")})})}));
  const MultiShape s = MultiShape::new_shape(std::move(cs));
  EXPECT_EQ(*s.find_projection(ax("a", 2)), &s.get_shape(AxisClass::Partitioning)[0]);
  EXPECT_FALSE(s.find_projection(ax("z", 2)).has_value());
  auto path = s.find_alias_path(AxisClass::InSlice, "deep");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->first, (DeepIndex{1, 0}));
  EXPECT_FALSE(s.find_alias_path(AxisClass::InSlice, "nope").has_value());
  EXPECT_FALSE(s.any_projection_matches(AxisTag::label_stride("a", 1)));
  const MultiShape alias =
      one_class(AxisClass::InSlice, list({pk({AxisProj::new_axis(BaseAxis::pack_alias(2), AxisTag::label_stride("q", 2), 3)})}));
  EXPECT_TRUE(alias.any_projection_matches(AxisTag::label_stride("q", 2)));
  EXPECT_FALSE(alias.any_projection_matches(AxisTag::label_stride("q", 1)));
}

TEST(MultiClassQuery, LabelQuotients) {
  auto r = label_quotients({AxisTag::label_stride("a", 4), AxisTag::label_stride("b", 2)}, {{"a", 32}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].second, 8u);
  EXPECT_EQ((*r)[1].second, 0u);
  EXPECT_FALSE(label_quotients({AxisTag::dummy()}, {}).has_value());
}

// ---------------------------------------------------------------------------
// Deep paths

AxisProj window_of(AxisProj p) {
  std::vector<std::pair<AxisProj, uint64_t>> w;
  w.emplace_back(std::move(p), 1);
  return unslide_of(std::move(w));
}

TEST(MultiDeepPath, Enumeration) {
  const ProjList l = list({ax("a", 2), pk({ax("b", 2), window_of(ax("c", 3))}), ax("d", 2)});
  std::vector<NestedList> records = nested_projection_lists({}, l);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].prefix, DeepIndex{});
  EXPECT_EQ(records[0].list, &l);
  EXPECT_EQ(records[1].prefix, DeepIndex{1});
  EXPECT_EQ(records[1].list, &l[1].as_pack()->sub_shape.axes);
  EXPECT_EQ(records[2].prefix, (DeepIndex{1, 1}));
  EXPECT_EQ(*records[2].list, list({ax("c", 3)}));
  const ProjList flat = sized({2, 3});
  EXPECT_EQ(nested_projection_lists({}, flat).size(), 1u);
  const ProjList empty;
  ASSERT_EQ(nested_projection_lists({}, empty).size(), 1u);
}

TEST(MultiDeepPath, Errors) {
  ProjList l = list({ax("a", 3), pk({ax("b", 2), ax("c", 5)}), window_of(ax("d", 8))});
  const std::string bad_index = "index out of bounds: the len is 3 but the index is 5";
  struct Case {
    DeepIndex path;
    std::string get_error;
    std::string sub_list_error;
    std::string stride_error;
  };
  const Case cases[] = {
      {{}, "deep_index.is_empty() (true) != false (false)", "", "deep_index.is_empty() (true) != false (false)"},
      {{0, 1}, "deep_index.is_empty() (false) != true (true)",
       "axis.is_pack() || axis.is_unslide() (false) != true (true)", "sub_deep_index.is_empty() (false) != true (true)"},
      {{5}, bad_index, bad_index, bad_index},
      {{2, 0}, "", "axis.is_pack() || axis.is_unslide() (false) != true (true)",
       "sub_deep_index.is_empty() (false) != true (true)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("[{}]", fmt::join(c.path, ", ")));
    auto g = get_by_deep_index(l, c.path);
    auto gm = get_by_deep_index_mut(l, c.path);
    EXPECT_EQ(g.has_value() ? std::string() : g.error().message(), c.get_error);
    EXPECT_EQ(gm.has_value() ? std::string() : gm.error().message(), c.get_error);
    auto s = sub_list_at_deep_index(l, c.path);
    EXPECT_EQ(s.has_value() ? std::string() : s.error().message(), c.sub_list_error);
    auto st = stride_at_deep_index(l, c.path);
    EXPECT_EQ(st.has_value() ? std::string() : st.error().message(), c.stride_error);
  }
  EXPECT_EQ(**get_by_deep_index(l, {1, 1}), ax("c", 5));
  EXPECT_EQ(**get_by_deep_index(l, {2, 0}), ax("d", 8));
  EXPECT_EQ(*sub_list_at_deep_index(l, {}), &l);
  const ProjList two = sized({2, 3});
  auto far = sub_list_at_deep_index(two, {4});
  EXPECT_EQ(far.error().message(), "index out of bounds: the len is 2 but the index is 4");
}

TEST(MultiDeepPath, Strides) {
  const ProjList l = sized({3, 4, 8});
  EXPECT_EQ(*stride_at_deep_index(l, {0}), 32u);
  EXPECT_EQ(*stride_at_deep_index(l, {2}), 1u);
  const ProjList nested = list({ax("a", 3), pk({ax("b", 2), ax("c", 5)}), ax("d", 8)});
  EXPECT_EQ(*stride_at_deep_index(nested, {1, 0}), 40u);
  MultiShape s = one_class(AxisClass::InSlice, nested);
  std::vector<NestedList> lists = s.class_projection_lists(AxisClass::InSlice);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(s.class_projection_lists(AxisClass::Access).size(), 1u);
  auto [sub, reg] = *s.list_at_deep_index(AxisClass::InSlice, {1});
  EXPECT_EQ(*sub, list({ax("b", 2), ax("c", 5)}));
  EXPECT_EQ(reg, &s.packing);
}

// ---------------------------------------------------------------------------
// Volume boundaries and class strides

TEST(MultiVolumeBoundary, FromInnerAndOuter) {
  const MultiShape s = one_class(AxisClass::InSlice, sized({2, 3, 4}));
  struct Case {
    uint64_t d;
    std::optional<uint64_t> multiple;
    std::optional<uint64_t> divisor;
  };
  const Case cases[] = {{6, 1, std::nullopt},  {8, 0, 2},  {5, std::nullopt, std::nullopt},
                        {48, std::nullopt, 0}, {12, 1, 1}, {24, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    auto m = s.first_multiple_from_inner(AxisClass::InSlice, c.d);
    EXPECT_EQ(m ? std::optional<uint64_t>(m->first) : std::nullopt, c.multiple);
    auto v = s.first_divisor_from_outer(AxisClass::InSlice, c.d);
    EXPECT_EQ(v ? std::optional<uint64_t>(v->first) : std::nullopt, c.divisor);
  }
  EXPECT_FALSE(s.first_divisor_from_outer(AxisClass::InSlice, 5).has_value());
  EXPECT_FALSE(s.first_multiple_from_inner(AxisClass::Access, 6).has_value());
  // A leading projection of packed size 1 is skipped.
  const MultiShape unit = one_class(AxisClass::InSlice, sized({1, 4}));
  EXPECT_EQ(unit.first_divisor_from_outer(AxisClass::InSlice, 8)->first, 1u);
}

TEST(MultiVolumeBoundary, VolumeBoundary) {
  const MultiShape s = one_class(AxisClass::InSlice, sized({2, 3, 4}));
  EXPECT_FALSE(s.volume_boundary(AxisClass::InSlice, 8, false).has_value());
  auto b = s.volume_boundary(AxisClass::InSlice, 12, true);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*std::get<0>(*b), ax("b", 3));
  EXPECT_EQ(std::get<1>(*b), 1u);
  EXPECT_EQ(std::get<2>(*b), 3u);
  auto at_inner = s.volume_boundary(AxisClass::InSlice, 2, false);
  ASSERT_TRUE(at_inner.has_value());
  EXPECT_EQ(std::get<1>(*at_inner), 2u);
  EXPECT_EQ(std::get<2>(*at_inner), 2u);
  EXPECT_FALSE(s.volume_boundary(AxisClass::InSlice, 100, true).has_value());
  EXPECT_FALSE(s.volume_boundary(AxisClass::Access, 1, true).has_value());
}

TEST(MultiVolumeBoundary, ClassStrides) {
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Partitioning, sized({4}));
  cs.emplace_back(AxisClass::InSlice, list({ax("a", 8), tile("t", 4)}));
  MultiShape s = MultiShape::new_shape(std::move(cs));
  using V = std::vector<std::pair<AxisClass, uint64_t>>;
  EXPECT_EQ(s.class_strides(true), (V{{AxisClass::Partitioning, 32}, {AxisClass::InSlice, 1}}));
  s.calculation_buffer_config = CalcBufferConfig::TileAsStrideZero;
  EXPECT_EQ(s.class_strides(true), (V{{AxisClass::Partitioning, 8}, {AxisClass::InSlice, 1}}));
  EXPECT_EQ(s.class_strides(false), (V{{AxisClass::Partitioning, 32}, {AxisClass::InSlice, 1}}));
  EXPECT_TRUE(MultiShape::new_shape({}).class_strides(false).empty());
}

}  // namespace
}  // namespace korvane
