// The tensors that the data-movement commands read from SRAM and produce,
// as fresh descriptors without data. A per-cluster command list uses its
// first present entry.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "ir_common/tensor/tensor.h"
#include "tu/command_records.h"

namespace korvane::tu {

// The per-cluster entry that speaks for the list; stops when every entry is
// absent.
const CommandParallelCopy& first_present(const std::vector<std::optional<CommandParallelCopy>>& entries);
const CommandParallelMemSet& first_present(const std::vector<std::optional<CommandParallelMemSet>>& entries);

Tensor sram_input(const std::vector<std::optional<CommandParallelCopy>>& entries);
Tensor output_tensor(const std::vector<std::optional<CommandParallelCopy>>& entries);
Tensor sram_input(const std::vector<std::optional<CommandParallelMemSet>>& entries);
Tensor output_tensor(const std::vector<std::optional<CommandParallelMemSet>>& entries);

// A concatenation reads nothing of its own and produces nothing of its own:
// both fail with "unsupported".
Result<Tensor> sram_input(const CommandConcat& command);
Result<Tensor> output_tensor(const CommandConcat& command);
// The empty command reads nothing ("unsupported"); its output keeps the
// command's own buffer type.
Result<Tensor> sram_input(const CommandVoid& command);
Tensor output_tensor(const CommandVoid& command);

}  // namespace korvane::tu
