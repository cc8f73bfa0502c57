#include "ir/tensor_kernel/kernel_checks.h"

#include <algorithm>

#include <fmt/format.h>

#include "ir/kernel_read/debug_form.h"
#include "ir/tensor_kernel/substream_broadcast.h"

namespace korvane::ir {
namespace {

bool is_trivial(uint64_t size) { return size == 1; }
// Symbolic sizes compare structurally: only the constant one is trivial.
bool is_trivial(const SymExpr& size) { return size.is_const_int(1); }

}  // namespace

template <class S>
Result<void> verify_read_group(const GenericRead<S>& read, const std::type_identity_t<GenericRead<S>>* table,
                               const std::type_identity_t<GenericRead<S>>* subtraction_tensor) {
  KV_TRY(read.verify_table_lookup(table));
  return read.verify_with_subtraction_tensor(subtraction_tensor);
}

template <class S>
Result<void> verify_zero_point_placement(std::span<const GenericRead<S>* const> main_reads, bool has_ein_ops) {
  auto has_zero_point = [](const GenericRead<S>* read) { return !read->subtraction.is_none(); };
  if (!has_ein_ops) {
    if (std::any_of(main_reads.begin(), main_reads.end(), has_zero_point)) {
      return err("Only ein_ops inputs can have zero point");
    }
    return {};
  }
  if (main_reads.size() == 1) return err("At least two inputs should be given");
  if (main_reads.size() > 2 && std::any_of(main_reads.begin() + 2, main_reads.end(), has_zero_point)) {
    return err("Only ein_ops inputs can have zero point");
  }
  return {};
}

template <class S>
Result<void> verify_einsum_operand_types(std::span<const GenericRead<S>* const> main_reads,
                                         const ElementType& einops_input_type) {
  KV_CHECK(main_reads.size() >= 2, "an einsum part should have two operand reads");
  for (size_t i = 0; i < 2; ++i) {
    const ElementType read_output_type = main_reads[i]->output_element_type();
    if (read_output_type != einops_input_type) {
      return err("{}: &read_output_type ({}) != einops_input_type ({})",
                 "Type mismatch between Read output and EinOps input", debug_string(read_output_type),
                 debug_string(einops_input_type));
    }
  }
  return {};
}


template <class S>
std::vector<const AxisTag*> non_trivial_axis_tags(const GenericTaggedShape<S>& shape) {
  std::vector<const AxisTag*> tags;
  for (const auto& axis : shape.inner) {
    if (!is_trivial(axis.size)) tags.push_back(&axis.tag);
  }
  return tags;
}

template <class S>
Result<void> verify_vector_ops_inputs(std::span<const GenericTensorDescriptor<S>> input_descriptors,
                                      size_t vector_ops_input_count, const GenericTensorDescriptor<S>& output) {
  if (input_descriptors.size() != vector_ops_input_count) {
    return err("input_descriptors.len() ({}) != vector_ops.inputs.len() ({})", input_descriptors.size(),
               vector_ops_input_count);
  }
  // An empty list can only meet a program without inputs; there is no
  // first input to compare then.
  if (input_descriptors.empty()) return {};
  if (input_descriptors[0] != output) {
    return err("&input_descriptors[0] ({}) != &output ({})", debug_form(input_descriptors[0]), debug_form(output));
  }
  for (const auto& descriptor : input_descriptors) {
    const ElementKind kind = descriptor.element_type.kind();
    if (kind != ElementKind::Float32 && kind != ElementKind::RawInt32) {
      return err("VectorOps inputs should be integer or Float32");
    }
  }
  return check_substream_broadcast(input_descriptors.subspan(1), input_descriptors[0].shape);
}

template <class S>
Result<void> verify_write_input_tags(const GenericTaggedShape<S>& write_input_shape,
                                     const GenericTaggedShape<S>& output_shape) {
  const std::vector<const AxisTag*> write_tags = non_trivial_axis_tags(write_input_shape);
  const std::vector<const AxisTag*> output_tags = non_trivial_axis_tags(output_shape);
  const bool equal = std::equal(write_tags.begin(), write_tags.end(), output_tags.begin(), output_tags.end(),
                                [](const AxisTag* a, const AxisTag* b) { return *a == *b; });
  if (!equal) {
    return err(
        "self.write.input().shape.iter_non_trivial_tags().collect_vec() ({}) != "
        "output.shape.iter_non_trivial_tags().collect_vec() ({})",
        debug_form(std::span<const AxisTag* const>(write_tags)), debug_form(std::span<const AxisTag* const>(output_tags)));
  }
  return {};
}

#define KV_INSTANTIATE_KERNEL_CHECKS(S)                                                                             \
  template Result<void> verify_read_group(const GenericRead<S>&, const GenericRead<S>*, const GenericRead<S>*);    \
  template Result<void> verify_zero_point_placement(std::span<const GenericRead<S>* const>, bool);                \
  template Result<void> verify_einsum_operand_types(std::span<const GenericRead<S>* const>, const ElementType&);  \
  template std::vector<const AxisTag*> non_trivial_axis_tags(const GenericTaggedShape<S>&);                            \
  template Result<void> verify_vector_ops_inputs(std::span<const GenericTensorDescriptor<S>>, size_t,             \
                                                 const GenericTensorDescriptor<S>&);                              \
  template Result<void> verify_write_input_tags(const GenericTaggedShape<S>&, const GenericTaggedShape<S>&);

KV_INSTANTIATE_KERNEL_CHECKS(uint64_t)
KV_INSTANTIATE_KERNEL_CHECKS(SymExpr)

#undef KV_INSTANTIATE_KERNEL_CHECKS

}  // namespace korvane::ir
