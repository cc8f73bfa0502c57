#include "ir_common/multi_shape/multi_shape.h"

#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/yaml.h"
#include "serde/test_records.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;
using serde_testing::from_hex;
using serde_testing::to_hex;

std::vector<std::pair<AxisClass, ProjList>> classes_of(std::initializer_list<std::pair<AxisClass, ProjList>> cs) {
  return std::vector<std::pair<AxisClass, ProjList>>(cs);
}

TEST(MultiShapeRecord, EmptyShapeHasDefaults) {
  MultiShape s = MultiShape::new_shape({});
  EXPECT_TRUE(s.shape.empty());
  EXPECT_TRUE(s.packing.map.empty());
  EXPECT_TRUE(s.offset_shape.map.inner.empty());
  EXPECT_TRUE(s.indirect_vecs.id_to_ind_access.empty());
  EXPECT_EQ(s.tail_alignment, 8u);
  EXPECT_EQ(s.calculation_buffer_config, CalcBufferConfig::NoConfig);
}

TEST(MultiShapeRecord, RepeatedClassKeepsFirstPlaceAndLastList) {
  MultiShape s = MultiShape::new_shape(classes_of(
      {{AxisClass::InSlice, list({ax("a", 2)})}, {AxisClass::Partitioning, list({ax("b", 4)})},
       {AxisClass::InSlice, list({ax("c", 8)})}}));
  ASSERT_EQ(s.classes(), (std::vector<AxisClass>{AxisClass::InSlice, AxisClass::Partitioning}));
  EXPECT_EQ(*s.shape.find(AxisClass::InSlice), list({ax("c", 8)}));
  EXPECT_EQ(*s.shape.find(AxisClass::Partitioning), list({ax("b", 4)}));
}

void check_compact(const MultiShape& s, std::string_view hex) {
  const std::vector<uint8_t> bytes = to_compact(s);
  EXPECT_EQ(to_hex(bytes), to_hex(from_hex(hex)));
  Result<MultiShape> back = from_compact<MultiShape>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->classes(), s.classes());
}

TEST(MultiShapeSerde, EmptyShapeIs44Bytes) {
  check_compact(MultiShape::new_shape({}),
                "0000000000000000"   // classes
                "0000000000000000"   // packing
                "0000000000000000"   // offset axes
                "0000000000000000"   // indirect accesses
                "0800000000000000"   // tail_alignment
                "00000000");         // NoConfig
}

TEST(MultiShapeSerde, ClassesInStoredOrder) {
  MultiShape s = MultiShape::new_shape(
      classes_of({{AxisClass::InSlice, list({ax("a", 4)})}, {AxisClass::Chip, {}}}));
  s.calculation_buffer_config = CalcBufferConfig::TileAsStrideZero;
  check_compact(s,
                "0200000000000000"                  // two classes
                "04000000"                          // InSlice
                "0100000000000000"                  // one projection
                "00000000"                          // Axis
                "00000000"                          // Orig
                "01000000" "0100000000000000" "61"  // LabelStride "a"
                "0100000000000000"                  // stride 1
                "0400000000000000"                  // size 4
                "0000000000000000"                  // no aliases
                "00000000"                          // Chip
                "0000000000000000"                  // no projections
                "0000000000000000"
                "0000000000000000"
                "0000000000000000"
                "0800000000000000"
                "01000000");                        // TileAsStrideZero
}

void check_rejected(std::string_view hex, std::string_view fragment) {
  Result<MultiShape> r = from_compact<MultiShape>(from_hex(hex));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().chain().find(fragment), std::string::npos) << r.error().chain();
}

TEST(MultiShapeSerde, RejectsBadVariantNumbers) {
  check_rejected("0000000000000000000000000000000000000000000000000000000000000000080000000000000002000000",
                 "variant index 0 <= i < 2");
  check_rejected("010000000000000007000000", "variant index 0 <= i < 7");
}

// ---------------------------------------------------------------------------
// Synchronised packing

TEST(MultiShapeSync, ResyncRangeBeyondListPrunesRegistry) {
  MultiShape s = one_class(AxisClass::InSlice, list({ax("a", 4)}));
  s.packing.map.emplace(AxisTag::label_stride("x", 1), pk({ax("x", 2), ax("y", 3)}));
  ASSERT_TRUE(s.resync_range(AxisClass::InSlice, 5, 9).has_value());
  EXPECT_TRUE(s.packing.map.empty());
  EXPECT_EQ(*s.shape.find(AxisClass::InSlice), list({ax("a", 4)}));
}

