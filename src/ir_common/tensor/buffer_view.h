// Typed n-dimensional views of host buffers: a `ShapeWithStride` layout and
// an element offset laid over a buffer's bytes as elements of one element
// representation, without copying. Before a view is made it is tested
// against the buffer's size, the representation's alignment and, for
// booleans, the byte values; a mutable view then makes the buffer's block
// private (copy-on-write).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "ir_common/shape_with_stride.h"
#include "ir_common/tensor/buffer.h"
#include "ir_common/tensor/tensor_element.h"
#include "ndarray/dyn_array.h"

namespace korvane {

namespace buffer_view_detail {

// The tests of a view in order: "overflow", "out of bounds for {} - end: {},
// offset: {}, size: {}", "pointer {} not aligned to {} for type {}" and, when
// `check_bool`, "invalid bool at element {}: 0x{:02x}". Gives the byte
// position of the first element within the block.
Result<uint64_t> check_view(const Buffer& buffer, const ShapeWithStride& layout, uint64_t element_offset,
                            uint64_t width, std::string_view type_name, bool check_bool);

// The view's lengths and strides (row-major for an empty `stride`).
StridedArrayShape view_shape(const ShapeWithStride& layout);

}  // namespace buffer_view_detail

// The tests that `array_view` and `array_view_mut` run, without a view.
template <TensorElementType T>
Result<void> check_view(const Buffer& buffer, const ShapeWithStride& layout, uint64_t element_offset) {
  KV_TRY(buffer_view_detail::check_view(buffer, layout, element_offset, sizeof(T), TensorElement<T>::NAME,
                                        std::is_same_v<T, bool>));
  return {};
}

// A read-only view of the elements of `layout` from element `element_offset`
// of the buffer's bytes.
template <TensorElementType T>
Result<DynArrayView<T>> array_view(const Buffer& buffer, const ShapeWithStride& layout, uint64_t element_offset) {
  uint64_t start = KV_TRY(buffer_view_detail::check_view(buffer, layout, element_offset, sizeof(T),
                                                          TensorElement<T>::NAME, std::is_same_v<T, bool>));
  StridedArrayShape shape = buffer_view_detail::view_shape(layout);
  const T* data = reinterpret_cast<const T*>(buffer.mem()->ptr() + start);
  return DynArrayView<T>(data, std::move(shape.shape), std::move(shape.strides));
}

// A mutable view; the buffer's block is made private to it only after every
// test has passed.
template <TensorElementType T>
Result<DynArrayViewMut<T>> array_view_mut(Buffer& buffer, const ShapeWithStride& layout, uint64_t element_offset) {
  uint64_t start = KV_TRY(buffer_view_detail::check_view(buffer, layout, element_offset, sizeof(T),
                                                          TensorElement<T>::NAME, std::is_same_v<T, bool>));
  StridedArrayShape shape = buffer_view_detail::view_shape(layout);
  T* data = reinterpret_cast<T*>(buffer.memory_mut().ptr() + start);
  return DynArrayViewMut<T>(data, std::move(shape.shape), std::move(shape.strides));
}

// A mutable view without the boolean byte test, for outputs whose every
// element is written before it is read (uninitialised slots).
template <TensorElementType T>
Result<DynArrayViewMut<T>> array_view_uninit(Buffer& buffer, const ShapeWithStride& layout,
                                             uint64_t element_offset) {
  uint64_t start = KV_TRY(buffer_view_detail::check_view(buffer, layout, element_offset, sizeof(T),
                                                          TensorElement<T>::NAME, false));
  StridedArrayShape shape = buffer_view_detail::view_shape(layout);
  T* data = reinterpret_cast<T*>(buffer.memory_mut().ptr() + start);
  return DynArrayViewMut<T>(data, std::move(shape.shape), std::move(shape.strides));
}

}  // namespace korvane
