// Where a tagged axis of the tensor lives inside one class, and carving it
// out as a run of whole projections.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {

namespace {

// The stride a tag is queried at: its own stride where it has one, else 1.
uint64_t query_stride(const AxisTag& tag) {
  if (tag.is_label_stride() || tag.is_mod_skewed() || tag.is_sparse()) return tag.stride();
  return 1;
}

// The tag of the axis a projection stands for.
AxisTag own_tag(const AxisProj& p) {
  if (const auto* s = p.as_sym_axis()) return s->axis.tag;
  return p.tag_size().tag;
}

uint64_t own_stride(const AxisProj& p) {
  const AxisTag t = own_tag(p);
  if (auto s = t.get_stride()) return *s;
  KV_PANIC("projection {} has no stride", p);
}

// The quotient q = s / t when `p` is accepted for the tag (label, s).
std::optional<uint64_t> accept(const AxisProj& p, std::string_view label, uint64_t s, std::optional<uint64_t> size,
                               bool loose) {
  const uint64_t t = own_stride(p);
  if (p.label().text() != label) return std::nullopt;
  const uint64_t z = p.size();
  const uint64_t k = p.packed_size();
  if (t > s) return std::nullopt;
  if (!(s < z * t || (s == z * t && z == 1))) return std::nullopt;
  if (t == 0) {
    if (s != 0) return std::nullopt;
    KV_PANIC("tag and projection strides are both 0");
  }
  if (s % t != 0) return std::nullopt;
  if (s == 0 || (k * t) % s != 0) return std::nullopt;
  if (p.is_empty_pack()) return std::nullopt;
  const uint64_t q = s / t;
  if (size) {
    const uint64_t n = *size;
    const uint64_t outer = k / q;
    const uint64_t parts = (z + q - 1) / q;
    const bool ok = n == 0 || (n != 0 && outer % n == 0) || (loose && parts >= n) ||
                    (q <= k && outer != 0 && n % outer == 0);
    if (!ok) return std::nullopt;
  }
  return q;
}

bool trivial_piece(const AxisProj& p) {
  if (p.is_sym_axis()) {
    auto v = p.symbolic_size().as_usize();
    return v && *v == 1;
  }
  return p.packed_size() == 1;
}

void receive_aliases(AxisProj& to, const AxisProj& from) {
  for (const auto& a : from.aliases()) to.aliases().push_back(a);
  sort_aliases(to);
}

// Splits list[t] so that an inner piece of `inner` positions stays at t;
// returns how many projections were inserted before it (0 or 1).
Result<uint64_t> split_boundary(ProjList& list, uint64_t t, uint64_t inner, Packing* packing) {
  AxisProj& here = list[t];
  AxisProj outer = KV_TRY(here.split(inner, packing, {}, std::nullopt, std::nullopt));
  if (trivial_piece(list[t])) {
    receive_aliases(outer, list[t]);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(t), std::move(outer));
    return 1;
  }
  if (trivial_piece(outer)) {
    receive_aliases(list[t], outer);
    return 0;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(t), std::move(outer));
  return 1;
}

}  // namespace

std::optional<TagAxes> MultiShape::find_tag_axes(AxisClass c, const AxisTag& tag, std::optional<uint64_t> size,
                                                 bool loose) const {
  const AxisTagLabel* query_label = tag.get_label();
  if (!query_label) KV_PANIC("tag {} has no label", tag);
  const std::string_view label = query_label->text();
  const uint64_t s = query_stride(tag);
  std::vector<NestedList> records = class_projection_lists(c);
  if (loose) records.resize(1);
  for (auto& record : records) {
    const ProjList& list = *record.list;
    std::optional<uint64_t> first;
    for (uint64_t i = 0; i < list.size() && !first; ++i) {
      if (accept(list[i], label, s, size, loose)) first = i;
    }
    if (!first) continue;
    uint64_t j = *first;
    uint64_t best_q = *accept(list[j], label, s, size, loose);
    for (uint64_t i = j + 1; i < list.size(); ++i) {
      if (auto q = accept(list[i], label, s, size, loose); q && *q < best_q) {
        best_q = *q;
        j = i;
      }
    }
    std::vector<std::pair<uint64_t, const AxisProj*>> run{{j, &list[j]}};
    for (uint64_t i = j; i-- > 0;) {
      const AxisProj& cur = *run.back().second;
      const AxisProj& prev = list[i];
      const bool continues = !prev.is_empty_pack() && prev.label() == cur.label() &&
                             own_tag(prev).get_stride() == std::optional<uint64_t>(own_stride(cur) * cur.packed_size());
      if (continues) {
        if (cur.is_pack() && cur.end_offset() != 0 && !prev.is_empty_pack()) break;
        run.emplace_back(i, &prev);
      } else if (prev.is_empty_pack()) {
        run.emplace_back(i, &prev);
      } else {
        break;
      }
    }
    std::reverse(run.begin(), run.end());
    return TagAxes{std::move(record.prefix), std::move(run), best_q};
  }
  return std::nullopt;
}

