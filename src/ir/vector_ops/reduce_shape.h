// The one rule for the shape of a reduction of a vector-program value over
// labelled or positional axes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "ir/vector_ops/vector_ops.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {

struct ReducedShape {
  // The positions of reduced axes that stay in the shape (partitioning axes
  // of a layout shape); empty for the plain and tagged kinds.
  std::vector<uint64_t> positions;
  TensorShape shape;
};

// `Tag`: every labelled axis named is removed. `Position`: the named axes
// stay with size one. A label or position that names no axis gives
// "undefined axis to reduce".
Result<ReducedShape> reduced_shape(TensorShape shape, const ReduceAxes& axes);

}  // namespace korvane::ir
