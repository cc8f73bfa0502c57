#include "ir/kernel_write/builder.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "arith/quantize.h"
#include "base/check.h"
#include "ir/vector_ops/parser.h"
#include "ir/vector_ops/type_checker.h"
#include "ir/vector_program/queries.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {

namespace {

Result<TensorDescriptor> descriptor_from(TensorShape shape, ElementType element_type, uint64_t*) {
  return descriptor_from_shape_and_type(std::move(shape), std::move(element_type));
}
Result<SymTensorDescriptor> descriptor_from(TensorShape shape, ElementType element_type, SymExpr*) {
  return sym_descriptor_from_shape_and_type(std::move(shape), std::move(element_type));
}

template <class S>
GenericTensorDescriptor<S> without_unit_axes(GenericTensorDescriptor<S> d) {
  std::erase_if(d.shape.inner, [](const auto& axis) { return is_unit_size(axis.size); });
  return d;
}

}  // namespace

VectorOps requantization_program(const ElementType& input, const std::optional<ElementType>& weight,
                                 const ElementType& output) {
  int32_t low = 0;
  int32_t high = 0;
  switch (output.kind()) {
    case ElementKind::RawInt8:
    case ElementKind::Int8:
      low = -128;
      high = 127;
      break;
    case ElementKind::RawInt16:
      low = -32768;
      high = 32767;
      break;
    default:
      KV_PANIC("not implemented");
  }
  const double factor = input.scale() * (weight ? weight->scale() : 1.0) / output.scale();
  const QuantizedMultiplier m = quantize_multiplier(factor);
  const int left = std::max<int>(m.shift, 0);
  const int right = std::max<int>(-m.shift, 0);
  const std::string text = fmt::format(
      "%1 = %0 <<_sat i{}\n%2 = %1 *_fxp i{}\n%3 = %2 >>_round i{}\n%4 = %3 +_fxp_sat i{}\n"
      "%5 = %4 max_i i{}\n%6 = %5 min_i i{}",
      left, m.multiplier, right, output.zero_point(), low, high);
  Result<std::vector<Instruction>> insts = parse_insts(text);
  if (!insts) KV_PANIC("internal error: requantization program does not parse: {}", insts.error().message());
  return VectorOps{{DefId{0}}, std::move(*insts)};
}

template <class S>
GenericTensorKernelBuilder<S> GenericTensorKernelBuilder<S>::from_read(GenericRead<S> read) {
  GenericTensorKernelBuilder builder;
  builder.reads.push_back(std::move(read));
  return builder;
}

template <class S>
Result<GenericTensorKernelBuilder<S>> GenericTensorKernelBuilder<S>::from_operands(GenericRead<S> lhs,
                                                                                  GenericRead<S> rhs) {
  GenericEinOps<S> ops = KV_TRY(GenericEinOps<S>::create(lhs.output_descriptor(), rhs.output_descriptor()));
  GenericTensorKernelBuilder builder;
  builder.reads.push_back(std::move(lhs));
  builder.reads.push_back(std::move(rhs));
  builder.ein_ops = std::move(ops);
  return builder;
}

template <class S>
Result<GenericTensorKernelBuilder<S>> GenericTensorKernelBuilder<S>::reduce(std::vector<AxisTag> axes,
                                                                           ReduceMode mode) && {
  if (vector_ops) KV_PANIC("unimplemented");
  if (!ein_ops) KV_PANIC("not implemented: unary reduce");
  GenericTensorDescriptor<S> input = at(reads, 0).output_descriptor();
  GenericEinOps<S> reduced = KV_TRY(std::move(*ein_ops).reduced(std::move(input), std::move(axes), mode));
  ein_ops = std::move(reduced);
  return std::move(*this);
}

template <class S>
Result<GenericTensorKernelBuilder<S>> GenericTensorKernelBuilder<S>::set_vector_ops(
    std::vector<DefId> inputs, std::vector<GenericRead<S>> rhs_reads, std::vector<Instruction> insts) && {
  if (vector_ops) return err("vector-ops should be set once");
  if (inputs.size() != rhs_reads.size() + 1) return err("every rhs should be read");
  for (auto& read : rhs_reads) reads.push_back(std::move(read));
  VectorOps program{std::move(inputs), std::move(insts)};
  KV_TRY(verify_vector_ops(program));
  vector_ops = std::move(program);
  return std::move(*this);
}

template <class S>
Result<GenericTensorKernelBuilder<S>> GenericTensorKernelBuilder<S>::requantize(
    const ElementType& input, const std::optional<ElementType>& weight, const ElementType& output) && {
  if (vector_ops) return err("vector-ops should be set once");
  vector_ops = requantization_program(input, weight, output);
  return std::move(*this);
}

template <class S>
Result<GenericTensorDescriptor<S>> GenericTensorKernelBuilder<S>::output_descriptor() const {
  if (vector_ops) {
    GenericTensorKernel<S> grouping;
    grouping.reads = reads;
    const std::vector<GenericTensorDescriptor<S>> outs = KV_TRY(grouping.read_output_descriptors());
    std::vector<DefType> values;
    if (ein_ops) {
      GenericTensorDescriptor<S> first = ein_ops->reduce.output();
      values.push_back({TensorShape(std::move(first.shape)), std::move(first.element_type)});
    } else {
      const auto& out = at(outs, 0);
      values.push_back({TensorShape(out.shape), out.element_type});
    }
    const size_t skip = ein_ops ? 2 : 1;
    if (skip > outs.size())
      KV_PANIC("range start index {} out of range for slice of length {}", skip, outs.size());
    for (size_t i = skip; i < outs.size(); ++i)
      values.push_back({TensorShape(outs[i].shape), outs[i].element_type});
    DefType out = KV_TRY(vector_ops->output_type(std::move(values)));
    return descriptor_from(std::move(out.shape), std::move(out.element_type), static_cast<S*>(nullptr));
  }
  if (ein_ops) return ein_ops->reduce.output();
  return at(reads, 0).output_descriptor();
}

template <class S>
Result<GenericTensorKernel<S>> GenericTensorKernelBuilder<S>::build(GenericTensorDescriptor<S> output) && {
  GenericTensorDescriptor<S> input = KV_TRY(output_descriptor());
  GenericTensorKernel<S> kernel;
  kernel.reads = std::move(reads);
  kernel.ein_ops = std::move(ein_ops);
  kernel.vector_ops = std::move(vector_ops);
  kernel.write = {without_unit_axes(std::move(input)), without_unit_axes(std::move(output)), false};
  return kernel;
}

template <class S>
Result<GenericTensorKernel<S>> GenericTensorKernelBuilder<S>::build_with_element_type(
    ElementType element_type) && {
  GenericTensorDescriptor<S> d = KV_TRY(output_descriptor());
  d.element_type = std::move(element_type);
  return std::move(*this).build(std::move(d));
}

template <class S>
Result<GenericTensorKernel<S>> GenericTensorKernelBuilder<S>::build_with_input_element_type() && {
  ElementType element_type = at(reads, 0).input.element_type;
  return std::move(*this).build_with_element_type(std::move(element_type));
}

template struct GenericTensorKernelBuilder<uint64_t>;
template struct GenericTensorKernelBuilder<SymExpr>;

}  // namespace korvane::ir
