#include "tu/fetch/fetch_layout.h"

namespace korvane::tu {

Result<std::pair<uint64_t, AxisProj>> pack_positions(MultiShape& shape, AxisClass axis_class, uint64_t start,
                                                     uint64_t end, std::string_view label) {
  auto [position, packed] = KV_TRY(shape.pack_positions(axis_class, start, end, AxisTagLabel::owned(label)));
  return std::pair{position, *packed};
}

Result<PartitioningAndInSliceCasts> partitioning_and_in_slice_casts(const MultiShape& source, MultiShape layout) {
  FetchNetworkCasts casts = KV_TRY(compute_casts(source, layout, true));
  return PartitioningAndInSliceCasts{std::move(casts.partitioning), std::move(casts.in_slice), std::move(layout)};
}

}  // namespace korvane::tu
