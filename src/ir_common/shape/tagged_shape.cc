#include "ir_common/shape/tagged_shape.h"

#include <algorithm>
#include <bit>
#include <deque>

#include <fmt/format.h>

#include "base/align.h"
#include "base/check.h"
#include "base/int_math.h"
#include "config/global.h"
#include "ir_common/axis/axis_order.h"
#include "ir_common/projection/axis_proj.h"
#include "ir_common/shape/debug_form.h"
#include "ir_common/shape/strided_shape.h"

namespace korvane {

namespace {

template <class Axis>
std::vector<Axis> gather(const std::vector<Axis>& axes, std::span<const uint64_t> positions) {
  std::vector<Axis> out;
  out.reserve(positions.size());
  for (uint64_t p : positions) {
    if (p >= axes.size()) panic_unwrap_none();
    out.push_back(axes[p]);
  }
  return out;
}

std::unexpected<Error> split_error(std::string_view axis, uint64_t inner_size, const TaggedShape& s) {
  return err("split (axis_index: {}, inner_size: {}) is not valid on shape({})", axis, inner_size,
             s.to_string());
}

// The axis at `index` becomes (tag, inner_size) and its outer part is
// inserted before it; the caller has checked that the split is exact.
void split_exact_at(std::vector<AxisTagSize>& axes, size_t index, uint64_t inner_size) {
  AxisTagSize& axis = axes[index];
  AxisTagSize outer{axis.tag.split_by(inner_size), axis.size / inner_size};
  axis.size = inner_size;
  axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(index), std::move(outer));
}

}  // namespace

// ---------------------------------------------------------------------------
// Generic parts

template <class S>
void GenericTaggedShape<S>::permute(std::span<const uint64_t> positions) {
  inner = gather(inner, positions);
}

template <class S>
GenericTaggedShape<S> GenericTaggedShape<S>::from_sym_axes(std::vector<std::pair<AxisTag, SymExpr>> axes) {
  GenericTaggedShape<S> out;
  out.inner.reserve(axes.size());
  for (auto& [tag, size] : axes) out.inner.push_back(GenericAxisTagSize<S>{std::move(tag), std::move(size)});
  return out;
}

template <class S>
std::string GenericTaggedShape<S>::to_string() const {
  return fmt::format("Dynamic[{}]", fmt::join(inner, ", "));
}

template struct GenericTaggedShape<SymExpr>;

void TaggedShape::permute(std::span<const uint64_t> positions) { inner = gather(inner, positions); }

TaggedShape TaggedShape::from_sym_axes(std::vector<std::pair<AxisTag, SymExpr>> axes) {
  TaggedShape out;
  out.inner.reserve(axes.size());
  for (auto& [tag, size] : axes) {
    const uint64_t n = unwrap(std::move(size).try_into_usize());
    out.inner.push_back(AxisTagSize{std::move(tag), n});
  }
  return out;
}

std::string TaggedShape::to_string() const { return axes_to_string(inner); }

std::string axes_to_string(std::span<const AxisTagSize> axes) {
  return fmt::format("[{}]", fmt::join(axes, ", "));
}

// ---------------------------------------------------------------------------
// Splitting

Result<void> TaggedShape::split(uint64_t axis_index, uint64_t inner_size) {
  if (axis_index >= inner.size() || inner_size == 0 || inner[axis_index].size % inner_size != 0)
    return split_error(fmt::format("{}", axis_index), inner_size, *this);
  split_exact_at(inner, axis_index, inner_size);
  return {};
}

Result<void> TaggedShape::split(const AxisSelector& axis, uint64_t inner_size) {
  std::optional<size_t> p = axis.find_in(std::span<const AxisTagSize>(inner));
  if (!p || inner_size == 0 || inner[*p].size % inner_size != 0)
    return split_error(axis.to_string(), inner_size, *this);
  split_exact_at(inner, *p, inner_size);
  return {};
}

void TaggedShape::split_by_axes(std::span<const AxisTagSize> axes) {
  for (const AxisTagSize& a : axes) {
    for (size_t i = 0; i < inner.size(); ++i) {
      std::optional<std::vector<AxisTagSize>> parts = inner[i].split_around(a);
      if (!parts) continue;
      if (a.size != 1) parts->push_back(a);
      axis_order::by_stride_desc(*parts);
      inner.erase(inner.begin() + static_cast<std::ptrdiff_t>(i));
      inner.insert(inner.begin() + static_cast<std::ptrdiff_t>(i), parts->begin(), parts->end());
      break;
    }
  }
}

