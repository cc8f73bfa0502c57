#include <algorithm>

#include "ir/kernel_read/read.h"

namespace korvane::ir {

bool has_same_raw_type(const ElementType& a, const ElementType& b) {
  auto raw = [](ElementKind kind) {
    switch (kind) {
      case ElementKind::Int4:
        return ElementKind::RawInt4;
      case ElementKind::Int8:
        return ElementKind::RawInt8;
      case ElementKind::Uint8:
        return ElementKind::RawUint8;
      case ElementKind::Int32:
        return ElementKind::RawInt32;
      default:
        return kind;
    }
  };
  return raw(a.kind()) == raw(b.kind());
}


template <class S>
Result<void> remove_axis(GenericTaggedShape<S>& shape, const AxisTag& tag) {
  auto it = std::find_if(shape.inner.begin(), shape.inner.end(),
                         [&](const GenericAxisTagSize<S>& axis) { return axis.tag == tag; });
  if (it == shape.inner.end()) return err("invalid index");
  shape.inner.erase(it);
  return {};
}

template <class S>
GenericTensorDescriptor<S> reduce_output_descriptor(const GenericTensorDescriptor<S>& input,
                                                    std::span<const AxisTag> axes) {
  GenericTensorDescriptor<S> output = input;
  for (const AxisTag& tag : axes) {
    if (!remove_axis(output.shape, tag).has_value()) {
      KV_PANIC("reduced axis({}) should exist in the reduce input", tag.to_string());
    }
  }
  return output;
}

template Result<void> remove_axis(GenericTaggedShape<uint64_t>&, const AxisTag&);
template Result<void> remove_axis(GenericTaggedShape<SymExpr>&, const AxisTag&);
template TensorDescriptor reduce_output_descriptor(const TensorDescriptor&, std::span<const AxisTag>);
template SymTensorDescriptor reduce_output_descriptor(const SymTensorDescriptor&,
                                                     std::span<const AxisTag>);

}  // namespace korvane::ir
