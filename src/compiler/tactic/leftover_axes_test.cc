#include "compiler/tactic/leftover_axes.h"

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "compiler/driver/compiler_config.h"
#include "compiler/tactic/label_context.h"

namespace korvane::compiler {
namespace {

AxisTagSize ax(const char* label, uint64_t size, uint64_t stride = 1) {
  return AxisTagSize::from_label_stride(AxisTagLabel::owned(label), stride, size);
}

AxisMap axis_map(std::initializer_list<AxisTagSize> axes) {
  AxisMap map;
  for (const AxisTagSize& a : axes) map.insert(a.tag, a);
  return map;
}

TEST(LeftoverFactorsTest, DividesOutOuterAxesAndPieces) {
  const AxisMap computation =
      axis_map({ax("a", 64), ax("b", 6), AxisTagSize{AxisTag::dummy(), 4}, AxisTagSize{AxisTag::broadcast(), 2}});
  const AxisMap outer = axis_map({ax("a", 2)});
  const PieceVolumes volumes = {{ax("a", 1).tag, 8}, {ax("b", 1).tag, 6}};
  const OrderedMap<AxisTag, uint64_t> leftovers = leftover_factors(computation, outer, volumes);
  // The Dummy axis has no entry; the others keep the computation order.
  const OrderedMap<AxisTag, uint64_t> expected = {
      {ax("a", 1).tag, 4}, {ax("b", 1).tag, 1}, {AxisTag::broadcast(), 2}};
  EXPECT_EQ(leftovers, expected);
  std::vector<AxisTag> order;
  for (const auto& [tag, factor] : leftovers) order.push_back(tag);
  EXPECT_EQ(order, (std::vector<AxisTag>{ax("a", 1).tag, ax("b", 1).tag, AxisTag::broadcast()}));
}

TEST(LeftoverFactorsTest, BrokenInvariantsStop) {
  const AxisMap computation = axis_map({ax("a", 8)});
  EXPECT_PANIC(leftover_factors(computation, axis_map({ax("a", 0)}), {}), "attempt to divide by zero");
  EXPECT_PANIC(leftover_factors(computation, {}, {{ax("a", 1).tag, 3}}), "leftover of a_1: 8 is not a multiple of 3");
}

TEST(LeftoverAxisListsTest, OneListPerLabelledFactorOfTwoOrMore) {
  const AxisMap computation = axis_map({ax("a", 64), ax("b", 8), ax("c", 5)});
  const OrderedMap<AxisTag, uint64_t> leftovers = {
      {ax("a", 1).tag, 4}, {ax("b", 1).tag, 1}, {AxisTag::broadcast(), 4}, {ax("c", 1).tag, 5}};
  LabelContext context;
  context.first_item = AxisTagLabel::owned("a");

  struct Case {
    bool allow_hp_lowering;
    const LabelContext* context;
    std::vector<AxisList> expected;
  };
  const LabelContext empty;
  const Case cases[] = {
      {false, &context, {{ax("a", 4)}, {ax("c", 5)}}},
      {true, &empty, {{ax("a", 4)}, {ax("c", 5)}}},
      // The singled-out label keeps its stride in the computation axis.
      {true, &context, {{ax("a", 4, 16)}, {ax("c", 5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allow_hp_lowering);
    CompilerConfig config;
    config.allow_hp_lowering = c.allow_hp_lowering;
    ScopedCompilerConfig scoped(config);
    EXPECT_EQ(leftover_axis_lists(leftovers, computation, *c.context), c.expected);
  }
}

TEST(LabelContextTest, ContainsItsEntriesAndItems) {
  EXPECT_FALSE(LabelContext{}.contains_label("a"));
  LabelContext context{{"a", "b"}, AxisTagLabel("c"), std::nullopt};
  for (const char* label : {"a", "b", "c"}) EXPECT_TRUE(context.contains_label(AxisTagLabel::owned(label)));
  EXPECT_FALSE(context.contains_label("d"));
  context.second_item = AxisTagLabel("d");
  EXPECT_TRUE(context.contains_label("d"));
}

TEST(OuterAxisElementTest, PlacesTheEntrysAxis) {
  EXPECT_EQ(outer_axis_element({ax("a", 1).tag, ax("a", 4)}), AxisList{ax("a", 4)});
}

}  // namespace
}  // namespace korvane::compiler
