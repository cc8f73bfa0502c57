// The vector-ops type checker: gives every definition of a vector program a
// shape and an element type from the types of the program's inputs, or
// refuses the program with the first type error.
#pragma once

#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/vector_ops/vector_ops.h"
#include "ir_common/element_type.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {

// The type of one definition: its shape, then its element type.
struct DefType {
  TensorShape shape;
  ElementType element_type;

  // The scalar types of the constants.
  static DefType scalar_float() { return {TensorShape(TaggedShape()), ElementType::Float32{}}; }
  static DefType scalar_int() { return {TensorShape(TaggedShape()), ElementType::RawInt32{}}; }

  friend bool operator==(const DefType&, const DefType&) = default;
};

// Owned by the caller: seeded with the input types, filled with the type of
// every definition (branch blocks included).
using TypeMap = std::unordered_map<DefId, DefType, FxHash>;

// Types each instruction in order and records it; the first error ends the
// walk, leaving the entries made before it.
Result<void> type_check_insts(const std::vector<Instruction>& insts, TypeMap& map);
// The stored type of a definition, or "tensor(#%N) is undefined".
Result<const DefType*> lookup_def_type(const TypeMap& map, DefId def);
// The type of one expression. A branch also records the definitions of its
// blocks in `map`.
Result<DefType> type_of_expression(const Expression& expression, TypeMap& map);
// The type of a condition: that of its left side.
Result<DefType> type_of_condition(const Condition& condition, const TypeMap& map);

}  // namespace korvane::ir
