#include "ndarray/sliced_copy.h"

#include "base/check.h"
#include "base/error.h"

namespace korvane::array_ext {

ArrayShape sliced_shape(std::span<const AxisSlice> slices) {
  ArrayShape lens;
  lens.reserve(slices.size());
  for (const AxisSlice& s : slices) {
    if (!s.end) panic("slice has no end");
    if (s.step == 0) panic("slice step must not be 0");
    int64_t start = s.start;
    int64_t end = *s.end;
    if (end <= start) {
      lens.push_back(0);
      continue;
    }
    uint64_t span = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
    uint64_t step = s.step < 0 ? uint64_t{0} - static_cast<uint64_t>(s.step)
                               : static_cast<uint64_t>(s.step);
    lens.push_back(span / step + (span % step != 0 ? 1 : 0));
  }
  return lens;
}

namespace detail {

bool row_copy_route(std::span<const uint64_t> shape, std::span<const int64_t> strides,
                    std::span<const AxisSlice> slices) {
  if (slices.size() != 4 || shape.size() != 4) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    const AxisSlice& s = slices[k];
    if (!s.end || s.step <= 0) return false;
    if (k == 3 && s.step != 1) return false;
    // Within the axis, so that the copy never reads outside the view.
    uint64_t len = shape[k];
    if (s.start < 0 || *s.end < 0) return false;
    if (static_cast<uint64_t>(s.start) > len || static_cast<uint64_t>(*s.end) > len) return false;
  }
  return korvane::is_row_major(shape, strides);
}

int64_t restrict_axes(ArrayShape& shape, ArrayStrides& strides, std::span<const AxisSlice> slices) {
  int64_t offset = 0;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    check_index(slices.size(), k);
    offset += korvane::detail::restrict_axis(shape[k], strides[k], slices[k]);
  }
  return offset;
}

}  // namespace detail
}  // namespace korvane::array_ext
