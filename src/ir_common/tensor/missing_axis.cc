#include "ir_common/tensor/missing_axis.h"

#include <algorithm>
#include <vector>

#include "ir_common/shape/buffer_shape.h"

namespace korvane {

void collect_missing_axis(const BufferShape& shape, AxisTagSizeSet& missing, const AxisTagSize& axis) {
  for (const std::vector<AxisTagSize>* part : {&shape.chip_shape, &shape.cluster_shape, &shape.partitioning_shape,
                                               &shape.in_slice_shape, &shape.tail_shape}) {
    if (std::ranges::find(*part, axis) != part->end()) return;
  }
  missing.insert(axis);
}

}  // namespace korvane