Result<void> TaggedShape::split_at_stride(uint64_t stride) {
  std::vector<uint64_t> strides = contiguous_strides();
  std::optional<size_t> found;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (strides[i] <= stride && stride < wrapping_mul(strides[i], inner[i].size)) {
      found = i;
      break;
    }
  }
  if (!found || stride % strides[*found] != 0) return err("split target not found");
  const uint64_t f = stride / strides[*found];
  const AxisTag& tag = inner[*found].tag;
  auto it = std::find_if(inner.begin(), inner.end(), [&](const AxisTagSize& a) { return a.tag == tag; });
  if (it == inner.end() || it->size % f != 0)
    return err("split (axis_index: {}, inner_size: {}) is not valid on shape({})", shape_debug::debug(tag), f,
               shape_debug::debug(std::span<const AxisTagSize>(inner)));
  split_exact_at(inner, static_cast<size_t>(it - inner.begin()), f);
  return {};
}

uint64_t TaggedShape::split_axis_ceil(uint64_t index, uint64_t inner_size) {
  if (index >= inner.size()) panic_index_out_of_bounds(inner.size(), index);
  AxisTagSize& axis = inner[index];
  const uint64_t outer_size = align::div_ceil(axis.size, inner_size);
  AxisTagSize outer{axis.tag.split_by(inner_size), outer_size};
  axis.size = inner_size;
  inner.insert(inner.begin() + static_cast<std::ptrdiff_t>(index), std::move(outer));
  return outer_size;
}

// ---------------------------------------------------------------------------
// Contracting

namespace {

Result<void> contract_one(std::vector<AxisTagSize>& axes, const AxisTagSize& a) {
  for (size_t i = 0; i < axes.size(); ++i) {
    std::optional<std::vector<AxisTagSize>> parts = axes[i].split_around(a);
    if (!parts) continue;
    axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(i));
    size_t at = i;
    for (AxisTagSize& p : *parts) {
      if (p.size == 1) continue;
      axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(at++), std::move(p));
    }
    return {};
  }
  return err("cannot contract axis {} in shape {}", a, axes_to_string(axes));
}

}  // namespace

Result<void> TaggedShape::contract(std::span<const AxisTagSize> axes) {
  for (const AxisTagSize& a : axes) KV_TRY(contract_one(inner, a));
  return {};
}

Result<void> TaggedShape::contract(const AxisTagSize& axis) { return contract_one(inner, axis); }

Result<void> TaggedShape::contract(const std::optional<AxisTagSize>& axis) {
  if (!axis) return {};
  return contract_one(inner, *axis);
}

Result<void> TaggedShape::contract(const TaggedShape& axes) {
  // A copy, so that contracting a shape by itself walks the axes it had.
  std::vector<AxisTagSize> given = axes.inner;
  return contract(std::span<const AxisTagSize>(given));
}

