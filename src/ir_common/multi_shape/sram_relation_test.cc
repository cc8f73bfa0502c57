#include "ir_common/multi_shape/sram_relation.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass C = AxisClass::Chip;
constexpr AxisClass S = AxisClass::Split;
constexpr AxisClass P = AxisClass::Partitioning;
constexpr AxisClass H = AxisClass::InSlice;
constexpr AxisClass A = AxisClass::Access;

MultiShape shape_of(std::vector<std::pair<AxisClass, ProjList>> classes) {
  return MultiShape::new_shape(std::move(classes));
}

// "Class(position):axis" per entry.
std::vector<std::string> texts(const std::vector<RelationEntry>& entries) {
  std::vector<std::string> out;
  for (const RelationEntry& e : entries) {
    const std::string pos = e.key.position ? fmt::format("({})", *e.key.position) : "";
    out.push_back(fmt::format("{}{}:{}", e.key.axis_class, pos, e.axis));
  }
  return out;
}

std::vector<std::string> texts(const ProjList& axes) {
  std::vector<std::string> out;
  for (const AxisProj& p : axes) out.push_back(fmt::format("{}", p));
  return out;
}

using Texts = std::vector<std::string>;

TEST(SramRelation, Keys) {
  struct Case {
    std::string name;
    MultiShape shape;
    MultiShape sram;
    Texts slice_side;
    Texts in_slice_side;
  };
  const std::vector<Case> cases = {
      {"same layout", one_class(H, list({ax("a", 4), ax("b", 32)})), one_class(H, list({ax("a", 4), ax("b", 32)})),
       {}, {"Partitioning(32):a_1=4", "Partitioning(1):b_1=32"}},
      {"transposed in the slice", one_class(H, list({ax("c", 8), ax("r", 16)})),
       one_class(H, list({ax("r", 16), ax("c", 8)})), {}, {"Partitioning(1):c_1=8", "Partitioning(8):r_1=16"}},
      {"levels swapped", shape_of({{P, list({ax("p", 4)})}, {H, list({ax("a", 8)})}}),
       shape_of({{P, list({ax("a", 8)})}, {H, list({ax("p", 4)})}}), {"Split(1):p_1=4"}, {"Split(1):a_1=8"}},
      // The SRAM spreads a over slices (a_8) and the slice (a_1): the
      // produced axis is cut alike.
      {"cut at the SRAM's boundary", one_class(H, list({ax("a", 32)})),
       shape_of({{P, list({ax("a", 8, 4)})}, {H, list({ax("a", 8)})}}), {}, {"Split(1):a_8=4<i:>", "Partitioning(1):a_1=8<o:>"}},
      {"outside the slices", one_class(H, list({ax("x", 2), ax("y", 3), ax("a", 4)})),
       shape_of({{C, list({ax("x", 2)})}, {S, list({ax("y", 3)})}, {H, list({ax("a", 4)})}}), {},
       {"Chip:x_1=2", "Chip:y_1=3", "Partitioning(1):a_1=4"}},
      {"access rows", one_class(H, list({ax("a", 4), ax("b", 2)})),
       shape_of({{H, list({ax("a", 4)})}, {A, list({ax("b", 2)})}}), {}, {"Partitioning(1):a_1=4", "Access(1):b_1=2"}},
  };
  for (const auto& c : cases) {
    auto r = relate_to_sram(c.shape, c.sram);
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain();
    EXPECT_EQ(texts(r->slice_side), c.slice_side) << c.name;
    EXPECT_EQ(texts(r->in_slice_side), c.in_slice_side) << c.name;
    // Nothing of the produced layout is lost: the related layout holds the
    // same volume per class.
    for (AxisClass k : c.shape.classes()) EXPECT_EQ(r->related.class_volume(k), c.shape.class_volume(k)) << c.name;
  }
}

TEST(SramRelation, Failures) {
  const MultiShape sram = one_class(H, list({ax("a", 4), ax("b", 8)}));
  auto missing = relate_to_sram(one_class(H, list({ax("a", 4), ax("z", 8)})), sram);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "cannot relate axis z_1=8 of [ H: [a_1=4, z_1=8] ] (8) to sram shape [ H: [a_1=4, b_1=8] ] (8)");
  // The same SRAM axis cannot take two produced axes.
  auto twice = relate_to_sram(one_class(H, list({ax("a", 4), ax("a", 4)})), one_class(H, list({ax("a", 4)})));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "cannot relate axis a_1=4 of [ H: [a_1=4, a_1=4] ] (8) to sram shape [ H: [a_1=4] ] (8)");
}

TEST(SramRelation, CollectClassGroupAxes) {
  SramRelation relation;
  const auto entry = [](AxisClass c, std::optional<uint64_t> pos, std::string_view label) {
    return RelationEntry{ClassKey{c, pos}, ax(label, 2)};
  };
  relation.slice_side = {entry(P, 4, "s"), entry(S, 9, "t"), entry(A, 1, "u")};
  relation.in_slice_side = {entry(C, std::nullopt, "c1"), entry(P, 2, "p2"), entry(S, 3, "x3"), entry(P, 8, "p8"),
                            entry(C, std::nullopt, "c0"), entry(P, 2, "q2"), entry(A, 5, "w")};
  struct Case {
    std::string name;
    std::vector<ClassGroup> groups;
    bool extra;
    Texts axes;
  };
  const std::vector<Case> cases = {
      {"the commit unit's groups",
       {{{C}, true, RELATION_IN_SLICE_SIDE}, {{P}, false, RELATION_IN_SLICE_SIDE}, {{S}, false, RELATION_IN_SLICE_SIDE}},
       false,
       {"c1_1=2", "c0_1=2", "p8_1=2", "p2_1=2", "q2_1=2", "x3_1=2"}},
      {"kept order, two classes", {{{P, S}, true, RELATION_IN_SLICE_SIDE}}, false, {"p2_1=2", "x3_1=2", "p8_1=2", "q2_1=2"}},
      {"sorted, two classes", {{{P, S}, false, RELATION_IN_SLICE_SIDE}}, false, {"p8_1=2", "x3_1=2", "p2_1=2", "q2_1=2"}},
      {"slice side", {{{P, S}, false, RELATION_SLICE_SIDE}}, false, {"t_1=2", "s_1=2"}},
      {"extra access axes", {{{S}, false, RELATION_IN_SLICE_SIDE}}, true, {"x3_1=2", "u_1=2", "w_1=2"}},
      {"nothing asked", {}, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(collect_class_group_axes(relation, c.groups, c.extra)), c.axes) << c.name;

  const std::vector<std::vector<ClassGroup>> stops = {
      {{{C}, false, RELATION_IN_SLICE_SIDE}},
      {{{P}, true, 5}},
  };
  for (const auto& groups : stops) {
    try {
      (void)collect_class_group_axes(relation, groups, false);
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), "internal error: entered unreachable code");
    }
  }
}

}  // namespace
}  // namespace korvane
