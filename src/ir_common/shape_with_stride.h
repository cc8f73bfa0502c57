// A shape given as axis sizes with one stride per axis (in elements), the
// untagged strided form in which buffers are sized and viewed as arrays.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// Sizes and strides of an n-dimensional array view, strides in elements.
struct StridedArrayShape {
  std::vector<uint64_t> shape;
  std::vector<int64_t> strides;

  friend bool operator==(const StridedArrayShape&, const StridedArrayShape&) = default;
};

struct ShapeWithStride {
  std::vector<uint64_t> shape;
  // One stride per axis; empty for a contiguous row-major layout.
  std::vector<uint64_t> stride;

  friend bool operator==(const ShapeWithStride&, const ShapeWithStride&) = default;

  // Elements a buffer must hold to contain every element of the view: 0 when
  // any size is 0. Stops when the stride count differs from the size count.
  uint64_t volume() const;

  // The sizes with the given strides, or with the row-major strides when
  // `stride` is empty. Stops when the stride count differs from the size
  // count.
  StridedArrayShape array_shape() const;
};

}  // namespace korvane
