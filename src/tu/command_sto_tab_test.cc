#include "tu/command_sto_tab.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

// sram_access_width 8 (four bfloat16 values per word), fetch_network_width
// 32, 64 slices, 16 table ports.
Config table_config() {
  return testing::edited_config([](ConfigFields& f) {
    f.sram_access_width = 8;
    f.fetch_network_width = 32;
    f.num_slices = 64;
    f.num_table_ports = 16;
    f.architecture_id = 3;
  });
}

AxisTag label(std::string_view text, uint64_t stride = 1) {
  return AxisTag::label_stride(AxisTagLabel(std::string(text)), stride);
}

// A table of rows × word values in every slice.
BufferShape table_read(uint64_t rows, uint64_t word, uint64_t alignment) {
  BufferShape s;
  s.partitioning_shape = {AxisTagSize{AxisTag::broadcast(), 64}};
  if (rows != 0) s.in_slice_shape = {AxisTagSize{label("k"), rows}};
  s.tail_shape = {AxisTagSize{label("v"), word}};
  s.tail_shape_alignment = alignment;
  return s;
}

const BroadcastKind kDirect{BroadcastKind::Direct{}};

std::vector<uint64_t> in_slice_sizes(const MultiShape& shape) {
  std::vector<uint64_t> sizes;
  for (const AxisProj& p : shape.get_shape(AxisClass::InSlice)) sizes.push_back(p.packed_size());
  return sizes;
}

TEST(CommandStoTab, UnifyAxes) {
  struct Case {
    BufferShape read;
    std::vector<AxisTagSize> tail;
    std::string error;
  };
  const std::vector<Case> cases = {
      {table_read(16, 4, 4), {{label("UNIFIED"), 64}}, ""},
      // Without in-slice axes the padding only ends the table.
      {table_read(0, 3, 4), {{label("UNIFIED"), 3}}, ""},
      {table_read(16, 3, 4), {},
       "cannot unify the axes of shape([] | [] | [Broadcast=64] | [k_1=16] | [v_1=3](4)): its padded tail leaves "
       "gaps between the elements"},
  };
  for (const Case& c : cases) {
    BufferShape read = c.read;
    const Result<void> r = unify_axes(read);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_TRUE(read.in_slice_shape.empty());
      EXPECT_EQ(read.tail_shape, c.tail);
      EXPECT_EQ(read.tail_shape_alignment, c.read.tail_shape_alignment);
      EXPECT_EQ(read.partitioning_shape, c.read.partitioning_shape);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(read, c.read);
    }
  }
}

