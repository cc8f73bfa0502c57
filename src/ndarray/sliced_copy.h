// The owned copy of the part of an array view that one slice per axis
// selects: the copying step of slicing a host tensor.
#pragma once

#include <cstdint>
#include <span>

#include "ndarray/dyn_array.h"

namespace korvane::array_ext {

// The number of indices each slice selects, in list order:
// ceil((end - start) / |step|) when end > start, 0 otherwise. Every slice
// needs an end and a non-zero step.
ArrayShape sliced_shape(std::span<const AxisSlice> slices);

namespace detail {

// Whether the block-copy route serves these slices over this layout: a
// row-major view of four axes, four slices that walk forward inside their
// axes (no counting from the end), and a step of exactly 1 on the last axis.
bool row_copy_route(std::span<const uint64_t> shape, std::span<const int64_t> strides,
                    std::span<const AxisSlice> slices);

// Restricts every axis of the layout to its slice (entry k for axis k) and
// returns the offset to add to the data position. Stops when the list has
// fewer entries than axes (later entries are ignored) or a slice does not
// fit its axis.
int64_t restrict_axes(ArrayShape& shape, ArrayStrides& strides, std::span<const AxisSlice> slices);

}  // namespace detail

// A new array holding exactly the elements that `slices` (one per axis of
// `view`) select, in index order. Broken preconditions (a missing slice, a
// slice outside its axis, a step of 0, an output too large) stop it.
//
// A row-major four-axis view sliced forward with step 1 on the last axis is
// copied one run of the last axis at a time into a row-major result; any
// other case restricts the view without copying and returns its owned copy
// (row-major, or the view's own memory order when the selected elements fill
// one contiguous block).
template <class T>
DynArray<T> sliced_copy(const DynArrayView<T>& view, std::span<const AxisSlice> slices) {
  if (detail::row_copy_route(view.shape(), view.strides(), slices)) {
    ArrayShape lens = sliced_shape(slices);
    DynArray<T> out = DynArray<T>::uninitialized(lens);
    if (out.is_empty()) return out;
    const ArrayShape& l = view.shape();
    const T* src = view.data();
    T* dst = out.memory().data();
    const uint64_t run = lens[3];
    for (uint64_t j0 = 0; j0 < lens[0]; ++j0) {
      uint64_t i0 = static_cast<uint64_t>(slices[0].start) + j0 * slices[0].step;
      for (uint64_t j1 = 0; j1 < lens[1]; ++j1) {
        uint64_t i1 = static_cast<uint64_t>(slices[1].start) + j1 * slices[1].step;
        for (uint64_t j2 = 0; j2 < lens[2]; ++j2) {
          uint64_t i2 = static_cast<uint64_t>(slices[2].start) + j2 * slices[2].step;
          uint64_t first = ((i0 * l[1] + i1) * l[2] + i2) * l[3] + slices[3].start;
          dst = std::copy_n(src + first, run, dst);
        }
      }
    }
    return out;
  }
  ArrayShape shape = view.shape();
  ArrayStrides strides = view.strides();
  int64_t offset = detail::restrict_axes(shape, strides, slices);
  return DynArrayView<T>(view.data() + offset, std::move(shape), std::move(strides)).to_owned();
}

}  // namespace korvane::array_ext
