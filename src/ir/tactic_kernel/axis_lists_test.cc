#include "ir/tactic_kernel/axis_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/tactic_kernel/tactic_kernel_testing.h"

namespace korvane::ir {
namespace {

using namespace testkit;
using Axes = std::vector<AxisTagSize>;
using SymAxes = std::vector<DynamicAxisTagSize>;

std::string list_text(const Axes& axes) { return axis_list_text(std::span<const AxisTagSize>(axes)); }
std::string list_text(const SymAxes& axes) { return axis_list_text(std::span<const DynamicAxisTagSize>(axes)); }

TEST(TacticKernelAxisLists, NonUnitAxes) {
  const AxisTagSize broadcast1{AxisTag::broadcast(), 1};
  const AxisTagSize broadcast4{AxisTag::broadcast(), 4};
  struct Case {
    Axes axes;
    std::string non_unit;
    std::string sorted;
  };
  const std::vector<Case> cases = {
      {{ax("a", 4), ax("b", 1), ax("c", 8)}, "[a_1=4, c_1=8]", "[a_1=4, c_1=8]"},
      {{ax("h", 1), ax("w", 4), ax("c", 1), ax("b", 2)}, "[w_1=4, b_1=2]", "[b_1=2, w_1=4]"},
      {{ax("h", 1), ax("w", 1)}, "[]", "[]"},
      {{}, "[]", "[]"},
      {{ax("z", 0)}, "[z_1=0]", "[z_1=0]"},
      {{ax("t", 4, 2), ax("t", 2), ax("t", 4)}, "[t_2=4, t_1=2, t_1=4]", "[t_1=2, t_1=4, t_2=4]"},
      {{broadcast1, broadcast4}, "[" + fmt::format("{}", broadcast4.tag) + "=4]",
       "[" + fmt::format("{}", broadcast4.tag) + "=4]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list_text(non_unit_axes(std::span<const AxisTagSize>(c.axes))), c.non_unit);
    EXPECT_EQ(list_text(sorted_non_unit_axes(TaggedShape(c.axes))), c.sorted);
  }
  // Same non-unit axes up to order and unit axes; a repeated axis counts.
  EXPECT_EQ(sorted_non_unit_axes(TaggedShape({ax("h", 4), ax("w", 8)})),
            sorted_non_unit_axes(TaggedShape({ax("w", 8), ax("h", 4), ax("c", 1)})));
  EXPECT_NE(sorted_non_unit_axes(TaggedShape({ax("h", 4)})),
            sorted_non_unit_axes(TaggedShape({ax("h", 4), ax("h", 4)})));
}

TEST(TacticKernelAxisLists, OnlyTheConstantOneIsASymbolicUnit) {
  const SymAxes axes = {
      {tag("a"), SymExpr::const_int(1)},
      {tag("b"), SymExpr::var("n")},
      {tag("c"), SymExpr::node_as_given(SymExprOp::Mul, SymExpr::const_int(1), SymExpr::const_int(1))},
      {tag("d"), SymExpr::const_int(4)},
  };
  const SymAxes kept = non_unit_axes(std::span<const DynamicAxisTagSize>(axes));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], axes[1]);
  EXPECT_EQ(kept[1], axes[2]);
  EXPECT_EQ(kept[2], axes[3]);
  EXPECT_EQ(list_text(sorted_non_unit_axes(DynamicTaggedShape({axes[3], axes[1]}))), "[b_1=n, d_1=4]");
}

TEST(TacticKernelAxisLists, RemoveByLabels) {
  const AxisTagSize broadcast{AxisTag::broadcast(), 4};
  struct Case {
    std::string name;
    Axes axes;
    std::vector<AxisTagLabel> labels;
    Axes expected;
  };
  const std::vector<Case> cases = {
      {"no labels", {ax("n", 8), ax("d", 4)}, {}, {ax("n", 8), ax("d", 4)}},
      {"empty list", {}, {"n"}, {}},
      {"every axis of a label", {ax("n", 8), ax("d", 4), ax("n", 2, 8)}, {"n"}, {ax("d", 4)}},
      {"several labels", {ax("n", 8), ax("d", 4), ax("e", 2)}, {"e", "n"}, {ax("d", 4)}},
      {"unlabelled axes stay", {broadcast, ax("n", 8)}, {"n", "d"}, {broadcast}},
  };
  for (const Case& c : cases) {
    Axes axes = c.axes;
    remove_axes_with_labels(axes, c.labels);
    EXPECT_EQ(axes, c.expected) << c.name;
  }
}

TEST(TacticKernelAxisLists, RemoveByOneLabel) {
  const AxisTagSize dummy{AxisTag::dummy(), 4};
  struct Case {
    std::string name;
    Axes axes;
    std::string label;
    Axes expected;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, "t", {}},
      {"every stride of the label", {ax("t", 4), ax("t", 4, 2), ax("u", 2)}, "t", {ax("u", 2)}},
      {"exact text only", {ax("t ", 4), ax("T", 4), ax("t", 2)}, "t", {ax("t ", 4), ax("T", 4)}},
      {"unlabelled axes stay", {dummy, ax("L", 8)}, "L", {dummy}},
  };
  for (const Case& c : cases) {
    Axes axes = c.axes;
    remove_axes_with_label(axes, c.label);
    EXPECT_EQ(axes, c.expected) << c.name;
  }
}

TEST(TacticKernelAxisLists, SubstreamsBroadcastWithTheMainstream) {
  const TaggedShape mainstream({ax("h", 4), ax("w", 8)});
  struct Case {
    std::string name;
    std::vector<Axes> substreams;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"mainstream only", {}, true},
      {"subset of axes", {{ax("w", 8)}}, true},
      {"volume one", {{ax("h", 1)}}, true},
      {"more axes", {{ax("h", 4), ax("c", 2), ax("w", 8)}}, true},
      {"unknown tag", {{ax("c", 3), ax("w", 8)}}, false},
      {"other size", {{ax("w", 3)}}, false},
      {"first failure decides", {{ax("w", 8)}, {ax("w", 3)}, {ax("h", 4)}}, false},
  };
  for (const Case& c : cases) {
    std::vector<TensorDescriptor> subs;
    for (const Axes& axes : c.substreams) subs.push_back({TaggedShape(axes), ElementType::Float32{}});
    EXPECT_EQ(substreams_broadcastable(mainstream, std::span<const TensorDescriptor>(subs)), c.expected) << c.name;
  }

  const DynamicTaggedShape sym_main({{tag("h"), SymExpr::var("n")}, {tag("w"), SymExpr::const_int(8)}});
  const std::vector<SymTensorDescriptor> fits = {
      {DynamicTaggedShape({{tag("w"), SymExpr::const_int(8)}}), ElementType::Float32{}}};
  const std::vector<SymTensorDescriptor> misfits = {
      {DynamicTaggedShape({{tag("w"), SymExpr::const_int(3)}}), ElementType::Float32{}}};
  EXPECT_TRUE(substreams_broadcastable(sym_main, std::span<const SymTensorDescriptor>(fits)));
  EXPECT_FALSE(substreams_broadcastable(sym_main, std::span<const SymTensorDescriptor>(misfits)));
}

}  // namespace
}  // namespace korvane::ir
