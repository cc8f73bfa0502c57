#include "ir_common/multi_shape/array_view.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "ir_common/multi_shape/multi_shape.h"

namespace korvane {

namespace {

bool is_tile_label(std::string_view label) {
  return label == "#" || (label.size() >= 4 && label.starts_with("tile"));
}

ProjectionLayout layout_of(const ExtProjection& projection, uint64_t outer_axis_count) {
  GatheredView g = projection.to_gathered_view(outer_axis_count);
  return ProjectionLayout{ShapeWithStride{std::move(g.trailing_sizes), std::move(g.trailing_strides)},
                          std::move(g.start_offsets)};
}

const ExtProjection& projection_at(const std::vector<ExtProjection>& projections, uint64_t index) {
  if (index >= projections.size()) {
    panic_index_out_of_bounds(projections.size(), index);
  }
  return projections[index];
}

uint64_t exact_div(uint64_t a, uint64_t b) {
  const uint64_t q = div_or_panic(a, b);
  if (q * b != a) panic_assert_eq(fmt::format("{}", a % b), "0");
  return q;
}

uint64_t volume_of(const std::vector<AxisTagSizeStride>& axes) {
  uint64_t v = 1;
  for (const auto& a : axes) v = wrapping_mul(v, a.size);
  return v;
}

bool same_axes(const std::vector<AxisTagSizeStride>& a, const std::vector<AxisTagSizeStride>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].tag != b[i].tag || a[i].size != b[i].size) return false;
  return true;
}

bool has_axis(const std::vector<AxisTagSizeStride>& axes, const AxisTagSize& unit) {
  return std::any_of(axes.begin(), axes.end(),
                     [&](const AxisTagSizeStride& a) { return a.tag == unit.tag && a.size == unit.size; });
}

