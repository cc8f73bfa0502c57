#include "tu/compute/transpose_backward.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/global.h"
#include "tu/compute/commit_backward.h"

namespace korvane::tu {

uint64_t te_max_fetch_in_rows(uint64_t n) {
  const uint64_t w = global_config().int_acc_width();
  const uint64_t half = w / 2;
  const uint64_t quarter = w / 4;
  if (half != 0 && n % half == 0) return half;
  if (n < quarter || (quarter != 0 && n % quarter == 0)) return quarter;
  return half;
}

std::vector<std::pair<uint64_t, uint64_t>> te_segment_chunks(uint64_t length) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  if (length == 0) return out;
  const uint64_t m = te_max_fetch_in_rows(length);
  if (m == 0) panic("attempt to calculate the remainder with a divisor of zero");
  const uint64_t tail = length % m;
  if (length - tail > 0) out.emplace_back(0, length - tail);
  if (tail > 0) out.emplace_back(length - tail, tail);
  return out;
}

TeChunkCycles te_chunk_cycles(uint64_t rows, uint64_t groups, uint64_t in, uint64_t out, uint64_t valid_rows) {
  uint64_t te = 0;
  if (rows >= 17) {
    te = groups * (in + out);
  } else if (groups == 0) {
    te = in + out;
  } else {
    te = in + out + (groups - 1) * std::max(in, out);
  }
  const uint64_t commit = groups * valid_rows;
  if (te < commit) panic("TE cycle is always larger than commit cycle");
  return {te, commit};
}

void check_transpose_admission(const ElementType& sram_element_type, const ElementType& produced,
                               bool is_main_context) {
  if (!is_main_context) panic("TransposeEngine not allowed for SubContext");
  const uint8_t code = commit_cast_code(sram_element_type, produced);
  const auto kind = global_config().architecture_kind();
  const bool tessarin_s = kind && *kind == ArchitectureKind::TessarinS;
  if (code == 15 || (code >= 11 && !tessarin_s)) panic("not yet implemented: case when cast compaction needed");
}

Result<BackwardStepCandidates> resolve_transpose_engine_backward(const MultiShape& sram_input_shape,
                                                                 const BackwardStepContext& context,
                                                                 const MultiShape& sram_output_shape,
                                                                 StepState step_state, bool is_main_context) {
  (void)sram_input_shape;
  (void)sram_output_shape;
  check_transpose_admission(context.sram_element_type, step_state.output_element_type, is_main_context);
  // The segment placement onto the committed layout needs the layout
  // library's projection application, which this library does not have yet.
  return err("TransposeEngine backward step resolver:\nstep_state: {}\ncould not resolve backward",
             step_state.debug());
}

}  // namespace korvane::tu
