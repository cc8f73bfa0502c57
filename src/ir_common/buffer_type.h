// Where a tensor's buffer lives: host memory, the card's DRAM, a processing
// element's scratchpad, the SRAM slices, or one of the tensor unit's register
// files and accumulators.
#pragma once

#include <cstdint>

#include "serde/enum.h"

namespace korvane {

KV_ENUM(BufferType, Host, Dram, Spm, Sram, Trf, Vrf, Acc, VAcc);

}  // namespace korvane
