// Editing operations that the unit models share when they rebuild a
// multi-shape layout: labelling, padding and slicing an axis, replacing and
// folding classes, relabelling tensor axes and filtering by tags. Every
// operation works on the caller's shape and returns the first error of the
// layout operations it calls; callers edit copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/multi_shape/multi_shape.h"

namespace korvane::tu {

// Removes the label from every axis of the class carrying it (packs
// searched) and re-canonicalises around each; no carrier changes nothing.
Result<void> strip_label(MultiShape& shape, AxisClass c, std::string_view label);
// The class's list normalised against the packing table: one pack when
// padding remains, else the normalised axes.
Result<void> normalize_class(MultiShape& shape, AxisClass c);
// A pack of the list, always.
AxisProj pack_list(ProjList projections);
// Replaces the class's axis list; a missing class is an error.
Result<void> set_class_axes(MultiShape& shape, AxisClass c, ProjList axes);
// Pads the labelled axis; "cannot find {}" without one.
Result<void> pad_axis(MultiShape& shape, AxisClass c, std::string_view label, uint64_t front, uint64_t back);
// Keeps `length` positions of the labelled axis from `begin`; "cannot find
// {}" without one.
Result<void> slice_axis(MultiShape& shape, AxisClass c, std::string_view label, uint64_t begin, uint64_t length);
// The padding positions of a pack; 0 for every other projection.
uint64_t projection_padding(const AxisProj& projection);
// The class entry, found by linear search.
const std::pair<AxisClass, ProjList>* class_entry(const MultiShape& shape, AxisClass c);
// Moves the Access class's axes after the last InSlice axis; "failed to find
// axis_class Access" without an Access class.
Result<void> fold_access_into_in_slice(MultiShape& shape);
// Every class present canonicalised, in the shape's class order; the first
// error stops.
Result<void> normalize_all_classes(MultiShape& shape);
// The class of `target` replaced by a copy of the same class of `source`
// with the source's packing entries; a target without the class receives it
// at `position` (clamped to its class count). "axis_class {} is not member
// of shape {}" when the source lacks the class.
Result<void> copy_class_from(MultiShape& target, uint64_t position, AxisClass c, const MultiShape& source);

// Every projection of every class without aliases gets an unnamed outer
// marker.
MultiShape add_default_aliases(MultiShape shape);
// Replaces mapped tensor-axis labels everywhere, packs and the offset map
// included.
Result<void> relabel(MultiShape& shape, const std::map<std::string, std::string>& labels);
// The axes whose tag is one of the tags; packs made by the pack
// synchronisation (named "sync_pack") are dropped.
ProjList retain_axes_with_tags(std::span<const AxisProj> axes, std::span<const AxisTag> tags);
// The tags of every axis of the parts, packs expanded, in order.
std::vector<AxisTag> collect_axis_tags(std::span<const std::pair<AxisClass, ProjList>> parts);

// ------------------------------------------------------------------
// Making two layouts axis-compatible

// The axes of `a` packed the way `b` packs them (labelled "sync_pack").
Result<void> align_packing(MultiShape& a, const MultiShape& b);
// The axes of `a` cut where the same tensor axes are cut in `b_parts` (the
// new pieces named "sync_split"), at the greatest common sizes where the cuts
// disagree. The axes named "sync_pack", "sync_split", "split" or
// "interleave" by earlier edits are the ones expected to differ, but every
// axis is aligned: a cut left unaligned would be taken for a shorter axis by
// align_shared_axes and its other factors cut away.
Result<void> align_splits(MultiShape& a, const ClassMap& b_parts);
// Keeps in `a` only the axes that `b_parts` holds, brings each to the extent
// and padding of its counterpart, and re-canonicalises every class of `a`.
Result<void> align_shared_axes(MultiShape& a, const ClassMap& b_parts);
// For every class: the names "sync_pack" and "sync_split" removed, then the
// class canonicalised.
Result<void> remove_sync_labels(MultiShape& shape);
// Makes two layouts axis-compatible before one is projected onto the other:
// packing, split and shared-axis alignment, each on `a` against `b` and then
// on `b` against `a`, then remove_sync_labels on both.
Result<void> align_multi_shapes(MultiShape& a, MultiShape& b);

// The class of `target` projected onto the same class of `source`: for every
// axis of the target's class, outermost first, its size and its element
// stride in the source (0 where the source lacks it), with the base offset.
// A projection that needs index tables fails with "indirect_map is not
// empty"; errors of the inference are returned unchanged.
Result<Projection> project_class(const MultiShape& target, const MultiShape& source, AxisClass c);
// Where the in-slice elements of `placed` lie in the element layout of
// `sram`: (tag, size, stride) entries, innermost last.
Result<std::vector<AxisDesc>> strided_placement(const MultiShape& sram, const MultiShape& placed);

}  // namespace korvane::tu
