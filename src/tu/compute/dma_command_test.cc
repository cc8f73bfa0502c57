#include "tu/compute/dma_command.h"

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/address.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using testing::edited_config;

constexpr int64_t kDramSpan = 1 << 20;

Config dma_config() {
  return edited_config([](ConfigFields& f) {
    f.num_chips = 4;
    f.num_clusters = 1;
    f.size_dram = kDramSpan;
  });
}

TensorDmaBundle bundle(int64_t src, int64_t dst, std::vector<std::tuple<int64_t, int64_t, int64_t>> axes) {
  TensorDmaBundle b;
  b.bases = {src, dst};
  for (const auto& [size, s, d] : axes) {
    AxisBundle a;
    a.size = size;
    a.strides = {s, d};
    b.axes.push_back(std::move(a));
  }
  return b;
}

std::vector<uint64_t> addresses(const LoopDescription& loops) {
  std::vector<uint64_t> out;
  AddressSequence seq(loops);
  while (auto a = seq.next()) out.push_back(*a);
  return out;
}

TEST(TuDmaOrder, RingDistance) {
  config::ScopedGlobalConfig scoped(dma_config());
  const TensorDmaBundle b31 = bundle(3 * kDramSpan, 1 * kDramSpan, {{4, 1, 1}});
  const TensorDmaBundle b12 = bundle(1 * kDramSpan, 2 * kDramSpan, {{4, 1, 1}});
  const TensorDmaBundle b22 = bundle(2 * kDramSpan, 2 * kDramSpan, {{4, 1, 1}});
  const TensorDmaBundle b00 = bundle(0, 8, {{4, 1, 1}});
  EXPECT_EQ(chip_ring_distance(b31, BufferType::Dram, BufferType::Dram, 4), 2u);
  EXPECT_EQ(chip_ring_distance(b12, BufferType::Dram, BufferType::Dram, 4), 1u);
  EXPECT_EQ(chip_ring_distance(b22, BufferType::Dram, BufferType::Dram, 4), 0u);
  EXPECT_THROW(chip_ring_distance(b22, BufferType::Host, BufferType::Dram, 4), Panic);

  DmaCommand c;
  c.input_type = BufferType::Dram;
  c.output_type = BufferType::Dram;
  c.bundles[std::nullopt] = {b31, b12, b22, b00};
  c.bundles[hw::PeIndex{}] = {b31};
  c.sort_bundles_by_ring_distance();
  EXPECT_EQ(c.bundles[std::nullopt], (std::vector<TensorDmaBundle>{b22, b00, b12, b31}));
  EXPECT_EQ(c.bundles[hw::PeIndex{}], std::vector<TensorDmaBundle>{b31});
}

TEST(TuDmaAddresses, Sequence) {
  EXPECT_EQ(addresses(LoopDescription{{1, 1, 1}, {5, 6, 7}, 40}), std::vector<uint64_t>{40});
  EXPECT_EQ(addresses(LoopDescription{{2, 3}, {1, 10}, 5}), (std::vector<uint64_t>{5, 6, 15, 16, 25, 26}));
  EXPECT_EQ(addresses(LoopDescription{{}, {}, 7}), std::vector<uint64_t>{7});
  EXPECT_TRUE(addresses(LoopDescription{{2, 0}, {1, 1}, 0}).empty());
  try {
    addresses(LoopDescription{{2}, {-16}, 8});
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "generated address(-8) should be positive.");
  }
  const TensorDmaBundle b = bundle(100, 200, {{3, 64, 32}, {8, 1, 2}});
  auto src = loop_description(b, 0);
  ASSERT_TRUE(src);
  EXPECT_EQ(*src, (LoopDescription{{8, 3}, {1, 64}, 100}));
  auto big = loop_description(bundle(0, 0, {{70000, 1, 1}}), 1);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "out of range integral type conversion attempted");
}

