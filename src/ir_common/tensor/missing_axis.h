// Gathering the axes that a buffer shape lacks, for the checks of transfers
// between layouts (DMA, gather and scatter).
#pragma once

#include <unordered_set>

#include "base/fxhash.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane {

struct BufferShape;

using AxisTagSizeSet = std::unordered_set<AxisTagSize, FxHash>;

// Adds a copy of `axis` to `missing` unless an equal axis (equal tag and
// size) is one of the shape's chip, cluster, partitioning, in-slice or tail
// axes.
void collect_missing_axis(const BufferShape& shape, AxisTagSizeSet& missing, const AxisTagSize& axis);

}  // namespace korvane
