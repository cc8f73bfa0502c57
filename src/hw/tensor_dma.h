// The descriptor of one transfer of the chip's tensor DMA engine: a source
// and a destination loop nest of eight entries each with their base
// addresses, and an optional indirection that lets one loop of either side
// take its addresses from an index list instead of from its stride.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"
#include "hw/sequencer.h"
#include "serde/enum.h"

namespace korvane::hw {

// The stored codes are the variant indices 0, 1, 2.
KV_ENUM(IndirectAccessKind, TensorLoop, SourceIndirect, DestinationIndirect);

// A fixed 256-byte little-endian record (see to_bytes for the layout).
struct TensorDmaDescriptor {
  static constexpr size_t BYTE_SIZE = 256;

  // Code of an IndirectAccessKind.
  uint64_t indirect_access_kind = 0;
  // Bits 0 to 2: the indirect loop; the other bits: the indirection mode.
  uint16_t indirect_access = 0;
  uint16_t reserved = 0;
  uint32_t indirect_descriptor_access_count = 0;
  uint64_t source_base = 0;
  uint64_t destination_base = 0;
  // Entry 0 innermost.
  std::array<uint16_t, NUM_ITERATOR_INDICES> source_limits{};
  std::array<int32_t, NUM_ITERATOR_INDICES> source_strides{};
  std::array<uint16_t, NUM_ITERATOR_INDICES> destination_limits{};
  std::array<int32_t, NUM_ITERATOR_INDICES> destination_strides{};

  // After the transfer rules of validate_transfer, both sides must hold
  // exactly eight limits and eight strides ("could not convert slice to
  // array" otherwise).
  static Result<TensorDmaDescriptor> build(const SequencerConfig& source, const SequencerConfig& destination,
                                           bool source_in_sram, bool destination_in_sram);

  // The kind; a code above 2 stops.
  IndirectAccessKind kind() const;
  bool has_indirection() const { return kind() != IndirectAccessKind::TensorLoop; }
  // (whether one loop is indirect, the indirect loop index).
  std::pair<bool, uint16_t> indirect_loop() const;

  // Bytes 0-7 kind, 8-9 indirect access, 10-11 reserved, 12-15 access
  // count, 16-23 source base, 24-31 destination base, 32-47 source limits,
  // 48-79 source strides, 80-95 destination limits, 96-127 destination
  // strides, 128-255 zero.
  std::array<uint8_t, BYTE_SIZE> to_bytes() const;
  static TensorDmaDescriptor from_bytes(const std::array<uint8_t, BYTE_SIZE>& bytes);

  // "TensorDmaDescriptor: {kind}[(index={})]\nsrc: {base}+[{limit}:{stride},
  // ...]\ndst: ...\n".
  std::string to_string() const;

  friend bool operator==(const TensorDmaDescriptor&, const TensorDmaDescriptor&) = default;
};

// Marks loop `dim` indirect with `mode` (the kind is stored by the caller
// first). Errors: "indirect_dim({}) >= NUM_ITERATOR_INDICES", "indirection is
// unsupported", "too many indices", "too many indirect access"; the
// descriptor keeps what was written before the failure.
Result<TensorDmaDescriptor*> set_indirect(TensorDmaDescriptor& descriptor, uint64_t dim, uint16_t mode);
// A copy with the indirect loop's stride replaced and the indirection
// cleared.
TensorDmaDescriptor resolve_indirect(const TensorDmaDescriptor& descriptor, int32_t stride);

}  // namespace korvane::hw
