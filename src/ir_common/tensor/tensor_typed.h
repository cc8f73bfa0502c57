// The typed operations of the host tensor: views of its data as one element
// representation, and stores of typed arrays into it. Each is written once
// over the representation; the element type of the tensor is tested against
// the representation before anything else.
#pragma once

#include <cstring>
#include <type_traits>

#include "ir_common/tensor/buffer_view.h"
#include "ir_common/tensor/tensor.h"

namespace korvane {

namespace tensor_detail {

template <class T>
Result<void> check_kind(const ElementType& element_type) {
  if (!TensorElement<T>::accepts(element_type.kind()))
    return std::unexpected(invalid_type_reference(TensorElement<T>::NAME, element_type));
  return {};
}

// The padded view exists for these five representations only.
template <class T>
inline constexpr bool HAS_PADDED_VIEW = std::is_same_v<T, float> || std::is_same_v<T, bf16> ||
                                        std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t> ||
                                        std::is_same_v<T, int32_t>;

// Layout of the aligned (padded, row-major) form of the tensor's shape.
Result<ShapeWithStride> padded_layout(const Tensor& tensor);

// Writes `source` into `target`, broadcasting it to the target's sizes.
template <class T>
Result<void> assign_broadcast(const DynArrayViewMut<T>& target, const DynArrayView<T>& source) {
  ArrayStrides strides = KV_TRY(broadcast_strides(source.shape(), source.strides(), target.shape()));
  T* dst = target.data();
  const T* src = source.data();
  detail::walk_offsets<2>(target.shape(), {target.strides().data(), strides.data()},
                          [&](const std::array<int64_t, 2>& off) { dst[off[0]] = src[off[1]]; });
  return {};
}

}  // namespace tensor_detail

// Row-major elements of the array as a buffer (offset 0, size = count ×
// width).
template <WritableTensorElement T>
Buffer buffer_from_array(DynArray<T> array) {
  if constexpr (std::is_same_v<T, bool>) {
    std::vector<uint8_t> bytes;
    bytes.reserve(array.len());
    array.view().for_each([&](const bool& b) { bytes.push_back(b ? 1 : 0); });
    return Buffer::from_vec(std::move(bytes));
  } else {
    if (auto slice = array.as_slice()) {
      // Row-major already: one block copy into a page-aligned block.
      return Buffer::from_slice(std::span<const T>(slice->data(), slice->size()));
    }
    return Buffer::from_vec(array.to_vec());
  }
}

template <TensorElementType T>
Result<DynArrayView<T>> Tensor::view() const {
  KV_TRY(tensor_detail::check_kind<T>(element_type));
  return view_unchecked<T>();
}

template <WritableTensorElement T>
Result<DynArrayViewMut<T>> Tensor::view_mut() {
  KV_TRY(tensor_detail::check_kind<T>(element_type));
  return view_mut_unchecked<T>();
}

template <TensorElementType T>
Result<DynArrayView<T>> Tensor::padded_view() const {
  static_assert(tensor_detail::HAS_PADDED_VIEW<T>, "no padded view for this representation");
  KV_TRY(tensor_detail::check_kind<T>(element_type));
  ShapeWithStride layout = KV_TRY(tensor_detail::padded_layout(*this));
  return array_view<T>(buffer, layout, 0);
}

template <TensorElementType T>
Result<DynArrayView<T>> Tensor::view_unchecked() const {
  TensorViewLayout l = KV_TRY(view_layout());
  return array_view<T>(buffer, l.layout, l.element_offset);
}

template <TensorElementType T>
Result<DynArrayViewMut<T>> Tensor::view_mut_unchecked() {
  TensorViewLayout l = KV_TRY(view_layout());
  return array_view_mut<T>(buffer, l.layout, l.element_offset);
}

template <WritableTensorElement T>
Result<void> Tensor::take_array(DynArray<T> array) {
  return set_buffer(buffer_from_array(std::move(array)));
}

template <WritableTensorElement T>
Result<void> Tensor::set_array(const DynArrayView<T>& array) {
  TensorShape new_shape = shape;
  KV_TRY(tensor_detail::set_sizes(new_shape, array.shape()));
  shape = std::move(new_shape);
  buffer.reset();
  if (element_type.calculation_size_in_bits() < 8) {
    // Packed 4-bit data: filled through the one-value-per-byte kind, then
    // packed again.
    if (element_type.kind() == ElementKind::Float4e2m1 && !std::is_same_v<T, f4_e2>)
      return std::unexpected(tensor_detail::type_identity_mismatch(TensorElement<T>::NAME, "f4_e2"));
    if (element_type.kind() != ElementKind::Float4e2m1 && !std::is_same_v<T, i4>)
      return std::unexpected(tensor_detail::type_identity_mismatch(TensorElement<T>::NAME, "i4"));
    Tensor decoded = KV_TRY(Tensor(*this).try_into_decoded());
    KV_TRY(decoded.set_array(array));
    Tensor encoded = std::move(decoded).into_encoded();
    return set_buffer(std::move(encoded).into_buffer());
  }
  allocate_buffer();
  DynArrayViewMut<T> target = KV_TRY(view_mut<T>());
  if (target.shape() == array.shape()) {
    target.assign(array);
  } else {
    KV_TRY(tensor_detail::assign_broadcast(target, array));
  }
  return check_quantization();
}

}  // namespace korvane
