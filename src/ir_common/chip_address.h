// The chip that a device address belongs to.
#pragma once

#include <cstdint>

#include "ir_common/buffer_type.h"

namespace korvane {

// The index of the chip holding `address` in the memory `buffer_type`, by the
// address layout of the process-wide hardware configuration. Only `Dram`,
// `Spm` and `Sram` addresses belong to a chip; any other buffer type stops.
uint64_t chip_index_of_address(uint64_t address, BufferType buffer_type);

}  // namespace korvane
