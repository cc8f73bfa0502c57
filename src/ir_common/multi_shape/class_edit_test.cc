#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;

MultiShape three_classes() {
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Chip, sized({2}));
  cs.emplace_back(AxisClass::Partitioning, sized({4}));
  cs.emplace_back(AxisClass::InSlice, sized({8}));
  return MultiShape::new_shape(std::move(cs));
}

TEST(MultiClassEntries, RemoveAndDiscard) {
  MultiShape s = three_classes();
  auto removed = s.remove_class(AxisClass::Partitioning);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, sized({4}));
  EXPECT_EQ(s.classes(), (std::vector<AxisClass>{AxisClass::Chip, AxisClass::InSlice}));
  MultiShape empty = MultiShape::new_shape({});
  auto none = empty.remove_class(H);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "failed to find axis_class InSlice");
  empty.discard_class(H);
  EXPECT_TRUE(empty.shape.empty());
  s.discard_class(AxisClass::Chip);
  EXPECT_EQ(s.classes(), (std::vector<AxisClass>{AxisClass::InSlice}));
}

TEST(MultiClassEntries, InsertAt) {
  MultiShape s = three_classes();
  ASSERT_TRUE(s.insert_class_at(1, AxisClass::Split, sized({3}), nullptr).has_value());
  EXPECT_EQ(s.classes(),
            (std::vector<AxisClass>{AxisClass::Chip, AxisClass::Split, AxisClass::Partitioning, AxisClass::InSlice}));
  ASSERT_TRUE(s.insert_class_at(0, AxisClass::Partitioning, sized({16}), nullptr).has_value());
  EXPECT_EQ(s.classes()[2], AxisClass::Partitioning);
  EXPECT_EQ(*s.shape.find(AxisClass::Partitioning), sized({16}));
  EXPECT_THROW((void)s.insert_class_at(9, AxisClass::Access, {}, nullptr), Panic);

  // Only the registry entries of the inserted pack-alias axes are copied.
  Packing from;
  const AxisTag used = AxisTag::label_stride("q", 2);
  from.map.emplace(used, pk({ax("q", 2), ax("r", 3)}));
  from.map.emplace(AxisTag::label_stride("z", 1), pk({ax("z", 2), ax("w", 3)}));
  const AxisProj alias = pk({AxisProj::new_axis(BaseAxis::pack_alias(2), AxisTag::label_stride("q", 2), 6)});
  MultiShape t = three_classes();
  ASSERT_TRUE(t.insert_class_at(3, AxisClass::Access, list({alias}), &from).has_value());
  ASSERT_EQ(t.packing.map.size(), 1u);
  EXPECT_EQ(t.packing.map.begin()->second, from.map.at(used));
  MultiShape u = three_classes();
  Packing empty;
  ASSERT_TRUE(u.insert_class_at(3, AxisClass::Access, list({alias}), &empty).has_value());
  EXPECT_TRUE(u.packing.map.empty());
}

TEST(MultiClassEntries, TakeOffsetEntries) {
  MultiShape s = three_classes();
  s.offset_shape.map.inner.push_back(AxisTagSize{AxisTag::label_stride("a", 1), 3});
  EXPECT_EQ(s.take_offset_entries(), (std::vector<AxisTagSize>{{AxisTag::label_stride("a", 1), 3}}));
  EXPECT_TRUE(s.offset_shape.map.inner.empty());
  EXPECT_TRUE(s.take_offset_entries().empty());
}

TEST(MultiPackingRegistry, RegisterAndUnwrap) {
  Packing p;
  const AxisProj two = pk({ax("a", 2), ax("b", 3)});
  auto k1 = p.register_pack(two);
  auto k2 = p.register_pack(two);
  ASSERT_TRUE(k1.has_value() && k2.has_value());
  EXPECT_EQ(*k1, *k2);
  EXPECT_EQ(p.map.size(), 1u);
  auto none = unwrap_single_pack(p, *k1);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(p.map.size(), 1u);
  EXPECT_THROW((void)unwrap_single_pack(p, AxisTag::label_stride("missing", 1)), Panic);
}

TEST(MultiPackingRegistry, PackProjectionRange) {
  struct Case {
    ProjList projections;
    uint64_t start, count, rest, alignment;
    std::vector<uint64_t> packed;
  };
  const Case cases[] = {
      {sized({3, 5}), 0, 2, 0, 4, {16}},
      {sized({3, 5}), 0, 2, 0, 1, {15}},
      {sized({2, 3, 5}), 1, 2, 0, 4, {2, 16}},
      {sized({2, 3}), 1, 0, 1, 4, {2, 4, 3}},
      {sized({3}), 0, 1, 0, 4, {4}},
  };
  for (const auto& c : cases) {
    ProjList l = c.projections;
    Packing p;
    pack_projection_range(&p, l, c.start, c.count, c.rest, c.alignment);
    EXPECT_EQ(packed_sizes(l), c.packed);
  }
  ProjList single = sized({3});
  Packing p;
  pack_projection_range(&p, single, 0, 1, 0, 4);
  // A range of one projection yields that projection padded, not a pack of
  // a pack.
  ASSERT_TRUE(single[0].is_pack());
  EXPECT_EQ(single[0].as_pack()->sub_shape.axes, sized({3}));
  ProjList bad = sized({3, 5});
  EXPECT_THROW(pack_projection_range(&p, bad, 0, 1, 0, 4), Panic);
}