Result<TagAxes> MultiShape::find_tag_axes_or_err(AxisClass c, const AxisTag& tag, std::optional<uint64_t> size,
                                                 bool loose) const {
  auto found = find_tag_axes(c, tag, size, loose);
  if (!found) return err("cannot find tag {}", tag);
  return std::move(*found);
}

Result<const AxisProj*> MultiShape::find_tag_projection(AxisClass c, const AxisTag& tag) const {
  TagAxes found = KV_TRY(find_tag_axes_or_err(c, tag, std::nullopt, false));
  for (const auto& [pos, p] : found.axes) {
    if (own_tag(*p) == tag) return p;
  }
  return err("cannot find tag {}", tag);
}

Result<std::optional<uint64_t>> MultiShape::tag_stride(AxisClass c, const AxisTag& tag, bool skip_nested) const {
  TagAxes found = KV_TRY(find_tag_axes_or_err(c, tag, std::nullopt, false));
  if (skip_nested && !found.deep_index.empty()) return std::optional<uint64_t>{};
  DeepIndex path = std::move(found.deep_index);
  path.push_back(found.axes.back().first);
  const ProjList* list = shape.find(c);
  static const ProjList empty;
  const uint64_t stride = KV_TRY(stride_at_deep_index(list ? *list : empty, std::move(path)));
  return std::optional<uint64_t>{found.step * stride};
}

Result<std::pair<DeepIndex, const AxisProj*>> MultiShape::carve_axis(AxisClass c, const AxisTag& tag, uint64_t size,
                                                                     bool strict, std::optional<AxisTagLabel> label) {
  // Step 1: the parts of the axis.
  auto found = find_tag_axes(c, tag, size, !strict);
  if (!found) return err("cannot find tag {}", tag);
  const uint64_t step = found->step;
  std::vector<std::pair<uint64_t, const AxisProj*>> parts = found->axes;

  // Step 2: the outer positions that do not belong to the axis.
  uint64_t volume = 1;
  for (const auto& [pos, p] : parts) volume *= p->packed_size();
  if (size == 0 || step == 0) panic_divide_by_zero();
  uint64_t u = volume / (size * step);
  if (u == 0) u = 1;

  // Step 3: drop outer parts that lie wholly outside the axis.
  while (!parts.empty() && parts.front().second->packed_size() < u) {
    const uint64_t s = parts.front().second->packed_size();
    parts.erase(parts.begin());
    u = div_or_panic(u, s);
    if (u == 0) return err("unrelated_outer_size > 0 ({}) != true ({})", false, true);
    if (parts.empty()) panic_unreachable();
  }

  // Step 4: the list that holds the parts.
  uint64_t h = parts.front().first;
  uint64_t t = parts.back().first;
  DeepIndex prefix = found->deep_index;
  auto [list, reg] = KV_TRY(list_at_deep_index(c, prefix));
  (void)reg;
  if (t >= list->size()) panic("index out of bounds");

  // Step 5: the inner boundary.
  uint64_t inserted = KV_TRY(split_boundary(*list, t, step, &packing));
  t += inserted;
  // The axis's piece of the inner boundary: the yielded piece when one was
  // inserted, else the piece left in place.
  uint64_t last = inserted ? t - 1 : t;
  if (h == parts.back().first) h = last;

  // Step 6: the outer boundary.
  const uint64_t hp = (*list)[h].packed_size();
  const uint64_t outer_boundary = div_or_panic(hp, u);
  inserted = KV_TRY(split_boundary(*list, h, outer_boundary, &packing));
  if (inserted) {
    ++h;
    ++last;
  }
  const uint64_t first = h;

  // Step 7: mark the run.
  if (label) {
    add_outer_alias((*list)[first], *label);
    add_inner_alias((*list)[last], std::move(*label));
  } else {
    AxisProj& f = (*list)[first];
    if (!f.has_outer_marker()) f.aliases().push_back(AliasKind::outer_marker());
    AxisProj& l = (*list)[last];
    if (!l.has_inner_marker()) l.aliases().push_back(AliasKind::inner_marker());
  }

  // Step 8: re-synchronise around the run.
  if (!prefix.empty()) {
    const uint64_t p = prefix.front();
    KV_TRY(resync_window(c, p == 0 ? 0 : p - 1, p + 1));
  } else {
    const uint64_t len = list->size();
    KV_TRY(resync_window(c, first == 0 ? 0 : first - 1, std::min(len, last + 1)));
  }

  // Step 9: find the axis again.
  auto again = find_tag_axes(c, tag, size, !strict);
  if (!again) return err("cannot find tag {}", tag);
  DeepIndex path = std::move(again->deep_index);
  path.push_back(again->axes.back().first);
  return std::pair{std::move(path), again->axes.back().second};
}

}  // namespace korvane
