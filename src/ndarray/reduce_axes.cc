#include "ndarray/reduce_axes.h"

#include <algorithm>

namespace korvane::array_ext::detail {

ReductionPlan plan_reduction(std::span<const uint64_t> shape, std::span<const uint64_t> axes,
                             bool keep_dims) {
  auto reduced = [&](std::size_t k) { return std::ranges::find(axes, k) != axes.end(); };
  ReductionPlan plan;

  // Groups of consecutive axes in the same state.
  std::vector<bool> group_reduced;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    bool r = reduced(k);
    if (!group_reduced.empty() && group_reduced.back() == r) {
      plan.group_sizes.back() *= shape[k];
    } else {
      group_reduced.push_back(r);
      plan.group_sizes.push_back(shape[k]);
    }
    if (!r)
      plan.output_shape.push_back(shape[k]);
    else if (keep_dims)
      plan.output_shape.push_back(1);
  }

  // Row-major strides over the retained groups, handed out in order; a
  // reduced group writes every element to the same place.
  std::size_t groups = plan.group_sizes.size();
  plan.destination_strides.assign(groups, 0);
  uint64_t stride = 1;
  for (std::size_t g = groups; g-- > 0;) {
    if (group_reduced[g]) continue;
    plan.destination_strides[g] = stride;
    stride *= plan.group_sizes[g];
  }
  return plan;
}

}  // namespace korvane::array_ext::detail
