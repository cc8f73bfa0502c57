#include "tu/command_tensors.h"

namespace korvane::tu {
namespace {

template <class T>
const T& first_of(const std::vector<std::optional<T>>& entries) {
  for (const std::optional<T>& e : entries)
    if (e) return *e;
  panic("called `Option::unwrap()` on a `None` value");
}

Tensor tensor_in(const BufferShape& shape, const ElementType& element_type, BufferType buffer_type) {
  Tensor t = Tensor::from_shape_kind(shape, element_type);
  t.buffer_type = buffer_type;
  return t;
}

}  // namespace

const CommandParallelCopy& first_present(const std::vector<std::optional<CommandParallelCopy>>& entries) {
  return first_of(entries);
}

const CommandParallelMemSet& first_present(const std::vector<std::optional<CommandParallelMemSet>>& entries) {
  return first_of(entries);
}

Tensor sram_input(const std::vector<std::optional<CommandParallelCopy>>& entries) {
  const CommandParallelCopy& c = first_of(entries);
  return tensor_in(c.input_shape, c.element_type, BufferType::Sram);
}

Tensor output_tensor(const std::vector<std::optional<CommandParallelCopy>>& entries) {
  const CommandParallelCopy& c = first_of(entries);
  return tensor_in(c.output_shape, c.element_type, BufferType::Sram);
}

Tensor sram_input(const std::vector<std::optional<CommandParallelMemSet>>& entries) {
  const CommandParallelMemSet& c = first_of(entries);
  return tensor_in(c.shape, c.element_type, BufferType::Sram);
}

Tensor output_tensor(const std::vector<std::optional<CommandParallelMemSet>>& entries) {
  const CommandParallelMemSet& c = first_of(entries);
  return tensor_in(c.shape, c.element_type, BufferType::Sram);
}

Result<Tensor> sram_input(const CommandConcat&) { return err("unsupported"); }
Result<Tensor> output_tensor(const CommandConcat&) { return err("unsupported"); }
Result<Tensor> sram_input(const CommandVoid&) { return err("unsupported"); }

Tensor output_tensor(const CommandVoid& command) {
  return tensor_in(command.output_shape, command.output_element_type, command.output_buffer_type);
}

}  // namespace korvane::tu
