// The levels of the chip's layout hierarchy that the axes of a multi-shape
// layout belong to.
#pragma once

#include <string_view>

#include "serde/enum.h"

namespace korvane {

// Chips, clusters of a chip, the split of the work, the partitioning over the
// processing elements, the positions within one slice, the multiply-accumulate
// rows of the tensor register file and the access level.
KV_ENUM(AxisClass, Chip, Cluster, Split, Partitioning, InSlice, TrfMacRows, Access);

// The short form used in text listings: "Chip", "C", "S", "P", "H", "MR", "T".
std::string_view axis_class_short_name(AxisClass c);

}  // namespace korvane
