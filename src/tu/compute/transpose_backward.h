// The transpose engine's backward step: what the compute stage must produce
// so that the engine delivers a step state to the commit unit, cut into
// segments and chunks with the engine's cycle count per chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tu/compute/backward_step.h"

namespace korvane::tu {

// Rows per tile for a segment of n elements: with w = int_acc_width, w / 2
// when w / 2 divides n; else w / 4 when n < w / 4 or w / 4 divides n; else
// w / 2.
uint64_t te_max_fetch_in_rows(uint64_t n);
// The chunks (offset, length) of a segment of `length` elements.
std::vector<std::pair<uint64_t, uint64_t>> te_segment_chunks(uint64_t length);

struct TeChunkCycles {
  uint64_t te_cycles = 0;
  uint64_t commit_cycles = 0;
  friend bool operator==(const TeChunkCycles&, const TeChunkCycles&) = default;
};
// The engine's and the commit unit's cycles of one chunk; stops with "TE
// cycle is always larger than commit cycle" when the engine would be faster.
TeChunkCycles te_chunk_cycles(uint64_t rows, uint64_t groups, uint64_t in, uint64_t out, uint64_t valid_rows);

// One cut of the engine's in-slice axes: the innermost axes grouped into
// one projection padded to whole I/O words, the axes outside the group
// (outermost first) and the group's length before padding.
struct TeSegment {
  AxisProj projection;
  ProjList outer_axes;
  uint64_t length = 0;
  friend bool operator==(const TeSegment&, const TeSegment&) = default;
};
// The segments of the shape's InSlice axes for I/O words of `io_len`
// elements: the innermost axis, then the two innermost, and so on, up to the
// first group whose volume `io_len` divides (or the whole class). `io_len` 0
// stops.
std::vector<TeSegment> te_segments(const MultiShape& shape, uint64_t io_len);

// One candidate of the step: the segment cut into chunks, each chunk a state
// of the compute stage with the engine's cycles. `shape` is the engine's
// output without the rows axis `rows_axis`; `committed` the SRAM output
// layout the rows were applied to. A present `expected_commit_cycles` must
// equal the commit unit's cycles of all chunks (else a stop).
Result<BackwardStepCandidate> resolve_te_segment(const MultiShape& shape, const TeSegment& segment,
                                                 const AxisProj& rows_axis, const MultiShape& committed,
                                                 const ElementType& element_type,
                                                 std::optional<uint64_t> expected_commit_cycles);

// The admission of the step: only in the main context (else a stop), and only
// for element-type pairs the commit unit converts by itself.
void check_transpose_admission(const ElementType& sram_element_type, const ElementType& produced,
                               bool is_main_context);

Result<BackwardStepCandidates> resolve_transpose_engine_backward(const MultiShape& sram_input_shape,
                                                                 const BackwardStepContext& context,
                                                                 const MultiShape& sram_output_shape,
                                                                 StepState step_state, bool is_main_context);

}  // namespace korvane::tu
