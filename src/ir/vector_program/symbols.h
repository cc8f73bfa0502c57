// Symbolic constants and sizes of a vector program: resolving them into
// constants for given variable values, substituting variables while keeping
// them symbolic, and following relabelled axes in the reduce labels.
#pragma once

#include <string>
#include <unordered_map>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/vector_ops/vector_ops.h"

namespace korvane::ir {

using LabelMap = std::unordered_map<std::string, AxisTagLabel, FxHash>;

// A new expression with every symbolic operand made a constant and a
// `Static` maximum size; the first evaluation error ends it.
Result<Expression> resolve_symbols(const Expression& expr, const IntBindings& bindings);
Result<Instruction> resolve_symbols(const Instruction& inst, const IntBindings& bindings);

// Substitutes the bindings into every symbolic operand and dynamic size;
// the operands keep their variants.
void substitute_symbols(Expression& expr, const IntBindings& bindings);

// Replaces every label of the `Tag` reductions (branch arms included);
// "label {} not found" for a label the map lacks, leaving the labels
// replaced before it.
Result<void> rename_reduce_labels(VectorOps& ops, const LabelMap& map);

}  // namespace korvane::ir