TEST(CommandStoTab, NewLaysOutCopiesAndBanks) {
  const config::ScopedGlobalConfig scope(table_config());
  struct Case {
    uint64_t dup;
    // In-slice sizes of the commit unit's input (T) and output (U): table
    // outer, banks (16 / dup), copies, row.
    std::vector<uint64_t> t, u;
  };
  const std::vector<Case> cases = {
      {1, {1, 16, 4}, {1, 16, 4}},
      {2, {2, 8, 2, 4}, {2, 2, 8, 4}},
      {4, {4, 4, 4, 4}, {4, 4, 4, 4}},
      {8, {8, 2, 8, 4}, {8, 8, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dup);
    const Result<CommandStoTab> built =
        new_sto_tab(table_read(16, 4, 4), ElementType::Int8{}, ElementType::Bfloat16{}, kDirect, c.dup);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    const CommandStoTab& command = *built;
    EXPECT_EQ(command.table_dup_count, c.dup);
    EXPECT_EQ(command.key_element_type, ElementType(ElementType::Int8{}));
    EXPECT_EQ(command.value_element_type(), ElementType(ElementType::Bfloat16{}));

    // The table is read in rows of one word, each row `dup` times.
    const FetchSequencer& sequencer = command.fetch_sequencer;
    EXPECT_FALSE(sequencer.is_main_context);
    const std::vector<AxisTagSize> rows = {{label("UNIFIED", 4), 16}, {label("UNIFIED"), 4}};
    EXPECT_EQ(sequencer.sequencer.source_shape.tail_shape, rows);
    EXPECT_TRUE(sequencer.sequencer.source_shape.in_slice_shape.empty());
    const std::vector<AxisTagSizeStride>& walk = sequencer.sequencer.projection.axes;
    ASSERT_GE(walk.size(), 2u);
    EXPECT_EQ(walk[walk.size() - 2], (AxisTagSizeStride{label("table_dup_count"), c.dup, 0}));
    EXPECT_EQ(walk.back(), (AxisTagSizeStride{label("UNIFIED"), 4, 1}));

    EXPECT_EQ(command.fetch_network.broadcast_kind, kDirect);
    EXPECT_EQ(command.fetch_network.packet_volume, 64 * c.dup);
    EXPECT_EQ(command.fetch_network.aligned_stream_volume(), 64 * c.dup);

    const MultiShape& t = command.commit_unit.input_shape;
    const MultiShape& u = command.commit_unit.output_shape;
    EXPECT_EQ(in_slice_sizes(t), c.t) << fmt::format("{}", t);
    EXPECT_EQ(in_slice_sizes(u), c.u) << fmt::format("{}", u);
    for (const MultiShape* shape : {&t, &u}) {
      EXPECT_FALSE(shape->position_of_label(AxisClass::InSlice, "banks_per_table")) << fmt::format("{}", *shape);
      EXPECT_FALSE(shape->position_of_label(AxisClass::InSlice, "table_dup_count")) << fmt::format("{}", *shape);
      EXPECT_FALSE(shape->position_of_label(AxisClass::InSlice, "last")) << fmt::format("{}", *shape);
    }
    EXPECT_TRUE(command.verify_short_instruction().has_value());
  }
}

TEST(CommandStoTab, NewErrors) {
  const config::ScopedGlobalConfig scope(table_config());
  struct Case {
    BufferShape read;
    uint64_t dup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {table_read(16, 4, 4), 3, "table_dup_count(3) is not one of [1, 2, 4, 8]"},
      {table_read(16, 4, 4), 0, "table_dup_count(0) is not one of [1, 2, 4, 8]"},
      {table_read(16, 4, 4), 16, "table_dup_count(16) is not one of [1, 2, 4, 8]"},
      // Six values are not whole words of four.
      {table_read(0, 6, 0), 1, "split (axis_index: 0, inner_size: 4) is not valid on shape([UNIFIED_1=6])"},
      {table_read(16, 3, 4), 1,
       "cannot unify the axes of shape([] | [] | [Broadcast=64] | [k_1=16] | [v_1=3](4)): its padded tail leaves "
       "gaps between the elements"},
  };
  for (const Case& c : cases) {
    const Result<CommandStoTab> built =
        new_sto_tab(c.read, ElementType::Int8{}, ElementType::Bfloat16{}, kDirect, c.dup);
    ASSERT_FALSE(built.has_value()) << c.error;
    EXPECT_EQ(built.error().message(), c.error);
  }
}

TEST(CommandStoTab, NewKeepsTheNetworkBroadcast) {
  const config::ScopedGlobalConfig scope(table_config());
  const BroadcastKind kind{BroadcastKind::Dim1Broadcast{4, 2, 1, {}}};
  const Result<CommandStoTab> built =
      new_sto_tab(table_read(16, 4, 4), ElementType::Int8{}, ElementType::Bfloat16{}, kind, 2);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_EQ(built->fetch_network.broadcast_kind, kind);
  EXPECT_TRUE(built->verify_short_instruction().has_value());
}

TEST(CommandStoTab, LoadTableArgsOfBuiltCommand) {
  const config::ScopedGlobalConfig scope(table_config());
  struct Case {
    uint64_t dup;
    ElementType key;
    LoadTableArgs expected;
  };
  // arg0: fetch base (3 words: 24) | fetch_limit (64 values: 128 bytes) << 24
  //       | dup << 48 | banks << 52.
  // arg1: commit base (5 words: 40) | topology 0 | slice_dim 6 << 32 |
  //       words_per_packet (64 × dup values of 2 bytes / 8) << 56.
  const std::vector<Case> cases = {
      // 4-bit keys, 2-byte values, two copies: banks min(16 / 2, 2^2) = 4.
      {2, ElementType::Int4{}, {0x0042000080000018, 0x2000000600000028}},
      // 8-bit keys: no banks.
      {1, ElementType::Int8{}, {0x0001000080000018, 0x1000000600000028}},
      {8, ElementType::Int4{}, {0x0028000080000018, 0x8000000600000028}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dup);
    const Result<CommandStoTab> built =
        new_sto_tab(table_read(16, 4, 4), c.key, ElementType::Bfloat16{}, kDirect, c.dup);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    const Result<LoadTableArgs> args = built->load_table_args(3, 5);
    ASSERT_TRUE(args.has_value()) << args.error().message();
    EXPECT_EQ(args->arg0, c.expected.arg0);
    EXPECT_EQ(args->arg1, c.expected.arg1);
  }
}

TEST(CommandStoTab, SetMainContextRestoresOnFailure) {
  const config::ScopedGlobalConfig scope(table_config());
  BufferShape read = table_read(0, 64, 8);
  // 16-byte fetches are allowed only in the main context.
  Result<FetchSequencer> sequencer = FetchSequencer::new_verified(
      read, ElementType::Bfloat16{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{16}});
  ASSERT_TRUE(sequencer.has_value()) << sequencer.error().message();
  const Result<void> r = sequencer->set_main_context(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(sequencer->is_main_context);
  EXPECT_TRUE(sequencer->set_main_context(true).has_value());
}

TEST(CommandStoTab, AlignedStreamVolume) {
  const config::ScopedGlobalConfig scope(table_config());
  // One word of four bfloat16 values is streamed as one flit of 16.
  BufferShape one_word = table_read(0, 4, 4);
  const Result<FetchNetwork> network = FetchNetwork::from_buffer_shape(one_word, ElementType::Bfloat16{});
  ASSERT_TRUE(network.has_value()) << network.error().message();
  EXPECT_EQ(network->aligned_stream_volume(), 16u);
}

}  // namespace
}  // namespace korvane::tu