Result<void> TaggedShape::contract_skipping_broadcast(std::span<const AxisTagSize> axes) {
  for (const AxisTagSize& a : axes) {
    if (a.tag.is_broadcast() || a.tag.is_dummy()) continue;
    KV_TRY(contract_one(inner, a));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Questions by contiguous stride

std::vector<uint64_t> TaggedShape::contiguous_strides() const {
  std::vector<uint64_t> strides(inner.size());
  uint64_t running = 1;
  for (size_t i = inner.size(); i-- > 0;) {
    strides[i] = running;
    running = wrapping_mul(running, inner[i].size);
  }
  return strides;
}

StridedShape TaggedShape::to_strided_shape() const { return StridedShape::from_tagged_axes(inner); }

Result<uint64_t> TaggedShape::stride_of(const AxisTagSize& axis) const {
  uint64_t running = 1;
  for (size_t i = inner.size(); i-- > 0;) {
    if (inner[i] == axis) return running;
    running = wrapping_mul(running, inner[i].size);
  }
  return err("cannot find given axis");
}

Result<const AxisTagSize*> TaggedShape::axis_with_stride_ref(uint64_t stride) const {
  uint64_t running = 1;
  for (size_t i = inner.size(); i-- > 0;) {
    if (running == stride) return &inner[i];
    running = wrapping_mul(running, inner[i].size);
  }
  return err("cannot find given stride");
}

Result<AxisTagSize> TaggedShape::axis_with_stride(uint64_t stride) const {
  const AxisTagSize* a = KV_TRY(axis_with_stride_ref(stride));
  return *a;
}

Result<std::tuple<uint64_t, uint64_t, std::vector<AxisTagSize>>> TaggedShape::find_axes_by_stride_and_size(
    uint64_t stride, uint64_t size) const {
  uint64_t e = 1;
  const uint64_t limit = wrapping_mul(stride, size);
  std::vector<AxisTagSize> taken;
  uint64_t start = 0;
  uint64_t end = 0;
  for (size_t i = inner.size(); i-- > 0;) {
    if (stride <= e && e < limit) {
      if (taken.empty()) end = i + 1;
      start = i;
      taken.push_back(inner[i]);
    }
    e = wrapping_mul(e, inner[i].size);
  }
  std::reverse(taken.begin(), taken.end());
  uint64_t volume = 1;
  for (const AxisTagSize& a : taken) volume = wrapping_mul(volume, a.size);
  // Nothing taken has no index range, whatever the size.
  if (taken.empty() || volume != size) return err("can't find exact axes given by stride/size");
  return std::tuple{start, end, std::move(taken)};
}

Result<std::vector<AxisTagSize>> TaggedShape::axes_in_stride_window(uint64_t start, uint64_t count) const {
  const uint64_t end = wrapping_mul(start, count);
  const std::vector<uint64_t> strides = contiguous_strides();
  std::vector<AxisTagSize> out;
  for (size_t i = 0; i < inner.size(); ++i) {
    uint64_t c = inner[i].size;
    const uint64_t d = strides[i];
    if (c == 1 || d >= end) continue;
    if (start >= wrapping_mul(c, d)) break;
    uint64_t e = 1;
    if (d < start) {
      if (start % d != 0)
        return err("buffer stride {} is not a multiple of stride of {}, (shape: {})", start,
                   shape_debug::debug(inner[i]), shape_debug::debug(std::span<const AxisTagSize>(inner)));
      e = start / d;
    }
    if (wrapping_mul(c, d) > end) {
      if (end % d != 0)
        return err("window end {} is not a multiple of stride of {}, (shape: {})", end,
                   shape_debug::debug(inner[i]), shape_debug::debug(std::span<const AxisTagSize>(inner)));
      c = end / d;
    }
    AxisTag tag = inner[i].tag;
    if (tag.is_label_stride()) tag = *tag.with_stride(wrapping_mul(tag.stride(), e));
    out.push_back(AxisTagSize{std::move(tag), c / e});
  }
  return out;
}

std::optional<std::vector<AxisTagSize>> TaggedShape::inner_axes_for_multiple(uint64_t volume) const {
  std::deque<AxisTagSize> taken;
  uint64_t d = 1;
  for (size_t i = inner.size(); i-- > 0;) {
    if (rem_or_panic(d, volume) == 0) break;
    const uint64_t c = wrapping_mul(d, inner[i].size);
    if (c % volume != 0) {
      taken.push_front(inner[i]);
      d = c;
      continue;
    }
    taken.push_front(AxisTagSize{inner[i].tag, align::lcm(d, volume) / d});
    return std::vector<AxisTagSize>(taken.begin(), taken.end());
  }
  if (rem_or_panic(d, volume) != 0) return std::nullopt;
  return std::vector<AxisTagSize>(taken.begin(), taken.end());
}

// ---------------------------------------------------------------------------
// Tags and labels

std::vector<AxisTag> power_of_two_axis_tags(std::span<const AxisTagSize> axes) {
  std::vector<AxisTag> out;
  for (const AxisTagSize& a : axes) {
    if (a.size < 2 || !std::has_single_bit(a.size))
      KV_PANIC("axis {} has no power-of-two size", a.to_string());
    const int k = std::countr_zero(a.size);
    for (int j = k - 1; j >= 0; --j) {
      if (a.tag.is_label_stride())
        out.push_back(*a.tag.with_stride(wrapping_mul(a.tag.stride(), uint64_t{1} << j)));
      else
        out.push_back(a.tag);
    }
  }
  return out;
}

Result<std::vector<AxisTag>> TaggedShape::binary_tags() const {
  std::vector<AxisTagSize> axes;
  for (const AxisTagSize& a : inner)
    if (a.size != 1) axes.push_back(a);
  for (const AxisTagSize& a : axes)
    if (!std::has_single_bit(a.size)) return err("all the axes should have power-of-two size");
  return power_of_two_axis_tags(axes);
}

namespace {

bool is_relabel_target(const AxisTagSize& a) { return a.size != 1 && !a.tag.is_partial_sum(); }

Result<void> pair_labels(const std::vector<const AxisTagSize*>& a, const std::vector<const AxisTagSize*>& b,
                         LabelCorrespondence& map) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const AxisTagLabel* la = a[i]->tag.get_label();
    if (!la) return err("failed to get label from tag({})", a[i]->tag);
    const AxisTagLabel* lb = b[i]->tag.get_label();
    if (!lb) return err("failed to get label from tag({})", b[i]->tag);
    map.insert_or_assign(*la, *lb);
  }
  return {};
}

std::vector<const AxisTagSize*> relabel_targets(std::span<const AxisTagSize> axes) {
  std::vector<const AxisTagSize*> out;
  for (const AxisTagSize& a : axes)
    if (is_relabel_target(a)) out.push_back(&a);
  return out;
}

Result<void> check_target_counts(std::span<const AxisTagSize> a, std::span<const AxisTagSize> b, size_t na,
                                 size_t nb) {
  if (na != nb)
    return err(
        "self: {}, other: {}: self.iter_relabel_target_tags().count() ({}) != "
        "other.iter_relabel_target_tags().count() ({})",
        shape_debug::debug(a), shape_debug::debug(b), na, nb);
  return {};
}

}  // namespace

