#include "ir_common/shape/spm_shape.h"

#include <fmt/format.h>

#include "base/int_math.h"
#include "config/global.h"

namespace korvane {

namespace {

uint64_t volume(const TaggedShape& shape) {
  uint64_t v = 1;
  for (const AxisTagSize& a : shape.inner) v = wrapping_mul(v, a.size);
  return v;
}

}  // namespace

Result<void> SpmShape::check() const {
  const Config& config = config::global_config();
  if (const uint64_t v = volume(chip); v != config.num_chips())
    return err("self.chip.volume() ({}) != global_config().num_chips() ({})", v, config.num_chips());
  if (const uint64_t v = volume(cluster); v != config.num_clusters())
    return err("self.cluster.volume() ({}) != global_config().num_clusters() ({})", v, config.num_clusters());
  if (const uint64_t v = volume(pe); v != config.num_fused_pe_per_cluster())
    return err("self.pe.volume() ({}) != global_config().num_fused_pe_per_cluster() ({})", v,
               config.num_fused_pe_per_cluster());
  return {};
}

std::string SpmShape::to_string() const {
  return fmt::format("{}|{}|{}|{}", chip.to_string(), cluster.to_string(), pe.to_string(), in_pe.to_string());
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::SpmShape>::format(const korvane::SpmShape& s,
                                                                        fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
}
