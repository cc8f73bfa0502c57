// The commit unit: the last unit of a tensor-unit execution, writing the
// results of the compute path back to SRAM. The record is built from the
// layout that arrives at the unit and, optionally, the layout that must
// appear in SRAM; construction derives the layout actually committed and the
// input bytes taken in per flit, and verifies the unit's hardware limits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/align.h"
#include "base/error.h"
#include "hw/sequencer.h"
#include "hw/slice_bitmap.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/projection.h"
#include "serde/enum.h"
#include "serde/serde.h"
#include "tu/compute/execution_context.h"

namespace korvane::tu {

KV_ENUM(CommitConversion, NoCommitConversion, CommitF32ToBf16, CommitF32ToBf16Relu);

// The host form of a conversion: little-endian Float32 values in, one
// little-endian 16-bit value per input value out (`NoCommitConversion`
// copies). A length that is not a multiple of 4 stops.
std::vector<uint8_t> apply_commit_conversion(CommitConversion conversion, std::span<const uint8_t> bytes);
// One value of CommitF32ToBf16 (relu = false) or CommitF32ToBf16Relu.
uint16_t commit_f32_to_bf16(uint32_t bits, bool relu);

// One loop of the commit sequencer, outermost first, stride in bytes. The
// axis is the projection entry the loop came from (absent for the loops
// made out of the contiguous block).
struct CommitLoop {
  std::optional<AxisTag> axis;
  uint64_t size = 0;
  int64_t stride = 0;
  friend bool operator==(const CommitLoop&, const CommitLoop&) = default;
};

// The register values of the commit unit.
struct CommitSfrConfig {
  hw::IterationConfig limits;
  // The strides together with the base byte offset.
  hw::Indexer strides;
  uint64_t commit_in_size = 0;
  uint64_t commit_size = 0;
  hw::SliceBitmap slice_bitmap;
  friend bool operator==(const CommitSfrConfig&, const CommitSfrConfig&) = default;
};

// The register values with the loop list they were made from (outermost
// first, byte strides, before the custom base is added) and its base.
struct CommitSequencer {
  CommitSfrConfig sfr_config;
  std::vector<CommitLoop> loops;
  int64_t loops_base = 0;
};

struct CommitUnit {
  MultiShape input_shape;
  ElementType input_element_type;
  CommitConversion conversion = CommitConversion::NoCommitConversion;
  uint64_t valid_count = 0;
  MultiShape sliced_shape;
  uint64_t commit_in_size = 0;
  MultiShape output_shape;
  uint64_t output_tail_shape_alignment = 0;
  ExecutionContext execution_context;
  hw::SliceBitmap slice_bitmap;
  std::optional<std::vector<uint64_t>> custom_bases;

  friend bool operator==(const CommitUnit&, const CommitUnit&) = default;

  // Builds and verifies the unit. A failed verification comes back wrapped
  // with the record's pretty debug form as context.
  static Result<CommitUnit> create(MultiShape input_shape, std::optional<MultiShape> output_shape, bool check_shapes,
                                   ElementType input_element_type, CommitConversion conversion,
                                   uint64_t valid_count, uint64_t output_tail_shape_alignment,
                                   ExecutionContext execution_context);
  // The unit whose output tail alignment follows the vector engine's access
  // width; `length` counts elements.
  static Result<CommitUnit> from_access_length(MultiShape shape, uint64_t length, ElementType element_type,
                                               ExecutionContext execution_context);

  Result<void> verify() const;

  ElementType output_element_type() const;
  // fetch_network_width × channels, in bytes.
  uint64_t data_width() const;
  uint64_t output_elements_per_access() const;
  uint64_t packed_tail_bytes() const;
  Result<BufferShape> output_buffer_shape() const;

  // Where the output's in-slice axes lie in the committed data.
  Result<Projection> commit_projection() const;
  // The loop nest and register values for a custom base counted in units of
  // sram_access_width bytes.
  Result<CommitSequencer> commit_sequencer(UInt30 custom_base) const;
  Result<CommitSfrConfig> sfr_config(UInt30 custom_base) const;
  // The sequencer steps after the projection (exposed for callers that
  // already hold the projection).
  Result<CommitSequencer> commit_sequencer_from_projection(const Projection& projection, UInt30 custom_base) const;

  // The multi-line display form.
  std::string display() const;
  // The debug form; `pretty` gives one entry per line.
  std::string debug(bool pretty = false) const;
};
KV_RECORD(CommitUnit, input_shape, input_element_type, conversion, valid_count, sliced_shape, commit_in_size,
          output_shape, output_tail_shape_alignment, execution_context, slice_bitmap, custom_bases);

// The commit in sizes (bytes per flit) and the commit word sizes the
// hardware accepts for a channel count.
std::vector<uint64_t> commit_in_sizes(uint64_t channels);
std::vector<uint64_t> commit_sizes(uint64_t channels);

// The number of loop levels left after the innermost contiguous run (from
// stride 1) is merged.
template <class Loop>
uint64_t strided_level_count(std::span<const Loop> loops) {
  uint64_t prev_size = 1;
  uint64_t prev_stride = 1;
  uint64_t count = 0;
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    if (static_cast<uint64_t>(it->stride) != prev_stride * prev_size) break;
    ++count;
    prev_size = static_cast<uint64_t>(it->size);
    prev_stride = static_cast<uint64_t>(it->stride);
  }
  return loops.size() - count;
}

}  // namespace korvane::tu
