// Flat views of the projections of a multi-shape. A multi-shape keeps its
// axes per class, and an axis may be a `Pack` of further projections; these
// queries list the projections as one flat sequence (every `Pack` replaced by
// its sub-projections, depth first) for the callers that address the axes
// of a multi-shape by one position.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ir_common/multi_shape/multi_shape.h"

namespace korvane {

// The leaves of a projection list in order: a `Pack` contributes the leaves
// of its sub-projections (nothing for an empty one), every other projection
// itself. The pointers live as long as the list is not changed.
std::vector<const AxisProj*> leaf_projections(std::span<const AxisProj> projections);

// The flat projections of the entries whose class is in `classes`, entries
// ordered by the first place of their class in `classes`. Absent classes
// contribute nothing; a class named twice contributes once.
std::vector<const AxisProj*> projs_of_classes(const MultiShape& shape, std::span<const AxisClass> classes);
std::pair<std::vector<const AxisProj*>, const Packing*> projs_of_classes_with_packing(
    const MultiShape& shape, std::span<const AxisClass> classes);

// The projection at a flat position over all entries in map order; a
// position at or past the end stops with the index-out-of-bounds text.
const AxisProj& proj_at(const MultiShape& shape, uint8_t index);

// The shape has both a `Partitioning` and an `InSlice` entry.
bool has_partitioning_and_in_slice(const MultiShape& shape);

// `start` times the packed size of every projection of the entries.
uint64_t packed_volume(std::span<const std::pair<AxisClass, ProjList>> entries, uint64_t start);

}  // namespace korvane
