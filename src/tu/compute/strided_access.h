// A strided access description of the host models: per axis a size and a
// signed stride (outermost first) and a 32-bit element offset.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane::tu {

struct StridedAccess {
  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  uint32_t offset = 0;
  friend bool operator==(const StridedAccess&, const StridedAccess&) = default;
};

// The description of the axes with the offset; an offset that does not fit
// 32 bits gives the integer-conversion error.
Result<StridedAccess> strided_access(std::span<const AxisTagSizeStride> axes, int64_t offset);

}  // namespace korvane::tu
