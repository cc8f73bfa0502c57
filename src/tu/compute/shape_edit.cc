#include "tu/compute/shape_edit.h"

#include <algorithm>

#include <fmt/format.h>

#include "ir_common/multi_shape/factorize.h"
#include "ir_common/multi_shape/pack_sync.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/shape/tagged_shape.h"

namespace korvane::tu {

Result<void> strip_label(MultiShape& shape, AxisClass c, std::string_view label) {
  return shape.remove_marker(c, label);
}

Result<void> normalize_class(MultiShape& shape, AxisClass c) {
  ProjList* list = shape.shape.find(c);
  if (list == nullptr) return std::unexpected(class_missing_error(c, shape));
  SubShape sub{0, std::move(*list), 0};
  list->clear();
  normalize_sub_shape(sub, &shape.packing);
  list = shape.shape.find(c);
  if (sub.lpad != 0 || sub.rpad != 0) {
    list->push_back(AxisProj::Pack{std::move(sub), {}});
  } else {
    *list = std::move(sub.axes);
  }
  return {};
}

AxisProj pack_list(ProjList projections) { return AxisProj::Pack{SubShape{0, std::move(projections), 0}, {}}; }

Result<void> set_class_axes(MultiShape& shape, AxisClass c, ProjList axes) {
  ProjList* list = shape.shape.find(c);
  if (list == nullptr) return std::unexpected(class_missing_error(c, shape));
  *list = std::move(axes);
  return {};
}

Result<void> pad_axis(MultiShape& shape, AxisClass c, std::string_view label, uint64_t front, uint64_t back) {
  auto [pos, view] = KV_TRY(shape.get_labelled(c, label));
  (void)pos;
  if (front != 0 || back != 0) view.projection->pad(front, back);
  return {};
}

Result<void> slice_axis(MultiShape& shape, AxisClass c, std::string_view label, uint64_t begin, uint64_t length) {
  auto [pos, view] = KV_TRY(shape.get_labelled(c, label));
  KV_TRY(view.projection->slice(view.packing, view.offset_shape, begin, length));
  return shape.merge_around(c, pos);
}

uint64_t projection_padding(const AxisProj& projection) {
  const auto* pk = projection.as_pack();
  return pk == nullptr ? 0 : pk->sub_shape.lpad + pk->sub_shape.rpad;
}

const std::pair<AxisClass, ProjList>* class_entry(const MultiShape& shape, AxisClass c) {
  for (const auto& entry : shape.shape.entries) {
    if (entry.first == c) return &entry;
  }
  return nullptr;
}

Result<void> fold_access_into_in_slice(MultiShape& shape) {
  ProjList access = KV_TRY(shape.remove_class(AxisClass::Access));
  ProjList* in_slice = shape.shape.find(AxisClass::InSlice);
  if (in_slice == nullptr) return std::unexpected(class_missing_error(AxisClass::InSlice, shape));
  in_slice->insert(in_slice->end(), std::make_move_iterator(access.begin()), std::make_move_iterator(access.end()));
  return {};
}

MultiShape add_default_aliases(MultiShape shape) {
  for (auto& [c, list] : shape.shape) {
    (void)c;
    for (auto& p : list) {
      if (p.aliases().empty()) p.aliases().push_back(AliasKind::outer_marker());
    }
  }
  return shape;
}

namespace {

void relabel_tag(AxisTag& tag, const std::map<std::string, std::string>& labels) {
  const AxisTagLabel* label = tag.get_label();
  if (label == nullptr) return;
  auto it = labels.find(std::string(label->text()));
  if (it != labels.end()) tag.set_label(AxisTagLabel::owned(it->second));
}

void relabel_projection(AxisProj& p, const std::map<std::string, std::string>& labels) {
  if (auto* a = p.as_axis()) {
    relabel_tag(a->axis.tag, labels);
  } else if (auto* pk = p.as_pack()) {
    for (auto& sub : pk->sub_shape.axes) relabel_projection(sub, labels);
  } else if (auto* u = p.as_unslide()) {
    for (auto& w : u->windows.axes) relabel_projection(w, labels);
  } else if (auto* s = p.as_sym_axis()) {
    relabel_tag(s->axis.tag, labels);
  }
}

void collect_tags(const AxisProj& p, std::vector<AxisTag>& out) {
  if (const auto* pk = p.as_pack()) {
    for (const auto& sub : pk->sub_shape.axes) collect_tags(sub, out);
    return;
  }
  if (const auto* a = p.as_axis()) {
    out.push_back(a->axis.tag);
    return;
  }
  out.push_back(proj_axis_tag(p));
}

}  // namespace

Result<void> relabel(MultiShape& shape, const std::map<std::string, std::string>& labels) {
  if (labels.empty()) return {};
  for (auto& [c, list] : shape.shape) {
    (void)c;
    for (auto& p : list) relabel_projection(p, labels);
  }
  for (auto& entry : shape.offset_shape.map.inner) relabel_tag(entry.tag, labels);
  return {};
}

ProjList retain_axes_with_tags(std::span<const AxisProj> axes, std::span<const AxisTag> tags) {
  ProjList out;
  for (const auto& p : axes) {
    if (p.is_pack() && has_alias(p, SYNC_PACK_LABEL, false)) continue;
    const AxisTag tag = proj_axis_tag(p);
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) out.push_back(p);
  }
  return out;
}

