#include "ir/kernel_read/read.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {

Result<TensorDescriptor> descriptor_from_shape_and_type(TensorShape shape,
                                                        ElementType element_type) {
  std::vector<AxisTagSize> axes = KV_TRY(shape.to_tagged_shape());
  return TensorDescriptor{TaggedShape(std::move(axes)), std::move(element_type)};
}

Result<SymTensorDescriptor> sym_descriptor_from_shape_and_type(TensorShape shape,
                                                               ElementType element_type) {
  switch (shape.kind()) {
    case TensorShapeKind::UnlabeledShape:
    case TensorShapeKind::DynamicUnlabeledShape:
    case TensorShapeKind::TaggedShape:
    case TensorShapeKind::DynamicTaggedShape:
      break;
    default:
      return err("cannot convert into OriginalShape from {}", shape.kind_name());
  }
  std::vector<DynamicAxisTagSize> axes = KV_TRY(shape.to_dynamic_tagged_shape());
  DynamicTaggedShape tagged;
  tagged.inner = std::move(axes);
  return SymTensorDescriptor{std::move(tagged), std::move(element_type)};
}

}  // namespace korvane::ir
