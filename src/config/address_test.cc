#include "config/address.h"

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"

namespace korvane {
namespace {

// tessarin-8pe-4chip: S = 4 MiB per slice, 32 slices per data-memory network,
// 2 networks per PE, 4 PEs per cluster, 2 clusters per chip, 4 chips.
constexpr int64_t S = 4194304;
constexpr int64_t DMN = 32 * S;
constexpr int64_t PE = 2 * DMN;
constexpr int64_t CLUSTER = 4 * PE;
constexpr int64_t CHIP = 2 * CLUSTER;

class AddressTest : public ::testing::Test {
 protected:
  config::ScopedGlobalConfig scope_{config::editions::tessarin_8pe_4chip()};
};

TEST_F(AddressTest, SramDecompositionRoundTrips) {
  struct Case {
    int64_t address;
    SramCoordinates coordinates;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0}},
      {S - 1, {0, 0, 0, 0, 0, S - 1}},
      {S, {0, 0, 0, 0, 1, 0}},
      {DMN, {0, 0, 0, 1, 0, 0}},
      {PE + 5, {0, 0, 1, 0, 0, 5}},
      {CLUSTER, {0, 1, 0, 0, 0, 0}},
      {CHIP - 1, {0, 1, 3, 1, 31, S - 1}},
      {3 * CHIP + 2 * PE + 7 * S + 9, {3, 0, 2, 0, 7, 9}},
      {5 * CHIP, {5, 0, 0, 0, 0, 0}},
      {-1, {0, 0, 0, 0, 0, -1}},
      {-(CLUSTER + S + 3), {0, -1, 0, 0, -1, -3}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(decompose_sram_address(k.address), k.coordinates) << k.address;
    EXPECT_EQ(compose_sram_address(k.coordinates), k.address) << k.address;
  }
}

TEST_F(AddressTest, SpmDecomposition) {
  const int64_t W = 4 * 4096, C = 2 * W, T = 4 * C;
  using UC = SpmUseCase;
  struct Case {
    int64_t address;
    SpmCoordinates coordinates;
  };
  const Case cases[] = {
      {0, {std::nullopt, 0, 0, 0, 0}},
      {4096, {std::nullopt, 0, 0, 1, 0}},
      {4095, {std::nullopt, 0, 0, 0, 4095}},
      {W + 2 * 4096 + 17, {std::nullopt, 0, 1, 2, 17}},
      {3 * C + 2 * W - 1, {std::nullopt, 3, 1, 3, 4095}},
      {T, {UC::IndirectDmaIndices, 0, 0, 0, 0}},
      {2 * T, {UC::Tensors, 0, 0, 0, 0}},
      {2 * T + C + 4096, {UC::Tensors, 1, 0, 1, 0}},
      {3 * T + 5, {std::nullopt, 0, 0, 0, 5}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(decode_pe_window_address(k.address), k.coordinates) << k.address;
    EXPECT_EQ(decompose_spm_address(k.address), k.coordinates) << k.address;
    if (k.address < 3 * T) {
      EXPECT_EQ(encode_pe_window_address(k.coordinates), k.address) << k.address;
    }
  }
  EXPECT_EQ(decode_pe_window_address(2 * T).use_case_code(), 2);
  EXPECT_EQ(decode_pe_window_address(3 * T).use_case_code(), 0);

  EXPECT_EQ(compose_spm_address({UC::Tensors, 1, 1, 2, 100}, 1 << 20), uint64_t((8 + 4 + 2) << 20) + 100);
  EXPECT_EQ(compose_spm_address({std::nullopt, 0, 0, 1, 0}, 4096), 4096u);
  try {
    compose_spm_address({UC::IndirectDmaIndices, 0, 0, 0, 0}, 4096);
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "only SpmUseCase::Tensors can be exposed in graph");
  }
}

TEST_F(AddressTest, DramSplit) {
  const int64_t Dc = 6375342080LL * 2 * 4;
  struct Case {
    int64_t address;
    DramCoordinates coordinates;
  };
  const Case cases[] = {{0, {0, 0}}, {Dc - 1, {0, Dc - 1}}, {Dc, {1, 0}}, {3 * Dc + 12, {3, 12}}, {-5, {0, -5}}};
  for (const Case& k : cases) {
    EXPECT_EQ(split_dram_address_by_chip(k.address), k.coordinates) << k.address;
    EXPECT_EQ(join_dram_address_by_chip(k.coordinates.chip, k.coordinates.in_chip), k.address);
  }
}

TEST_F(AddressTest, PrintedForms) {
  EXPECT_EQ(to_string(SramCoordinates{1, 0, 2, 1, 3, 255}), "Sram(chip=1, cluster=0, pe=2, dmn=1, slice=3, in_slice=0xFF)");
  EXPECT_EQ(to_string(SramCoordinates{0, 0, 0, 0, 0, -1}),
            "Sram(chip=0, cluster=0, pe=0, dmn=0, slice=0, in_slice=0xFFFFFFFFFFFFFFFF)");
  EXPECT_EQ(to_string(SpmCoordinates{std::nullopt, 0, 1, 2, 0}), "Spm(use_case=None, chip=0, cluster=1, pe=2, in_pe=0x0)");
  EXPECT_EQ(to_string(SpmCoordinates{SpmUseCase::Tensors, 3, 0, 0, 4095}),
            "Spm(use_case=Some(Tensors), chip=3, cluster=0, pe=0, in_pe=0xFFF)");
  EXPECT_EQ(to_string(SpmCoordinates{SpmUseCase::IndirectDmaIndices, 0, 0, 0, 16}),
            "Spm(use_case=Some(IndirectDmaIndices), chip=0, cluster=0, pe=0, in_pe=0x10)");
  EXPECT_EQ(to_string(DramCoordinates{2, 0xabc}), "Dram(chip=2, in_chip=0xABC)");
}

TEST(AddressZeroSpanTest, Stops) {
  Config c = config::editions::tessarin_s();
  c.mutable_fields().size_sram_slice_address_space = 0;
  config::ScopedGlobalConfig scope(c);
  try {
    decompose_sram_address(5);
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "attempt to divide by zero");
  }
}

TEST(PositiveModuloTest, Values) {
  struct Case {
    int64_t v, m;
    uint64_t r;
  };
  const Case cases[] = {{-1, 4, 3},  {5, 4, 1},   {-8, 4, 0},  {5, 0, 5},  {-1, -4, 3},
                        {7, -4, 3},  {INT64_MIN, -1, 0}, {-1, INT64_MIN, uint64_t(INT64_MAX)}, {0, 0, 0}};
  for (const Case& k : cases) EXPECT_EQ(positive_modulo(k.v, k.m), k.r) << k.v << " mod " << k.m;
  try {
    positive_modulo(-5, 0);
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "called `Result::unwrap()` on an `Err` value");
  }
}

}  // namespace
}  // namespace korvane
