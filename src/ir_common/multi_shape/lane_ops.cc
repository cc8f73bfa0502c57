// Slicing a projection of a class and promoting in-slice axes to the
// partitioning class.
#include "ir_common/multi_shape/lane_ops.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/check.h"
#include "ir_common/multi_shape/factorize.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {

namespace {

constexpr std::string_view kPromoted = "promoted";

// Every class re-synchronised; the first error.
Result<void> resync_all(MultiShape& shape) {
  for (AxisClass c : shape.classes()) KV_TRY(shape.resync_class(c));
  return {};
}

// Takes `amount` off the offset of the label; an entry that equals it goes.
void reduce_offset(std::vector<AxisTagSize>& offsets, std::string_view label, uint64_t amount) {
  for (auto it = offsets.begin(); it != offsets.end(); ++it) {
    const AxisTagLabel* l = it->tag.get_label();
    if (!l || l->text() != label) continue;
    if (it->size == amount) {
      offsets.erase(it);
    } else {
      it->size -= amount;
    }
    return;
  }
}

std::optional<uint64_t> offset_of(const std::vector<AxisTagSize>& offsets, std::string_view label) {
  for (const AxisTagSize& e : offsets) {
    const AxisTagLabel* l = e.tag.get_label();
    if (l && l->text() == label) return e.size;
  }
  return std::nullopt;
}

// The step of a labelled tag: its integer stride, 1 for a symbolic stride.
uint64_t label_step(const AxisTag& tag) {
  if (tag.is_label_symbolic_stride()) return 1;
  return tag.get_stride().value_or(1);
}

}  // namespace

Result<void> slice_projection(MultiShape& shape, AxisClass c, DeepIndex deep_index, uint64_t offset_diff,
                              uint64_t new_size) {
  ProjList* list = shape.shape.find(c);
  if (!list) panic_unwrap_none();
  AxisProj* p = KV_TRY(get_by_deep_index_mut(*list, deep_index));
  KV_TRY(p->slice(&shape.packing, &shape.offset_shape, offset_diff, new_size));
  return shape.merge_around(c, deep_index.front());
}

Result<void> slice_labelled_projection(MultiShape& shape, AxisClass c, std::string_view name, uint64_t offset_diff,
                                       uint64_t new_size) {
  auto found = shape.find_alias_path(c, name);
  if (!found) return err("cannot find {}", name);
  return slice_projection(shape, c, std::move(found->first), offset_diff, new_size);
}

Result<MultiShape> promote_to_partitioning(const MultiShape& shape, std::span<const AxisTagSize> axes) {
  // Steps 1 and 2: a synchronised copy without its offsets.
  MultiShape copy = shape;
  KV_TRY(resync_all(copy));
  std::vector<AxisTagSize> offsets = copy.take_offset_entries();

  // Step 3: the new partitioning class.
  ProjList promoted;
  promoted.reserve(axes.size());
  for (const AxisTagSize& a : axes) promoted.push_back(AxisProj::from_axis(a));
  MultiShape partitioning = MultiShape::from_classes_synced({{AxisClass::Partitioning, std::move(promoted)}});

  // Step 4: both factorised alike, so that an in-slice axis cut by the new
  // partitioning becomes a projection of its own (and a new axis cut by the
  // in-slice class is promoted piece by piece).
  KV_TRY(sync_ram_shapes(copy, partitioning));
  const std::span<const AxisProj> parts = partitioning.get_shape(AxisClass::Partitioning);

  // Step 5: mark the in-slice projections to leave, or reduce the offsets.
  const AxisClass in_slice[] = {AxisClass::InSlice};
  for (const AxisProj& r : parts) {
    const AxisTag t = proj_axis_tag(r);
    const AxisTagLabel* label = t.get_label();
    if (!label) continue;
    if (copy.find_proj_by_tag_mut(in_slice, t, AxisTagLabel::from_static(kPromoted))) continue;
    const std::optional<uint64_t> o = offset_of(offsets, label->text());
    if (!o) continue;
    const uint64_t s = label_step(t);
    const uint64_t m = r.packed_size() * s;
    if (m == 0) return err("promoted axis {} has no extent", t);
    const uint64_t x = *o % m;
    reduce_offset(offsets, label->text(), x - x % s);
  }

  // Step 6: collect the marked projections.
  std::vector<DeepIndex> marked;
  for (const NestedList& record : copy.class_projection_lists(AxisClass::InSlice)) {
    for (uint64_t i = 0; i < record.list->size(); ++i) {
      if (!aliases_contain((*record.list)[i].aliases(), kPromoted)) continue;
      DeepIndex path = record.prefix;
      path.push_back(i);
      marked.push_back(std::move(path));
    }
  }

  // Step 7: remove them, last first, so that earlier paths stay valid.
  for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
    DeepIndex prefix(it->begin(), it->end() - 1);
    auto [list, reg] = KV_TRY(copy.list_at_deep_index(AxisClass::InSlice, std::move(prefix)));
    (void)reg;
    list->erase(list->begin() + static_cast<std::ptrdiff_t>(it->back()));
  }

  // Step 8: re-synchronise where they stood. A nested removal is settled
  // around its enclosing top-level projection.
  uint64_t removed = 0;
  for (const DeepIndex& path : marked) {
    const uint64_t p = path.front() - std::min(path.front(), removed);
    KV_TRY(copy.merge_around(AxisClass::InSlice, p));
    if (path.size() == 1) ++removed;
  }

  // Step 9: the new partitioning list replaces the old one.
  ProjList* target = copy.shape.find(AxisClass::Partitioning);
  if (!target) return std::unexpected(class_missing_error(AxisClass::Partitioning, copy));
  *target = ProjList(parts.begin(), parts.end());

  // Steps 10 and 11: the offsets back, every class synchronised.
  copy.offset_shape.map.inner = std::move(offsets);
  KV_TRY(resync_all(copy));
  return copy;
}

}  // namespace korvane
