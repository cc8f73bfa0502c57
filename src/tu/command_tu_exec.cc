#include "tu/command_tu_exec.h"

#include "base/overloaded.h"
#include "ir_common/tensor/tensor.h"
#include "tu/pass_builder.h"

namespace korvane::tu {

const ElementType& CommandTuExec::fetched_element_type() const {
  if (const FetchSequencer* base = fetch_unit.fetch_sequencer.as_base()) return base->sequencer.element_type;
  return fetch_unit.fetch_sequencer.as_multi()->fetch_mode_with_element_type.input_element_type;
}

Tensor CommandTuExec::sram_input() const {
  if (const FetchSequencer* base = fetch_unit.fetch_sequencer.as_base())
    return Tensor::from_shape_kind(base->sequencer.source_shape, base->sequencer.element_type);
  const MultiShapeFetchSequencer& multi = *fetch_unit.fetch_sequencer.as_multi();
  return Tensor(TensorShape(TensorShape::MultiShape{multi.input_shape}),
                multi.fetch_mode_with_element_type.input_element_type);
}

Result<std::optional<Tensor>> CommandTuExec::main_output() const {
  const auto* sram = std::get_if<CommitTo::Sram>(&commit_to.value);
  if (sram == nullptr) return std::optional<Tensor>();
  Tensor t(TensorShape(TensorShape::MultiShape{output_shape}), sram->commit_unit.output_element_type());
  t.buffer_type = BufferType::Sram;
  return std::optional<Tensor>(std::move(t));
}

ElementType CommandTuExec::output_element_type() const {
  return std::visit(Overloaded{
                        [](const CommitTo::Sram& c) { return c.commit_unit.output_element_type(); },
                        [](const CommitTo::Trf& c) {
                          return c.write_to_tensor_register_file.write_to_register_file.element_type;
                        },
                        [this](const CommitTo::Vrf&) {
                          if (!pass_op) return fetch_unit.fetch_network.element_type;
                          if (pass_op->output_element_type) return *pass_op->output_element_type;
                          return pass_output_element_type(*pass_op);
                        },
                        [this](const CommitTo::None&) { return fetched_element_type(); },
                    },
                    commit_to.value);
}

Result<std::optional<Tensor>> vrf_output_tensor(const VePass& pass) {
  if (KV_TRY(ve_write_class(pass)) != VRF_PASS_END) return std::optional<Tensor>();
  MultiShape shape = pass.output_shape ? *pass.output_shape : KV_TRY(pass.compute_output_shape());
  ElementType element_type = pass.output_element_type ? *pass.output_element_type : pass_output_element_type(pass);
  Tensor t(TensorShape(TensorShape::MultiShape{std::move(shape)}), std::move(element_type));
  t.buffer_type = BufferType::Vrf;
  return std::optional<Tensor>(std::move(t));
}

Result<std::optional<Tensor>> CommandTuExec::output_tensor() const {
  if (pass_op) {
    const uint8_t end = KV_TRY(ve_write_class(*pass_op));
    if (end == VRF_PASS_END) {
      std::optional<Tensor> own = KV_TRY(vrf_output_tensor(*pass_op));
      if (!own) KV_PANIC("internal error: entered unreachable code: a pass ending in the VRF has an output tensor");
      return own;
    }
    if (end != 0) return std::optional<Tensor>();
  }
  Tensor t(TensorShape(TensorShape::MultiShape{output_shape}), output_element_type());
  t.buffer_type = std::visit(Overloaded{
                                 [](const CommitTo::Sram&) { return BufferType::Sram; },
                                 [](const CommitTo::Trf&) { return BufferType::Trf; },
                                 [](const CommitTo::Vrf&) { return BufferType::Vrf; },
                                 [](const CommitTo::None&) { return BufferType::Sram; },
                             },
                             commit_to.value);
  return std::optional<Tensor>(std::move(t));
}

}  // namespace korvane::tu
