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

Result<std::optional<Tensor>> CommandTuExec::output_tensor() const {
  if (pass_op) return err("the end of a vector-engine pass has no evaluation");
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
