// Further look-ups over the classes of a multi-shape: by selector, by tag,
// by alias with the class stride, removals by position, registry queries,
// and small queries over axis lists.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {

namespace {

// The tag a projection stands for.
AxisTag tag_of(const AxisProj& p) {
  if (const auto* s = p.as_sym_axis()) return s->axis.tag;
  return p.tag_size().tag;
}

bool leafless(const AxisProj& p) {
  const auto* pk = p.as_pack();
  if (!pk) return false;
  return std::all_of(pk->sub_shape.axes.begin(), pk->sub_shape.axes.end(), leafless);
}

}  // namespace

Result<const AxisProj*> MultiShape::select_projection(AxisClass c, const AxisSelector& selector) const {
  const std::span<const AxisProj> list = get_shape(c);
  std::vector<AxisTag> tags;
  tags.reserve(list.size());
  for (const auto& p : list) tags.push_back(tag_of(p));
  const std::optional<size_t> i = selector.find(tags);
  // `AfterLast` designates the place behind the innermost projection, where
  // no projection stands.
  if (!i || *i >= list.size()) return err("failed to find {}", selector.to_string());
  return &list[*i];
}

Result<AxisProj*> MultiShape::find_proj_by_tag_mut(std::span<const AxisClass> classes, const AxisTag& tag,
                                                   std::optional<AxisTagLabel> alias) {
  for (const auto& [c, list] : parts_of_classes(classes)) {
    ProjList* mutable_list = shape.find(c);
    (void)list;
    for (auto& p : *mutable_list) {
      if (!(tag_of(p) == tag)) continue;
      if (alias) add_outer_alias(p, std::move(*alias));
      return &p;
    }
  }
  return err("cannot find tag {}", tag);
}

std::optional<std::pair<DeepIndex, AxisProj>> MultiShape::try_take_labelled(AxisClass c, std::string_view label) {
  if (!find_alias_path(c, label)) return std::nullopt;
  return unwrap(take_labelled(c, label));
}

Result<AxisProj> MultiShape::remove_projection_at(AxisClass c, uint64_t index) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  if (index >= list->size()) return err("failed to find index {}", index);
  AxisProj out = std::move((*list)[index]);
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
  return out;
}

Result<uint64_t> MultiShape::alias_stride(AxisClass c, std::string_view name) const {
  const std::span<const AxisProj> list = get_shape(c);
  uint64_t stride = 1;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (aliases_contain(it->aliases(), name)) return stride;
    stride *= it->packed_size();
  }
  return err("cannot find alias {}", name);
}

std::vector<std::pair<AxisClass, const ProjList*>> MultiShape::entries_of_classes(
    std::span<const AxisClass> classes) const {
  std::vector<std::pair<AxisClass, const ProjList*>> out;
  for (const auto& [c, list] : shape) {
    if (std::find(classes.begin(), classes.end(), c) != classes.end()) out.emplace_back(c, &list);
  }
  return out;
}

Result<std::vector<TagAxes>> MultiShape::projection_runs_of_tags(AxisClass c, std::span<const AxisTag> tags) const {
  std::vector<TagAxes> out;
  out.reserve(tags.size());
  for (const auto& tag : tags) {
    TagAxes axes = KV_TRY(find_tag_axes_or_err(c, tag, std::nullopt, true));
    out.push_back(std::move(axes));
  }
  return out;
}

std::vector<AxisTagSize> MultiShape::projection_tag_sizes() const {
  std::vector<AxisTagSize> out;
  for (const auto& [c, list] : shape) {
    for (const auto& p : list) out.push_back(AxisTagSize{tag_of(p), p.packed_size()});
  }
  return out;
}

std::vector<AxisTag> MultiShape::unused_packing_tags() const {
  std::vector<AxisTag> out;
  for (const auto& [key, proj] : packing.map) {
    if (!any_projection_matches(key)) out.push_back(key);
  }
  return out;
}

ProjList without_leafless_packs(std::span<const AxisProj* const> projections) {
  ProjList out;
  for (const AxisProj* p : projections) {
    if (!leafless(*p)) out.push_back(*p);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Axis lists

void axes_by_abs_stride(std::vector<const AxisTagSizeStride*>& axes) {
  if (axes.size() < 2) return;
  auto magnitude = [](const AxisTagSizeStride* a) {
    return a->stride < 0 ? uint64_t{0} - static_cast<uint64_t>(a->stride) : static_cast<uint64_t>(a->stride);
  };
  std::stable_sort(axes.begin(), axes.end(),
                   [&](const AxisTagSizeStride* a, const AxisTagSizeStride* b) { return magnitude(a) < magnitude(b); });
}

uint64_t chunk_depth(const ExtProjection& projection) {
  const auto& keys = projection.indirect_map.tag_to_indirect_tag;
  const auto& axes = projection.projection.axes;
  uint64_t depth = 0;
  for (uint64_t i = 0; i < axes.size(); ++i) {
    if (keys.contains(axes[i].tag)) depth = i + 1;
  }
  return depth;
}

std::vector<const AxisTagSizeStride*> strided_axes(std::span<const AxisTagSizeStride> axes) {
  std::vector<const AxisTagSizeStride*> out;
  for (const auto& a : axes) {
    if (a.stride != 0) out.push_back(&a);
  }
  return out;
}

std::vector<AxisTag> strided_axis_tags(std::span<const AxisTagSizeStride> axes) {
  std::vector<AxisTag> out;
  for (const auto& a : axes) {
    if (a.stride != 0) out.push_back(a.tag);
  }
  return out;
}

std::optional<uint64_t> position_by_base_label(std::span<const AxisTagSize> axes, std::string_view label) {
  for (uint64_t i = 0; i < axes.size(); ++i) {
    const AxisTag base = axes[i].tag.base_label_tag();
    const AxisTagLabel* l = base.get_label();
    if (l && l->text() == label) return i;
  }
  return std::nullopt;
}

}  // namespace korvane
