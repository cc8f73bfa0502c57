#include "tu/command_records.h"

#include "config/global.h"

namespace korvane::tu {

uint64_t fetch_width(const ExecutionContext& context) {
  const uint64_t width = global_config().fetch_network_width();
  return context.is_dual_channel() ? 2 * width : width;
}

}  // namespace korvane::tu
