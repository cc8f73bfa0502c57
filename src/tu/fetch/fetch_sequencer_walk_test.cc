#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "tu/fetch/fetch_sequencer.h"
#include "tu/fetch/sram_walk.h"

namespace korvane::tu {
namespace {

using ET = ElementType;

AxisTag tag(const char* label) { return AxisTag::label_stride(AxisTagLabel(label), 1); }

// p:64 | h:4 | w:32, tail aligned to 16.
BufferShape source(uint64_t tail = 32, uint64_t alignment = 16) {
  BufferShape s;
  s.partitioning_shape = {{tag("p"), 64}};
  s.in_slice_shape = {{tag("h"), 4}};
  s.tail_shape = {{tag("w"), tail}};
  s.tail_shape_alignment = alignment;
  return s;
}

FetchSequencer ready(ET t, FetchSizeMode mode = {}, BufferShape shape = source()) {
  FetchSequencer s = FetchSequencer::new_sequencer(std::move(shape), std::move(t), std::move(mode), std::nullopt);
  s.verification_deferred = false;
  return s;
}

Projection walk(std::vector<AxisTagSizeStride> axes, int64_t base = 0) { return Projection{std::move(axes), base}; }

TEST(FetchSequencerWalk, AccessShape) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  struct Case {
    std::string name;
    ET type;
    Projection projection;
    std::vector<AxisSelector> preserved;
    uint64_t alignment;
    LoopAxes loops;
    uint64_t spanned;
  };
  const std::vector<Case> cases = {
      {"identity merges the slice", ET::RawInt8{}, walk({{tag("p"), 64, 128}, {tag("h"), 4, 32}, {tag("w"), 32, 1}}),
       {}, 8, {{tag("w"), 128, 1}}, 2},
      {"preserved innermost stays apart", ET::Bfloat16{}, walk({{tag("h"), 4, 32}, {tag("w"), 32, 1}}),
       {AxisSelector::Last{}}, 8, {{tag("h"), 4, 64}, {tag("w"), 64, 1}}, 1},
      {"transposed read gets a byte entry", ET::Float32{}, walk({{tag("w"), 32, 1}, {tag("h"), 4, 32}}, 3), {}, 8,
       {{tag("w"), 32, 4}, {tag("h"), 4, 128}, {AxisTag::none(), 4, 1}}, 1},
      {"tail rounded up into the padding", ET::RawInt8{}, walk({{tag("h"), 4, 16}, {tag("w"), 12, 1}}), {}, 8,
       {{tag("w"), 64, 1}}, 2},
      {"unit axes dropped", ET::RawInt8{}, walk({{tag("u"), 1, 7}, {tag("h"), 4, 64}, {tag("w"), 32, 1}}), {}, 8,
       {{tag("h"), 4, 64}, {tag("w"), 32, 1}}, 1},
  };
  for (const Case& c : cases) {
    Sequencer s{source(), c.type, c.projection, c.alignment};
    auto r = access_shape(s, c.preserved, c.alignment);
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain();
    EXPECT_EQ(r->loops.axes, c.loops) << c.name;
    EXPECT_EQ(r->spanned_axes, c.spanned) << c.name;
    EXPECT_EQ(r->loops.offset, c.projection.base * static_cast<int64_t>(c.type.size_in_bits()) / 8) << c.name;
  }
  Sequencer negative{source(), ET::RawInt8{}, walk({{tag("w"), 32, -1}}), 8};
  EXPECT_EQ(access_shape(negative, {}, 8).error().message(),
            "negative stride is not supported in fetch sequencer: 0+[w_1=32:-1]");
  Sequencer half{source(), ET::RawInt4{}, walk({{tag("w"), 3, 1}}), 0};
  EXPECT_EQ(access_shape(half, {}, 0).error().message(),
            "innermost access run of 3 elements is not a whole number of bytes");
}

TEST(FetchSequencerWalk, SplitAndParameters) {
  ByteLoops loops{{{tag("h"), 4, 256}, {tag("w"), 64, 1}}, 0};
  auto split = split_by_fetch_size(loops, 16);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->axes, (LoopAxes{{tag("h"), 4, 256}, {tag("w"), 4, 16}, {AxisTag::none(), 16, 1}}));
  EXPECT_EQ(split_by_fetch_size(loops, 48).error().message(),
            "fetch size 48 does not divide the contiguous run of 64 bytes");
  auto params = loop_sequencer_parameters(split->axes, 40);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->iteration_config.limits, (std::vector<uint16_t>{4, 4, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(params->indexer_config.strides, (std::vector<int32_t>{16, 256, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(params->indexer_config.base, 40u);
  EXPECT_EQ(loop_sequencer_parameters(split->axes, uint64_t{1} << 32).error().message(),
            "out of range integral type conversion attempted");
}

TEST(FetchSequencerWalk, FetchSize) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  struct Case {
    std::string name;
    FetchSequencer sequencer;
    std::string result;  // the size or the error text
  };
  FetchSequencer run24 = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::TargetTailAlignment{8}});
  run24.sequencer.projection = walk({{tag("h"), 4, 32}, {tag("w"), 24, 1}});
  FetchSequencer widened = ready(ET::Bfloat16{});
  widened.conversion = FetchConversion{FetchConversion::DequantizePerTensor{std::nullopt, ET::Float32{}}};
  FetchSequencer sub = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{16}});
  sub.is_main_context = false;
  FetchSequencer sub_default = ready(ET::RawInt8{});
  sub_default.is_main_context = false;
  const std::vector<Case> cases = {
      {"run of 24 bytes", run24, "8"},
      {"whole slice, 8-bit", ready(ET::RawInt8{}), "32"},
      {"bound by the widened output", widened, "16"},
      {"custom", ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{4}}), "4"},
      {"sub context", sub_default, "8"},
      {"sub context custom", sub, "sub fetch unit should have 8B fetch size, but 16B given"},
      {"target alignment differs", ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::TargetTailAlignment{16}}),
       "32"},
      {"source alignment differs",
       [] {
         FetchSequencer s = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::PreserveTailAlignmentAndFetchDummy{}});
         s.sequencer.target_tail_shape_alignment = 8;
         return s;
       }(),
       "self.target_tail_shape_alignment() (8) != self.input_shape().tail_shape_alignment() (16)"},
  };
  for (const Case& c : cases) {
    auto r = c.sequencer.fetch_size();
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.result) << c.name;
  }
  FetchSequencer mismatch = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::TargetTailAlignment{16}});
  mismatch.sequencer.target_tail_shape_alignment = 8;
  EXPECT_EQ(mismatch.fetch_size().error().message(), "self.target_tail_shape_alignment() (8) != alignment (16)");
}