std::string axes_debug(std::span<std::vector<AxisTagSizeStride>* const> projections) {
  std::string out = "[";
  for (size_t p = 0; p < projections.size(); ++p) {
    if (p) out += ", ";
    out += "[";
    for (size_t i = 0; i < projections[p]->size(); ++i) {
      if (i) out += ", ";
      out += (*projections[p])[i].to_string();
    }
    out += "]";
  }
  return out + "]";
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Result<ExtProjection> project_ram_shape(MultiShape ram, const MultiShape& base, ProjectionOptions options) {
  return ExtProjection::infer(std::move(ram), base, std::move(options));
}

void relabel_tile_axes(Projection& projection) {
  uint64_t rest = 1;
  for (const auto& a : projection.axes) rest = wrapping_mul(rest, a.size);
  for (auto& a : projection.axes) {
    rest = div_or_panic(rest, a.size);
    auto* ls = std::get_if<AxisTag::LabelStride>(&a.tag.value);
    if (ls == nullptr || !is_tile_label(ls->label.text())) continue;
    ls->label = AxisTagLabel("#");
    ls->stride = rest;
  }
}

Result<MultiShapeArrayView> MultiShapeArrayView::new_view(const MultiShape& base,
                                                          std::vector<ArrayViewRequest> requests) {
  if (requests.empty()) panic_index_out_of_bounds(0, 0);
  std::vector<ExtProjection> layouts;
  layouts.reserve(requests.size());
  for (auto& [ram, options] : requests) {
    ExtProjection layout = KV_TRY(project_ram_shape(std::move(ram), base, std::move(options)));
    relabel_tile_axes(layout.projection);
    layout.indirect_map = layout.flatten_leading_axes(std::nullopt).second;
    layouts.push_back(std::move(layout));
  }
  std::vector<const ExtProjection*> refs;
  for (const auto& l : layouts) refs.push_back(&l);
  KV_TRY(factorize_layouts(std::move(refs)));

  MultiShapeArrayView view;
  for (const auto& l : layouts) view.outer_axis_count = std::max(view.outer_axis_count, chunk_depth(l));
  for (const auto& a : layouts[0].projection.axes) view.compact_axes.push_back(AxisTagSize{a.tag, a.size});
  view.projections = std::move(layouts);
  return view;
}

MultiShapeArrayView MultiShapeArrayView::with_element_type(ElementType type) && {
  element_type = std::move(type);
  return std::move(*this);
}

const ElementType& MultiShapeArrayView::get_element_type() const {
  if (!element_type) panic_unwrap_none();
  return *element_type;
}

// ---------------------------------------------------------------------------
// Layouts

ProjectionLayout MultiShapeArrayView::projection_layout(ProjectionSelector selector) const {
  if (selector) return layout_of(projection_at(projections, *selector), outer_axis_count);
  ExtProjection compact;
  compact.projection.axes.resize(compact_axes.size());
  int64_t stride = 1;
  for (size_t k = compact_axes.size(); k-- > 0;) {
    compact.projection.axes[k] = AxisTagSizeStride{compact_axes[k].tag, compact_axes[k].size, stride};
    stride = wrapping_mul(stride, static_cast<int64_t>(compact_axes[k].size));
  }
  return layout_of(compact, outer_axis_count);
}

std::vector<AxisTag> MultiShapeArrayView::axis_tags(ProjectionSelector selector) const {
  if (outer_axis_count != 0) panic_assert_eq(fmt::format("{}", outer_axis_count), "0");
  std::vector<AxisTag> tags;
  if (!selector) {
    for (const auto& a : compact_axes) tags.push_back(a.tag);
    return tags;
  }
  for (const auto& a : projection_at(projections, *selector).projection.axes)
    if (a.stride != 0) tags.push_back(a.tag);
  return tags;
}

ShapeWithStride drop_zero_stride_axes(ShapeWithStride layout) {
  if (layout.shape.size() != layout.stride.size()) {
    panic("itertools: .zip_eq() reached end of one iterator before the other");
  }
  ShapeWithStride out;
  for (size_t i = 0; i < layout.shape.size(); ++i) {
    if (layout.stride[i] == 0) continue;
    out.shape.push_back(layout.shape[i]);
    out.stride.push_back(layout.stride[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Factorisation

Result<void> carve_unit_axis(std::vector<AxisTagSizeStride>& axes, const AxisTagSize& unit_axis) {
  const AxisTagLabel* label = unit_axis.tag.get_label();
  if (label == nullptr) return err("unit_axis should be LabelStride");
  if (unit_axis.tag.is_label_symbolic_stride()) panic("SymExpr is not a constant integer");
  const uint64_t c = unit_axis.tag.stride();
  const uint64_t d = unit_axis.size;
  for (size_t i = 0; i < axes.size(); ++i) {
    const AxisTag& t = axes[i].tag;
    if (!(t.is_label_stride() || t.is_mod_skewed() || t.is_sparse())) continue;
    if (t.get_label()->text() != label->text()) continue;
    const uint64_t f = t.stride();
    if (f > c || wrapping_mul(f, axes[i].size) < wrapping_mul(c, d)) continue;
    const uint64_t r = f;
    const uint64_t ratio = div_or_panic(c, r);
    if (c % r != 0) return err("cannot exactly div {} / {}", c, r);
    auto split_at = [&](size_t pos, uint64_t factor) {
      if (auto outer = axes[pos].split(factor)) axes.insert(axes.begin() + static_cast<ptrdiff_t>(pos), *outer);
    };
    if (ratio > 1) {
      // The part below the unit axis becomes the inner axis; the axis at i
      // then starts at the unit axis's label stride.
      split_at(i, ratio);
    }
    if (d < axes[i].size) split_at(i, d);
    return {};
  }
  return {};
}

Result<void> factorize_projections(std::span<std::vector<AxisTagSizeStride>* const> projections) {
  const size_t n = projections.size();
  if (n < 2) return {};
  const uint64_t v0 = volume_of(*projections[0]);
  for (size_t p = 1; p < n; ++p) {
    if (volume_of(*projections[p]) != v0) return err("is_same_counts ({}) != true ({})", false, true);
  }
  // Work on a rotating list of the caller's lists: the last one is carved
  // into all others, then moved to the front.
  std::vector<std::vector<AxisTagSizeStride>*> list(projections.begin(), projections.end());
  for (size_t pass = 0;; ++pass) {
    bool done = true;
    for (size_t p = 1; p < n && done; ++p) done = same_axes(*list[0], *list[p]);
    if (done) return {};
    std::vector<AxisTagSizeStride>* last = list.back();
    list.pop_back();
    for (auto* q : list) {
      for (const auto& a : *last) {
        AxisTagSize unit{a.tag, a.size};
        if (!has_axis(*q, unit)) KV_TRY(carve_unit_axis(*q, unit));
      }
    }
    list.insert(list.begin(), last);
    if (pass == 100 * n - 1) return err("factorize_projections failed. {}", axes_debug(list));
  }
}

PositionExtents position_extents(const ExtProjection& projection) {
  PositionExtents extents;
  for (const auto& a : projection.projection.axes) {
    auto it = projection.indirect_map.tag_to_indirect_tag.find(a.tag);
    if (it != projection.indirect_map.tag_to_indirect_tag.end()) extents[{it->second.id, it->second.stride}] = a.size;
  }
  return extents;
}

void split_indirect_tags(IndirectMap& map, const AxisTagSize& axis, PositionExtents& extents) {
  const AxisTagLabel a_label = axis.tag.label();
  const uint64_t s_a = axis.tag.stride();
  const uint64_t n_a = axis.size;
  std::vector<std::pair<AxisTag, IndirectTag>> found;
  for (const auto& [t, ind] : map.tag_to_indirect_tag) {
    auto e = extents.find({ind.id, ind.stride});
    if (e == extents.end()) panic("no entry found for key");
    const uint64_t aq = e->second;
    if (t.label().text() != a_label.text()) continue;
    const uint64_t d_t = t.stride_or_one();
    if (s_a < d_t || s_a >= d_t * aq) continue;
    if (s_a == d_t && n_a == aq) break;
    const uint64_t v_a = n_a * s_a;
    const uint64_t k = exact_div(d_t * aq, v_a);
    if (k > 1) {
      const uint64_t a = exact_div(aq, k);
      // The outer part steps over one whole span of the given axis.
      AxisTag outer = axis.tag;
      outer.stride_mut() = v_a;
      found.emplace_back(std::move(outer), IndirectTag{ind.id, ind.stride * a});
      extents[{ind.id, ind.stride * a}] = k;
    }
    const uint64_t z = exact_div(s_a, d_t);
    const uint64_t ac = exact_div(exact_div(aq, z), k);
    if (z > 1 && ac > 1) {
      found.emplace_back(axis.tag, IndirectTag{ind.id, ind.stride * z});
      extents[{ind.id, ind.stride * z}] = ac;
    }
    extents[{ind.id, ind.stride}] = z;
  }
  for (auto& [t, ind] : found) map.tag_to_indirect_tag.insert_or_assign(std::move(t), ind);
}

Result<void> factorize_layouts(std::vector<const ExtProjection*> layouts) {
  if (layouts.size() < 2) return {};
  std::vector<std::vector<AxisTagSizeStride>> axes;
  axes.reserve(layouts.size());
  for (const auto* l : layouts) axes.push_back(l->projection.axes);
  std::vector<std::vector<AxisTagSizeStride>*> refs;
  for (auto& a : axes) refs.push_back(&a);
  KV_TRY(factorize_projections(refs));
  for (const auto* l : layouts) {
    if (l->indirect_map.tag_to_indirect_tag.empty()) continue;
    IndirectMap map = l->indirect_map;
    PositionExtents extents = position_extents(*l);
    for (const auto& a : axes[0]) split_indirect_tags(map, AxisTagSize{a.tag, a.size}, extents);
  }
  return {};
}

}  // namespace korvane
