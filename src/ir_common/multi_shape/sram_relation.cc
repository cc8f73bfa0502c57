#include "ir_common/multi_shape/sram_relation.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "ir_common/multi_shape/factorize.h"

namespace korvane {

namespace {

// The projection with every alias, markers included, taken off: two
// factorisations of the same axis compare equal whatever names their cuts
// carry.
AxisProj bare_of(AxisProj projection) {
  projection.aliases().clear();
  if (auto* pk = projection.as_pack()) {
    for (AxisProj& sub : pk->sub_shape.axes) sub = bare_of(std::move(sub));
  }
  return projection;
}

// One top-level projection of the factorised SRAM layout.
struct SramAxis {
  AxisClass axis_class;
  // Element stride inside its class: the volume of the projections after it.
  uint64_t position;
  AxisProj bare;  // without aliases, for matching
  bool claimed = false;
};

std::vector<SramAxis> sram_axes(const MultiShape& sram) {
  std::vector<SramAxis> out;
  for (const auto& [c, list] : sram.shape) {
    uint64_t stride = 1;
    std::vector<SramAxis> reversed;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      reversed.push_back(SramAxis{c, stride, bare_of(*it)});
      stride *= it->packed_size();
    }
    out.insert(out.end(), std::make_move_iterator(reversed.rbegin()), std::make_move_iterator(reversed.rend()));
  }
  return out;
}

ClassKey key_for(AxisClass own_level, const SramAxis& where) {
  switch (where.axis_class) {
    case AxisClass::Chip:
    case AxisClass::Cluster:
    case AxisClass::Split:
      return ClassKey{AxisClass::Chip, std::nullopt};
    case AxisClass::Partitioning:
    case AxisClass::InSlice: {
      const bool same_level = where.axis_class == own_level;
      return ClassKey{same_level ? AxisClass::Partitioning : AxisClass::Split, where.position};
    }
    case AxisClass::TrfMacRows:
    case AxisClass::Access:
      return ClassKey{AxisClass::Access, where.position};
  }
  panic_unreachable();
}

Result<std::vector<RelationEntry>> relate_class(const MultiShape& related, AxisClass c, std::vector<SramAxis>& sram,
                                                const MultiShape& sram_shape) {
  std::vector<RelationEntry> out;
  for (const AxisProj& p : related.get_shape(c)) {
    const AxisProj bare = bare_of(p);
    auto found = std::find_if(sram.begin(), sram.end(), [&](const SramAxis& s) { return !s.claimed && s.bare == bare; });
    if (found == sram.end()) return err("cannot relate axis {} of {} to sram shape {}", p, related, sram_shape);
    found->claimed = true;
    out.push_back(RelationEntry{key_for(c, *found), p});
  }
  return out;
}

}  // namespace

Result<SramRelation> relate_to_sram(MultiShape shape, const MultiShape& sram) {
  MultiShape sram_copy = sram;
  KV_TRY(sync_ram_shapes(shape, sram_copy));
  std::vector<SramAxis> axes = sram_axes(sram_copy);
  SramRelation out;
  out.slice_side = KV_TRY(relate_class(shape, AxisClass::Partitioning, axes, sram));
  out.in_slice_side = KV_TRY(relate_class(shape, AxisClass::InSlice, axes, sram));
  out.related = std::move(shape);
  return out;
}

ProjList collect_class_group_axes(const SramRelation& relation, std::span<const ClassGroup> groups, bool extra) {
  ProjList out;
  for (const ClassGroup& g : groups) {
    const std::vector<RelationEntry>* side = nullptr;
    if (g.side == RELATION_SLICE_SIDE) {
      side = &relation.slice_side;
    } else if (g.side == RELATION_IN_SLICE_SIDE) {
      side = &relation.in_slice_side;
    } else {
      panic_unreachable();
    }
    std::vector<const RelationEntry*> picked;
    for (const RelationEntry& e : *side) {
      if (std::find(g.classes.begin(), g.classes.end(), e.key.axis_class) != g.classes.end()) picked.push_back(&e);
    }
    if (!g.keep_order) {
      // Chip and Cluster entries carry no position to order by.
      for (const RelationEntry* e : picked) {
        if (!e->key.position) panic_unreachable();
      }
      std::stable_sort(picked.begin(), picked.end(), [](const RelationEntry* a, const RelationEntry* b) {
        return *a->key.position > *b->key.position;
      });
    }
    for (const RelationEntry* e : picked) out.push_back(e->axis);
  }
  if (extra) {
    for (const auto* side : {&relation.slice_side, &relation.in_slice_side}) {
      for (const RelationEntry& e : *side) {
        if (e.key.axis_class == AxisClass::Access) out.push_back(e.axis);
      }
    }
  }
  return out;
}

}  // namespace korvane
