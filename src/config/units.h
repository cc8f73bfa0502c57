// Hardware units whose byte size comes from the process-wide configuration,
// for the unit conversions and page splitting of the alignment helpers: each
// supplies `static uint64_t size()`, read afresh on every call.
#pragma once

#include <cstdint>

#include "config/global.h"

namespace korvane::config {

// One SRAM access: sram_access_width.
struct SramAccessUnit {
  static uint64_t size() { return sram_access_width(); }
};

// The I/O alignment: io_alignment.
struct IoAlignmentUnit {
  static uint64_t size() { return io_alignment(); }
};

// One fetch-network word: fetch_network_width rounded down to a multiple of
// sram_access_width.
struct FetchNetworkWordUnit {
  static uint64_t size() { return global_config().fetch_network_word(); }
};

// One SRAM row across the execution: num_slices × num_clusters × num_chips × 8.
struct ChipLineUnit {
  static uint64_t size() { return global_config().chip_line_size(); }
};

}  // namespace korvane::config
