#include "hw/bundle_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic_text.h"
#include "config/address.h"
#include "config/global.h"
#include "ir_common/dma/tensor_dma_bundle.h"
#include "ir_common/shape/strided_shape.h"

namespace korvane::hw {
namespace {

AxisTagSizeStride nx(uint64_t size, int64_t stride) { return AxisTagSizeStride{AxisTag::none(), size, stride}; }
AxisBundle nb(int64_t size, int64_t s0, int64_t s1) { return AxisBundle{AxisTag::none(), size, {s0, s1}}; }

std::vector<uint16_t> limits_of(const SequencerConfig& c) {
  return {c.iteration_config.limits.begin(), c.iteration_config.limits.end()};
}
std::vector<int32_t> strides_of(const SequencerConfig& c) {
  return {c.indexer_config.strides.begin(), c.indexer_config.strides.end()};
}

using korvane::testkit::panic_text;

TEST(KorvopsLoopParams, PlainAndCoalesced) {
  const StridedShape s{{nx(2, 4), nx(4, 1)}, 7};
  Result<SequencerConfig> plain = to_loop_params<uint32_t>(s);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(limits_of(*plain), (std::vector<uint16_t>{4, 2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(strides_of(*plain), (std::vector<int32_t>{1, 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(plain->indexer_config.base, 7u);

  // The innermost axis stays apart.
  Result<SequencerConfig> coalesced = to_coalesced_loop_params(s);
  ASSERT_TRUE(coalesced.has_value());
  EXPECT_EQ(limits_of(*coalesced), limits_of(*plain));
  Result<SequencerConfig> empty = to_coalesced_loop_params(StridedShape{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(limits_of(*empty), (std::vector<uint16_t>(8, 1)));

  std::vector<AxisTagSizeStride> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(nx(2, int64_t{1} << (2 * (8 - i))));
  Result<SequencerConfig> deep = to_loop_params<uint64_t>(StridedShape{nine, 0});
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "insufficient sequencer entries: required 9");

  const StridedShape far{{nx(2, 1)}, 256};
  Result<SequencerConfig> narrow = to_loop_params<uint8_t>(far);
  ASSERT_FALSE(narrow.has_value());
  EXPECT_EQ(narrow.error().message(), "out of range integral type conversion attempted");
  EXPECT_TRUE(to_loop_params<uint32_t>(far).has_value());
}

TEST(KorvopsLoopParams, DmaSizesStrides) {
  struct Case {
    std::string name;
    std::vector<AxisTagSizeStride> axes;
    int64_t offset;
    std::vector<uint16_t> limits;
    std::vector<int32_t> strides;
    std::string error;
  };
  std::vector<AxisTagSizeStride> nine_contiguous;
  for (int i = 0; i < 9; ++i) nine_contiguous.push_back(nx(2, int64_t{1} << (8 - i)));
  std::vector<AxisTagSizeStride> nine_apart;
  for (int i = 0; i < 9; ++i) nine_apart.push_back(nx(2, int64_t{1} << (2 * (8 - i))));
  const std::vector<Case> cases{
      {"contiguous", {nx(2, 12), nx(3, 4), nx(4, 1)}, 0, {4, 6, 1, 1, 1, 1, 1, 1}, {1, 4, 0, 0, 0, 0, 0, 0}, ""},
      {"unit innermost kept", {nx(4, 2), nx(1, 1)}, 0, {1, 4, 1, 1, 1, 1, 1, 1}, {1, 2, 0, 0, 0, 0, 0, 0}, ""},
      {"unit outer dropped", {nx(1, 64), nx(4, 1)}, 3, {4, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"empty", {}, 0, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"nine contiguous", nine_contiguous, 0, {2, 256, 1, 1, 1, 1, 1, 1}, {1, 2, 0, 0, 0, 0, 0, 0}, ""},
      {"nine apart", nine_apart, 0, {}, {}, "insufficient sequencer entries: required 9"},
      {"300 x 300", {nx(300, 300), nx(300, 1), nx(2, 1)}, 0, {2, 300, 300, 1, 1, 1, 1, 1},
       {1, 1, 300, 0, 0, 0, 0, 0}, ""},
      {"too large", {nx(70000, 2), nx(1, 1)}, 0, {}, {}, "70000 is too large for Limit"},
      {"negative offset", {nx(4, 1)}, -1, {}, {}, "out of range integral type conversion attempted"},
  };
  for (const Case& c : cases) {
    Result<SequencerConfig> r = c.offset < 0 ? dma_sizes_strides(c.axes, c.offset)
                                             : merged_dma_sizes_strides(StridedShape{c.axes, uint64_t(c.offset)});
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(limits_of(*r), c.limits) << c.name;
      EXPECT_EQ(strides_of(*r), c.strides) << c.name;
      EXPECT_EQ(r->indexer_config.base, uint64_t(c.offset)) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(DmaDescriptor, SetIndirectAndResolve) {
  TensorDmaDescriptor d;
  d.source_limits = {1, 2048, 4, 1, 1, 1, 1, 1};
  EXPECT_EQ(set_indirect(d, 8, 0x100).error().message(), "indirect_dim(8) >= NUM_ITERATOR_INDICES");
  EXPECT_EQ(set_indirect(d, 1, 0x100).error().message(), "indirection is unsupported");
  d.indirect_access_kind = 1;
  ASSERT_TRUE(set_indirect(d, 1, 0x100).has_value());
  EXPECT_EQ(d.indirect_descriptor_access_count, 128u);
  EXPECT_EQ(d.indirect_access, 0x101);
  ASSERT_TRUE(set_indirect(d, 1, 0).has_value());
  EXPECT_EQ(d.indirect_descriptor_access_count, 1u);
  d.source_limits[1] = 2049;
  EXPECT_EQ(set_indirect(d, 1, 0x100).error().message(), "too many indices");
  d.source_limits = {1, 1, 1, 1, 1, 1, 1, 65};
  ASSERT_TRUE(set_indirect(d, 7, 0x100).has_value());
  EXPECT_EQ(d.indirect_descriptor_access_count, 2u);
  d.source_limits = {1, 2048, 65535, 65535, 1, 1, 1, 1};
  EXPECT_EQ(set_indirect(d, 1, 0x100).error().message(), "too many indirect access");

  TensorDmaDescriptor dst;
  dst.indirect_access_kind = 2;
  dst.indirect_access = 3;
  dst.destination_strides = {1, 2, 3, 4, 5, 6, 7, 8};
  const TensorDmaDescriptor resolved = resolve_indirect(dst, -9);
  EXPECT_EQ(resolved.destination_strides, (std::array<int32_t, 8>{1, 2, 3, -9, 5, 6, 7, 8}));
  EXPECT_EQ(resolved.to_string().substr(0, resolved.to_string().find('\n')), "TensorDmaDescriptor: TensorLoop");
  EXPECT_EQ(dst.to_string(),
            "TensorDmaDescriptor: DestinationIndirect(index=3)\n"
            "src: 0+[0:0, 0:0, 0:0, 0:0, 0:0, 0:0, 0:0, 0:0]\n"
            "dst: 0+[0:1, 0:2, 0:3, 0:4, 0:5, 0:6, 0:7, 0:8]\n");
  TensorDmaDescriptor bad;
  bad.indirect_access_kind = 3;
  EXPECT_EQ(panic_text([&] { bad.kind(); }), "called `Result::unwrap()` on an `Err` value");
}

TEST(DmaDescriptor, BuildAndBytes) {
  SequencerConfig side{*IterationConfig::create(std::vector<uint64_t>{4, 1}),
                       *Indexer::create(std::vector<int64_t>{256, 64}, 4096)};
  SequencerConfig other = side;
  other.indexer_config.base = 8192;
  Result<TensorDmaDescriptor> d = TensorDmaDescriptor::build(side, other, false, false);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->source_base, 4096u);
  EXPECT_EQ(d->destination_base, 8192u);
  const auto bytes = d->to_bytes();
  EXPECT_EQ(bytes[16], 0x00);
  EXPECT_EQ(bytes[17], 0x10);  // 4096, little-endian
  EXPECT_EQ(bytes[32], 1);  // innermost source limit
  EXPECT_EQ(bytes[34], 4);
  EXPECT_EQ(bytes[48], 64);  // innermost source stride
  EXPECT_EQ(bytes[52], 0);
  EXPECT_EQ(bytes[53], 1);  // 256
  EXPECT_EQ(bytes[81], 0);
  for (size_t i = 128; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(TensorDmaDescriptor::from_bytes(bytes), *d);

  SequencerConfig short_side = side;
  short_side.iteration_config.limits.pop_back();
  Result<TensorDmaDescriptor> s = TensorDmaDescriptor::build(short_side, other, false, false);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "could not convert slice to array");
}

class DmaCommandTest : public ::testing::Test {
 protected:
  static Config two_chips() {
    Config c = global_config();
    c.mutable_fields().num_chips = 2;
    return c;
  }
  config::ScopedGlobalConfig scoped_{two_chips()};
};

TEST_F(DmaCommandTest, IssuingPeAndChecks) {
  const int64_t chip_span = static_cast<int64_t>(global_config().dram_size_per_chip());
  // Bundles reach the command in element-run form: an innermost unit axis
  // whose strides are the run length.
  const TensorDmaBundle dram{{chip_span + 256, 512}, {nb(4, 64, 64), nb(1, 64, 64)}};
  EXPECT_EQ(issuing_pe(dram, BufferType::Dram, BufferType::Dram), (PeIndex{ChipIndex{1}, ClusterInChipIndex{0}, 0}));

  Result<PeDmaCommand> cmd = to_dma_command(dram, std::nullopt, BufferType::Dram, BufferType::Dram, true, std::nullopt);
  ASSERT_TRUE(cmd.has_value()) << cmd.error().message();
  EXPECT_EQ(cmd->pe.chip.value, 1u);
  EXPECT_EQ(cmd->command.source_base, uint64_t(chip_span + 256));
  EXPECT_EQ(cmd->command.source_limits[0], 1);
  EXPECT_EQ(cmd->command.source_strides[0], 64);
  EXPECT_EQ(cmd->command.source_limits[1], 4);

  const TensorDmaBundle local{{256, 512}, {nb(4, 64, 64), nb(1, 64, 64)}};
  Result<PeDmaCommand> wrong_chip = to_dma_command(local, std::nullopt, BufferType::Dram, BufferType::Dram, false,
                                                   PeIndex{ChipIndex{1}, ClusterInChipIndex{0}, 0});
  ASSERT_FALSE(wrong_chip.has_value());
  EXPECT_EQ(wrong_chip.error().message(),
            "chip_id_of_address(projection_src.base(), type_src) (0) != explicitly_assigned_pe_index.chip (1)");

  const IndirectRange range{0, 1, 0};
  Result<PeDmaCommand> spm =
      to_dma_command(local, range, BufferType::Spm, BufferType::Sram, false, std::nullopt);
  ASSERT_FALSE(spm.has_value());
  EXPECT_EQ(spm.error().message(), "Only dtos or stod supports indirect for now");

  const IndirectRange at_end{0, 2, 0};
  EXPECT_NE(panic_text([&] {
              (void)to_dma_command(local, at_end, BufferType::Dram, BufferType::Sram, false, std::nullopt);
            }),
            "<no panic>");

  const TensorDmaBundle negative{{-4, 512}, {nb(64, 1, 1)}};
  EXPECT_EQ(to_dma_command(negative, std::nullopt, BufferType::Dram, BufferType::Dram, false, std::nullopt)
                .error()
                .message(),
            "out of range integral type conversion attempted");
}

TEST_F(DmaCommandTest, IndirectDramToSram) {
  const int64_t sram = compose_sram_address(SramCoordinates{0, 0, 0, 0, 0, 0});
  // Rows of 64 bytes gathered by index into SRAM.
  const TensorDmaBundle b{{0, sram}, {nb(4, 256, 64), nb(1, 64, 64)}};
  const IndirectRange range{0, 1, 0x100};
  Result<PeDmaCommand> cmd = to_dma_command(b, range, BufferType::Dram, BufferType::Sram, false, std::nullopt);
  ASSERT_TRUE(cmd.has_value()) << cmd.error().message();
  EXPECT_EQ(cmd->command.kind(), IndirectAccessKind::SourceIndirect);
  EXPECT_EQ(cmd->command.indirect_loop(), (std::pair<bool, uint16_t>{true, 1}));
  // The DRAM side gets a unit axis of stride 0 inside the indexed axes; it
  // is the indirect loop.
  EXPECT_EQ(cmd->command.source_limits, (std::array<uint16_t, 8>{1, 1, 4, 1, 1, 1, 1, 1}));
  EXPECT_EQ(cmd->command.source_strides, (std::array<int32_t, 8>{64, 0, 256, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cmd->command.indirect_descriptor_access_count, 4u);
}

}  // namespace
}  // namespace korvane::hw