TEST(MultiShapeSync, ReferencedRegistryEntryStays) {
  const AxisTag key = AxisTag::label_stride("x", 1);
  AxisProj alias = AxisProj::new_axis(BaseAxis::pack_alias(1), AxisTag::label_stride("x", 1), 6);
  MultiShape s = one_class(AxisClass::InSlice, list({alias}));
  s.packing.map.emplace(key, pk({ax("x", 2), ax("y", 3)}));
  s.packing.map.emplace(AxisTag::label_stride("z", 1), pk({ax("z", 2), ax("w", 3)}));
  ASSERT_TRUE(s.resync_range(AxisClass::InSlice, 1, 1).has_value());
  ASSERT_EQ(s.packing.map.size(), 1u);
  EXPECT_TRUE(s.packing.map.contains(key));
}

TEST(MultiShapeSync, AbsentClassFails) {
  MultiShape s = one_class(AxisClass::InSlice, list({ax("a", 4)}));
  const std::string expected =
      "axis_class Partitioning is not member of shape [ InSlice: [" + fmt::format("{}", ax("a", 4)) + "] ] (8)";
  auto r = s.resync_class(AxisClass::Partitioning);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), expected);
  auto m = s.remove_marker(AxisClass::Partitioning, "x");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), expected);
}

TEST(MultiShapeSync, RemoveMarker) {
  MultiShape s = one_class(AxisClass::InSlice,
                           list({named(ax("a", 2), {outer("m"), inner("keep")}), ax("b", 3),
                                 pk({named(ax("c", 4), {inner("m")}), ax("d", 5)})}));
  ASSERT_TRUE(s.remove_marker(AxisClass::InSlice, "m").has_value());
  for (const AxisProj* p : s.class_projections(std::vector{AxisClass::InSlice})) {
    EXPECT_FALSE(p->aliases().size() > 0 && p->aliases()[0] == outer("m"));
  }
  const ProjList& l = *s.shape.find(AxisClass::InSlice);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.front().aliases(), (Aliases{inner("keep")}));
  // A label nobody carries changes nothing.
  MultiShape before = s;
  ASSERT_TRUE(s.remove_marker(AxisClass::InSlice, "nobody").has_value());
  EXPECT_EQ(s, before);
  // The empty label leaves blank markers in place.
  MultiShape blank = one_class(AxisClass::InSlice, list({ax("a", 2).set_markers(true), ax("b", 3)}));
  ASSERT_TRUE(blank.remove_marker(AxisClass::InSlice, "").has_value());
  ASSERT_EQ(blank.shape.find(AxisClass::InSlice)->size(), 2u);
  EXPECT_TRUE(blank.shape.find(AxisClass::InSlice)->front().has_outer_marker());
  EXPECT_TRUE(blank.shape.find(AxisClass::InSlice)->front().has_inner_marker());
}

TEST(MultiShapeSync, FromClassesGivesBlankAliasesAndSyncs) {
  MultiShape s = MultiShape::from_classes(classes_of({{AxisClass::InSlice, list({ax("a", 2)})}}));
  const ProjList& l = *s.shape.find(AxisClass::InSlice);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].has_outer_marker());
  EXPECT_TRUE(l[0].has_inner_marker());
  MultiShape synced = MultiShape::from_classes_synced(classes_of({{AxisClass::InSlice, list({ax("a", 2)})}}));
  EXPECT_EQ(*synced.shape.find(AxisClass::InSlice), list({ax("a", 2)}));
}

TEST(MultiShapeSync, ClearAliasesAndSync) {
  MultiShape s = one_class(AxisClass::InSlice, list({named(ax("a", 2), {outer("x"), AliasKind::inner_marker()})}));
  ASSERT_TRUE(s.clear_aliases_and_sync().has_value());
  EXPECT_EQ(s.shape.find(AxisClass::InSlice)->front().aliases(), (Aliases{AliasKind::inner_marker()}));
}

// ---------------------------------------------------------------------------
// Canonical form

