// The commit unit's backward step: which unit must feed the commit unit (the
// compute stage, the cast compaction unit or the transpose engine), and, per
// commit-in size that works, what that unit must produce.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "tu/compute/backward_step.h"

namespace korvane::tu {

// The conversion class from the produced type to the SRAM type: 0 equal
// types, 1 to 14 the conversions the commit unit knows, 15 any other pair.
uint8_t commit_cast_code(const ElementType& sram_element_type, const ElementType& produced);

// Whether the produced layout's innermost axis lies with a stride other than
// 1 in the SRAM layout; "TODO: may need segment" for stride 0.
Result<bool> needs_transpose_for_commit(const MultiShape& sram_input_shape, const MultiShape& output_shape);

Result<PreviousUnit> commit_previous_unit(const MultiShape& sram_input_shape, const ElementType& sram_element_type,
                                          const StepState& step_state, bool is_main_context);

// One attempt with a commit-in size (bytes).
Result<BackwardStepCandidate> resolve_commit_step(const MultiShape& sram_input_shape, const StepState& step_state,
                                                  uint64_t commit_in_size, PreviousUnit previous_unit);

Result<BackwardStepCandidates> resolve_commit_unit_backward(const MultiShape& sram_input_shape,
                                                            const BackwardStepContext& context, StepState step_state,
                                                            bool is_main_context);

}  // namespace korvane::tu
