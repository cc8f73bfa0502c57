#include "ir_common/tensor/byte_range_tensor.h"

#include <utility>

#include "base/interval_set.h"
#include "ir_common/tensor/tensor_map.h"

namespace korvane {

ByteRangeTensor::ByteRangeTensor(TensorShape shape_, ElementType element_type_)
    : shape(std::move(shape_)), element_type(std::move(element_type_)) {}

ByteRangeTensor ByteRangeTensor::empty_like(const Tensor& other) {
  ByteRangeTensor t(other.shape, other.element_type);
  t.buffer_type = other.buffer_type;
  t.name = other.name;
  t.source = other.source;
  return t;
}

Result<void> ByteRangeTensor::set_buffer(ByteRangeMap map) {
  buffer = ByteRangeMap();
  buffer = std::move(map);
  return check_quantization();
}

IntervalSet ByteRangeTensor::occupied_byte_ranges() const { return occupied_byte_ranges_of(shape, element_type); }

ByteRangeTensorMap ByteRangeTensorMap::empty_like(const TensorMap& tensors) {
  ByteRangeTensorMap out;
  for (const auto& [id, tensor] : tensors.inner) out.inner.emplace(id, ByteRangeTensor::empty_like(tensor));
  return out;
}

Result<const ByteRangeTensor*> ByteRangeTensorMap::try_get(TensorIndex index) const {
  auto it = inner.find(index);
  if (it == inner.end()) return std::unexpected(no_tensor_error(index));
  return &it->second;
}

Result<ByteRangeTensor*> ByteRangeTensorMap::try_get_mut(TensorIndex index) {
  auto it = inner.find(index);
  if (it == inner.end()) return std::unexpected(no_tensor_error(index));
  return &it->second;
}

Result<void> update_byte_range_maps(std::span<const TensorIndex> outputs, ByteRangeTensorMap& tensors) {
  for (TensorIndex id : outputs) {
    ByteRangeTensor* tensor = KV_TRY(tensors.try_get_mut(id));
    KV_TRY(tensor->set_buffer(ByteRangeMap::new_tagged(tensor->calculation_size_in_bytes(), std::nullopt)));
    IntervalSet ranges = tensor->occupied_byte_ranges();
    for (const Interval& range : ranges.iter()) {
      tensor->buffer.write_at(range.start, ByteRangeMap::new_tagged(range.length(), id));
    }
  }
  return {};
}

Result<void> update_dma_byte_range_map(TensorIndex input, std::optional<TensorIndex> further_input,
                                       TensorIndex output, ByteRangeTensorMap& tensors,
                                       const ByteRangePropagation& propagate) {
  const ByteRangeTensor* source = KV_TRY(tensors.try_get(input));
  const ByteRangeTensor* further = nullptr;
  if (further_input) further = KV_TRY(tensors.try_get(*further_input));
  ByteRangeTensor* target = KV_TRY(tensors.try_get_mut(output));
  ByteRangeMap map = KV_TRY(propagate(*source, further, *target));
  return target->set_buffer(std::move(map));
}

}  // namespace korvane