TEST(MultiShapeCanonical, Canonicalize) {
  struct Case {
    std::string name;
    ProjList in_slice;
    std::string expected;
  };
  const Case cases[] = {
      {"continuing pieces merge", list({ax("a", 4, 3), ax("a", 1, 4)}), "[ H: [a_1=12] ] (8)"},
      {"pieces of other labels stay", list({ax("a", 4, 3), ax("b", 1, 4)}), "[ H: [a_4=3, b_1=4] ] (8)"},
      {"a name keeps pieces apart", list({named(ax("a", 4, 3), {inner("x")}), ax("a", 1, 4)}),
       "[ H: [a_4=3<i:x>, a_1=4] ] (8)"},
      {"nested packs flatten", list({pk({pk({ax("a", 2), ax("b", 3)})})}), "[ H: [a_1=2, b_1=3] ] (8)"},
      {"padding stays in its pack", list({pk({ax("a", 4, 3), ax("a", 1, 4)}, 0, 4)}), "[ H: [[[a_1=12]+4]=16] ] (8)"},
  };
  for (const Case& c : cases) {
    MultiShape s = MultiShape::new_shape(classes_of({{AxisClass::InSlice, c.in_slice}}));
    s.packing.map.emplace(AxisTag::label_stride("z", 1), pk({ax("z", 2), ax("w", 3)}));
    ASSERT_TRUE(s.canonicalize().has_value()) << c.name;
    EXPECT_EQ(fmt::format("{}", s), c.expected) << c.name;
    // A canonical layout is its own canonical form.
    MultiShape again = s;
    ASSERT_TRUE(again.canonicalize().has_value()) << c.name;
    EXPECT_EQ(again, s) << c.name;
    MultiShape by_class = MultiShape::new_shape(classes_of({{AxisClass::InSlice, c.in_slice}}));
    ASSERT_TRUE(by_class.canonicalize_class(AxisClass::InSlice).has_value()) << c.name;
    EXPECT_EQ(by_class, s) << c.name;
  }
}

TEST(MultiShapeCanonical, EveryClassAndAbsentClass) {
  MultiShape s = MultiShape::new_shape(classes_of({{AxisClass::Partitioning, list({ax("p", 2, 2), ax("p", 1, 2)})},
                                                   {AxisClass::InSlice, list({ax("a", 4, 3), ax("a", 1, 4)})}}));
  ASSERT_TRUE(s.canonicalize().has_value());
  EXPECT_EQ(fmt::format("{}", s), "[ P: [p_1=4] | H: [a_1=12] ] (8)");
  auto r = s.canonicalize_class(AxisClass::Access);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), fmt::format("axis_class Access is not member of shape {:#}", s));
}

// ---------------------------------------------------------------------------
// Text forms

