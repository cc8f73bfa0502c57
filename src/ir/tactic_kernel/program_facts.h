// What the tactic-kernel checks need to know of a kernel beyond its fields:
// the labels its reads deliver, and the typed view of its vector program
// (value types, reduce instructions apart, binary instructions between
// tensors, the type pairs of the reduce instructions).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/tensor_kernel/tensor_kernel.h"
#include "ir/vector_ops/type_checker.h"
#include "ir/vector_ops/vector_ops.h"

namespace korvane::ir {

// A set of axis labels, keyed by their text.
using LabelSet = std::unordered_set<std::string, FxHash>;

// The label of every axis of every read's output shape. A delivered axis
// without a label is a broken invariant of the kernel and stops.
template <class S>
LabelSet read_labels(const GenericTensorKernel<S>& kernel);

// Types the whole program: input i gets the shape (a tagged shape of the
// size form) and element type of descriptor i (a repeated input id takes the
// later one), then every instruction is typed in order. The type checker's
// first error is returned unchanged. A count of descriptors other than the
// count of inputs is a broken invariant of the caller and stops.
template <class S>
Result<TypeMap> value_types(const VectorOps& program, std::vector<GenericTensorDescriptor<S>> input_types);

// The descriptor of a value type with symbolic sizes: unlabelled and tagged
// shapes, static or symbolic, convert; any other shape kind fails with
// "cannot convert into OriginalShape from {}".
Result<SymTensorDescriptor> descriptor_of_value_type(DefType type);

// The top-level `Reduce` instructions and all others, each in program
// order.
std::pair<std::vector<const Instruction*>, std::vector<const Instruction*>> split_reduce_instructions(
    std::span<const Instruction> insts);

// How many of `insts` are binary instructions over two different values
// whose shapes hold the same axes.
size_t count_binary_tensor_instructions(std::span<const Instruction* const> insts, const TypeMap& types);

// (type of the value a reduce instruction defines, type of its operand).
// The instruction must be a typed `Reduce` over a value; anything else stops.
std::pair<const DefType*, const DefType*> reduce_type_pair(const TypeMap& types, const Instruction& inst);

// Whether every reduce instruction has the type pair of the first one.
bool reduce_types_agree(const TypeMap& types, std::span<const Instruction* const> reduces);

}  // namespace korvane::ir
