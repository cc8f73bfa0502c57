// Laying a multi-shape out as access entries, and pairing the tile entries
// of the two sides of a projection.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "base/overloaded.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/access_info.h"

namespace korvane {

namespace {

bool is_special_class(AxisClass c) {
  return c == AxisClass::Split || c == AxisClass::InSlice || c == AxisClass::Access;
}

std::unexpected<Error> cannot_lay_out(const AxisProj& p) { return err("cannot lay out {}", p); }

// The entry of one tensor axis (an `Axis` or a constant-size `SymAxis`).
Result<AxisAccessInfo> axis_entry(const AxisProj& p, const BaseAxis& kind, const AxisTag& tag, uint64_t size) {
  AxisAccessInfo e;
  e.size = size;
  if (kind.is_tile()) {
    e.axis_stride = 1;
    e.unmatched = true;
    return e;
  }
  if (!(tag.is_label_stride() || tag.is_mod_skewed() || tag.is_sparse())) return cannot_lay_out(p);
  e.axis_label = *tag.get_label();
  e.axis_stride = tag.stride();
  if (const auto* m = std::get_if<AxisTag::ModSkewedLabelStride>(&tag.value)) e.skewing = *m->skewing_axis;
  if (const SparseLabelStride* s = tag.get_sparse()) e.secondary_label = s->sparse_axis;
  if (const auto* ind = std::get_if<BaseAxis::Ind>(&kind.value)) e.indirect_access = ind->indirect_access;
  return e;
}

}  // namespace

Result<void> ShapeAccessInfo::push_axis_proj(const AxisProj& projection, uint64_t lpad, uint64_t rpad,
                                             uint64_t class_stride, uint64_t inner_stride, AxisClass axis_class) {
  auto place = [&](AxisAccessInfo e) {
    e.lpad = lpad;
    e.rpad = rpad;
    e.class_stride = class_stride;
    e.inner_stride = inner_stride;
    e.axis_class = axis_class;
    entries.push_back(std::move(e));
  };
  if (const AxisProj::Axis* a = projection.as_axis()) {
    auto entry = KV_TRY(axis_entry(projection, a->kind, a->axis.tag, a->axis.size));
    place(std::move(entry));
    return {};
  }
  if (const AxisProj::SymAxis* s = projection.as_sym_axis()) {
    auto size = s->axis.size.as_usize();
    if (!size) return cannot_lay_out(projection);
    auto entry = KV_TRY(axis_entry(projection, s->kind, s->axis.tag, *size));
    place(std::move(entry));
    return {};
  }
  if (const AxisProj::UnSlide* u = projection.as_unslide()) {
    const auto& w = u->windows;
    w.check_paired();
    for (size_t i = w.axes.size(); i-- > 0;) {
      KV_TRY(push_axis_proj(w.axes[i], 0, 0, class_stride, inner_stride * w.window_strides[i], axis_class));
    }
    return {};
  }
  const SubShape& sub = projection.as_pack()->sub_shape;
  if (sub.axes.empty()) {
    // A pack without axes: one unnamed position and its padding.
    AxisAccessInfo e;
    e.axis_stride = 1;
    e.size = 1;
    place(std::move(e));
    entries.back().lpad = lpad * sub.packed_size() + sub.lpad;
    entries.back().rpad = rpad * sub.packed_size() + sub.rpad;
    return {};
  }
  // The pack's padding (and what it inherits) lies outside its outermost
  // axis: it must come in whole steps of that axis.
  uint64_t inner = 1;
  for (size_t i = 1; i < sub.axes.size(); ++i) inner *= sub.axes[i].packed_size();
  if (sub.lpad % inner != 0 || sub.rpad % inner != 0) return cannot_lay_out(projection);
  const uint64_t unit = sub.packed_size() / inner;
  uint64_t j = inner_stride;
  for (size_t i = sub.axes.size(); i-- > 1;) {
    KV_TRY(push_axis_proj(sub.axes[i], 0, 0, class_stride, j, axis_class));
    j *= sub.axes[i].packed_size();
  }
  return push_axis_proj(sub.axes[0], lpad * unit + sub.lpad / inner, rpad * unit + sub.rpad / inner, class_stride, j,
                        axis_class);
}

Result<ShapeAccessInfo> ShapeAccessInfo::from_multi_shape(const MultiShape& shape, std::span<const AxisClass> classes,
                                                          const std::vector<std::pair<AxisClass, uint64_t>>* multipliers,
                                                          bool skip_tiles) {
  std::vector<std::pair<AxisClass, uint64_t>> made;
  if (!multipliers) {
    uint64_t p = 1;
    for (size_t i = classes.size(); i-- > 0;) {
      made.emplace_back(classes[i], p);
      p *= shape.class_volume(classes[i]);
    }
    multipliers = &made;
  }
  ShapeAccessInfo info;
  for (size_t c = classes.size(); c-- > 0;) {
    const AxisClass cls = classes[c];
    auto m = std::find_if(multipliers->begin(), multipliers->end(), [&](const auto& e) { return e.first == cls; });
    if (m == multipliers->end()) panic_unwrap_none();
    const std::span<const AxisProj> list = shape.get_shape(cls);
    uint64_t j = 1;
    for (size_t i = list.size(); i-- > 0;) {
      const AxisProj& p = list[i];
      const AxisProj::Axis* a = p.as_axis();
      if (!(skip_tiles && a && a->kind.is_tile())) {
        KV_TRY(info.push_axis_proj(p, 0, 0, m->second, j, cls));
        if (const AxisProj::Pack* pk = p.as_pack()) info.base += j * m->second * pk->sub_shape.lpad;
      }
      j *= p.packed_size();
    }
  }
  std::reverse(info.entries.begin(), info.entries.end());
  return info;
}

// ---------------------------------------------------------------------------
// Tile pairs

namespace {

bool is_tile_entry(const AxisAccessInfo& e) { return e.unmatched && !e.axis_label; }

// Inserts the remainder of a split next to entry `at`: before it in a
// reverse pass, after it otherwise. A remainder of fewer than two positions
// is dropped. Returns whether it was inserted.
bool insert_remainder(std::vector<AxisAccessInfo>& list, size_t at, AxisAccessInfo rest, bool reverse) {
  if (rest.extent() < 2) return false;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(reverse ? at : at + 1), std::move(rest));
  return true;
}

// One pass over the stream tiles of class `c`; true when a forward pass
// must restart in reverse.
bool sync_tiles_of_class(ShapeAccessInfo& ram, ShapeAccessInfo& stream, AxisClass c, bool any_ram_class,
                         bool reverse) {
  auto& rs = ram.entries;
  auto& ss = stream.entries;
  auto ram_order = [&] {
    std::vector<size_t> order;
    for (size_t k = 0; k < rs.size(); ++k) order.push_back(k);
    if (reverse) std::reverse(order.begin(), order.end());
    return order;
  };
  size_t i = reverse ? ss.size() : 0;
  while (reverse ? i-- > 0 : i < ss.size()) {
    if (!(is_tile_entry(ss[i]) && ss[i].axis_class == c)) {
      if (!reverse) ++i;
      continue;
    }
    for (size_t k : ram_order()) {
      if (!is_tile_entry(rs[k]) || (!any_ram_class && rs[k].axis_class != c)) continue;
      if (!reverse && ss[i].inner_stride > rs[k].inner_stride) return true;
      bool split_ram = true;
      auto rest = rs[k].split_to_size(ss[i], reverse);
      if (!rest) {
        split_ram = false;
        rest = ss[i].split_to_size(rs[k], reverse);
        if (!rest) continue;
      }
      const std::string label = fmt::format("{}-{}-{}", "tile", enum_name(ss[i].axis_class), ss[i].inner_stride);
      for (AxisAccessInfo* e : {&ss[i], &rs[k]}) {
        e->axis_label = AxisTagLabel::owned(label);
        e->axis_stride = 1;
      }
      if (split_ram) {
        insert_remainder(rs, k, std::move(*rest), reverse);
      } else if (insert_remainder(ss, i, std::move(*rest), reverse) && reverse) {
        // The walk goes on in front of the remainder.
      }
      break;
    }
    if (!reverse) ++i;
  }
  return false;
}

void sync_pass(ShapeAccessInfo& ram, ShapeAccessInfo& stream, AxisClass c, bool any_ram_class) {
  if (is_special_class(c)) {
    sync_tiles_of_class(ram, stream, c, any_ram_class, true);
  } else if (sync_tiles_of_class(ram, stream, c, any_ram_class, false)) {
    sync_tiles_of_class(ram, stream, c, any_ram_class, true);
  }
}

}  // namespace

void sync_tiles(ShapeAccessInfo& ram, ShapeAccessInfo& stream, std::span<const AxisClass> stream_classes) {
  for (AxisClass c : stream_classes) sync_pass(ram, stream, c, false);
  for (AxisClass c : stream_classes) sync_pass(ram, stream, c, true);
}

}  // namespace korvane
