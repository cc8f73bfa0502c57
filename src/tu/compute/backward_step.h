// The backward step resolver: walking the tensor unit's output path from the
// commit unit towards the compute stage, one unit at a time. A step takes the
// state a unit must deliver and returns every way the unit in front of it can
// feed it, cheapest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "serde/enum.h"

namespace korvane::tu {

// Which unit must produce a candidate's states (one byte, in this order).
KV_ENUM(PreviousUnit, Compute, CastCompaction, TransposeEngine, CommitUnit);

// What one unit must deliver.
struct StepState {
  MultiShape output_shape;
  ElementType output_element_type;
  // The cycles of the unit fed by this state, when already known.
  std::optional<uint64_t> bottleneck_cycle;

  // "StepState { output_shape: …, output_element_type: …, bottleneck_cycle: … }"
  std::string debug() const;
  friend bool operator==(const StepState&, const StepState&) = default;
};

// The state or states one unit must produce for one candidate: `Single`, or
// `Multiple` (two or more, produced one after the other).
struct StateUnit {
  std::variant<StepState, std::vector<StepState>> value;

  // "Cannot create StateUnit from empty states" for an empty list.
  static Result<StateUnit> try_from(std::vector<StepState> states);
  bool is_single() const { return value.index() == 0; }
  std::vector<const StepState*> states() const;
  friend bool operator==(const StateUnit&, const StateUnit&) = default;
};

struct BackwardStepCandidate {
  StateUnit state_unit;
  PreviousUnit previous_unit = PreviousUnit::Compute;
  friend bool operator==(const BackwardStepCandidate&, const BackwardStepCandidate&) = default;
};

// Non-empty, sorted by ascending cost.
using BackwardStepCandidates = std::vector<BackwardStepCandidate>;

// What the resolvers read of the planner's record.
struct BackwardStepContext {
  ElementType sram_element_type;
};

// Sum over the states of (bottleneck cycle or 0) + (num_slices / 4) × 2 ×
// hop_cycles.
uint64_t cost(const StateUnit& state_unit);

// One candidate of the (shape, cycle) pairs, each state with a copy of the
// element type.
Result<BackwardStepCandidate> make_candidate(PreviousUnit previous_unit,
                                             std::vector<std::pair<MultiShape, std::optional<uint64_t>>> states,
                                             const ElementType& element_type);

// The candidates sorted stably by cost; "no valid backward step candidates"
// when none is left.
Result<BackwardStepCandidates> collect_candidates(std::vector<BackwardStepCandidate> candidates);
// The successful attempts of a resolver, in order; failed attempts are
// dropped.
Result<BackwardStepCandidates> collect_candidates(std::vector<Result<BackwardStepCandidate>> attempts);

// The step through `previous_unit`.
Result<BackwardStepCandidates> resolve_backward(PreviousUnit previous_unit, const MultiShape& sram_input_shape,
                                                const BackwardStepContext& context,
                                                const std::optional<MultiShape>& sram_output_shape,
                                                StepState step_state, bool is_main_context);

}  // namespace korvane::tu
