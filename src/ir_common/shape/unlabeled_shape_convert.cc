// The conversion from the tensor shape enumeration lives apart from the rest
// of the unlabeled shapes: it is the only part that needs the enumeration.
#include <variant>

#include "base/overloaded.h"
#include "ir_common/shape/unlabeled_shape.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane {

namespace {

Result<DynamicUnlabeledShape> constant_sizes(const UnlabeledShape& shape) {
  DynamicUnlabeledShape out;
  out.sizes.reserve(shape.sizes.size());
  for (uint64_t s : shape.sizes) {
    SymExpr size = KV_TRY(SymExpr::try_from(s));
    out.sizes.push_back(std::move(size));
  }
  return out;
}

}  // namespace

Result<DynamicUnlabeledShape> DynamicUnlabeledShape::try_from_tensor_shape(const TensorShape& shape) {
  using R = Result<DynamicUnlabeledShape>;
  return std::visit(
      Overloaded{
          [](const TensorShape::UnlabeledShape& s) -> R { return constant_sizes(s.inner); },
          [](const TensorShape::DynamicUnlabeledShape& s) -> R { return s.inner; },
          [](const TensorShape::TaggedShape& s) -> R {
            const UnlabeledShape unlabeled = KV_TRY(UnlabeledShape::try_from_tagged_shape(s.inner));
            return constant_sizes(unlabeled);
          },
          [&](const auto&) -> R { return err("cannot convert {} into DynamicUnlabeledShape", shape.to_string()); },
      },
      shape.value);
}

}  // namespace korvane