TEST(FetchSequencerWalk, FetchLength) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchSequencer s = ready(ET::Bfloat16{});
  struct Case {
    uint64_t count;
    std::string result;
  };
  // 16 Bfloat16 elements fill the 32-byte network width; sizes of 8 to 32
  // bytes qualify below that.
  const std::vector<Case> cases = {{16, "16"}, {40, "16"}, {3, "4"}, {5, "8"}, {9, "16"}};
  for (const Case& c : cases) {
    auto r = s.fetch_length_for(c.count);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.result) << c.count;
  }
  s.is_main_context = false;
  EXPECT_EQ(s.fetch_length_for(3), 4u);
}

TEST(FetchSequencerWalk, SramAccess) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchSequencer s = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{32}});
  const std::vector<uint32_t> one{10};
  const std::vector<uint32_t> two{10, 14};
  auto plain = s.sram_access(one, hw::ChipIndex{0}, hw::ClusterInChipIndex{0});
  ASSERT_TRUE(plain) << plain.error().chain();
  EXPECT_EQ(plain->iteration_config.limits, (std::vector<uint16_t>{4, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(plain->indexer_config.strides[0], 32);
  EXPECT_EQ(plain->indexer_config.base, 80u);
  EXPECT_EQ(s.sram_access(two, hw::ChipIndex{0}, hw::ClusterInChipIndex{0}).error().message(),
            "only one sram input should be given to a non-interleaving FetchSequencer");

  // A per-cluster base is added for its own cluster only.
  s.custom_bases = CustomBases{CustomBases::PerCluster{{{hw::ChipIndex{0}, hw::ClusterInChipIndex{1}, 64}}}};
  EXPECT_EQ(s.sram_access(one, hw::ChipIndex{0}, hw::ClusterInChipIndex{1})->indexer_config.base, 144u);
  EXPECT_EQ(s.sram_access(one, hw::ChipIndex{0}, hw::ClusterInChipIndex{0})->indexer_config.base, 80u);
  s.custom_bases.reset();

  // A negative start wraps around the slice address space.
  s.sequencer.projection.base = -64;
  EXPECT_EQ(s.sram_access(std::vector<uint32_t>{0}, hw::ChipIndex{0}, hw::ClusterInChipIndex{0})
                ->indexer_config.base,
            global_config().size_sram_slice_address_space() - 64);

  FetchSequencer inter = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{32}});
  inter.interleave = true;
  inter.sequencer.projection =
      walk({{tag("interleave"), 2, 4096}, {tag("h"), 4, 32}, {tag("w"), 32, 1}});
  auto r = inter.sram_access(two, hw::ChipIndex{0}, hw::ClusterInChipIndex{0});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->iteration_config.limits, (std::vector<uint16_t>{4, 2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(r->indexer_config.strides[1], 32);
  EXPECT_EQ(inter.sram_access(one, hw::ChipIndex{0}, hw::ClusterInChipIndex{0}).error().message(),
            "two sram inputs should be given to an interleaving FetchSequencer");
}

TEST(FetchSequencerWalk, OutputShape) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  struct Case {
    std::string name;
    FetchSequencer sequencer;
    std::string result;  // the shape's text or the error text
  };
  FetchSequencer to_double = ready(ET::RawInt8{});
  to_double.sequencer.projection = walk({{tag("h"), 4, 32}, {tag("w"), 32, 1}});
  FetchSequencer replaced = ready(ET::RawInt8{});
  replaced.output_outer_in_slice_shape.partitioning_shape = std::vector<AxisTagSize>{{tag("q"), 64}};
  FetchSequencer unaligned = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::TargetTailAlignment{6}}, source(6, 6));
  FetchSequencer custom = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{2}}, source(5, 6));
  FetchSequencer realigned = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{2}}, source(6, 6));
  FetchSequencer odd_slice = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{2}}, source(6, 6));
  odd_slice.sequencer.projection = walk({{tag("h"), 3, 6}, {tag("w"), 6, 1}});
  const std::vector<Case> cases = {
      {"identity", ready(ET::RawInt8{}), fmt::format("{}", [] {
         BufferShape s = source();
         s.tail_shape_alignment = 8;
         return s;
       }())},
      {"outer parts replaced", replaced, fmt::format("{}", [] {
         BufferShape s = source();
         s.partitioning_shape = {{tag("q"), 64}};
         s.tail_shape_alignment = 8;
         return s;
       }())},
      {"tail not aligned to the word", unaligned, "output_shape should be aligned to sram_access_width"},
      {"custom size unifies the slice", custom, fmt::format("{}", [] {
         BufferShape s = source();
         s.in_slice_shape.clear();
         s.tail_shape = {{tag("UNIFIED"), 24}};
         s.tail_shape_alignment = 8;
         return s;
       }())},
      {"custom size realigns a full tail", realigned, "[] | [] | [p_1=64] | [h_1=4] | [w_1=6](8)"},
      {"custom size, odd slice", odd_slice, "slice volume of output shape should be multiple of word size"},
  };
  for (const Case& c : cases) {
    auto r = c.sequencer.output_shape();
    EXPECT_EQ(r ? fmt::format("{}", *r) : r.error().message(), c.result) << c.name;
  }
  EXPECT_THROW((void)unaligned.output_shape_or_panic(), Panic);
}

