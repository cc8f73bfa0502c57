#include "tu/command.h"

#include <fmt/core.h>

#include "base/overloaded.h"
#include "ir_common/tensor/tensor.h"
#include "tu/command_tensors.h"

namespace korvane::tu {
namespace {

Tensor multi_shape_tensor(const MultiShape& shape, const ElementType& element_type, BufferType buffer_type) {
  Tensor t(TensorShape(TensorShape::MultiShape{shape}), element_type);
  t.buffer_type = buffer_type;
  return t;
}

Tensor buffer_shape_tensor(const BufferShape& shape, const ElementType& element_type, BufferType buffer_type) {
  Tensor t = Tensor::from_shape_kind(shape, element_type);
  t.buffer_type = buffer_type;
  return t;
}

}  // namespace

const CommandTuExec& CommandTuExecWrapper::first() const {
  if (const auto* s = std::get_if<Symmetric>(&value)) return s->command;
  const std::vector<CommandTuExec>& commands = std::get<Asymmetric>(value).commands;
  if (commands.empty()) KV_PANIC("index out of bounds: the len is {} but the index is {}", 0, 0);
  return commands.front();
}

const CommandTuExec& CommandTuExecWrapper::get(size_t channel) const {
  if (const auto* s = std::get_if<Symmetric>(&value)) return s->command;
  const std::vector<CommandTuExec>& commands = std::get<Asymmetric>(value).commands;
  if (channel >= commands.size()) {
    KV_PANIC("index out of bounds: the len is {} but the index is {}", commands.size(), channel);
  }
  return commands[channel];
}

const CommandTuExec* Command::first_tu_exec() const {
  if (const auto* t = std::get_if<TuExec>(&value)) return &t->inner.first();
  return nullptr;
}

Result<Tensor> Command::sram_input() const {
  return std::visit(
      Overloaded{
          [](const TuExec& c) -> Result<Tensor> { return c.inner.first().sram_input(); },
          [](const StoTrf& c) -> Result<Tensor> {
            if (const auto* plain = std::get_if<CommandStoTrfLike::CommandStoTrf>(&c.inner.value)) {
              const Sequencer& seq = plain->command.fetch_sequencer().sequencer;
              return buffer_shape_tensor(seq.source_shape, seq.element_type, BufferType::Sram);
            }
            const MultiShapeFetchSequencer& fs =
                std::get<CommandStoTrfLike::CommandStoTrfMultiShape>(c.inner.value).command.fetch_sequencer;
            return multi_shape_tensor(fs.input_shape, fs.fetch_mode_with_element_type.input_element_type,
                                      BufferType::Sram);
          },
          [](const StoVrf& c) -> Result<Tensor> {
            const MultiShapeFetchSequencer& fs = c.inner.fetch_sequencer;
            return multi_shape_tensor(fs.input_shape, fs.fetch_mode_with_element_type.input_element_type,
                                      BufferType::Sram);
          },
          [](const StoTab& c) -> Result<Tensor> {
            const Sequencer& seq = c.inner.fetch_sequencer.sequencer;
            return buffer_shape_tensor(seq.source_shape, seq.element_type, BufferType::Sram);
          },
          [](const ParallelCopy& c) -> Result<Tensor> { return tu::sram_input(c.inner); },
          [](const ParallelMemSet& c) -> Result<Tensor> { return tu::sram_input(c.inner); },
          [](const Concat& c) -> Result<Tensor> { return tu::sram_input(c.inner); },
          [](const Void& c) -> Result<Tensor> { return tu::sram_input(c.inner); },
      },
      value);
}

Result<Tensor> Command::output_tensor() const {
  return std::visit(
      Overloaded{
          [](const TuExec& c) -> Result<Tensor> {
            std::optional<Tensor> main = KV_TRY(c.inner.first().main_output());
            if (!main || main->buffer_type != BufferType::Sram)
              return err("command doesn't have sram tensor as output");
            return std::move(*main);
          },
          [](const StoTrf& c) -> Result<Tensor> {
            if (const auto* plain = std::get_if<CommandStoTrfLike::CommandStoTrf>(&c.inner.value))
              return multi_shape_tensor(plain->command.output_shape(), plain->command.fetch_network().element_type,
                                        BufferType::Trf);
            const CommandStoTrfMultiShape& m =
                std::get<CommandStoTrfLike::CommandStoTrfMultiShape>(c.inner.value).command;
            return multi_shape_tensor(m.write_to_trf.output_shape, m.fetch_network.element_type, BufferType::Trf);
          },
          [](const StoVrf& c) -> Result<Tensor> {
            return multi_shape_tensor(c.inner.output_shape, c.inner.fetch_network.element_type, BufferType::Vrf);
          },
          [](const StoTab& c) -> Result<Tensor> {
            BufferShape shape = KV_TRY(c.inner.commit_unit.output_buffer_shape());
            return buffer_shape_tensor(shape, c.inner.fetch_sequencer.sequencer.element_type, BufferType::Sram);
          },
          [](const ParallelCopy& c) -> Result<Tensor> { return tu::output_tensor(c.inner); },
          [](const ParallelMemSet& c) -> Result<Tensor> { return tu::output_tensor(c.inner); },
          [](const Concat& c) -> Result<Tensor> { return tu::output_tensor(c.inner); },
          [](const Void& c) -> Result<Tensor> { return tu::output_tensor(c.inner); },
      },
      value);
}

}  // namespace korvane::tu
