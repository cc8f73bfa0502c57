#include "ir_common/chip_address.h"

#include <gtest/gtest.h>

#include "config/address.h"
#include "config/global.h"

namespace korvane {
namespace {

class ChipAddressTest : public ::testing::Test {
 protected:
  static Config four_chips() {
    Config c = global_config();
    c.mutable_fields().num_chips = 4;
    return c;
  }
  config::ScopedGlobalConfig scoped_{four_chips()};
};

TEST_F(ChipAddressTest, ChipFieldPerBufferType) {
  const uint64_t dram_chip = global_config().dram_size_per_chip();
  ASSERT_GT(dram_chip, 0u);
  struct Case {
    uint64_t address;
    BufferType type;
    uint64_t chip;
  };
  const Case cases[] = {
      {0, BufferType::Dram, 0},
      {dram_chip - 1, BufferType::Dram, 0},
      {dram_chip, BufferType::Dram, 1},
      {3 * dram_chip + 17, BufferType::Dram, 3},
      {uint64_t(compose_sram_address({2, 0, 0, 0, 0, 5})), BufferType::Sram, 2},
      {uint64_t(compose_sram_address({0, 0, 0, 0, 0, 7})), BufferType::Sram, 0},
      {uint64_t(encode_pe_window_address({SpmUseCase::Tensors, 3, 0, 0, 100})), BufferType::Spm, 3},
      {uint64_t(encode_pe_window_address({std::nullopt, 1, 0, 0, 0})), BufferType::Spm, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:#x} {}", c.address, enum_name(c.type)));
    EXPECT_EQ(chip_index_of_address(c.address, c.type), c.chip);
  }
}

TEST_F(ChipAddressTest, OtherBufferTypesStop) {
  for (BufferType t : {BufferType::Host, BufferType::Trf, BufferType::Vrf, BufferType::Acc,
                       BufferType::VAcc}) {
    try {
      chip_index_of_address(0, t);
      ADD_FAILURE() << "no panic for " << enum_name(t);
    } catch (const Panic& p) {
      EXPECT_STREQ(p.what(), "internal error: entered unreachable code");
    }
  }
}

}  // namespace
}  // namespace korvane
