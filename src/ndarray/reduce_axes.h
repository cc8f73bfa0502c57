// Reduction of an n-dimensional array over a set of axes with a caller's
// combine function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/indexer.h"
#include "ndarray/dyn_array.h"
#include "ndarray/fold_at_positions.h"

namespace korvane::array_ext {

namespace detail {

// The layout work of a reduction: runs of consecutive axes that are all
// reduced or all retained are merged into groups, so the walk has one
// dimension per alternation.
struct ReductionPlan {
  // Every group's size (product of its lengths), in axis order.
  std::vector<uint64_t> group_sizes;
  // Per group: 0 for a reduced group, its row-major output stride for a
  // retained one.
  std::vector<uint64_t> destination_strides;
  // The output's shape: retained lengths, and 1 per reduced axis when
  // dimensions are kept.
  ArrayShape output_shape;
};

// An axis is reduced when `axes` names it; repeated entries and entries not
// below the rank have no effect.
ReductionPlan plan_reduction(std::span<const uint64_t> shape, std::span<const uint64_t> axes,
                             bool keep_dims);

}  // namespace detail

// The signed maximum of two values, the built-in combine function of the
// maximum-length reduction.
struct SignedMax {
  template <class T>
  T operator()(T a, T b) const {
    return a < b ? b : a;
  }
};

// Reduces `input` over `axes`. Each output element is the left fold with
// `combine` of the input elements that differ from it only in the reduced
// axes, taken in the input's row-major (logical) order: x1 alone, or
// combine(...combine(x1, x2)..., xk). `init` is the value of output elements
// that receive no input element; it never enters a combination. `mask`, one
// flag per input element in row-major order, removes the elements whose
// flag is false (elements past its end are removed too). With `keep_dims`
// each reduced axis stays with length 1, otherwise it is dropped. The result
// is row-major.
template <class T, class Combine>
DynArray<T> reduce_axes(const DynArrayView<T>& input, std::vector<uint64_t> axes, T init,
                        const Combine& combine, std::optional<std::vector<bool>> mask,
                        bool keep_dims) {
  detail::ReductionPlan plan = detail::plan_reduction(input.shape(), axes, keep_dims);
  CowArray<T> row_major = input.as_row_major();
  DynArray<T> out = DynArray<T>::filled(std::move(plan.output_shape), init);
  indexer::Offsets positions = indexer::offsets(plan.group_sizes, plan.destination_strides);
  if (mask)
    fold_at_positions_masked(row_major.elements(), out.memory(), std::move(positions),
                             std::move(*mask), combine);
  else
    fold_at_positions(row_major.elements(), out.memory(), std::move(positions), combine);
  return out;
}

}  // namespace korvane::array_ext
