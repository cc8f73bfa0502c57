#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/fetch/multi_shape_fetch_sequencer.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using ET = ElementType;

MultiShape layout(std::vector<AxisProj> in_slice) {
  return MultiShape::new_shape({{AxisClass::Partitioning, {ax("p", 64)}}, {AxisClass::InSlice, std::move(in_slice)}});
}

Result<MultiShapeFetchSequencer> build(MultiShape input, std::optional<MultiShape> output,
                                       std::optional<uint64_t> fetch_size = std::nullopt) {
  MultiShapeFetchSequencerArgs args;
  args.fetch_size = fetch_size;
  args.input_element_type = ET::RawInt8{};
  args.input_shape = std::move(input);
  args.output_shape = std::move(output);
  return MultiShapeFetchSequencer::new_sequencer(std::move(args));
}

TEST(FetchMultiShapeWalk, ProjectionAndLoops) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  Result<MultiShapeFetchSequencer> s = build(layout({ax("x", 4), ax("y", 32)}), std::nullopt);
  ASSERT_TRUE(s.has_value()) << s.error().chain();
  ASSERT_EQ(s->projection.axes.size(), 2u);
  EXPECT_EQ(s->projection.axes[0].size, 4u);
  EXPECT_EQ(s->projection.axes[0].stride, 32);
  EXPECT_EQ(s->projection.axes[1].stride, 1);
  EXPECT_EQ(s->projection.base, 0);
  // x and y are contiguous: one run of 128 bytes, read 8 bytes at a time.
  Result<ByteLoops> shape = s->fetch_loop_shape();
  ASSERT_TRUE(shape.has_value());
  ASSERT_EQ(shape->axes.size(), 1u);
  EXPECT_EQ(shape->axes[0].size, 128u);
  Result<ByteLoops> loop = s->fetch_loop();
  ASSERT_TRUE(loop.has_value());
  ASSERT_EQ(loop->axes.size(), 2u);
  EXPECT_EQ(loop->axes[0].size, 16u);
  EXPECT_EQ(loop->axes[0].stride, 8);

  const std::vector<uint32_t> one{3};
  auto access = s->sram_access(one, hw::ChipIndex{0}, hw::ClusterInChipIndex{0});
  ASSERT_TRUE(access.has_value()) << access.error().chain();
  EXPECT_EQ(access->iteration_config.limits, (std::vector<uint16_t>{16, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(access->indexer_config.strides[0], 8);
  EXPECT_EQ(access->indexer_config.base, 24u);
  EXPECT_EQ(s->sram_access(std::vector<uint32_t>{0, 1}, hw::ChipIndex{0}, hw::ClusterInChipIndex{0}).error().message(),
            "only one sram input should be given to a non-interleaving FetchSequencer");
  // A per-cluster base is added for its own cluster.
  MultiShapeFetchSequencer based = *s;
  based.custom_bases = CustomBases{CustomBases::PerCluster{{{hw::ChipIndex{0}, hw::ClusterInChipIndex{0}, 64}}}};
  EXPECT_EQ(based.sram_access(one, hw::ChipIndex{0}, hw::ClusterInChipIndex{0})->indexer_config.base, 88u);
}

TEST(FetchMultiShapeWalk, Refused) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  // The output spreads x over the partitions while the input keeps it in the
  // slice: nothing broadcasts it there.
  const MultiShape input = layout({ax("x", 4), ax("y", 32)});
  const MultiShape output = MultiShape::new_shape(
      {{AxisClass::Partitioning, {ax("x", 4), ax("p", 16)}}, {AxisClass::InSlice, {ax("y", 32)}}});
  Result<MultiShapeFetchSequencer> s = build(input, output);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "There should be not-exactly-matched from_in_slice slots");

  Result<MultiShapeFetchSequencer> ok = build(input, std::nullopt);
  ASSERT_TRUE(ok.has_value());
  MultiShapeFetchSequencer again = *ok;
  again.custom_bases = CustomBases{CustomBases::PerSlice{{0}}};
  EXPECT_EQ(again.set_projection_and_custom_bases().error().message(),
            "TODO: custom-base-needed shape when custom base is alreday set");
}

TEST(FetchMultiShapeWalk, CustomBases) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  // Four copies of the slice data over the partitions (tile b); the output
  // spreads x over them, so the slices of copy k start k rows of y further.
  const MultiShape input = MultiShape::new_shape(
      {{AxisClass::Partitioning, {tile("b", 4), ax("p", 16)}}, {AxisClass::InSlice, {ax("x", 4), ax("y", 32)}}});
  const MultiShape output = MultiShape::new_shape(
      {{AxisClass::Partitioning, {ax("x", 4), ax("p", 16)}}, {AxisClass::InSlice, {ax("y", 32)}}});
  Result<MultiShapeFetchSequencer> s = build(input, output);
  ASSERT_TRUE(s.has_value()) << s.error().chain();
  ASSERT_TRUE(s->custom_bases.has_value());
  std::vector<uint64_t> expected;
  for (uint64_t slice = 0; slice < 64; ++slice) expected.push_back(slice / 16 * 32);
  EXPECT_EQ(*s->custom_bases, CustomBases{CustomBases::PerSlice{expected}});
  ASSERT_EQ(s->projection.axes.size(), 1u);
  EXPECT_EQ(s->projection.axes[0].size, 32u);

  // Bytes of the input type: 16-bit elements double the offsets.
  MultiShapeFetchSequencerArgs wide;
  wide.input_element_type = ET::Float16{};
  wide.input_shape = input;
  wide.output_shape = output;
  Result<MultiShapeFetchSequencer> w = MultiShapeFetchSequencer::new_sequencer(std::move(wide));
  ASSERT_TRUE(w.has_value()) << w.error().chain();
  EXPECT_EQ(std::get<CustomBases::PerSlice>(w->custom_bases->value).bases[63], 192u);

  // Without a broadcast to spread, no bases; set ones refuse a second setup.
  Result<MultiShapeFetchSequencer> plain = build(input, std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error().chain();
  EXPECT_FALSE(plain->custom_bases.has_value());
  MultiShapeFetchSequencer again = *s;
  EXPECT_EQ(again.set_projection_and_custom_bases().error().message(),
            "TODO: custom-base-needed shape when custom base is alreday set");

  // A per-axis zero point on such a layout is refused.
  MultiShapeFetchSequencerArgs per_axis;
  per_axis.input_element_type = ET::Int8{};
  per_axis.output_element_type = ET::Int32{};
  per_axis.fetch_size = 8;
  per_axis.input_shape = input;
  per_axis.output_shape = output;
  per_axis.zero_point_info = ZeroPointInfo{ZeroPointInfo::DequantizePerAxis{
      {ScalarZeroPoint{1}, ScalarZeroPoint{2}}, AxisTag::label_stride(AxisTagLabel::owned("y"), 1)}};
  config::ScopedGlobalConfig s_edition(config::editions::tessarin_s());
  EXPECT_EQ(MultiShapeFetchSequencer::new_sequencer(std::move(per_axis)).error().message(),
            "TODO: custom-base-needed shape when custom base is alreday set");
}

}  // namespace
}  // namespace korvane::tu