TEST(TuDmaAddresses, Remap) {
  {
    config::ScopedGlobalConfig scoped(dma_config());
    const DmaSideSizes sizes{4000, 1000};
    EXPECT_EQ(remap_address(2 * kDramSpan + 100, BufferType::Dram, sizes), 2100);
    EXPECT_EQ(remap_address(kDramSpan + 4, BufferType::Dram, sizes), 1004);
    EXPECT_EQ(remap_address(12345, BufferType::Host, sizes), 12345);
  }
  {
    // Four PEs in all: 16 slices per PE.
    config::ScopedGlobalConfig scoped(edited_config([](ConfigFields& f) {
      f.num_chips = 1;
      f.num_clusters = 1;
      f.num_slices_per_pe = 16;
    }));
    const int64_t window = encode_pe_window_address(SpmCoordinates{SpmUseCase::Tensors, 0, 0, 3, 8});
    EXPECT_EQ(remap_address(window, BufferType::Spm, DmaSideSizes{4096, 4096}), 3 * 1024 + 8);
    EXPECT_THROW(remap_address(window, BufferType::Spm, DmaSideSizes{4095, 4095}), Panic);
    const int64_t indices =
        encode_pe_window_address(SpmCoordinates{SpmUseCase::IndirectDmaIndices, 0, 0, 3, 8});
    try {
      remap_address(indices, BufferType::Spm, DmaSideSizes{4096, 4096});
      FAIL();
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), "only SpmUseCase::Tensors can be exposed in graph");
    }
  }
  {
    // 64 slices in the system: units of 512 bytes.
    config::ScopedGlobalConfig scoped(edited_config([](ConfigFields& f) {
      f.num_chips = 1;
      f.num_clusters = 1;
    }));
    const int64_t address = compose_sram_address(SramCoordinates{0, 0, 0, 0, 5, 16});
    EXPECT_EQ(remap_address(address, BufferType::Sram, DmaSideSizes{32768, 32768}), 5 * 512 + 16);
  }
}

Buffer bytes(uint64_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return Buffer::from_vec(std::move(v));
}

std::vector<uint8_t> contents(const Buffer& b) { return {b.as_bytes().begin(), b.as_bytes().end()}; }

DmaCommand host_command(std::vector<TensorDmaBundle> list) {
  DmaCommand c;
  c.input_type = BufferType::Host;
  c.output_type = BufferType::Host;
  c.bundles[hw::PeIndex{}] = std::move(list);
  return c;
}

TEST(TuDmaExecute, HostCopies) {
  config::ScopedGlobalConfig scoped(dma_config());
  const Buffer input = bytes(100, 0);
  const DmaSideSizes in_sizes{100, 100};
  const DmaSideSizes out_sizes{16, 16};

  // Empty command: the shared input's bytes, or zeros.
  const Buffer shared = bytes(16, 200);
  auto same = execute_dma(DmaCommand{}, input, in_sizes, shared, out_sizes);
  ASSERT_TRUE(same);
  EXPECT_EQ(contents(*same), contents(shared));
  auto zeros = execute_dma(DmaCommand{}, input, in_sizes, std::nullopt, out_sizes);
  ASSERT_TRUE(zeros);
  EXPECT_EQ(contents(*zeros), std::vector<uint8_t>(16, 0));

  // A chunk of 16 read at 90 copies the 10 bytes left; at 120 nothing.
  auto tail = execute_dma(host_command({bundle(90, 0, {{1, 16, 16}})}), input, in_sizes, shared, out_sizes);
  ASSERT_TRUE(tail);
  std::vector<uint8_t> expected = contents(shared);
  for (int i = 0; i < 10; ++i) expected[i] = static_cast<uint8_t>(90 + i);
  EXPECT_EQ(contents(*tail), expected);
  EXPECT_EQ(contents(shared)[0], 200);  // the shared buffer keeps its bytes
  auto beyond = execute_dma(host_command({bundle(120, 0, {{1, 16, 16}})}), input, in_sizes, shared, out_sizes);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(contents(*beyond), contents(shared));

  // Two chunks of 4 bytes, gathered from stride 10; a later bundle wins.
  auto gather = execute_dma(host_command({bundle(0, 0, {{2, 10, 4}, {1, 4, 4}}), bundle(50, 4, {{1, 4, 4}})}),
                            input, in_sizes, std::nullopt, out_sizes);
  ASSERT_TRUE(gather);
  EXPECT_EQ(contents(*gather), (std::vector<uint8_t>{0, 1, 2, 3, 50, 51, 52, 53, 0, 0, 0, 0, 0, 0, 0, 0}));

  // A destination past the output's end.
  auto out = execute_dma(host_command({bundle(0, 12, {{1, 8, 8}})}), input, in_sizes, std::nullopt, out_sizes);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "range end index 20 out of range for slice of length 16");
}

}  // namespace
}  // namespace korvane::tu
