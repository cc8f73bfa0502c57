// The tensor DMA command: bundles of strided transfers grouped by the PE that
// issues them, between one source and one destination memory kind. This
// file holds the chip-ring order of the bundles and the host execution of a
// command over host byte buffers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "hw/indices.h"
#include "ir_common/buffer_type.h"
#include "ir_common/dma/tensor_dma_bundle.h"
#include "ir_common/tensor/buffer.h"
#include "serde/serde.h"

namespace korvane::tu {

struct DmaCommand {
  // Absent key: bundles not yet assigned to a PE (iterated first).
  std::map<std::optional<hw::PeIndex>, std::vector<TensorDmaBundle>> bundles;
  BufferType input_type = BufferType::Dram;
  BufferType output_type = BufferType::Dram;

  friend bool operator==(const DmaCommand&, const DmaCommand&) = default;

  // Sorts every list of two or more bundles stably by ascending chip-ring
  // distance (num_chips of the process-wide configuration).
  void sort_bundles_by_ring_distance();
};
KV_RECORD(DmaCommand, bundles, input_type, output_type);

// Forward distance around the ring of chips from the chip of the source base
// to the chip of the destination base.
uint64_t chip_ring_distance(const TensorDmaBundle& bundle, BufferType input_type, BufferType output_type,
                            uint64_t num_chips);

// One access as the execution walks it: innermost loop first.
struct LoopDescription {
  std::vector<uint16_t> limits;
  std::vector<int32_t> strides;
  int64_t base = 0;
  friend bool operator==(const LoopDescription&, const LoopDescription&) = default;
};
// The access of one side of a bundle (0 source, 1 destination); a size above
// 65535 or a stride outside 32 bits gives the integer-conversion error.
Result<LoopDescription> loop_description(const TensorDmaBundle& bundle, size_t side);

// The addresses of a loop description, produced lazily: counters advance
// like an odometer, the innermost loop fastest. A negative address stops
// with "generated address({}) should be positive.".
class AddressSequence {
 public:
  explicit AddressSequence(const LoopDescription& loops);
  std::optional<uint64_t> next();

 private:
  const LoopDescription* loops_;
  std::vector<uint64_t> counters_;
  uint64_t remaining_;
};

// Sizes of one side of a transfer: the tensor's byte count and the byte size
// of one chip's share of it.
struct DmaSideSizes {
  uint64_t total_bytes = 0;
  uint64_t chip_span = 0;
};

// A device address or stride of the memory kind as an offset in the host
// buffer of the tensor.
int64_t remap_address(int64_t address, BufferType kind, const DmaSideSizes& sizes);

// Replays every bundle as chunk copies from `input` into the output buffer,
// which starts as a share of `shared_input` or as `output.total_bytes` new
// bytes. Reads past the end of the input are cut short; a write past the
// output's end is an out-of-range error.
Result<Buffer> execute_dma(const DmaCommand& command, const Buffer& input, DmaSideSizes input_sizes,
                           const std::optional<Buffer>& shared_input, DmaSideSizes output_sizes);

}  // namespace korvane::tu
