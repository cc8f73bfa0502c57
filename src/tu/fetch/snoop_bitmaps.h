// The per-slice snoop bitmaps of a custom fetch-network broadcast: bit b of
// bitmap s set means that slice s snoops the flits of slice b.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "hw/slice_bitmap.h"
#include "ir_common/axis/fetch_network.h"

namespace korvane::tu {

// None for a kind whose topology is not custom, and for a custom broadcast
// in which every slice snoops only itself. A kept list is repeated for every
// cluster and chip, or, with flags, copied for each true flag and replaced
// by empty bitmaps for each false one.
std::optional<std::vector<hw::SliceBitmap>> custom_snoop_bitmaps(const BroadcastKind& kind,
                                                                 const MultiShape& input_shape,
                                                                 std::optional<std::span<const bool>> flags);

}  // namespace korvane::tu
