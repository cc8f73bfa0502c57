#include "ir/vector_program/output_descriptor.h"

#include <vector>

#include "ir/vector_ops/type_checker.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {
namespace {

template <class S>
Result<DefType> output_type(const VectorOps& ops, std::span<const GenericTensorDescriptor<S>> input_descriptors) {
  std::vector<DefType> input_types;
  input_types.reserve(input_descriptors.size());
  for (const auto& descriptor : input_descriptors) {
    input_types.push_back(DefType{TensorShape(descriptor.shape), descriptor.element_type});
  }
  return ops.output_type(std::move(input_types));
}

}  // namespace

Result<TensorDescriptor> vector_ops_output_descriptor(const VectorOps& ops,
                                                      std::span<const TensorDescriptor> input_descriptors) {
  DefType type = KV_TRY(output_type(ops, input_descriptors));
  return descriptor_from_shape_and_type(std::move(type.shape), std::move(type.element_type));
}

Result<SymTensorDescriptor> vector_ops_output_descriptor(const VectorOps& ops,
                                                         std::span<const SymTensorDescriptor> input_descriptors) {
  DefType type = KV_TRY(output_type(ops, input_descriptors));
  return sym_descriptor_from_shape_and_type(std::move(type.shape), std::move(type.element_type));
}

}  // namespace korvane::ir
