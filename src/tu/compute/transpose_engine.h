// The transpose engine: the unit between the compute stage and the commit
// unit that turns a tile of rows into a tile of columns. It rearranges only
// the InSlice class of a layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "hw/compute_units.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "serde/serde.h"
#include "tu/compute/execution_context.h"

namespace korvane::tu {

struct TransposeEngine {
  MultiShape input_shape;
  MultiShape sliced_shape;
  MultiShape output_shape;
  ElementType element_type;
  uint64_t fetch_in_cols = 0;
  uint64_t fetch_in_rows = 0;
  uint64_t fetch_out_rows = 0;
  uint64_t te_valid_length_multiple = 0;
  ExecutionContext context;

  friend bool operator==(const TransposeEngine&, const TransposeEngine&) = default;

  // The element width and register checks.
  Result<void> verify() const;
};
KV_RECORD(TransposeEngine, input_shape, sliced_shape, output_shape, element_type, fetch_in_cols, fetch_in_rows,
          fetch_out_rows, te_valid_length_multiple, context);

// (elements per SRAM access, remainder of the division of its bits).
std::pair<uint64_t, uint64_t> sram_access_length(const ElementType& element_type);
// Elements per TE I/O word: te_io_width, doubled for the 4-bit types.
uint64_t te_io_length(const ElementType& element_type);

// The register record of the engine with its range checks: each count below
// 256 (the integer-conversion error), and, when fetch_out_rows is not 0, the
// permitted row widths, the row bits, the out rows and the bit width.
Result<hw::TransposeEngine> te_register(uint64_t fetch_in_cols, uint64_t fetch_in_rows, uint64_t fetch_out_rows,
                                        uint64_t bits, uint64_t fetch_in_width_shift);

// The input with its flit re-cut to the engine's I/O width, and the number
// of I/O words in the flit's valid part.
Result<std::pair<MultiShape, uint64_t>> sliced_shape_for_transpose(const MultiShape& shape,
                                                                   const ElementType& element_type,
                                                                   std::optional<uint64_t> valid_flit_length,
                                                                   bool pack_including_out_last);
// Derives the output shape for the transposed axis of the sliced shape and
// stores it with the three counts; nothing is stored on failure.
Result<void> output_shape_for_transpose(TransposeEngine& engine, std::optional<uint64_t> valid_in_last,
                                        const AxisProj& transposed_axis);

// Whether changing the layout from `input_shape` to `output_shape` needs the
// engine.
Result<bool> needs_transpose_engine(const MultiShape& input_shape, const MultiShape& output_shape);
// The same test on the vector-engine path, where a narrower result passes a
// cast compaction first: for types other than Float32, RawInt32 and Int32 the
// input is replaced by the compaction's output, its count the output's tail
// alignment in vector accesses. Errors of the compaction are returned.
Result<bool> needs_transpose_engine_after_cast(const MultiShape& input_shape, const MultiShape& output_shape,
                                               const ElementType& element_type);

}  // namespace korvane::tu
