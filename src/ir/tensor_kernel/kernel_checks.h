// The stages of a tensor kernel's self-consistency check. Each check is a
// pure function over the lists it needs; `TensorKernel::verify` calls them
// in this order and stops at the first error:
//
//   1. no reads: "At least one input should be given";
//   2. the read groups (a main read, its table read, its zero-point read);
//   3. verify_read_group for every group, in order;
//   4. output := the first group's main read's output_descriptor();
//   5. verify_zero_point_placement over the groups' main reads;
//   6. with an einsum part: verify_einsum_operand_types, the einsum part's
//      own check, output := the einsum output descriptor;
//   7. with a vector program: verify_vector_ops_inputs over the program's
//      input descriptors, the program's own check, output := the program's
//      output descriptor (vector_ops_output_descriptor);
//   8. verify_write_input_tags, then the write's own check.
//
// Every failure is a returned error; none of them stops the process.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "ir/kernel_read/read.h"

namespace korvane::ir {

// A main read with its optional companions: the table lookup check, then
// the read's own checks with its subtraction-tensor read.
template <class S>
Result<void> verify_read_group(const GenericRead<S>& read, const std::type_identity_t<GenericRead<S>>* table,
                               const std::type_identity_t<GenericRead<S>>* subtraction_tensor);

// Zero points (any subtraction but `None`) may only sit on the einsum's two
// operands, the main reads of the first two groups; an einsum needs two
// groups. "At least two inputs should be given", "Only ein_ops inputs can
// have zero point".
template <class S>
Result<void> verify_zero_point_placement(std::span<const GenericRead<S>* const> main_reads, bool has_ein_ops);

// The first two main reads must deliver the einsum's input element type:
// "Type mismatch between Read output and EinOps input: &read_output_type
// ({}) != einops_input_type ({})". Needs at least two main reads.
template <class S>
Result<void> verify_einsum_operand_types(std::span<const GenericRead<S>* const> main_reads,
                                         const ElementType& einops_input_type);

// The tags of the axes whose size is not one, in axis order. The pointers
// borrow from the shape.
template <class S>
std::vector<const AxisTag*> non_trivial_axis_tags(const GenericTaggedShape<S>& shape);

// The inputs the kernel offers its vector program against the program and
// the tensor produced so far (`output`): their count, the first one being
// `output`, their element types (`Float32` or `RawInt32`) and the
// broadcasting of every later input onto the first (`is_broadcastable_to`).
template <class S>
Result<void> verify_vector_ops_inputs(std::span<const GenericTensorDescriptor<S>> input_descriptors,
                                      size_t vector_ops_input_count, const GenericTensorDescriptor<S>& output);

// The write consumes the non-trivial tags of the produced tensor, in the
// same order; sizes and element types are not compared.
template <class S>
Result<void> verify_write_input_tags(const GenericTaggedShape<S>& write_input_shape,
                                     const GenericTaggedShape<S>& output_shape);

}  // namespace korvane::ir
