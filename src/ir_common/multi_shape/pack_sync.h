// Bringing the packs of two multi-shapes of the same data into agreement
// (MultiShape::sync_packing).
#pragma once

#include <string_view>

namespace korvane {

// The label of the projections that MultiShape::sync_packing packs.
inline constexpr std::string_view SYNC_PACK_LABEL = "sync_pack";

}  // namespace korvane
