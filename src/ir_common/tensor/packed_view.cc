#include "ir_common/tensor/packed_view.h"

#include <fmt/format.h>

namespace korvane {

namespace {

template <class T>
Result<PackedNibbleView<T>> packed_view(const Tensor& tensor, bool accepted, std::string_view name) {
  if (!accepted)
    return err("Invalid type reference of `{}` to tensor of type `{}`", name, debug_string(tensor.element_type));
  TensorViewLayout l = KV_TRY(tensor.view_layout());
  uint64_t span = l.layout.volume();
  uint64_t end = span + l.element_offset;
  uint64_t byte_end = end - end / 2;
  if (span != 0 && byte_end > tensor.buffer.size())
    return err("out of bounds for ShapeWithStride {{ shape: [{}], stride: [{}] }} - end: {}, offset: {}, size: {}",
               fmt::join(l.layout.shape, ", "), fmt::join(l.layout.stride, ", "), byte_end, tensor.buffer.offset(),
               tensor.buffer.size());
  StridedArrayShape shape = l.layout.array_shape();
  const uint8_t* bytes = span == 0 ? nullptr : tensor.buffer.as_bytes().data();
  return PackedNibbleView<T>(bytes, std::move(shape.shape), std::move(shape.strides), l.element_offset);
}

}  // namespace

Result<PackedNibbleView<i4>> view_i4(const Tensor& tensor) {
  ElementKind k = tensor.element_type.kind();
  return packed_view<i4>(tensor, k == ElementKind::RawInt4 || k == ElementKind::Int4, "i4");
}

Result<PackedNibbleView<f4_e2>> view_f4_e2(const Tensor& tensor) {
  return packed_view<f4_e2>(tensor, tensor.element_type.kind() == ElementKind::Float4e2m1, "f4_e2");
}

}  // namespace korvane