// ---------------------------------------------------------------------------
// Re-layout

struct RelayoutCase {
  ProjList projections;
  ClassRelayout mode;
  uint64_t alignment;
  std::vector<uint64_t> packed;  // empty: only the class volume is checked
  uint64_t volume = 0;
};

TEST(MultiRelayout, Table) {
  const RelayoutCase cases[] = {
      {sized({3, 5}), {ClassRelayout::PackAll{}}, 8, {16}, 16},
      {sized({3, 5}), {ClassRelayout::PackAll{}}, 1, {}, 15},
      {sized({3, 5}), {ClassRelayout::AlignTail{}}, 8, {3, 8}},
      {sized({3, 2}), {ClassRelayout::AlignTail{}}, 8, {4, 2}},
      {sized({3}), {ClassRelayout::AlignTail{}}, 8, {4}},
      {sized({3, 5}), {ClassRelayout::AlignTail{}}, 1, {3, 5}},
      {list({pk({ax("a", 6)})}), {ClassRelayout::AlignTail{}}, 8, {8}},
      {sized({3, 5, 7}), {ClassRelayout::PackRangeFromInner{0, 1}}, 4, {3, 5, 8}},
      {sized({3, 5}), {ClassRelayout::PackRangeFromOuter{0, 2}}, 4, {16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} mode {} align {}", fmt::join(c.projections, ", "), c.mode.value.index(), c.alignment));
    MultiShape s = one_class(H, c.projections);
    ASSERT_TRUE(s.relayout_class(H, c.mode, c.alignment).has_value());
    if (!c.packed.empty()) {
      EXPECT_EQ(packed_sizes(s.get_shape(H)), c.packed) << fmt::format("{}", s);
    }
    if (c.volume != 0) {
      EXPECT_EQ(s.class_volume(H), c.volume);
    }
  }
  // A pack keeps its place and grows its trailing positions.
  MultiShape s = one_class(H, list({pk({ax("a", 6)})}));
  ASSERT_TRUE(s.relayout_class(H, {ClassRelayout::AlignTail{}}, 8).has_value());
  EXPECT_EQ(s.get_shape(H)[0], pk({ax("a", 6)}, 0, 2));
}

TEST(MultiRelayout, Errors) {
  MultiShape s = one_class(H, sized({3}));
  auto bad = s.relayout_class(H, {ClassRelayout::AlignTail{}}, 6);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "alignment.is_power_of_two() (false) != true (true)");
  EXPECT_EQ(s.get_shape(H)[0], ax("a", 3));
  auto absent = s.relayout_class(AxisClass::Access, {ClassRelayout::PackAll{}}, 8);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), fmt::format("axis_class Access is not member of shape {:#}", s));
  EXPECT_THROW((void)s.relayout_class(H, {ClassRelayout::PackRangeFromOuter{1, 1}}, 4), Panic);
  EXPECT_THROW((void)s.relayout_class(H, {ClassRelayout::PackAll{}}, 0), Panic);
  EXPECT_TRUE(s.merge_around(H, 0).has_value());
  EXPECT_FALSE(s.merge_around(AxisClass::Access, 0).has_value());
}

// ---------------------------------------------------------------------------
// Tail packing and expansion

TEST(MultiClassTail, AlignClassTail) {
  MultiShape s = one_class(H, list({ax("a", 1), ax("b", 4), ax("c", 6)}));
  ASSERT_TRUE(s.align_class_tail(H).has_value());
  const std::span<const AxisProj> l = s.get_shape(H);
  EXPECT_EQ(s.class_volume(H), 24u);
  for (const auto& p : l) EXPECT_FALSE(has_alias(p, "tail", true));

  MultiShape one = one_class(H, sized({8}));
  ASSERT_TRUE(one.align_class_tail(H).has_value());
  EXPECT_EQ(packed_sizes(one.get_shape(H)), (std::vector<uint64_t>{8}));
  EXPECT_FALSE(has_alias(one.get_shape(H)[0], "tail", true));

  MultiShape unit = one_class(H, sized({1, 1}));
  const MultiShape before = unit;
  ASSERT_TRUE(unit.align_class_tail(H).has_value());
  EXPECT_EQ(unit, before);
  ASSERT_TRUE(unit.align_class_tail(AxisClass::Access).has_value());
  EXPECT_EQ(unit, before);

  MultiShape zero = one_class(H, list({ax("a", 4), pk({}, 0, 0)}));
  zero.shape.find(H)->at(0).as_axis()->axis.size = 0;
  EXPECT_EQ(zero.align_class_tail(H).error().message(), "alignment aligned part not found");
}

TEST(MultiClassTail, ExpandClass) {
  MultiShape s = one_class(H, sized({2, 3}));
  const MultiShape before = s;
  ASSERT_TRUE(s.expand_class(H).has_value());
  EXPECT_EQ(s, before);
  ASSERT_TRUE(s.expand_class(AxisClass::Access).has_value());
  EXPECT_EQ(s.classes(), before.classes());
  // A pack padded by whole copies of its content splits into two.
  MultiShape padded = one_class(H, list({pk({ax("a", 4)}, 0, 4)}));
  ASSERT_TRUE(padded.expand_class(H).has_value());
  EXPECT_EQ(packed_sizes(padded.get_shape(H)), (std::vector<uint64_t>{2, 4}));
}

}  // namespace
}  // namespace korvane
