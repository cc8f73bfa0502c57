#include "compiler/tactic/template_population.h"

#include <algorithm>
#include <array>
#include <numeric>

#include <fmt/core.h>

#include "base/error.h"
#include "base/int_math.h"
#include "compiler/tactic/label_context.h"
#include "compiler/tactic/population_record.h"
#include "ir/kernel_read/debug_form.h"

namespace korvane::compiler {

namespace {

std::vector<uint64_t> reference_paddings(const AxisMap& computation_axes, const AxisList& reference) {
  std::vector<uint64_t> paddings;
  paddings.reserve(reference.size());
  for (const AxisTagSize& axis : reference) {
    auto it = computation_axes.find(axis.tag);
    if (it == computation_axes.end()) KV_PANIC("reference axis {} is no computation axis", axis);
    paddings.push_back(sub_or_panic(it->second.size, axis.size));
  }
  return paddings;
}

std::vector<StrideSlot> unassigned_slots(const AxisList& pieces) {
  std::vector<StrideSlot> slots;
  slots.reserve(pieces.size());
  for (const AxisTagSize& piece : pieces) slots.push_back({piece.tag, piece.size});
  return slots;
}

// Lays out the pieces of one computation axis row-major in visiting order:
// the pieces of a label the context singles out come from the candidate list
// first, all others from the fixed lists first.
void assign_strides(const AxisTag& tag, uint64_t full_size, const LabelContext& context,
                    std::array<std::vector<StrideSlot>, 3>& slots) {
  const AxisTagLabel* label = tag.get_label();
  const bool candidate_first = label != nullptr && context.contains_label(*label);
  const std::array<size_t, 3> visit = candidate_first ? std::array<size_t, 3>{0, 1, 2} : std::array<size_t, 3>{1, 2, 0};
  uint64_t remaining = full_size;
  for (size_t list : visit) {
    for (StrideSlot& slot : slots[list]) {
      if (slot.tag != tag) continue;
      if (const auto* done = std::get_if<AxisTagSize>(&slot.state))
        KV_PANIC("stride already assigned: {}", ir::debug_form(*done));
      const uint64_t size = std::get<uint64_t>(slot.state);
      if (rem_or_panic(remaining, size) != 0)
        KV_PANIC("piece {}={} does not divide the remaining extent {} of its computation axis", tag, size,
                 remaining);
      remaining /= size;
      AxisTag assigned = label != nullptr ? AxisTag::from_label_stride(*label, remaining) : tag;
      slot.state = AxisTagSize{std::move(assigned), size};
    }
  }
}

AxisList finished(std::vector<StrideSlot>& slots) {
  AxisList axes;
  axes.reserve(slots.size());
  for (StrideSlot& slot : slots) {
    if (const auto* size = std::get_if<uint64_t>(&slot.state)) KV_PANIC("stride not assigned: {}", *size);
    axes.push_back(std::get<AxisTagSize>(std::move(slot.state)));
  }
  return axes;
}

}  // namespace

namespace template_detail {

size_t populate_template(const AxisMap& computation_axes, const AxisList& reference, const LabelContext& context,
                         AxisList candidate, const AxisList& fixed_first, const AxisList& fixed_second,
                         uint64_t leading_count, const AxisMap& outer_axes, bool empty_extra,
                         FunctionRef<bool(const TemplateCandidateInputs&)> offer) {
  RecordScope record("populate_template");

  const std::vector<uint64_t> paddings = reference_paddings(computation_axes, reference);

  uint64_t total_volume = 1;
  for (const auto& entry : computation_axes) total_volume = mul_or_panic(total_volume, entry.second.size);

  std::optional<AxisTagSize> leading;
  if (leading_count >= 2) leading = AxisTagSize{AxisTag::dummy(), leading_count};

  std::array<std::vector<StrideSlot>, 3> slots = {unassigned_slots(candidate), unassigned_slots(fixed_first),
                                                  unassigned_slots(fixed_second)};
  for (const auto& [tag, axis] : computation_axes) assign_strides(tag, axis.size, context, slots);
  const AxisList operand_lists[3] = {finished(slots[0]), finished(slots[1]), finished(slots[2])};

  PieceVolumes volumes;
  for (const AxisList* pieces : std::array<const AxisList*, 3>{&candidate, &fixed_first, &fixed_second}) {
    for (const AxisTagSize& piece : *pieces) {
      auto [it, inserted] = volumes.try_emplace(piece.tag, 1);
      it->second = mul_or_panic(it->second, piece.size);
    }
  }

  const OrderedMap<AxisTag, uint64_t> leftovers = leftover_factors(computation_axes, outer_axes, volumes);
  std::vector<AxisList> leftover_lists = leftover_axis_lists(leftovers, computation_axes, context);

  std::vector<AxisList> extras;
  extras.reserve(leftover_lists.size() + 1);
  if (empty_extra || leftover_lists.empty()) extras.emplace_back();
  for (AxisList& list : leftover_lists) extras.push_back(std::move(list));

  std::vector<AxisList> elements;
  elements.reserve(outer_axes.size());
  for (const auto& entry : outer_axes) elements.push_back(outer_axis_element(entry));

  // Orders in lexicographic order of element positions, the identity first;
  // built one at a time.
  std::vector<size_t> permutation(elements.size());
  std::iota(permutation.begin(), permutation.end(), size_t{0});
  size_t kept = 0;
  AxisList order;
  do {
    order.clear();
    if (leading) order.push_back(*leading);
    for (size_t i : permutation) order.insert(order.end(), elements[i].begin(), elements[i].end());
    for (const AxisList& extra : extras) {
      const TemplateCandidateInputs inputs{total_volume, operand_lists[0], operand_lists[1], operand_lists[2],
                                           paddings,     order,            extra};
      if (offer(inputs)) ++kept;
    }
  } while (std::next_permutation(permutation.begin(), permutation.end()));

  record.count(kept);
  return kept;
}

}  // namespace template_detail

}  // namespace korvane::compiler