TEST(FetchSequencerWalk, Verify) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  struct Case {
    std::string name;
    FetchSequencer sequencer;
    std::string error;  // empty: passes
  };
  FetchSequencer deferred = ready(ET::Float64{});
  deferred.verification_deferred = true;
  FetchSequencer sub = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{16}});
  sub.is_main_context = false;
  FetchSequencer odd_size = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{12}});
  FetchSequencer bubble = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{4}}, source(28, 32));
  FetchSequencer offset = ready(ET::RawInt8{});
  offset.fetch_mode = FetchMode{FetchMode::IndirectLoop{tag("h"), IndirectIndices{BroadcastBitmap{0}, {}}}};
  offset.sequencer.projection.base = 4;
  FetchSequencer lookup = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{32}});
  lookup.fetch_mode = FetchMode{FetchMode::TableLookUp{std::nullopt, ET::Bfloat16{}, 15, true}};
  FetchSequencer no_dup = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{32}});
  no_dup.fetch_mode = FetchMode{FetchMode::TableLookUp{std::nullopt, ET::RawInt8{}, 0, true}};
  FetchSequencer wide = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{32}});
  wide.conversion = FetchConversion{FetchConversion::DequantizePerTensor{std::nullopt, ET::Int32{}}};
  // A gather along h, whose stride (16 elements) is no multiple of the 32
  // elements of one fetch.
  FetchSequencer gather_unaligned = ready(ET::RawInt8{}, FetchSizeMode{FetchSizeMode::CustomFetchSize{32}}, source(16, 16));
  gather_unaligned.fetch_mode =
      FetchMode{FetchMode::IndirectLoop{tag("h"), IndirectIndices{BroadcastBitmap{0}, {}}}};
  auto indirect = [](std::vector<std::vector<uint16_t>> v) {
    FetchSequencer s = ready(ET::RawInt8{});
    s.fetch_mode = FetchMode{FetchMode::IndirectLoop{tag("h"), IndirectIndices{BroadcastBitmap{0b111}, std::move(v)}}};
    return s;
  };
  const std::vector<Case> cases = {
      {"plain", ready(ET::RawInt8{}), ""},
      {"deferred", deferred, ""},
      {"64-bit element", ready(ET::Float64{}), "invalid element type"},
      {"sub context size", sub, "invalid fetch size"},
      {"size not allowed", odd_size, "invalid fetch size"},
      {"bubble at the tail", bubble,
       "When fetch size is [1,2,4], aligned_tail_shape_volume and tail_volume should be equal. It means no bubble "
       "at tail(aligned_tail_shape_volume: 32, tail_volume: 28)"},
      {"unaligned offset", offset, "invalid projection:\n4+[p_1=64:128, h_1=4:32, w_1=32:1]"},
      {"preserved axis off the fetch size", gather_unaligned, "preserved axes should be aligned to fetch_size"},
      {"lookup too wide", lookup, "The fetched value size should be less than or equal to 32B."},
      {"lookup without copies", no_dup, "fetch_size: 256 % required_fetch_bits: 0 == 0"},
      {"output too wide", wide, "One fetch's output should be less than or equal to 32 bytes"},
      {"indirect over every slice", indirect(std::vector<std::vector<uint16_t>>(8, {1, 2})), ""},
      {"indirect, ragged", indirect({{1, 2}, {1, 2}, {1, 2}, {1}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}),
       "Condition failed: `indirect_indices.indices_vec.iter().all(|indices| indices.len() ==\n"
       "indirect_indices.indices_vec[0].len())`"},
      {"indirect, too few", indirect({{1}}),
       "(1 << indirect_indices.broadcast_bitmap.num_broadcast_positions()) *\nindirect_indices.indices_vec.len() "
       "(8) != global_config().num_slices_per_execution() (64)"},
  };
  for (const Case& c : cases) {
    auto r = c.sequencer.verify();
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.name;
  }
}

TEST(FetchSequencerWalk, VerifyNeedsEditionS) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchSequencer s = ready(ET::RawInt8{});
  s.fetch_mode = FetchMode{FetchMode::MultipleTableLookUp{{}, ET::RawInt8{}, tag("h"), 1}};
  EXPECT_EQ(s.verify().error().message(), "tessarin feature is enabled in non tessarin-s config");
}

TEST(FetchSequencerWalk, VerifyLookupKeyWidths) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin_s());
  FetchSequencer multiple = ready(ET::RawInt32{});
  multiple.fetch_mode = FetchMode{FetchMode::MultipleTableLookUp{{}, ET::RawInt8{}, tag("h"), 1}};
  EXPECT_EQ(multiple.verify().error().message(), "key_size should be 4, 8, 16 bits for multiple table lookup");
  FetchSequencer narrow = ready(ET::RawInt8{});
  narrow.fetch_mode = FetchMode{FetchMode::MultipleTableLookUp{{}, ET::RawInt8{}, tag("h"), 1}};
  EXPECT_TRUE(narrow.verify().has_value()) << narrow.verify().error().message();
}

}  // namespace
}  // namespace korvane::tu
