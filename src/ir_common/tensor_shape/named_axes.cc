#include "ir_common/tensor_shape/named_axes.h"

#include <fmt/format.h>

#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane {

Result<std::vector<NamedAxis>> activation_named_axes(const TensorShape& shape) {
  switch (shape.ndim()) {
    case 2:
      return std::vector<NamedAxis>{{NamedAxis::Sequence{}}, {NamedAxis::Embedding{}}};
    case 3:
      return std::vector<NamedAxis>{{NamedAxis::Batch{}}, {NamedAxis::Sequence{}}, {NamedAxis::Embedding{}}};
    default:
      return err("Unexpected activation shape: {}", shape);
  }
}

}  // namespace korvane
