// Bringing several multi-shapes of the same data (the memory views that one
// address generator drives) to a common factorisation: every group of axes
// packed in one is packed alike in the others, every axis split in one is
// split alike in the others, and each axis the generator walks is a
// projection of its own in every view.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane {

struct MultiShape;
struct ClassMap;

// The alias name of the pieces that the split stages cut.
inline constexpr std::string_view SYNC_SPLIT_LABEL = "sync_split";

// Cuts the plain axes of `shape` at the boundaries of the same tensor axis
// in `other`'s classes (any class: the views may spread an axis over other
// classes) where the cut leaves whole factors. Both pieces of a cut carry
// the alias "sync_split", so that re-synchronisation keeps them apart.
// With `greatest_common`, a boundary that does not divide the axis cuts it
// at the greatest common size of the two instead. Returns whether anything
// was cut.
Result<bool> split_at_boundaries(MultiShape& shape, const ClassMap& other, bool greatest_common);
// The working names "sync_pack" and "sync_split" become blank markers, which
// keep the pieces apart without a name, and registry entries no projection
// refers to any more are dropped.
Result<void> reset_sync_aliases(MultiShape& shape);

// The pair synchronisation: the stages sync_packing, split_down, gcs and
// reset_alias, each on ram0 against ram1 and then on ram1 against ram0.
Result<void> sync_ram_shapes(MultiShape& ram0, MultiShape& ram1);

// Folds the shapes into one common factorisation: the last shape is
// synchronised with each other one in turn and returned;
// "ram_shapes.len() > 1 ({}) != true ({})" for fewer than two.
Result<MultiShape> factorize_ram_shapes(std::vector<MultiShape> ram_shapes);

// Refines the callers' shapes in place so that every axis of the common
// generator is a projection of its own in each; fewer than two shapes
// change nothing.
Result<void> refine_ram_shapes(std::span<MultiShape* const> ram_shapes);

}  // namespace korvane
