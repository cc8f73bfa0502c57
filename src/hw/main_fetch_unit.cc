#include "hw/main_fetch_unit.h"

#include "hw/register_walk.h"

namespace korvane::hw {

static_assert(walk::byte_size<MainFetchUnit>() == MainFetchUnit::SIZE);

bool MainFetchUnit::is_enabled() const {
  for (uint16_t l : limits)
    if (l == 0) return false;
  return true;
}

std::array<uint8_t, MainFetchUnit::SIZE> MainFetchUnit::to_bytes() const { return walk::to_bytes(*this); }

MainFetchUnit MainFetchUnit::from_bytes(std::span<const uint8_t, SIZE> bytes) {
  return walk::from_bytes<MainFetchUnit>(bytes.data());
}

std::string MainFetchUnit::debug() const { return walk::debug_fields(*this); }

}  // namespace korvane::hw
