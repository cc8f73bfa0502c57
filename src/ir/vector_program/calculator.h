// The calculator: evaluates vector-program instructions on host tensors. It
// is the reference semantics of the vector engine's programs. Every value is
// a tensor of 32-bit words; the element type says how they are read.
#pragma once

#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/vector_ops/vector_ops.h"
#include "ir_common/tensor/tensor.h"

namespace korvane::ir {

// Operand -> value. Program inputs are borrowed from the caller; computed
// values are owned. Instructions only read it.
class CalcEnv {
 public:
  void insert_borrowed(const Operand& key, const Tensor& tensor) { entries_.insert_or_assign(key, &tensor); }
  void insert_owned(const Operand& key, Tensor tensor) { entries_.insert_or_assign(key, std::move(tensor)); }
  // The value under the key; a missing operand is an error.
  Result<const Tensor*> get(const Operand& key) const;
  // Removes the entry and returns it (a borrowed value as a copy).
  Result<Tensor> take(const Operand& key);

 private:
  std::unordered_map<Operand, std::variant<const Tensor*, Tensor>, FxHash> entries_;
};

// One expression evaluated against the environment, into a new tensor.
Result<Tensor> calculate(const Expression& expr, const CalcEnv& env);
// The instructions in order, each value entered as owned under its def; the
// first error ends the walk and leaves the entries made before it.
Result<void> calculate_instructions(std::span<const Instruction> insts, CalcEnv& env);

// A whole program on one tensor per input, in the order of `inputs`.
Result<Tensor> calculate_vector_ops(const VectorOps& ops, std::span<const Tensor> inputs);

// The words of a value brought to the layout of a target shape: its axes
// matched to the target's by tag, broadcast, in row-major order. A scalar
// value yields its first word `count` times.
Result<std::vector<uint32_t>> align_words(const TensorShape& target, const Tensor& value, uint64_t count);

// A view of a value's words with its axes permuted and extended so that
// they correspond one to one to the target's axes (matched by tag; a target
// axis the value lacks becomes an axis of length one).
Result<DynArrayView<uint32_t>> align_operand(const DynArrayView<uint32_t>& view, const TensorShape& value_shape,
                                             const TensorShape& target_shape);

// A condition evaluated to one byte per element (1 true) over the target.
Result<std::vector<uint8_t>> calculate_condition(const CalcEnv& env, const Condition& condition,
                                                 const TensorShape& target);

}  // namespace korvane::ir
