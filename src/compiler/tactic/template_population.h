// Template population: turns one candidate axis list of a kernel into
// candidate layouts.
//
// Every operand axis list is made of pieces of the kernel's computation
// axes. `populate_template` first gives each piece its stride inside its
// computation axis (the pieces of one axis are laid out row-major in the
// order they are visited), then offers every order of the outer axes,
// combined with every extra list of still uncovered factors, to a candidate
// builder, and keeps the candidates that build.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "compiler/tactic/leftover_axes.h"
#include "serde/serde.h"

namespace korvane::compiler {

struct LabelContext;

// The stride state of one piece while strides are assigned: its tag is the
// key that matches it to its computation axis; `state` holds the piece size
// until the piece is assigned, the finished axis afterwards.
struct StrideSlot {
  AxisTag tag;
  std::variant<uint64_t, AxisTagSize> state;

  bool assigned() const { return std::holds_alternative<AxisTagSize>(state); }
};

// What one combination hands to the candidate builder.
struct TemplateCandidateInputs {
  // The product of the sizes of all computation axes.
  uint64_t total_volume = 0;
  // The operand lists with their strides assigned.
  const AxisList& candidate;
  const AxisList& fixed_first;
  const AxisList& fixed_second;
  // Per axis of the reference list: its computation axis's size minus its
  // own.
  const std::vector<uint64_t>& paddings;
  // The leading axis, if any, then the outer axes in one order.
  const AxisList& order;
  // Empty, or one axis of a factor no list covers.
  const AxisList& extra;
};

namespace template_detail {
// The whole population; `offer` builds one combination's candidate and says
// whether it was kept. Returns the number of kept candidates.
size_t populate_template(const AxisMap& computation_axes, const AxisList& reference, const LabelContext& context,
                         AxisList candidate, const AxisList& fixed_first, const AxisList& fixed_second,
                         uint64_t leading_count, const AxisMap& outer_axes, bool empty_extra,
                         FunctionRef<bool(const TemplateCandidateInputs&)> offer);
}  // namespace template_detail

// Populates one candidate list. `build` is the candidate builder: it is
// called once per combination, orders outermost and extra lists fastest, as
// `build(const TemplateCandidateInputs&)` and returns std::optional of a
// candidate (none rejects the combination); it carries whatever further
// inputs of the population it needs. `leading_count` of 2 or more starts
// every order with a `Dummy` axis of that size. With `empty_extra` the empty
// extra list is offered even when there are leftover lists.
//
// Records "populate_template" with the number of candidates when population
// records are enabled. Broken invariants stop: a reference axis or a piece
// whose tag is no computation axis ("stride not assigned: {size}"), a piece
// claimed twice ("stride already assigned: {axis}"), a piece of size 0 or
// one that does not divide what remains of its computation axis.
template <class Build>
auto populate_template(const AxisMap& computation_axes, const AxisList& reference, const LabelContext& context,
                       AxisList candidate, const AxisList& fixed_first, const AxisList& fixed_second,
                       uint64_t leading_count, const AxisMap& outer_axes, Build&& build, bool empty_extra) {
  using Candidate = typename std::invoke_result_t<Build&, const TemplateCandidateInputs&>::value_type;
  std::vector<Candidate> candidates;
  template_detail::populate_template(computation_axes, reference, context, std::move(candidate), fixed_first,
                                     fixed_second, leading_count, outer_axes, empty_extra,
                                     [&](const TemplateCandidateInputs& inputs) {
                                       std::optional<Candidate> built = build(inputs);
                                       if (!built) return false;
                                       candidates.push_back(*std::move(built));
                                       return true;
                                     });
  return candidates;
}

}  // namespace korvane::compiler
