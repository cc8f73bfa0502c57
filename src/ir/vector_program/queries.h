// Questions asked of a vector program by the kernel verifiers, builders and
// populators: its free inputs, the next free id, whether it is well formed,
// which axes its reductions use, and whether an instruction is element-wise
// or combines two values of one shape. None of them changes the program.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/vector_ops/type_checker.h"
#include "ir/vector_ops/vector_ops.h"

namespace korvane::ir {

// The ids a list of instructions uses as `Tensor` operands before defining
// them, ascending and distinct. Ids defined inside a branch arm stay inside
// the arm.
std::vector<DefId> input_tensors(std::span<const Instruction> insts);

// A program holding copies of the instructions, with their free ids as
// inputs.
VectorOps vector_ops_from_insts(std::span<const Instruction> insts);

// The first failed well-formedness rule: inputs equal to the free ids, at
// least one instruction, a running sum alone, and non-empty axes for the
// first filter compaction.
Result<void> verify_vector_ops(const VectorOps& ops);

// One more than the largest top-level `def`; ids inside branch arms are not
// considered. Stops for a program without instructions.
DefId next_def_id(const VectorOps& ops);

// The axes of the first instruction when it is a running sum and some
// top-level instruction is one; otherwise none.
const ReduceAxes* cumulative_sum_axes(const VectorOps& ops);

// The labels of the top-level reductions; a positional reduction fails.
Result<std::unordered_set<std::string, FxHash>> reduce_axis_labels(const VectorOps& ops);

// The labels of a `Tag` selector; stops for a `Position` selector.
const std::vector<AxisTagLabel>& tag_labels(const ReduceAxes& axes);
// The number of axes a selector names, of whichever kind.
size_t selected_axis_count(const ReduceAxes& axes);

// Whether an instruction works element by element. `substream` lists the
// ids whose binary combinations need comparable axis sets.
bool is_elementwise(const Expression& expr, const TypeMap& env, std::span<const DefId> substream);
// A binary of two different tensors of the same shape.
bool is_same_shape_binary(const Expression& expr, const TypeMap& env);
// Equal sets of axis tags with structurally equal sizes per label.
bool have_same_shape(DefId a, DefId b, const TypeMap& env);

// The tag of every axis of a shape, in axis order.
std::vector<AxisTag> shape_axis_tags(const TensorShape& shape);
// The size of the axis carrying the label of `tag` (an unlabelled shape's
// axis i carries the label "i"), as a symbolic size; none without such an
// axis.
std::optional<SymExpr> symbolic_size_of(const TensorShape& shape, const AxisTag& tag);

}  // namespace korvane::ir
