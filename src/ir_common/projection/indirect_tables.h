// Reconciling the index tables of the two sides of a projection inference:
// tables both sides index alike reduce to their difference (or vanish), and
// a table only the RAM side indexes, along axes the stream walks plainly,
// moves to the stream side negated.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ir_common/axis/axis_tag.h"
#include "ir_common/projection/access_info.h"
#include "ir_common/projection/projection.h"

namespace korvane {

// One index table of one side with the access entries that index it.
struct IndirectTableDesc {
  AxisTag table_tag;
  uint64_t table_size = 0;
  uint64_t id = 0;
  // One per labelled entry indexing the table: LabelStride(label, stride),
  // size + rpad, and its position stride; by ascending position stride.
  std::vector<AxisDesc> index_axes;

  friend bool operator==(const IndirectTableDesc&, const IndirectTableDesc&) = default;
};

// The tables of `vecs` that have a table axis, in id order.
std::vector<IndirectTableDesc> indirect_table_descs(std::span<const AxisAccessInfo> entries, const IndirectVecs& vecs);

// Pairs the RAM tables with equal stream tables: equal vectors are dropped
// on both sides (the stream entries using them become plain), unequal ones
// leave the stream vector minus the RAM vector. A RAM table whose index
// entries all have plain stream counterparts moves, negated, to the stream
// side under its next id, and those stream entries index it.
void reconcile_indirect_tables(IndirectVecs& stream_vecs, IndirectVecs& ram_vecs, ShapeAccessInfo& stream,
                               const ShapeAccessInfo& ram);

}  // namespace korvane
