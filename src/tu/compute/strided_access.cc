#include "tu/compute/strided_access.h"

#include "hw/register_error.h"

namespace korvane::tu {

Result<StridedAccess> strided_access(std::span<const AxisTagSizeStride> axes, int64_t offset) {
  if (offset < 0 || offset > int64_t{UINT32_MAX}) {
    return std::unexpected(hw::RegisterError::out_of_range().to_error());
  }
  StridedAccess out;
  for (const auto& a : axes) {
    out.sizes.push_back(a.size);
    out.strides.push_back(a.stride);
  }
  out.offset = static_cast<uint32_t>(offset);
  return out;
}

}  // namespace korvane::tu
