// The one rule that combines the shapes of two operands of a vector program
// into the shape of their element-wise result. Axes are matched by their
// tag, never by position.
#pragma once

#include <compare>
#include <vector>

#include "base/error.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {

// The broadcast shape of lhs and rhs, or an error naming both.
Result<TensorShape> broadcast_shape(TensorShape lhs, TensorShape rhs);

// Which operand a pair of layouts broadcasts to: the one the other projects
// onto with broadcast axes; an operand that cannot be projected onto the
// other gives way to it; lhs when neither needs broadcasting.
Result<BufferShape> broadcast_buffer_shapes(const BufferShape& lhs, const BufferShape& rhs);
Result<MultiShape> broadcast_multi_shapes(const MultiShape& lhs, const MultiShape& rhs);

// The outcome of projecting x onto y over the in-slice class.
struct ProjectionFlags {
  // The projection failed, or one of its broadcast axes is a "dummy" label.
  bool invalid_projection = false;
  // The projection succeeded with at least one broadcast (stride 0) axis.
  bool broadcasted = false;
  friend bool operator==(const ProjectionFlags&, const ProjectionFlags&) = default;
};
ProjectionFlags projection_flags(const MultiShape& x, const MultiShape& y);

// Axis-by-axis broadcasting of two tagged axis lists.
Result<std::vector<AxisTagSize>> broadcast_tagged_axes(const std::vector<AxisTagSize>& lhs,
                                                       const std::vector<AxisTagSize>& rhs);
// The same with symbolic sizes.
Result<std::vector<DynamicAxisTagSize>> broadcast_dynamic_axes(
    const std::vector<DynamicAxisTagSize>& lhs, const std::vector<DynamicAxisTagSize>& rhs);

// Whether a symbolic size is certainly greater than another: true only when
// the comparison of sizes decides "greater".
bool sym_size_greater(const SymExpr& a, const SymExpr& b);
// The ordering of two symbolic sizes: numeric where the comparison decides,
// else the structural order of expressions.
std::strong_ordering sym_size_cmp(const SymExpr& a, const SymExpr& b);

// Shape helpers shared by the type rules.
TensorShape tagged_shape(std::vector<AxisTagSize> axes);
TensorShape dynamic_tagged_shape(std::vector<DynamicAxisTagSize> axes);
// The axes of a `TaggedShape`, else none.
const std::vector<AxisTagSize>* tagged_axes(const TensorShape& shape);
// The axes of a `DynamicTaggedShape`, else none.
const std::vector<DynamicAxisTagSize>* dynamic_tagged_axes(const TensorShape& shape);

}  // namespace korvane::ir
