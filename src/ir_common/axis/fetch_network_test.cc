#include "ir_common/axis/fetch_network.h"

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "config/editions.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;
using K = BroadcastKind;

Config with_slices(uint32_t slices) {
  ConfigFields f = config::editions::tessarin().fields();
  f.num_slices = slices;
  f.num_clusters = 1;
  return Config(f);
}

using korvane::testkit::panic_text;

// Partitioning axes p2 (2), p4 (4), p8 (8) outer to inner; in-slice h (4), e (16).
MultiShape layout() {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::Partitioning, list({ax("p2", 32, 2), ax("p4", 8, 4), ax("p8", 1, 8)}));
  classes.emplace_back(AxisClass::InSlice, list({ax("h", 16, 4), ax("e", 1, 16)}));
  return MultiShape::new_shape(std::move(classes));
}

std::vector<uint64_t> sizes(const MultiShape& s, AxisClass c) { return packed_sizes(s.get_shape(c)); }

TEST(BroadcastKindTest, DebugText) {
  const std::vector<std::pair<K, std::string>> cases = {
      {K{K::Direct{}}, "Direct"},
      {K{K::Transpose{8, 4}}, "Transpose { dim0_volume: 8, dim1_volume: 4 }"},
      {K{K::Dim1Broadcast{4, 8, 2, std::nullopt}},
       "Dim1Broadcast { dim0_volume: 4, dim1_volume: 8, dim0_chunk_volume: 2, tile_label: None }"},
      {K{K::InterTranspose{4, 8, 2}}, "InterTranspose { dim0_volume: 4, dim1_volume: 8, dim0_chunk_volume: 2 }"},
      {K{K::CustomDim1Broadcast{{{4, 8, 8}}, 1}},
       "CustomDim1Broadcast { broadcast_axes: [CustomBroadcastAxisInfo { class_stride: 4, size: 8, slice_size: 8 "
       "}], dim0_chunk_volume: 1 }"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(kind.debug(), text);
}

TEST(BroadcastKindTest, StoredForms) {
  const std::vector<K> kinds = {
      K{K::Direct{}},
      K{K::Transpose{8, 4}},
      K{K::Dim0Broadcast{4, 8, 2, ax("t", 32)}},
      K{K::Dim1Broadcast{4, 8, 1, std::nullopt}},
      K{K::InterTranspose{4, 8, 2}},
      K{K::TransposedDim1Broadcast{4, 8, 1, std::nullopt}},
      K{K::Dim1Leftward{2, 6}},
      K{K::Dim1Rightward{2, 6}},
      K{K::CustomDim1Broadcast{{{16, 2, 2}, {4, 4, 1}}, 1}},
      K{K::CustomBroadcast{layout(), MultiShape::new_shape({}), layout()}},
  };
  for (const K& k : kinds) serde_testing::expect_round_trips(k, k.debug());
  EXPECT_EQ(to_json(K{K::Direct{}}), "\"Direct\"");
  EXPECT_EQ(to_json(K{K::Transpose{8, 4}}), "{\"Transpose\":{\"dim0_volume\":8,\"dim1_volume\":4}}");
  EXPECT_EQ(to_json(K{K::Dim1Broadcast{4, 8, 1, std::nullopt}}),
            "{\"Dim1Broadcast\":{\"dim0_volume\":4,\"dim1_volume\":8,\"dim0_chunk_volume\":1,\"tile_label\":null}}");
  EXPECT_EQ(to_json(CustomBroadcastAxisInfo{4, 8, 2}), "{\"class_stride\":4,\"size\":8,\"slice_size\":2}");
  auto bad = from_json<K>("{\"InterTranspose\":{\"dim0_volume\":4}}");
  EXPECT_FALSE(bad.has_value());
}

TEST(BroadcastKindTest, Topology) {
  using T = FetchNetworkTopology;
  struct Case {
    K kind;
    T topology;
    uint64_t d0, d1;
  };
  const std::vector<Case> cases = {
      {K{K::Direct{}}, T::Direct, 1, 1},
      {K{K::Transpose{8, 4}}, T::Transpose, 8, 4},
      {K{K::Dim0Broadcast{4, 8, 2, std::nullopt}}, T::Dim0Broadcast, 4, 8},
      {K{K::TransposedDim1Broadcast{2, 3, 1, std::nullopt}}, T::TransposedDim1Broadcast, 2, 3},
      {K{K::Dim1Rightward{2, 6}}, T::Dim1Rightward, 2, 6},
      {K{K::CustomDim1Broadcast{{{4, 8, 8}}, 1}}, T::Custom, 4, 8},
      {K{K::CustomDim1Broadcast{{{16, 2, 2}, {4, 4, 1}}, 1}}, T::Custom, 4, 8},
  };
  const MultiShape input = layout();
  for (const Case& c : cases) {
    EXPECT_EQ(c.kind.topology(input), std::tuple(c.topology, c.d0, c.d1)) << c.kind.debug();
  }
  EXPECT_EQ(enum_index(T::Rebalance), 7u);
  EXPECT_EQ(panic_text([&] { (void)K{K::CustomDim1Broadcast{{}, 1}}.topology(input); }),
            "called `Option::unwrap()` on a `None` value");
  EXPECT_EQ(panic_text([&] { (void)K{K::CustomDim1Broadcast{{{0, 2, 2}}, 1}}.topology(input); }),
            "attempt to divide by zero");
}

TEST(BroadcastKindTest, ScaleDim0Chunk) {
  struct Case {
    K kind;
    uint64_t factor;
    K expected;
  };
  const K dim1{K::Dim1Broadcast{4, 8, 2, std::nullopt}};
  const std::vector<Case> cases = {
      {dim1, 1, dim1},
      {K{K::InterTranspose{4, 8, 2}}, 3, K{K::InterTranspose{4, 8, 6}}},
      {K{K::Dim0Broadcast{4, 8, 2, std::nullopt}}, 2, K{K::Dim0Broadcast{4, 8, 4, std::nullopt}}},
      {K{K::Dim1Leftward{4, 8}}, 3, K{K::Dim1Leftward{4, 8}}},
      {K{K::Direct{}}, 5, K{K::Direct{}}},
  };
  for (const Case& c : cases) EXPECT_EQ(K(c.kind).scale_dim0_chunk(c.factor), c.expected) << c.kind.debug();
  const std::string text = panic_text([&] { (void)K(dim1).scale_dim0_chunk(2); });
  EXPECT_TRUE(text.ends_with("Dim1Broadcast { dim0_volume: 4, dim1_volume: 8, dim0_chunk_volume: 2, tile_label: None }"))
      << text;
}

TEST(BroadcastKindTest, CustomDim0VolumeWithStreamPartitioning) {
  config::ScopedGlobalConfig scoped(with_slices(64));
  std::vector<std::pair<AxisClass, ProjList>> stream_classes;
  stream_classes.emplace_back(AxisClass::Partitioning, list({ax("p2", 32, 2), ax("p4", 8, 4), ax("p8", 1, 8)}));
  const MultiShape stream = MultiShape::new_shape(std::move(stream_classes));
  K::CustomBroadcast kind{layout(), MultiShape::new_shape({}), stream};
  EXPECT_EQ(K::custom_broadcast_dim0_volume(layout(), kind, stream), 1u);
}

TEST(FnAliasTest, DebugAndLookup) {
  using A = FnAlias;
  EXPECT_EQ(A{A::InSliceDIM0Chunk{}}.debug(), "InSliceDIM0Chunk");
  EXPECT_EQ(A::tiled({A{A::DIM1{}}, A{A::DIM0{}}}, std::nullopt).debug(), "Tiled([DIM1, DIM0], None)");

  MultiShape s = layout();
  s.shape.find(AxisClass::Partitioning)->at(2).aliases().push_back(outer("DIM0"));
  s.shape.find(AxisClass::Partitioning)->at(1).aliases().push_back(outer("DIM1"));
  s.shape.find(AxisClass::InSlice)->at(0).aliases().push_back(outer("DIM1"));
  EXPECT_EQ(A::packed_size(s, A{A::DIM1{}}), 4u);  // partitioning wins
  auto missing = A::packed_axes(s, A{A::DIM2{}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Cannot find packed_axes: DIM2");
  EXPECT_EQ(panic_text([&] { (void)A::packed_size(s, A{A::DIM2{}}); }),
            "called `Option::unwrap()` on a `None` value");

  const AxisProj tile = A::to_axis(s, A::tiled({A{A::DIM1{}}, A{A::DIM0{}}}, std::nullopt));
  EXPECT_EQ(tile, AxisProj::new_axis(BaseAxis::tile(), AxisTag::label_stride(AxisTagLabel::owned("#"), 1), 32));
  EXPECT_EQ(A::to_axis(s, A::tiled({}, std::nullopt)).packed_size(), 1u);
  EXPECT_EQ(A::to_axis(s, A::tiled({A{A::DIM0{}}}, ax("t", 8))), ax("t", 8));
  EXPECT_EQ(panic_text([&] { (void)A::to_axis(s, A::tiled({A{A::DIM0{}}}, ax("t", 4))); }),
            "assertion failed: tile_axis.size() == tiled_volume");
}

TEST(FetchNetworkInputShapeTest, PadLeftAndAlignUp) {
  AxisProj p = ax("a", 6);
  pad_left(p, 1);
  EXPECT_EQ(p.packed_size(), 7u);
  EXPECT_EQ(p, pk({ax("a", 6)}, 1, 0));
  AxisProj q = ax("a", 6);
  Packing packing;
  EXPECT_EQ(align_up_projection(q, &packing, 8), 2u);
  EXPECT_EQ(q.packed_size(), 8u);
  AxisProj r = pk({ax("a", 6)}, 1, 0);
  EXPECT_EQ(align_up_projection(r, &packing, 4), 1u);
  EXPECT_EQ(r, pk({ax("a", 6)}, 1, 1));
}

TEST(FetchNetworkInputShapeTest, Shapes) {
  struct Case {
    std::string name;
    K kind;
    std::vector<uint64_t> partitioning;  // stream shape
    std::vector<uint64_t> in_slice;      // stream shape
  };
  const std::vector<Case> cases = {
      {"direct", K{K::Direct{}}, {2, 4, 8}, {4, 16}},
      {"transpose", K{K::Transpose{8, 4}}, {2, 8, 4}, {4, 16}},
      {"dim0 broadcast", K{K::Dim0Broadcast{8, 4, 1, std::nullopt}}, {2, 32}, {4, 4, 8, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fn = FetchNetworkInputShape::create(layout(), c.kind, 16, 32);
    ASSERT_TRUE(fn.has_value()) << fn.error().message();
    auto shapes = fn->shapes();
    ASSERT_TRUE(shapes.has_value()) << shapes.error().message();
    const auto& [output, stream] = *shapes;
    EXPECT_EQ(sizes(stream, AxisClass::Partitioning), c.partitioning);
    EXPECT_EQ(sizes(stream, AxisClass::InSlice), c.in_slice);
    EXPECT_EQ(output.tail_alignment, 32u);
    EXPECT_EQ(packed_sizes(output.get_shape(AxisClass::InSlice)).back(), 32u);
  }
}

TEST(FetchNetworkInputShapeTest, Failures) {
  auto invalid = FetchNetworkInputShape::create(layout(), K{K::Transpose{16, 8}}, 16, 32);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "Invalid BroadcastKind: Transpose { dim0_volume: 16, dim1_volume: 8 }");

  auto left = FetchNetworkInputShape::create(layout(), K{K::Dim1Leftward{8, 2}}, 16, 32);
  ASSERT_TRUE(left.has_value()) << left.error().message();
  EXPECT_EQ(panic_text([&] { (void)left->shapes(); }), "assertion failed: output_dim1_size > 1");

  auto tiled = FetchNetworkInputShape::create(layout(), K{K::Dim0Broadcast{8, 4, 1, ax("t", 4)}}, 16, 32);
  ASSERT_TRUE(tiled.has_value());
  EXPECT_EQ(panic_text([&] { (void)tiled->shapes(); }), "assertion failed: tile_axis.size() == tiled_volume");
}

}  // namespace
}  // namespace korvane
