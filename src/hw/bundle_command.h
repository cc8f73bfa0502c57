// From strided axis lists and tensor DMA bundles to the chip's loop
// parameters and tensor DMA commands: the loop-size and loop-stride records
// of a strided shape (plain or coalesced), the DMA sizes and strides of a
// strided view, and the command (with the processing element that issues it)
// of one bundle in byte units.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "hw/indices.h"
#include "hw/sequencer.h"
#include "hw/tensor_dma.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/buffer_type.h"

namespace korvane {
struct StridedShape;
struct TensorDmaBundle;
}  // namespace korvane

namespace korvane::hw {

// The chip holding a Dram, Spm or Sram address; other kinds stop.
uint64_t chip_of_address(int64_t address, BufferType kind);

// The loop sizes (innermost first, padded with 1) and loop strides
// (innermost first, padded with 0) of the shape, with its offset as base.
// The base must fit the width W (uint8_t, uint32_t or uint64_t), else the
// out-of-range conversion error; more than eight axes, a size above 65535
// or a stride outside 32 bits are errors of the records.
template <class W>
Result<SequencerConfig> to_loop_params(const StridedShape& shape);
// The loop parameters of a copy of the shape with all tags cleared and every
// axis but the innermost coalesced (unit axes dropped, contiguous neighbours
// merged up to 65535 positions); the innermost axis stays as it is.
Result<SequencerConfig> to_coalesced_loop_params(const StridedShape& shape);

// The DMA size and stride parameters of an axis list and an element offset:
// sizes first, then the sign of the offset, then the strides decide the
// error.
Result<SequencerConfig> dma_sizes_strides(std::span<const AxisTagSizeStride> axes, int64_t offset);
// dma_sizes_strides of the view with its tags cleared and every axis but the
// innermost coalesced. The view is not changed.
Result<SequencerConfig> merged_dma_sizes_strides(const StridedShape& view);

// Bundle axes [first, end) driven by an index tensor, and the 16-bit value
// handed to the command.
struct IndirectRange {
  uint64_t first = 0;
  uint64_t end = 0;
  uint16_t value = 0;
};

struct PeDmaCommand {
  PeIndex pe;
  TensorDmaDescriptor command;

  friend bool operator==(const PeDmaCommand&, const PeDmaCommand&) = default;
};

// The tensor DMA command of a bundle in byte units and the processing
// element that issues it (the explicitly assigned one, which must lie on the
// source base's chip, or issuing_pe). Errors: "chip_id_of_address(
// projection_src.base(), type_src) ({}) != explicitly_assigned_pe_index.chip
// ({})", "Only dtos or stod supports indirect for now", a negative base (the
// out-of-range conversion error), and the errors of the loop parameters and
// of the command builders. The bundle is only read.
Result<PeDmaCommand> to_dma_command(const TensorDmaBundle& bundle, const std::optional<IndirectRange>& indirect,
                                    BufferType source, BufferType destination, bool coalesce,
                                    const std::optional<PeIndex>& assigned_pe);
// The processing element that issues a transfer between the two kinds.
PeIndex issuing_pe(const TensorDmaBundle& bundle, BufferType source, BufferType destination);

}  // namespace korvane::hw
