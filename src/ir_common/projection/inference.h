// The steps of the projection inference between a RAM layout and a stream
// layout (see ExtProjection::infer).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir_common/projection/access_info.h"
#include "ir_common/projection/projection.h"

namespace korvane {

// Every pack of several axes of the stream (in its packing table and in its
// class lists) is looked up, and packed where needed, in the RAM shape for
// each stream class, under the label "stream_pack({combined tag})". A RAM
// pack of another tag fails with "incompatible pack_alias found".
Result<void> validate_stream_packs(MultiShape& ram, const MultiShape& stream, std::span<const AxisClass> stream_classes);

// The offsets by which the stream starts after the RAM, per label of the
// stream; fails with "Condition failed: `s_offset >= r_offset`".
Result<OffsetShape> stream_offset(const OffsetShape& ram_offsets, const OffsetShape& stream_offsets,
                                  const ShapeAccessInfo& stream);

// Skewed stream entries cannot start at an offset: "skewed_axis_offsets: {}
// are not supported yet".
Result<void> check_skewed_offsets(const ShapeAccessInfo& stream, const OffsetShape& offsets);

// The element offset the offsets reach in the RAM layout.
Result<uint64_t> ram_offset_of(const ShapeAccessInfo& ram, const OffsetShape& offsets);

// The last element offset of the RAM layout: sum of multiplier * (class
// volume - 1).
uint64_t ram_extent(std::span<const std::pair<AxisClass, uint64_t>> ram_classes, const MultiShape& ram);

// The buffer offset of every position of a table axis over the levels
// (stride, count, buffer step) of its decomposition; at most `n` entries.
std::vector<uint64_t> split_table(std::span<const std::array<uint64_t, 3>> levels, uint64_t n);
// Index i becomes table[i]; a negative index -i becomes -table[i].
std::vector<int64_t> remap_signed_indices(std::span<const int64_t> indices, std::span<const uint64_t> table);

// Stores the stream's index tables, converted to RAM element offsets, in
// `map`; returns the new id of each stream id. A table axis split over
// several RAM entries refuses negative indices: "negative index cannot
// handle split table".
Result<std::unordered_map<uint64_t, uint64_t, FxHash>> register_indirect_vecs(IndirectMap& map,
                                                                              const ShapeAccessInfo& ram,
                                                                              const IndirectVecs& stream_vecs);

}  // namespace korvane
