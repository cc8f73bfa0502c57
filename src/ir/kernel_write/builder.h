// The tensor-kernel builder: assembles a kernel stage by stage in data-flow
// order (reads, an optional contraction and its reduction, at most one
// vector program, the write) and keeps the invariants between the stages:
// which reads feed the contraction, which feed the vector program, and which
// descriptor the write receives.
//
// Every operation consumes the builder; on an error the builder is gone.
// Broken caller contracts (a reduction without a contraction or after the
// vector program, a builder without reads) stop.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "ir/kernel_read/read.h"
#include "ir/kernel_write/ein_ops.h"
#include "ir/kernel_write/reduce.h"
#include "ir/kernel_write/write.h"
#include "ir/tensor_kernel/tensor_kernel.h"
#include "ir/vector_ops/vector_ops.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"

namespace korvane::ir {

// The requantization program over input %0: the product of the input's and
// the weight's scale (1 without a weight) divided by the output's scale,
// applied as a saturating left shift, a fixed-point multiply and a rounding
// right shift, then the output's zero point added with saturation and the
// value clamped to the output's range. The output must be `RawInt8`,
// `RawInt16` or `Int8`; anything else stops with "not implemented".
VectorOps requantization_program(const ElementType& input, const std::optional<ElementType>& weight,
                                 const ElementType& output);

template <class S>
struct GenericTensorKernelBuilder {
  std::vector<GenericRead<S>> reads;
  std::optional<GenericEinOps<S>> ein_ops;
  std::optional<VectorOps> vector_ops;

  // A kernel of one read, without a contraction.
  static GenericTensorKernelBuilder from_read(GenericRead<S> read);
  // A kernel contracting two reads: the contraction is made from their
  // output descriptors ("lhs and rhs should have same tags: ...").
  static Result<GenericTensorKernelBuilder> from_operands(GenericRead<S> lhs, GenericRead<S> rhs);

  // Reduces the contraction over `axes` with `mode`, its input being the
  // first read's output descriptor. "already reduced" after a reduction
  // with axes. Stops with "unimplemented" once the vector program is set and
  // with "not implemented: unary reduce" without a contraction.
  Result<GenericTensorKernelBuilder> reduce(std::vector<AxisTag> axes, ReduceMode mode) &&;

  // Sets the vector program. Input 0 is the stage before; inputs 1 onwards
  // are the rhs reads, appended to `reads` in order. "vector-ops should be
  // set once", "every rhs should be read", or the program's own check.
  Result<GenericTensorKernelBuilder> set_vector_ops(std::vector<DefId> inputs,
                                                    std::vector<GenericRead<S>> rhs_reads,
                                                    std::vector<Instruction> insts) &&;
  // Sets the requantization program over the stage before.
  Result<GenericTensorKernelBuilder> requantize(const ElementType& input,
                                                const std::optional<ElementType>& weight,
                                                const ElementType& output) &&;

  // The descriptor the write will receive: the vector program's output, the
  // contraction's output, or the first read's output.
  Result<GenericTensorDescriptor<S>> output_descriptor() const;

  // The finished kernel; the write goes from the computed descriptor to
  // `output`, both without their axes of size one.
  Result<GenericTensorKernel<S>> build(GenericTensorDescriptor<S> output) &&;
  // As build, with the computed descriptor's shape and `element_type`.
  Result<GenericTensorKernel<S>> build_with_element_type(ElementType element_type) &&;
  // As build_with_element_type with the first read's declared input type.
  Result<GenericTensorKernel<S>> build_with_input_element_type() &&;
};

using TensorKernelBuilder = GenericTensorKernelBuilder<uint64_t>;
using SymTensorKernelBuilder = GenericTensorKernelBuilder<SymExpr>;

extern template struct GenericTensorKernelBuilder<uint64_t>;
extern template struct GenericTensorKernelBuilder<SymExpr>;

}  // namespace korvane::ir
