#include "ir_common/multi_shape/proj_ops.h"

#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

TEST(MultiProjMeasure, PackedSizes) {
  struct Case {
    AxisProj projection;
    uint64_t packed;
  };
  const Case cases[] = {
      {pk({ax("a", 3), ax("b", 4)}, 1, 2), 15},
      {pk({}), 1},
      {pk({}, 2, 0), 3},
      {pk({pk({ax("a", 2), ax("b", 5)}, 0, 1)}), 11},
      {placeholder_pack(6), 6},
      {ax("a", 7), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(c.projection.packed_size(), c.packed) << fmt::format("{}", c.projection);
}

TEST(MultiProjMeasure, EmptyPacksAndLeaves) {
  EXPECT_TRUE(placeholder_pack(6).is_empty_pack());
  EXPECT_TRUE(proj_leaves(nullptr).empty());
  const AxisProj six = placeholder_pack(6);
  EXPECT_TRUE(proj_leaves(&six).empty());
  EXPECT_FALSE(pk({ax("a", 2)}).is_empty_pack());
  EXPECT_TRUE(pk({pk({})}).is_empty_pack());
  EXPECT_FALSE(ax("a", 2).is_empty_pack());

  const AxisProj nested = pk({ax("a", 2), pk({ax("b", 3), pk({ax("c", 4)})}), ax("d", 5)});
  std::vector<const AxisProj*> leaves = proj_leaves(&nested);
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(*leaves[0], ax("a", 2));
  EXPECT_EQ(*leaves[2], ax("c", 4));
  EXPECT_EQ(*leaves[3], ax("d", 5));
  const AxisProj a = ax("a", 2);
  ASSERT_EQ(proj_leaves(&a).size(), 1u);
  EXPECT_EQ(proj_leaves(&a)[0], &a);
}

TEST(MultiProjAliases, LookUpSortAndClear) {
  const AxisProj p = pk({ax("a", 2), named(ax("b", 3), {inner("x")})});
  EXPECT_FALSE(has_alias(p, "x", false));
  EXPECT_TRUE(has_alias(p, "x", true));
  EXPECT_TRUE(aliases_contain({outer("y"), inner("x")}, "x"));
  EXPECT_FALSE(aliases_contain({outer("xx")}, "x"));

  AxisProj s = named(ax("a", 2), {inner("b"), outer("z"), inner("b"), outer("a")});
  sort_aliases(s);
  EXPECT_EQ(s.aliases(), (Aliases{outer("a"), outer("z"), inner("b")}));

  AxisProj c = named(pk({named(ax("a", 2), {outer("n"), AliasKind::inner_marker()})}),
                     {AliasKind::outer_marker(), inner("m")});
  const AxisProj copy = c;
  EXPECT_EQ(without_aliases(c), named(pk({named(ax("a", 2), {AliasKind::inner_marker()})}),
                                      {AliasKind::outer_marker()}));
  EXPECT_EQ(c, copy);
  clear_aliases(c);
  EXPECT_EQ(c, without_aliases(copy));
}

TEST(MultiProjAliases, Insertion) {
  AxisProj p = named(ax("a", 2), {outer("y")});
  add_inner_alias(p, AxisTagLabel("x"));
  EXPECT_EQ(p.aliases(), (Aliases{outer("y"), inner("x")}));
  add_outer_alias(p, AxisTagLabel("y"));
  EXPECT_EQ(p.aliases(), (Aliases{outer("y"), inner("x")}));

  AxisProj t = ax("a", 2);
  add_outer_and_inner_alias(t, AxisTagLabel("t"));
  EXPECT_EQ(t.aliases(), (Aliases{outer("t"), inner("t")}));
  EXPECT_TRUE(t.aliases()[0].label().is_static());
  EXPECT_EQ(with_outer_and_inner_alias(ax("a", 2), AxisTagLabel("t")), t);
  AxisProj owned = with_outer_and_inner_alias(ax("a", 2), AxisTagLabel::owned("t"));
  EXPECT_FALSE(owned.aliases()[0].label().is_static());
}

TEST(MultiProjWrap, PackOfAndNormalizedPackOf) {
  const AxisProj empty = pack_of({});
  EXPECT_TRUE(empty.is_pack());
  EXPECT_EQ(empty.packed_size(), 1u);
  EXPECT_EQ(pack_of(list({ax("a", 2), named(ax("b", 3), {outer("n")})})),
            pk({ax("a", 2), named(ax("b", 3), {outer("n")})}));

  Packing packing;
  // Two pieces of one axis merge; no pads remain, so the result is unwrapped.
  std::vector<AxisProj> out = normalized_pack_of(list({ax("a", 3, 4), ax("a", 1, 3)}), &packing);
  EXPECT_EQ(out, list({ax("a", 1, 12)}));
}

TEST(MultiProjTaggedAxis, TagRuleAndSizes) {
  const AxisProj hash_tile = tile("#", 4);
  const AxisProj named_tile = tile("#a", 4);
  const AxisProj orig_hash = ax("#", 4);
  const AxisProj padded_empty = pk({}, 2, 1);
  const AxisProj nested_empty = pk({pk({})});
  const AxisProj with_axis = pk({pk({}), ax("a", 3)});
  struct Case {
    const AxisProj* projection;
    AxisTag tag;
    uint64_t plain;
    uint64_t packed;
    uint64_t buffer;
  };
  const Case cases[] = {
      {&hash_tile, AxisTag::broadcast(), 4, 4, 4},
      {&named_tile, AxisTag::label_stride("#a", 1), 4, 4, 4},
      {&orig_hash, AxisTag::label_stride("#", 1), 4, 4, 4},
      {&padded_empty, AxisTag::dummy(), padded_empty.size(), 4, 4},
      {&nested_empty, AxisTag::dummy(), nested_empty.size(), 1, 1},
      {&with_axis, with_axis.tag_size().tag, with_axis.size(), 3, with_axis.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", *c.projection));
    EXPECT_EQ(proj_axis_tag(*c.projection), c.tag);
    EXPECT_EQ(to_axis_tag_size(*c.projection), (AxisTagSize{c.tag, c.plain}));
    EXPECT_EQ(to_packed_axis_tag_size(*c.projection), (AxisTagSize{c.tag, c.packed}));
    EXPECT_EQ(to_buffer_axis_tag_size(*c.projection), (AxisTagSize{c.tag, c.buffer}));
  }
  const AxisTag sym_tag = AxisTag::label_stride("s", 4);
  const AxisProj sym = AxisProj::sym_axis(sym_tag, SymExpr::var("n"));
  EXPECT_EQ(proj_axis_tag(sym), sym_tag);
  EXPECT_EQ(to_dynamic_axis_tag_size(sym), (DynamicAxisTagSize{sym_tag, SymExpr::var("n")}));
}

}  // namespace
}  // namespace korvane