Result<void> map_axis_labels(std::span<const AxisTagSize> a, std::span<const AxisTagSize> b,
                             LabelCorrespondence& map) {
  std::vector<const AxisTagSize*> ta = relabel_targets(a);
  std::vector<const AxisTagSize*> tb = relabel_targets(b);
  KV_TRY(check_target_counts(a, b, ta.size(), tb.size()));
  return pair_labels(ta, tb, map);
}

Result<void> map_unit_axis_labels(std::span<const AxisTagSize> a, std::span<const AxisTagSize> b,
                                  LabelCorrespondence& map) {
  std::vector<const AxisTagSize*> ua;
  std::vector<const AxisTagSize*> ub;
  for (const AxisTagSize& x : a)
    if (x.size == 1) ua.push_back(&x);
  for (const AxisTagSize& x : b)
    if (x.size == 1) ub.push_back(&x);
  return pair_labels(ua, ub, map);
}

Result<LabelCorrespondence> label_correspondence(std::span<const AxisTagSize> a,
                                                 std::span<const AxisTagSize> b) {
  LabelCorrespondence map;
  KV_TRY(map_axis_labels(a, b, map));
  KV_TRY(map_unit_axis_labels(a, b, map));
  return map;
}

Result<LabelCorrespondence> TaggedShape::relabel_map(const TaggedShape& other) const {
  LabelCorrespondence map;
  KV_TRY(map_axis_labels(inner, other.inner, map));
  return map;
}

std::vector<AxisTagSize> TaggedShape::select_axes(std::span<const uint64_t> positions) const {
  std::vector<AxisTagSize> out;
  for (uint64_t p : positions) {
    if (p >= inner.size()) panic_index_out_of_bounds(inner.size(), p);
    out.push_back(inner[p]);
  }
  return out;
}

