// Layout helpers of the fetch path: packing a run of axes by position, and
// where the partitioning and in-slice axes of a layout take their data from.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "ir_common/fetch_cast.h"
#include "ir_common/multi_shape/multi_shape.h"

namespace korvane::tu {

// Replaces the axes [start, end) of the class by one pack labelled `label`;
// returns its position and a copy of it. A missing class fails ("axis_class
// {} is not member of shape {}"); a bad range stops.
Result<std::pair<uint64_t, AxisProj>> pack_positions(MultiShape& shape, AxisClass axis_class, uint64_t start,
                                                     uint64_t end, std::string_view label);

// The casts of a layout's partitioning and in-slice axes from a source, and
// the layout they refer to.
struct PartitioningAndInSliceCasts {
  CastInfoList partitioning;
  CastInfoList in_slice;
  MultiShape layout;
};

// The source's partitioning counts its in-slice volume per step, its
// in-slice class 1 per element; every projected axis is one cast.
Result<PartitioningAndInSliceCasts> partitioning_and_in_slice_casts(const MultiShape& source, MultiShape layout);

}  // namespace korvane::tu