TEST(MultiShapeText, Frames) {
  const std::string a = fmt::format("{}", ax("a", 4));
  const std::string b = fmt::format("{}", ax("b", 2));
  struct Case {
    MultiShape shape;
    std::string short_form;
    std::string long_form;
  };
  MultiShape two = MultiShape::new_shape(
      classes_of({{AxisClass::Partitioning, list({ax("a", 4)})}, {AxisClass::InSlice, list({ax("b", 2)})}}));
  MultiShape letters = MultiShape::new_shape(classes_of(
      {{AxisClass::Chip, {}}, {AxisClass::TrfMacRows, {}}, {AxisClass::Cluster, {}}, {AxisClass::Split, {}},
       {AxisClass::Access, {}}}));
  MultiShape calc = MultiShape::new_shape({});
  calc.calculation_buffer_config = CalcBufferConfig::TileAsStrideZero;
  MultiShape extras = MultiShape::new_shape({});
  extras.tail_alignment = 16;
  extras.indirect_vecs.id_to_ind_access.emplace(0, IndirectAccess{std::nullopt, {1, 2}});
  extras.packing.map.emplace(AxisTag::label_stride("q", 4), pk({ax("q", 2), ax("r", 3)}));
  extras.packing.map.emplace(AxisTag::label_stride("p", 1), pk({ax("p", 2), ax("r", 3)}));
  extras.offset_shape.map.inner.push_back(AxisTagSize{AxisTag::label_stride("a", 1), 3});
  const std::string offset = fmt::format("{}", AxisTagSize{AxisTag::label_stride("a", 1), 3});
  const Case cases[] = {
      {MultiShape::new_shape({}), "[  ] (8)", "[  ] (8)"},
      {two, "[ P: [" + a + "] | H: [" + b + "] ] (8)", "[ Partitioning: [" + a + "] | InSlice: [" + b + "] ] (8)"},
      {one_class(AxisClass::InSlice, {}), "[ H: [] ] (8)", "[ InSlice: [] ] (8)"},
      {letters, "[ Chip: [] | MR: [] | C: [] | S: [] | T: [] ] (8)",
       "[ Chip: [] | TrfMacRows: [] | Cluster: [] | Split: [] | Access: [] ] (8)"},
      {calc, "[  ] (8), calc_buffer: TileAsStrideZero", "[  ] (8), calc_buffer: TileAsStrideZero"},
      {extras,
       "[  ] (16), indirect_vecs: [0: {table: None, indirect_vec: [1, 2]}], packing: [p, q], offset: [" + offset +
           "]",
       "[  ] (16), indirect_vecs: [0: {table: None, indirect_vec: [1, 2]}], packing: [p, q], offset: [" + offset +
           "]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.shape), c.short_form);
    EXPECT_EQ(fmt::format("{:#}", c.shape), c.long_form);
  }
}

TEST(MultiShapeText, PackingText) {
  Packing p;
  EXPECT_EQ(packing_text(p), "[]");
  p.map.emplace(AxisTag::label_stride("b", 1), ax("b", 2));
  EXPECT_EQ(packing_text(p), "[b]");
  p.map.emplace(AxisTag::label_stride("a", 4), ax("a", 2));
  p.map.emplace(AxisTag::label_stride("a", 2), ax("a", 2));
  EXPECT_EQ(packing_text(p), "[a, a, b]");
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

using namespace multi_shape_testing;

TEST(MultiShapeSerde, SelfDescribingForms) {
  // The class map is a sequence of (class, projections) pairs.
  MultiShape s = MultiShape::new_shape(
      classes_of({{AxisClass::InSlice, list({ax("a", 4)})}, {AxisClass::Chip, {}}}));
  const std::string json = to_json(s);
  EXPECT_EQ(json.substr(0, json.find(",\"packing\"")),
            "{\"shape\":[[\"InSlice\",[{\"Axis\":{\"kind\":\"Orig\",\"axis\":{\"tag\":{\"LabelStride\":"
            "{\"label\":{\"inner\":\"a\"},\"stride\":1}},\"size\":4},\"aliases\":[]}}]],[\"Chip\",[]]]");
  EXPECT_NE(json.find("\"tail_alignment\":8,\"calculation_buffer_config\":\"NoConfig\"}"), std::string::npos);
  EXPECT_EQ(to_json(MultiShape::new_shape({})),
            "{\"shape\":[],\"packing\":{\"map\":[]},\"offset_shape\":{\"map\":{\"inner\":[]}},"
            "\"indirect_vecs\":{\"id_to_ind_access\":[]},\"tail_alignment\":8,\"calculation_buffer_config\":\"NoConfig\"}");
  for (const MultiShape& v : {s, MultiShape::new_shape({})}) {
    Result<MultiShape> j = from_json<MultiShape>(to_json(v));
    ASSERT_TRUE(j.has_value()) << j.error().message();
    EXPECT_EQ(j->classes(), v.classes());
    EXPECT_EQ(*j, v);
    Result<MultiShape> y = from_yaml<MultiShape>(to_yaml(v));
    ASSERT_TRUE(y.has_value()) << y.error().message();
    EXPECT_EQ(*y, v);
  }
  // A repeated class keeps its first place and takes the later list.
  Result<MultiShape> twice = from_json<MultiShape>(
      "{\"shape\":[[\"InSlice\",[]],[\"Chip\",[]],[\"InSlice\",[{\"Axis\":{\"kind\":\"Orig\",\"axis\":"
      "{\"tag\":{\"LabelStride\":{\"label\":{\"inner\":\"a\"},\"stride\":1}},\"size\":4},\"aliases\":[]}}]]],"
      + json.substr(json.find("\"packing\"")));
  ASSERT_TRUE(twice.has_value()) << twice.error().message();
  EXPECT_EQ(twice->classes(), (std::vector<AxisClass>{AxisClass::InSlice, AxisClass::Chip}));
  EXPECT_EQ(*twice->shape.find(AxisClass::InSlice), list({ax("a", 4)}));
}

}  // namespace
}  // namespace korvane
