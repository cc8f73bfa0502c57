// The reduction of a tensor kernel's contraction: the tensor reduced, the
// axes reduced away and the operator, with the operator's text form and its
// conversions from fusion-pattern kinds and into vector-engine operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ir/kernel_read/read.h"
#include "ir/kernel_read/read_serde.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/enum.h"
#include "serde/serde.h"
#include "tu/pass_ops.h"

namespace korvane::ir {

// The reduction operator, one byte: `Add` 0, `Max` 1, `Mul` 2. The
// dot-product engine performs `Add` and `Max`.
KV_ENUM(ReduceMode, Add, Max, Mul);

// The operation kind a reduce element of a fusion pattern carries. Its text
// form is the member name.
KV_ENUM(OpKind, Add, Sub, Mul, Div, Max, Min);

// "+", ">" or "*".
std::string_view reduce_mode_text(ReduceMode mode);
// Exactly one of "+", ">", "*"; anything else fails with "Invalid
// ReduceMode: {text}".
Result<ReduceMode> reduce_mode_from_str(std::string_view text);
// `Add`, `Mul` and `Max` map to themselves; the others fail with
// "Unsupported OpKind: {name}".
Result<ReduceMode> reduce_mode_try_from(OpKind kind);
// The vector engine's local reduce performing the mode on integer or float
// data. `Mul` has none and stops with "not yet implemented".
tu::LocalReduceOp local_reduce_op(ReduceMode mode, bool is_float);
inline bool is_dpe_supported_mode(ReduceMode mode) {
  return mode == ReduceMode::Add || mode == ReduceMode::Max;
}

template <class S>
struct GenericReduce {
  // The tensor being reduced: in a contraction, the product of its operands.
  GenericTensorDescriptor<S> input;
  // Reduced away, in order; empty means no reduction.
  std::vector<AxisTag> axes;
  ReduceMode mode = ReduceMode::Add;
  // Where the reduction came from; only listings print it.
  std::string source;

  friend bool operator==(const GenericReduce&, const GenericReduce&) = default;

  // The input shape without the reduced axes: for each reduced tag in order,
  // the first remaining axis carrying it is removed. A reduced tag missing
  // from the shape is a broken invariant and stops with "invalid index".
  GenericTaggedShape<S> output_shape() const;
  // The input descriptor with the output shape; the element type unchanged.
  GenericTensorDescriptor<S> output() const;
  // The element type of the result of reducing values of type `t`: `t`
  // itself unless it is quantized along an axis; then an `Int32` quantized
  // along that axis renumbered past the reduced axes, with `t`'s scales.
  // "reduce on quantized axis not supported" when the axis itself is
  // reduced, "reduction on multi quantized axes not supported" for more than
  // one quantization axis.
  Result<ElementType> output_element_type(ElementType t) const;
};

using Reduce = GenericReduce<uint64_t>;
using SymReduce = GenericReduce<SymExpr>;

extern template struct GenericReduce<uint64_t>;
extern template struct GenericReduce<SymExpr>;

KV_RECORD(Reduce, input, axes, mode, source);
KV_RECORD_OPTIONS(Reduce, .name = "GenericReduce");
KV_RECORD(SymReduce, input, axes, mode, source);
KV_RECORD_OPTIONS(SymReduce, .name = "GenericReduce");

}  // namespace korvane::ir
