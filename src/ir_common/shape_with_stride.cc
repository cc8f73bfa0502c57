#include "ir_common/shape_with_stride.h"

#include <algorithm>

#include "base/error.h"
#include "base/int_math.h"

namespace korvane {
namespace {

void check_stride_count(const ShapeWithStride& s) {
  if (s.stride.size() != s.shape.size())
    panic_assert_eq(fmt::format("{}", s.stride.size()), fmt::format("{}", s.shape.size()));
}

}  // namespace

uint64_t ShapeWithStride::volume() const {
  if (stride.empty()) {
    uint64_t product = 1;
    for (uint64_t d : shape) product = wrapping_mul(product, d);
    return product;
  }
  if (std::ranges::find(shape, uint64_t{0}) != shape.end()) return 0;
  check_stride_count(*this);
  uint64_t span = 1;
  for (size_t i = 0; i < shape.size(); ++i)
    span = wrapping_add(span, wrapping_mul(shape[i] - 1, stride[i]));
  return span;
}

StridedArrayShape ShapeWithStride::array_shape() const {
  StridedArrayShape out{shape, std::vector<int64_t>(shape.size(), 0)};
  if (stride.empty()) {
    uint64_t step = 1;
    for (size_t i = shape.size(); i-- > 0;) {
      out.strides[i] = static_cast<int64_t>(step);
      step = wrapping_mul(step, shape[i]);
    }
    return out;
  }
  check_stride_count(*this);
  for (size_t i = 0; i < shape.size(); ++i) {
    auto s = checked_cast<int64_t>(stride[i]);
    if (!s) KV_PANIC("stride {} of axis {} does not fit a signed 64-bit stride", stride[i], i);
    out.strides[i] = *s;
  }
  return out;
}

}  // namespace korvane
