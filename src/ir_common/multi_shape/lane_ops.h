// Edits of one projection's extent and of the partitioning class: cutting a
// projection down to a range of its positions, and promoting in-slice axes to
// the partitioning class. Every edit re-synchronises the projections it
// touched with the packing registry.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "ir_common/multi_shape/multi_shape.h"

namespace korvane {

// Keeps `new_size` positions of the projection at `deep_index`, starting at
// `offset_diff`, then re-synchronises the top-level neighbourhood of the
// projection. Errors of the path and of the cut are returned; a class the
// shape lacks stops.
Result<void> slice_projection(MultiShape& shape, AxisClass c, DeepIndex deep_index, uint64_t offset_diff,
                              uint64_t new_size);
// slice_projection of the first projection of the class (nested lists
// searched) that carries an alias `name`; "cannot find {name}".
Result<void> slice_labelled_projection(MultiShape& shape, AxisClass c, std::string_view name, uint64_t offset_diff,
                                       uint64_t new_size);

// A copy of `shape` whose partitioning class consists of `axes` (outermost
// first): the in-slice projections of those tags leave the in-slice class;
// for an axis the in-slice class does not hold, the part of its label's
// offset that the new partitioning covers is taken out of the offsets.
Result<MultiShape> promote_to_partitioning(const MultiShape& shape, std::span<const AxisTagSize> axes);

}  // namespace korvane
