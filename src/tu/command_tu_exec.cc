#include "tu/command_tu_exec.h"

#include "ir_common/tensor/tensor.h"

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

}  // namespace korvane::tu
