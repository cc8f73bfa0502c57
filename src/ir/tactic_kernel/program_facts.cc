#include "ir/tactic_kernel/program_facts.h"

#include <fmt/core.h>

#include "base/check.h"
#include "ir/vector_program/queries.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {

namespace {

const DefType& type_at(const TypeMap& types, DefId id) {
  auto it = types.find(id);
  if (it == types.end()) KV_PANIC("no value type for {}", id);
  return it->second;
}

}  // namespace

template <class S>
LabelSet read_labels(const GenericTensorKernel<S>& kernel) {
  LabelSet labels;
  for (const GenericRead<S>& read : kernel.reads) {
    for (const GenericAxisTagSize<S>& axis : read.output_shape().inner) {
      labels.insert(std::string(axis.tag.label().text()));
    }
  }
  return labels;
}

template <class S>
Result<TypeMap> value_types(const VectorOps& program, std::vector<GenericTensorDescriptor<S>> input_types) {
  if (program.inputs.size() != input_types.size()) {
    panic_assert_eq(fmt::format("{}", program.inputs.size()), fmt::format("{}", input_types.size()));
  }
  TypeMap types;
  types.reserve(program.inputs.size());
  for (size_t i = 0; i < input_types.size(); ++i) {
    types.insert_or_assign(program.inputs[i],
                           DefType{TensorShape(std::move(input_types[i].shape)), std::move(input_types[i].element_type)});
  }
  KV_TRY(type_check_insts(program.insts, types));
  return types;
}

Result<SymTensorDescriptor> descriptor_of_value_type(DefType type) {
  return sym_descriptor_from_shape_and_type(std::move(type.shape), std::move(type.element_type));
}

std::pair<std::vector<const Instruction*>, std::vector<const Instruction*>> split_reduce_instructions(
    std::span<const Instruction> insts) {
  std::pair<std::vector<const Instruction*>, std::vector<const Instruction*>> out;
  for (const Instruction& inst : insts) {
    if (std::holds_alternative<Expression::Reduce>(inst.expr.value)) {
      out.first.push_back(&inst);
    } else {
      out.second.push_back(&inst);
    }
  }
  return out;
}

size_t count_binary_tensor_instructions(std::span<const Instruction* const> insts, const TypeMap& types) {
  size_t count = 0;
  for (const Instruction* inst : insts) {
    const auto* binary = std::get_if<Expression::Binary>(&inst->expr.value);
    if (binary == nullptr) continue;
    // The type check refuses a binary of two constants.
    if (!binary->lhs.is_tensor() && !binary->rhs.is_tensor()) panic_unreachable();
    if (is_same_shape_binary(inst->expr, types)) ++count;
  }
  return count;
}

std::pair<const DefType*, const DefType*> reduce_type_pair(const TypeMap& types, const Instruction& inst) {
  const auto* reduce = std::get_if<Expression::Reduce>(&inst.expr.value);
  if (reduce == nullptr) panic_unreachable();
  const DefType& result = type_at(types, inst.def);
  const auto* operand = std::get_if<Operand::Tensor>(&reduce->operand.value);
  if (operand == nullptr) panic_unreachable();
  return {&result, &type_at(types, operand->id)};
}

bool reduce_types_agree(const TypeMap& types, std::span<const Instruction* const> reduces) {
  if (reduces.empty()) return true;
  const auto [first_result, first_input] = reduce_type_pair(types, *reduces[0]);
  for (size_t i = 1; i < reduces.size(); ++i) {
    const auto [result, input] = reduce_type_pair(types, *reduces[i]);
    if (!(*result == *first_result) || !(*input == *first_input)) return false;
  }
  return true;
}

template LabelSet read_labels(const GenericTensorKernel<uint64_t>&);
template LabelSet read_labels(const GenericTensorKernel<SymExpr>&);
template Result<TypeMap> value_types(const VectorOps&, std::vector<GenericTensorDescriptor<uint64_t>>);
template Result<TypeMap> value_types(const VectorOps&, std::vector<GenericTensorDescriptor<SymExpr>>);

}  // namespace korvane::ir
