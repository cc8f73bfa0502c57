#include "tu/compute/execution_context.h"

#include <fmt/core.h>

namespace korvane::tu {

bool ExecutionContext::is_dual_channel() const {
  const auto* m = std::get_if<Main>(&value);
  return m != nullptr && m->dual_channel;
}

uint64_t ExecutionContext::channels() const { return is_dual_channel() ? 2 : 1; }

std::string ExecutionContext::debug(bool pretty) const {
  const auto* m = std::get_if<Main>(&value);
  if (m == nullptr) return "Sub";
  if (pretty) return fmt::format("Main {{\n    dual_channel: {},\n}}", m->dual_channel);
  return fmt::format("Main {{ dual_channel: {} }}", m->dual_channel);
}

}  // namespace korvane::tu
