// Small operations on one axis projection shared by the multi-shape layout
// operations: leaves, alias look-up, sorting and clearing, the pack wrappers
// and alias insertion, and the tagged axis a projection stands for.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ir_common/axis/axis_tag.h"
#include "ir_common/projection/axis_proj.h"

namespace korvane {

// The non-pack projections below a projection, in order; empty for none.
std::vector<const AxisProj*> proj_leaves(const AxisProj* projection);

// A projection of `size` positions that refers to no axis: a pack holding
// one empty pack.
AxisProj placeholder_pack(uint64_t size);

// Whether some alias of the list has that name (either kind).
bool aliases_contain(const Aliases& aliases, std::string_view name);
// Own aliases; with `search_packs` also those of the projections of a pack.
bool has_alias(const AxisProj& projection, std::string_view name, bool search_packs);
// Distinct and sorted: `Outer` first, then by name bytes.
void sort_aliases(AxisProj& projection);
// Every alias with a non-empty name removed, here and inside packs.
void clear_aliases(AxisProj& projection);
AxisProj without_aliases(AxisProj projection);

// A pack of the run, no pads, no aliases of its own.
AxisProj pack_of(std::vector<AxisProj> run);
// The run normalised against the registry: one pack when the normalisation
// leaves pads, else the normalised projections themselves.
std::vector<AxisProj> normalized_pack_of(std::vector<AxisProj> run, Packing* packing);
// Normalises the list of a sub-shape against the registry.
void normalize_sub_shape(SubShape& sub_shape, Packing* packing);

void add_outer_alias(AxisProj& projection, AxisTagLabel name);
void add_inner_alias(AxisProj& projection, AxisTagLabel name);
void add_outer_and_inner_alias(AxisProj& projection, AxisTagLabel name);
AxisProj with_outer_and_inner_alias(AxisProj projection, AxisTagLabel name);

// An `UnSlide` of the given windows and strides, without aliases.
AxisProj unslide_of(std::vector<std::pair<AxisProj, uint64_t>> windows);

// The tag a projection stands for in a flat shape: `Broadcast` for a tile
// labelled "#", `Dummy` for an empty pack, the own tag of a `SymAxis`, else
// the tag of the axis it resolves to.
AxisTag proj_axis_tag(const AxisProj& projection);
AxisTagSize to_axis_tag_size(const AxisProj& projection);
AxisTagSize to_packed_axis_tag_size(const AxisProj& projection);
// The packed size for an empty pack, the plain size otherwise.
AxisTagSize to_buffer_axis_tag_size(const AxisProj& projection);
DynamicAxisTagSize to_dynamic_axis_tag_size(const AxisProj& projection);

// Whether the projection (or one inside it) is a pack alias of the tag.
bool refers_to_tag(const AxisProj& projection, const AxisTag& tag);

}  // namespace korvane
