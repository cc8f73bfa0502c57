// The shape of a tensor held in the scratchpad memories of the processing
// elements: its axes grouped by the level of the hierarchy they are spread
// over (chips, clusters of a chip, fused processing elements of a cluster)
// and the axes inside one processing element.
#pragma once

#include <fmt/core.h>

#include <string>

#include "base/error.h"
#include "ir_common/shape/tagged_shape.h"
#include "serde/serde.h"

namespace korvane {

struct SpmShape {
  TaggedShape chip;
  TaggedShape cluster;
  TaggedShape pe;
  TaggedShape in_pe;

  // The chip, cluster and pe volumes (an empty list counts 1) against the
  // configured chips, clusters and fused processing elements per cluster,
  // in that order; the first mismatch is the error. `in_pe` is free.
  Result<void> check() const;

  // The four lists in their list form joined by "|": "[a_1=2]|[]|[Dummy=4]|[d_1=16]".
  std::string to_string() const;

  friend bool operator==(const SpmShape&, const SpmShape&) = default;
};
KV_RECORD(SpmShape, chip, cluster, pe, in_pe);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::SpmShape> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::SpmShape& s, fmt::format_context& ctx) const;
};
