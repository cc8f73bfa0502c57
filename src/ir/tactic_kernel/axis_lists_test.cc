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

AxisTagSize a(const char* label, uint64_t size, uint64_t stride = 1) { return {tag(label, stride), size}; }
std::string text(const Axes& axes) { return axis_list_text(std::span<const AxisTagSize>(axes)); }
std::string text(const SymAxes& axes) { return axis_list_text(std::span<const DynamicAxisTagSize>(axes)); }

TEST(TacticKernelAxisLists, NonUnitAxes) {
  const AxisTagSize broadcast1{AxisTag::broadcast(), 1};
  const AxisTagSize broadcast4{AxisTag::broadcast(), 4};
  struct Case {
    Axes axes;
    std::string non_unit;
    std::string sorted;
  };
  const std::vector<Case> cases = {
      {{a("a", 4), a("b", 1), a("c", 8)}, "[a_1=4, c_1=8]", "[a_1=4, c_1=8]"},
      {{a("h", 1), a("w", 4), a("c", 1), a("b", 2)}, "[w_1=4, b_1=2]", "[b_1=2, w_1=4]"},
      {{a("h", 1), a("w", 1)}, "[]", "[]"},
      {{}, "[]", "[]"},
      {{a("z", 0)}, "[z_1=0]", "[z_1=0]"},
      {{a("t", 4, 2), a("t", 2), a("t", 4)}, "[t_2=4, t_1=2, t_1=4]", "[t_1=2, t_1=4, t_2=4]"},
      {{broadcast1, broadcast4}, "[" + fmt::format("{}", broadcast4.tag) + "=4]",
       "[" + fmt::format("{}", broadcast4.tag) + "=4]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(non_unit_axes(std::span<const AxisTagSize>(c.axes))), c.non_unit);
    EXPECT_EQ(text(sorted_non_unit_axes(TaggedShape(c.axes))), c.sorted);
  }
  // Same non-unit axes up to order and unit axes; a repeated axis counts.
  EXPECT_EQ(sorted_non_unit_axes(TaggedShape({a("h", 4), a("w", 8)})),
            sorted_non_unit_axes(TaggedShape({a("w", 8), a("h", 4), a("c", 1)})));
  EXPECT_NE(sorted_non_unit_axes(TaggedShape({a("h", 4)})),
            sorted_non_unit_axes(TaggedShape({a("h", 4), a("h", 4)})));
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
  EXPECT_EQ(text(sorted_non_unit_axes(DynamicTaggedShape({axes[3], axes[1]}))), "[b_1=n, d_1=4]");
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
      {"no labels", {a("n", 8), a("d", 4)}, {}, {a("n", 8), a("d", 4)}},
      {"empty list", {}, {"n"}, {}},
      {"every axis of a label", {a("n", 8), a("d", 4), a("n", 2, 8)}, {"n"}, {a("d", 4)}},
      {"several labels", {a("n", 8), a("d", 4), a("e", 2)}, {"e", "n"}, {a("d", 4)}},
      {"unlabelled axes stay", {broadcast, a("n", 8)}, {"n", "d"}, {broadcast}},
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
      {"every stride of the label", {a("t", 4), a("t", 4, 2), a("u", 2)}, "t", {a("u", 2)}},
      {"exact text only", {a("t ", 4), a("T", 4), a("t", 2)}, "t", {a("t ", 4), a("T", 4)}},
      {"unlabelled axes stay", {dummy, a("L", 8)}, "L", {dummy}},
  };
  for (const Case& c : cases) {
    Axes axes = c.axes;
    remove_axes_with_label(axes, c.label);
    EXPECT_EQ(axes, c.expected) << c.name;
  }
}

TEST(TacticKernelAxisLists, SubstreamsBroadcastWithTheMainstream) {
  const TaggedShape mainstream({a("h", 4), a("w", 8)});
  struct Case {
    std::string name;
    std::vector<Axes> substreams;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"mainstream only", {}, true},
      {"subset of axes", {{a("w", 8)}}, true},
      {"volume one", {{a("h", 1)}}, true},
      {"more axes", {{a("h", 4), a("c", 2), a("w", 8)}}, true},
      {"unknown tag", {{a("c", 3), a("w", 8)}}, false},
      {"other size", {{a("w", 3)}}, false},
      {"first failure decides", {{a("w", 8)}, {a("w", 3)}, {a("h", 4)}}, false},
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