std::vector<AxisTag> collect_axis_tags(std::span<const std::pair<AxisClass, ProjList>> parts) {
  std::vector<AxisTag> out;
  for (const auto& [c, list] : parts) {
    (void)c;
    for (const auto& p : list) collect_tags(p, out);
  }
  return out;
}

Result<void> align_packing(MultiShape& a, const MultiShape& b) { return a.sync_packing(b, sync_ram_shapes); }

Result<void> align_splits(MultiShape& a, const ClassMap& b_parts) {
  KV_TRY(split_at_boundaries(a, b_parts, false));
  KV_TRY(split_at_boundaries(a, b_parts, true));
  return {};
}

Result<void> align_shared_axes(MultiShape& a, const ClassMap& b_parts) {
  const std::vector<AxisTag> tags = collect_axis_tags(std::span(b_parts.entries));
  for (auto& [c, list] : a.shape) {
    (void)c;
    list = retain_axes_with_tags(list, tags);
  }
  for (const auto& [bc, b_list] : b_parts) {
    (void)bc;
    for (const AxisProj& y : b_list) {
      const AxisTag tag = proj_axis_tag(y);
      for (auto& [c, list] : a.shape) {
        (void)c;
        for (AxisProj& x : list) {
          if (!(proj_axis_tag(x) == tag)) continue;
          const uint64_t pa = projection_padding(x);
          const uint64_t pb = projection_padding(y);
          const uint64_t m = std::min(x.size(), y.size());
          // The cut starts where x's valid positions start relative to y's:
          // the difference of their leading padding (the whole padding
          // would cut valid positions of an axis padded only at its end).
          const uint64_t la = x.start_offset();
          const uint64_t lb = y.start_offset();
          const uint64_t start = la > lb ? la - lb : 0;
          // Both extents without their own padding; the shorter one bounds
          // the positions x may keep after its valid part.
          const uint64_t y_extent = y.packed_size() - std::min(pb, y.packed_size());
          const uint64_t x_extent = x.packed_size() - std::min(pa, x.packed_size());
          const uint64_t keep = std::min(y_extent, x_extent);
          if (start != 0 || m != x.packed_size()) KV_TRY(x.slice(&a.packing, &a.offset_shape, start, m));
          if (keep > m) x.pad(0, keep - m);
        }
      }
    }
  }
  for (AxisClass c : a.classes()) KV_TRY(a.canonicalize_class(c));
  return {};
}

Result<void> remove_sync_labels(MultiShape& shape) {
  for (AxisClass c : shape.classes()) {
    KV_TRY(shape.remove_marker(c, SYNC_PACK_LABEL));
    KV_TRY(shape.remove_marker(c, SYNC_SPLIT_LABEL));
    KV_TRY(shape.canonicalize_class(c));
  }
  return {};
}

Result<void> align_multi_shapes(MultiShape& a, MultiShape& b) {
  KV_TRY(align_packing(a, b));
  KV_TRY(align_packing(b, a));
  KV_TRY(align_splits(a, b.shape));
  KV_TRY(align_splits(b, a.shape));
  KV_TRY(align_shared_axes(a, b.shape));
  KV_TRY(align_shared_axes(b, a.shape));
  KV_TRY(remove_sync_labels(a));
  KV_TRY(remove_sync_labels(b));
  return {};
}

Result<Projection> project_class(const MultiShape& target, const MultiShape& source, AxisClass c) {
  ExtProjection projection =
      KV_TRY(ExtProjection::infer(source, target, ProjectionOptions::for_class(false, c, false)));
  if (!projection.is_direct()) return err("indirect_map is not empty");
  return std::move(projection.projection);
}

Result<std::vector<AxisDesc>> strided_placement(const MultiShape& sram, const MultiShape& placed) {
  Projection projection = KV_TRY(project_class(placed, sram, AxisClass::InSlice));
  return std::move(projection.axes);
}

Result<void> normalize_all_classes(MultiShape& shape) {
  for (AxisClass c : shape.classes()) KV_TRY(shape.canonicalize_class(c));
  return {};
}

Result<void> copy_class_from(MultiShape& target, uint64_t position, AxisClass c, const MultiShape& source) {
  const ProjList* list = source.shape.find(c);
  if (list == nullptr) return std::unexpected(class_missing_error(c, source));
  if (ProjList* own = target.shape.find(c)) {
    *own = *list;
  } else {
    auto& entries = target.shape.entries;
    const size_t at = std::min<size_t>(position, entries.size());
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), {c, *list});
  }
  for (const auto& [tag, projection] : source.packing.map) target.packing.map.try_emplace(tag, projection);
  return {};
}

}  // namespace korvane::tu
