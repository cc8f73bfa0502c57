#include "ir_common/tensor/broadcast_binary.h"

namespace korvane::broadcast_binary_detail {

Result<uint64_t> partitioning_axis_count(const Tensor& operand) {
  korvane::BufferShape shape = KV_TRY(operand.shape.to_buffer_shape());
  return shape.partitioning_shape.size();
}

Result<void> insert_unit_axes(ArrayShape& shape, ArrayStrides& strides, uint64_t position, uint64_t count) {
  if (position > shape.size())
    return err("cannot insert {} axes at index {} of a view with {} axes", count, position, shape.size());
  shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(position), count, 1);
  strides.insert(strides.begin() + static_cast<std::ptrdiff_t>(position), count, 0);
  return {};
}

}  // namespace korvane::broadcast_binary_detail
