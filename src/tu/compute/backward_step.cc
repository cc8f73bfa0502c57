#include "tu/compute/backward_step.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/global.h"
#include "tu/compute/commit_backward.h"
#include "tu/compute/transpose_backward.h"

namespace korvane::tu {

std::string StepState::debug() const {
  return fmt::format("StepState {{ output_shape: {:#}, output_element_type: {}, bottleneck_cycle: {} }}",
                     output_shape, debug_string(output_element_type),
                     bottleneck_cycle ? fmt::format("Some({})", *bottleneck_cycle) : "None");
}

Result<StateUnit> StateUnit::try_from(std::vector<StepState> states) {
  if (states.empty()) return err("Cannot create StateUnit from empty states");
  if (states.size() == 1) return StateUnit{std::move(states.front())};
  return StateUnit{std::move(states)};
}

std::vector<const StepState*> StateUnit::states() const {
  if (const auto* single = std::get_if<StepState>(&value)) return {single};
  std::vector<const StepState*> out;
  for (const auto& s : std::get<std::vector<StepState>>(value)) out.push_back(&s);
  return out;
}

uint64_t cost(const StateUnit& state_unit) {
  const Config& c = global_config();
  const uint64_t overhead = uint64_t{c.num_slices()} / 4 * 2 * c.hop_cycles();
  uint64_t total = 0;
  for (const StepState* s : state_unit.states()) total += s->bottleneck_cycle.value_or(0) + overhead;
  return total;
}

Result<BackwardStepCandidate> make_candidate(PreviousUnit previous_unit,
                                             std::vector<std::pair<MultiShape, std::optional<uint64_t>>> states,
                                             const ElementType& element_type) {
  std::vector<StepState> list;
  list.reserve(states.size());
  for (auto& [shape, cycle] : states) list.push_back(StepState{std::move(shape), element_type, cycle});
  StateUnit unit = KV_TRY(StateUnit::try_from(std::move(list)));
  return BackwardStepCandidate{std::move(unit), previous_unit};
}

Result<BackwardStepCandidates> collect_candidates(std::vector<BackwardStepCandidate> candidates) {
  if (candidates.empty()) return err("no valid backward step candidates");
  std::vector<std::pair<uint64_t, BackwardStepCandidate>> keyed;
  keyed.reserve(candidates.size());
  for (auto& c : candidates) keyed.emplace_back(cost(c.state_unit), std::move(c));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  BackwardStepCandidates out;
  out.reserve(keyed.size());
  for (auto& [key, c] : keyed) out.push_back(std::move(c));
  return out;
}

Result<BackwardStepCandidates> collect_candidates(std::vector<Result<BackwardStepCandidate>> attempts) {
  std::vector<BackwardStepCandidate> ok;
  for (auto& a : attempts) {
    if (a) ok.push_back(*std::move(a));
  }
  return collect_candidates(std::move(ok));
}

Result<BackwardStepCandidates> resolve_backward(PreviousUnit previous_unit, const MultiShape& sram_input_shape,
                                                const BackwardStepContext& context,
                                                const std::optional<MultiShape>& sram_output_shape,
                                                StepState step_state, bool is_main_context) {
  switch (previous_unit) {
    case PreviousUnit::Compute:
      panic("not yet implemented");
    case PreviousUnit::CastCompaction:
      // The cast-compaction unit's step is not part of this library yet.
      return err("the backward step of the cast compaction unit is not available");
    case PreviousUnit::TransposeEngine:
      if (!sram_output_shape) return err("sram_output_shape should be given for TE::resolve_backward");
      return resolve_transpose_engine_backward(sram_input_shape, context, *sram_output_shape, std::move(step_state),
                                               is_main_context);
    case PreviousUnit::CommitUnit:
      return resolve_commit_unit_backward(sram_input_shape, context, std::move(step_state), is_main_context);
  }
  panic("internal error: entered unreachable code");
}

}  // namespace korvane::tu
