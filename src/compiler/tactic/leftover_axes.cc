#include "compiler/tactic/leftover_axes.h"

#include <fmt/core.h>

#include "base/error.h"
#include "base/int_math.h"
#include "compiler/driver/compiler_config.h"
#include "compiler/tactic/label_context.h"

namespace korvane::compiler {

OrderedMap<AxisTag, uint64_t> leftover_factors(const AxisMap& computation_axes, const AxisMap& outer_axes,
                                               const PieceVolumes& piece_volumes) {
  OrderedMap<AxisTag, uint64_t> leftovers;
  for (const auto& [tag, axis] : computation_axes) {
    if (tag.is_dummy()) continue;
    uint64_t outer = 1;
    if (auto it = outer_axes.find(tag); it != outer_axes.end()) outer = it->second.size;
    uint64_t volume = 1;
    if (auto it = piece_volumes.find(tag); it != piece_volumes.end()) volume = it->second;
    const uint64_t divisor = mul_or_panic(outer, volume);
    const uint64_t factor = div_or_panic(axis.size, divisor);
    if (axis.size % divisor != 0) KV_PANIC("leftover of {}: {} is not a multiple of {}", tag, axis.size, divisor);
    leftovers.insert(tag, factor);
  }
  return leftovers;
}

std::vector<AxisList> leftover_axis_lists(const OrderedMap<AxisTag, uint64_t>& leftovers,
                                          const AxisMap& computation_axes, const LabelContext& context) {
  const bool hp_lowering = compiler_config().allow_hp_lowering;
  std::vector<AxisList> lists;
  for (const auto& [tag, factor] : leftovers) {
    const AxisTagLabel* label = tag.get_label();
    if (label == nullptr || factor < 2) continue;
    uint64_t stride = 1;
    if (hp_lowering && context.contains_label(*label)) {
      auto it = computation_axes.find(tag);
      if (it == computation_axes.end()) KV_PANIC("leftover axis {} is no computation axis", tag);
      const uint64_t full = it->second.size;
      if (full % factor != 0) KV_PANIC("leftover of {}: {} is not a multiple of {}", tag, full, factor);
      stride = full / factor;
    }
    lists.push_back({AxisTagSize::from_label_stride(*label, stride, factor)});
  }
  return lists;
}

AxisList outer_axis_element(const std::pair<AxisTag, AxisTagSize>& entry) { return {entry.second}; }

}  // namespace korvane::compiler
