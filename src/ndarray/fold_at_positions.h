// Folding a flat list of values into a flat output list through one
// destination position per value: the first value that reaches a position
// replaces what is stored there, every later one is combined with the stored
// value as combine(stored, new). A position that receives no value keeps its
// initial content, which never enters a combination.
//
// `positions` is any owned sequence with `std::optional<uint64_t> next()`
// (for example `indexer::Offsets`); it is consumed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/check.h"
#include "ndarray/dyn_array.h"

namespace korvane::array_ext {

// Combines every value. Stops after the last value or the last position,
// whichever comes first (surplus positions or values are ignored). A
// position not below out.size() stops with an index-out-of-bounds panic.
template <class T, class Positions, class Combine>
void fold_at_positions(std::span<const T> values, std::span<T> out, Positions positions,
                       const Combine& combine) {
  const std::size_t m = out.size();
  std::vector<uint8_t> seen(m, 0);
  for (std::size_t i = 0;; ++i) {
    std::optional<uint64_t> p = positions.next();
    if (!p || i == values.size()) return;
    check_index(m, *p);
    if (seen[*p]) {
      out[*p] = combine(out[*p], values[i]);
    } else {
      out[*p] = values[i];
      seen[*p] = 1;
    }
  }
}

// As fold_at_positions, with one flag per value: a value whose flag is false
// is skipped (its position is used up all the same). Stops as soon as the
// positions, the flags or the values run out.
template <class T, class Positions, class Combine>
void fold_at_positions_masked(std::span<const T> values, std::span<T> out, Positions positions,
                              std::vector<bool> mask, const Combine& combine) {
  const std::size_t m = out.size();
  std::vector<uint8_t> seen(m, 0);
  for (std::size_t i = 0;; ++i) {
    std::optional<uint64_t> p = positions.next();
    if (!p || i == mask.size() || i == values.size()) return;
    if (!mask[i]) continue;
    check_index(m, *p);
    if (seen[*p]) {
      out[*p] = combine(out[*p], values[i]);
    } else {
      out[*p] = values[i];
      seen[*p] = 1;
    }
  }
}

}  // namespace korvane::array_ext
