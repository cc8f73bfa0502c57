// Test support, for *_test.cc files only: tensor shapes built from short
// lists of labels and sizes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ir/vector_ops/broadcast.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir::test_shapes {

inline TensorShape unlabeled(std::vector<uint64_t> sizes) {
  UnlabeledShape shape;
  shape.sizes = std::move(sizes);
  return TensorShape(std::move(shape));
}

// Axes `label_1=size`, outermost first.
inline TensorShape tagged(std::vector<std::pair<const char*, uint64_t>> axes) {
  std::vector<AxisTagSize> list;
  for (const auto& [label, size] : axes)
    list.push_back(AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size});
  return tagged_shape(std::move(list));
}

inline TensorShape dynamic(std::vector<std::pair<const char*, SymExpr>> axes) {
  std::vector<DynamicAxisTagSize> list;
  for (auto& [label, size] : axes)
    list.push_back(DynamicAxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size});
  return dynamic_tagged_shape(std::move(list));
}

}  // namespace korvane::ir::test_shapes
