// Test support, for *_test.cc files only: vector-program texts of a chosen
// size and tensor shapes built from short lists of labels and sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ir/vector_ops/broadcast.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::testkit {

// "inputs: [%0]" and one instruction `%1` made of `depth` branches, each in
// the true arm of the one around it, with `%0` innermost. Through
// instructions, each arm defines `%k` by the next branch and yields it;
// otherwise the next branch is the arm's result expression.
inline std::string nested_branches(size_t depth, bool through_instructions) {
  std::string text = "inputs: [%0]\n%1 = ";
  for (size_t k = 0; k < depth; ++k) {
    text += "if %0 > f0.0 { ";
    if (through_instructions) text.append("%").append(std::to_string(k + 2)).append(" = ");
  }
  text += "%0";
  for (size_t k = depth; k-- > 0;) {
    if (through_instructions) text.append(" %").append(std::to_string(k + 2));
    text += " } else { %0 }";
  }
  return text;
}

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
  return ir::tagged_shape(std::move(list));
}

inline TensorShape dynamic(std::vector<std::pair<const char*, SymExpr>> axes) {
  std::vector<DynamicAxisTagSize> list;
  for (auto& [label, size] : axes)
    list.push_back(DynamicAxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size});
  return ir::dynamic_tagged_shape(std::move(list));
}

}  // namespace korvane::testkit