std::unordered_map<AxisTagLabel, std::vector<const AxisTagSize*>, FxHash> group_by_label(
    std::span<const AxisTagSize> axes) {
  std::unordered_map<AxisTagLabel, std::vector<const AxisTagSize*>, FxHash> groups;
  for (const AxisTagSize& a : axes) {
    const AxisTagLabel* label = a.tag.get_label();
    if (!label) panic_unwrap_none();
    groups[AxisTagLabel::owned(label->text())].push_back(&a);
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Edits of tagged axis lists

std::vector<AxisTagSize> merge_contiguous_axes(std::vector<AxisTagSize> axes,
                                               const std::optional<AxisTag>& keep_apart) {
  auto is_kept_apart = [&](const AxisTag& t) { return keep_apart && *keep_apart == t; };
  std::vector<AxisTagSize> out;  // innermost first while building
  for (size_t i = axes.size(); i-- > 0;) {
    AxisTagSize& o = axes[i];
    if (!out.empty() && !is_kept_apart(o.tag) && !is_kept_apart(out.back().tag)) {
      AxisTagSize& v = out.back();
      bool merge = false;
      if (const auto* lo = std::get_if<AxisTag::LabelStride>(&o.tag.value)) {
        const auto* lv = std::get_if<AxisTag::LabelStride>(&v.tag.value);
        merge = lv && lv->label == lo->label && wrapping_mul(lv->stride, v.size) == lo->stride;
      } else {
        merge = o.tag == v.tag;
      }
      if (merge) {
        v.size = wrapping_mul(v.size, o.size);
        continue;
      }
    }
    out.push_back(std::move(o));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<std::vector<AxisTagSize>> carve_remainder(const AxisTagSize& outer, const AxisTagSize& inner) {
  return AxisTagSize::subtract(outer, inner);
}

void carve_axes(std::vector<AxisTagSize>& axes, std::span<const AxisTagSize> pieces) {
  for (const AxisTagSize& x : pieces) {
    for (size_t i = 0; i < axes.size(); ++i) {
      std::optional<std::vector<AxisTagSize>> rest = carve_remainder(axes[i], x);
      if (!rest) continue;
      std::vector<AxisTagSize> replacement;
      if (x.size != 1) replacement.push_back(x);
      replacement.insert(replacement.end(), rest->begin(), rest->end());
      axis_order::by_stride_desc(replacement);
      axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(i));
      axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(i), replacement.begin(), replacement.end());
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Canonical label groups

void hash_value(FxHasher& h, const LabelGroupKey& k) {
  h.write_u64(k.label ? 1 : 0);
  if (k.label) h.write_str(*k.label);
}

namespace {

bool is_half_label(const AxisTag& t) {
  if (t.is_none()) return true;
  const AxisTagLabel* l = t.get_label();
  return l && (l->text().ends_with("/i") || l->text().ends_with("/o"));
}

}  // namespace

std::vector<AxisTagSize> normalize_label_group(const LabelGroups& groups, std::span<const LabelGroupKey> keys) {
  std::vector<AxisTagSize> out;
  for (const LabelGroupKey& key : keys) {
    auto it = groups.find(key);
    if (it == groups.end()) panic_unwrap_none();
    const std::vector<AxisTagSize>& group = it->second;
    if (group.empty()) panic_unwrap_none();
    if (std::all_of(group.begin(), group.end(), [](const AxisTagSize& a) { return is_half_label(a.tag); })) {
      uint64_t size = 1;
      for (const AxisTagSize& a : group) size = wrapping_mul(size, a.size);
      out.push_back(AxisTagSize{group.front().tag.base_label_tag(), size});
      continue;
    }
    std::vector<AxisTagSize> copy = group;
    axis_order::by_stride_or_one_desc(copy);
    for (AxisTagSize& a : merge_contiguous_axes(std::move(copy))) out.push_back(std::move(a));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Chip and cluster axes

namespace {

std::vector<AxisTagSize> level_axes(uint64_t count, bool broadcast) {
  if (count == 1) return {};
  return {AxisTagSize{broadcast ? AxisTag::broadcast() : AxisTag::dummy(), count}};
}

}  // namespace

std::vector<AxisTagSize> chip_axes(bool broadcast) {
  return level_axes(config::global_config().num_chips(), broadcast);
}

std::vector<AxisTagSize> cluster_axes(bool broadcast) {
  return level_axes(config::global_config().num_clusters(), broadcast);
}

AxisProj align::align_axis_up(AxisTagSize& axis, uint64_t alignment) {
  if (alignment == 0) panic_divide_by_zero();
  const uint64_t aligned = align_up(axis.size, alignment);
  // The padding is given as the aligned size itself, so that the projection
  // and the axis keep the same extent.
  AxisProj padded =
      AxisProj::sync_pack(AxisProj::from_axis_tag_size(AnonymousAxisKind::AlignUp, 0, axis), nullptr, 1, aligned);
  axis.tag = padded.tag_size().tag;
  axis.size = aligned;
  return padded;
}

AxisProj TaggedShape::align_axis_by_tag(const AxisTag& tag, uint64_t alignment) {
  auto it = std::find_if(inner.begin(), inner.end(), [&](const AxisTagSize& a) { return a.tag == tag; });
  if (it == inner.end()) panic_unwrap_none();
  return align::align_axis_up(*it, alignment);
}

}  // namespace korvane
