// How a produced layout relates to the SRAM layout it is committed to: for
// every axis of the produced layout's slice level (its Partitioning class)
// and of its in-slice level (its InSlice class), where that axis lies in the
// SRAM, and from that, which axes the writer has to re-arrange.
//
// Both layouts are first brought to a common factorisation (the pair
// synchronisation of factorize.h), so that every axis of the produced layout
// is matched by one axis of the SRAM layout. Each related axis is then keyed
// by what committing it involves, seen from the level of the produced
// layout it belongs to:
//
//   Partitioning(p)  it lies at its own level of the SRAM (a slice-level
//                    axis among the SRAM slices, an in-slice axis inside the
//                    slice's own SRAM); p is its element stride inside that
//                    SRAM class.
//   Split(p)         it lies at the other level (an in-slice axis spread
//                    over SRAM slices, or a slice-level axis folded into the
//                    SRAM of one slice): the data must cross slices through
//                    the fetch network; p as above.
//   Chip             it lies in the SRAM's Chip, Cluster or Split class,
//                    outside the slices of one committing unit; such axes
//                    have no position to order by.
//   Access(p)        it lies in the SRAM's TrfMacRows or Access class.
//
// An empty Split group therefore means that nothing needs re-arrangement
// through the fetch network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "ir_common/multi_shape/multi_shape.h"

namespace korvane {

// The key of a related axis: a class and, for the keys that can be ordered
// (Split and the classes after it), the axis's position value.
struct ClassKey {
  AxisClass axis_class = AxisClass::Chip;
  std::optional<uint64_t> position;

  friend bool operator==(const ClassKey&, const ClassKey&) = default;
};

struct RelationEntry {
  ClassKey key;
  AxisProj axis;

  friend bool operator==(const RelationEntry&, const RelationEntry&) = default;
};

// The side selectors of a class group.
inline constexpr uint8_t RELATION_SLICE_SIDE = 3;
inline constexpr uint8_t RELATION_IN_SLICE_SIDE = 4;

struct SramRelation {
  // The produced layout's Partitioning axes, outermost first.
  std::vector<RelationEntry> slice_side;
  // The produced layout's InSlice axes, outermost first.
  std::vector<RelationEntry> in_slice_side;
  // The produced layout as factorised against the SRAM; the related axes
  // are its projections and may refer to its packing table.
  MultiShape related;
};

// Relates `shape` to `sram`. Errors of the factorisation are returned;
// an axis of `shape` that the SRAM holds nowhere (or that a second axis
// already claimed) gives "cannot relate axis {} of {} to sram shape {}".
Result<SramRelation> relate_to_sram(MultiShape shape, const MultiShape& sram);

struct ClassGroup {
  std::vector<AxisClass> classes;
  // In the relation's order; otherwise by position value, largest first.
  bool keep_order = false;
  // RELATION_SLICE_SIDE or RELATION_IN_SLICE_SIDE.
  uint8_t side = RELATION_IN_SLICE_SIDE;
};

// For each group in turn, the axes of the selected side whose key class is
// in the group, ordered as the group asks (a stable sort). With `extra`, the
// axes keyed Access on either side (slice side first) follow. Sorting an
// entry without a position (Chip, Cluster) and an unknown side selector stop
// the program.
ProjList collect_class_group_axes(const SramRelation& relation, std::span<const ClassGroup> groups, bool extra);

}  // namespace korvane
