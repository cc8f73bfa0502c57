#include "ir_common/shape/buffer_shape.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "base/align.h"
#include "base/check.h"
#include "base/int_math.h"
#include "config/global.h"
#include "ir_common/axis/axis_numbers.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/shape/validated_read.h"

namespace korvane {

namespace {

uint64_t product(std::span<const AxisTagSize> axes) {
  uint64_t p = 1;
  for (const AxisTagSize& a : axes) p = wrapping_mul(p, a.size);
  return p;
}

std::vector<AxisTagSize> level_list(uint64_t count) {
  if (count == 1) return {};
  return {AxisTagSize{AxisTag::dummy(), count}};
}

// Appends `axes` with row-major strides over their sizes, each times `unit`.
void append_strided(std::vector<AxisTagSizeStride>& out, std::span<const AxisTagSize> axes, uint64_t unit) {
  std::vector<AxisTagSizeStride> part(axes.size());
  uint64_t running = unit;
  for (size_t k = axes.size(); k-- > 0;) {
    part[k] = AxisTagSizeStride{axes[k].tag, axes[k].size, static_cast<int64_t>(running)};
    running = wrapping_mul(running, axes[k].size);
  }
  out.insert(out.end(), part.begin(), part.end());
}

}  // namespace

Result<BufferShape> BufferShape::from_slice_parts(std::vector<AxisTagSize> partitioning_shape,
                                                  std::vector<AxisTagSize> in_slice_shape,
                                                  std::vector<AxisTagSize> tail_shape,
                                                  uint64_t tail_shape_alignment) {
  const Config& config = config::global_config();
  BufferShape shape{level_list(config.num_chips()),       level_list(config.num_clusters()),
                    std::move(partitioning_shape),        std::move(in_slice_shape),
                    std::move(tail_shape),                tail_shape_alignment};
  Result<void> ok = shape.check_partitioning_volume();
  if (!ok) return std::unexpected(std::move(ok.error()).wrap(shape.to_string()));
  return shape;
}

uint64_t BufferShape::partitioning_volume() const {
  uint64_t v = 1;
  for (const AxisTagSize& a : partitioning_shape) v = wrapping_mul(v, a.size <= 1 ? 1 : std::bit_ceil(a.size));
  return v;
}

Result<void> BufferShape::check_partitioning_volume() const {
  const uint64_t volume = partitioning_volume();
  const uint64_t slices = config::global_config().num_slices();
  if (volume != slices)
    return err(
        "invalid partitioning shape volume: self.partitioning_volume() ({}) != "
        "config::global_config().num_slices() ({})",
        volume, slices);
  return {};
}

void BufferShape::unify() {
  const uint64_t v = aligned_tail_shape_volume();
  if (tail_shape.size() == 1) {
    tail_shape[0].size = v;
    return;
  }
  tail_shape = {AxisTagSize{AxisTag::label_stride("UNIFIED", 1), v}};
}

void BufferShape::unify_tail() {
  if (tail_shape.size() == 1) return;
  tail_shape = {AxisTagSize{AxisTag::label_stride("UNIFIED", 1), product(tail_shape)}};
}

uint64_t BufferShape::aligned_tail_shape_volume() const {
  const uint64_t v = product(tail_shape);
  if (tail_shape_alignment == 0) return v;
  return align::align_up(v, tail_shape_alignment);
}

uint64_t BufferShape::in_slice_volume() const {
  return wrapping_mul(product(in_slice_shape), aligned_tail_shape_volume());
}

std::vector<AxisTagSizeStride> BufferShape::strided_axes() const {
  const uint64_t tail = aligned_tail_shape_volume();
  const uint64_t slice = in_slice_volume();
  std::vector<AxisTagSize> outer = chip_shape;
  outer.insert(outer.end(), cluster_shape.begin(), cluster_shape.end());
  outer.insert(outer.end(), partitioning_shape.begin(), partitioning_shape.end());
  std::vector<AxisTagSizeStride> out;
  append_strided(out, outer, slice);
  append_strided(out, in_slice_shape, tail);
  append_strided(out, tail_shape, 1);
  return out;
}

std::vector<AxisTagSizeStride> BufferShape::slice_strided_axes() const {
  std::vector<AxisTagSizeStride> out;
  append_strided(out, partitioning_shape, in_slice_volume());
  append_strided(out, in_slice_shape, aligned_tail_shape_volume());
  append_strided(out, tail_shape, 1);
  return out;
}

std::vector<uint64_t> BufferShape::strides() const {
  std::vector<uint64_t> out;
  for (const AxisTagSizeStride& a : strided_axes()) out.push_back(static_cast<uint64_t>(a.stride));
  return out;
}

const std::vector<AxisTagSize>& BufferShape::axes_of_class(AxisClass c) const {
  switch (c) {
    case AxisClass::Chip: return chip_shape;
    case AxisClass::Cluster: return cluster_shape;
    case AxisClass::Partitioning: return partitioning_shape;
    default: panic_unreachable("do not use AxisClass::InSlice to access BufferShape");
  }
}

std::vector<AxisTagSize>& BufferShape::axes_of_class_mut(AxisClass c) {
  return const_cast<std::vector<AxisTagSize>&>(std::as_const(*this).axes_of_class(c));
}

Result<const AxisTagSize*> BufferShape::outermost_in_slice_axis() const {
  if (in_slice_shape.empty()) return err("in-slice shape should have at least one axis (shape: {})", to_string());
  return &in_slice_shape.front();
}

Result<const AxisTagSize*> BufferShape::outer_axis_of(const AxisTag& inner) const {
  if (inner.get_stride() != std::optional<uint64_t>(1))
    return err("inner axis tag should have stride 1(tag: {})", inner);
  const bool plain = inner.is_label_stride() || inner.is_sparse();
  for (const AxisTagSize& a : partitioning_shape) {
    if (a.tag == inner) return &a;
    if (plain && (a.tag.is_label_stride() || a.tag.is_sparse()) &&
        a.tag.get_label()->text() == inner.get_label()->text())
      return &a;
  }
  return err("shape should have outer axis at partitioning position (shape: {})", to_string());
}

Result<std::pair<uint64_t, uint64_t>> BufferShape::slice_axis_size_and_stride(const AxisSelector& axis) const {
  std::vector<AxisTagSize> candidates = in_slice_shape;
  candidates.insert(candidates.end(), tail_shape.begin(), tail_shape.end());
  std::optional<size_t> p = axis.find_in(std::span<const AxisTagSize>(candidates));
  if (!p) return err("invalid axis");
  uint64_t stride = 1;
  if (*p < in_slice_shape.size()) {
    for (size_t k = *p + 1; k < in_slice_shape.size(); ++k) stride = wrapping_mul(stride, in_slice_shape[k].size);
    // An alignment of 0 means no padding here too.
    stride = wrapping_mul(stride, aligned_tail_shape_volume());
  } else {
    for (size_t k = *p + 1; k < candidates.size(); ++k) stride = wrapping_mul(stride, candidates[k].size);
  }
  return std::pair{candidates[*p].size, stride};
}

size_t BufferShape::ndim() const {
  return chip_shape.size() + cluster_shape.size() + partitioning_shape.size() + in_slice_shape.size() +
         tail_shape.size();
}

const AxisTagSize* BufferShape::get(uint8_t position) const {
  size_t p = position;
  for (const std::vector<AxisTagSize>* list :
       {&chip_shape, &cluster_shape, &partitioning_shape, &in_slice_shape, &tail_shape}) {
    if (p < list->size()) return &(*list)[p];
    p -= list->size();
  }
  return nullptr;
}

AxisTagSize& BufferShape::at_mut(uint8_t position) {
  const AxisTagSize* a = get(position);
  if (!a) panic_index_out_of_bounds(ndim(), position);
  return const_cast<AxisTagSize&>(*a);
}

void BufferShape::realign_tail(uint64_t new_tail_alignment) {
  if (new_tail_alignment == 0) panic("attempt to calculate the remainder with a divisor of zero");
  while (true) {
    const BufferShape before = *this;
    const uint64_t a = tail_shape_alignment;
    const uint64_t v = product(tail_shape);
    if (rem_or_panic(v, a) == 0) {
      std::vector<AxisTagSize> all = in_slice_shape;
      all.insert(all.end(), tail_shape.begin(), tail_shape.end());
      std::vector<AxisTagSizeStride> strided;
      append_strided(strided, all, 1);
      auto [multiples, others] = partition_axes_by_stride(strided, static_cast<int64_t>(new_tail_alignment));
      in_slice_shape.clear();
      tail_shape.clear();
      for (AxisTagSizeStride& x : multiples) in_slice_shape.push_back(AxisTagSize{std::move(x.tag), x.size});
      for (AxisTagSizeStride& x : others) tail_shape.push_back(AxisTagSize{std::move(x.tag), x.size});
    }
    tail_shape_alignment = new_tail_alignment;
    if (*this == before) return;
  }
}

std::pair<std::vector<AxisTagSizeStride>, std::vector<AxisTagSizeStride>> partition_axes_by_stride(
    std::span<const AxisTagSizeStride> axes, int64_t divisor) {
  std::pair<std::vector<AxisTagSizeStride>, std::vector<AxisTagSizeStride>> out;
  for (const AxisTagSizeStride& a : axes) {
    if (rem_or_panic(a.stride, divisor) == 0)
      out.first.push_back(a);
    else
      out.second.push_back(a);
  }
  return out;
}

std::string BufferShape::to_string() const {
  return fmt::format("{} | {} | {} | {} | {}({})", axes_to_string(chip_shape), axes_to_string(cluster_shape),
                     axes_to_string(partitioning_shape), axes_to_string(in_slice_shape),
                     axes_to_string(tail_shape), tail_shape_alignment);
}

// ---------------------------------------------------------------------------
// Label groups

namespace {

// The label a tag matches in the label position order: the base label of
// LabelStride, LabelSymbolicStride and SparseLabelStride, the whole label of
// ModSkewedLabelStride.
std::optional<std::string> position_label(const AxisTag& t) {
  if (t.is_mod_skewed()) return std::string(t.get_label()->text());
  if (!t.is_labelled()) return std::nullopt;
  return t.get_label()->base();
}

template <class F>
void for_each_axis(const BufferShape& s, F&& f) {
  for (const std::vector<AxisTagSize>* list :
       {&s.chip_shape, &s.cluster_shape, &s.partitioning_shape, &s.in_slice_shape, &s.tail_shape})
    for (const AxisTagSize& a : *list) f(a);
}

}  // namespace

std::optional<size_t> LabelPositionOrder::count(std::string_view label) const {
  std::vector<const AxisTagSize*> all;
  for_each_axis(*shape_, [&](const AxisTagSize& a) { all.push_back(&a); });
  for (size_t steps = 0; steps < all.size(); ++steps) {
    std::optional<std::string> l = position_label(all[all.size() - 1 - steps]->tag);
    if (l && *l == label) return steps;
  }
  return std::nullopt;
}

bool LabelPositionOrder::operator()(const std::optional<std::string>& a,
                                    const std::optional<std::string>& b) const {
  std::optional<size_t> ca = a ? count(*a) : std::nullopt;
  std::optional<size_t> cb = b ? count(*b) : std::nullopt;
  if (!ca) return false;
  if (!cb) return true;
  return *cb < *ca;
}

std::vector<AxisTagSize> BufferShape::label_grouped_axes() const {
  LabelGroups groups;
  std::vector<LabelGroupKey> keys;
  for_each_axis(*this, [&](const AxisTagSize& a) {
    if (a.tag.is_broadcast() || a.tag.is_dummy()) return;
    LabelGroupKey key{position_label(a.tag)};
    auto [it, inserted] = groups.try_emplace(key);
    if (inserted) keys.push_back(key);
    it->second.push_back(a);
  });
  const LabelPositionOrder order(*this);
  std::stable_sort(keys.begin(), keys.end(),
                   [&](const LabelGroupKey& x, const LabelGroupKey& y) { return order(x.label, y.label); });
  return normalize_label_group(groups, keys);
}

bool tail_alignment_needs_all_axes(const BufferShape& shape) {
  const std::vector<AxisTagSize>& t = shape.tail_shape;
  if (t.empty()) return false;
  const uint64_t a = shape.tail_shape_alignment;
  uint64_t p = 1;
  for (size_t i = t.size(); i-- > 0;) {
    p = wrapping_mul(p, t[i].size);
    if (rem_or_panic(p, a) == 0) return i == 0;
  }
  return true;
}

// ---------------------------------------------------------------------------
// BufferStridedShape

uint64_t BufferStridedShape::offset() const {
  for (const Projection* part : {&chip_shape, &cluster_shape, &partitioning_shape, &tail_shape})
    if (part->base != 0) panic_assert_eq(fmt::format("{}", part->base), "0");
  if (in_slice_shape.base < 0) panic_try_from_int();
  return static_cast<uint64_t>(in_slice_shape.base);
}

void BufferStridedShape::set_offset(uint64_t offset) { in_slice_shape.base = axis_detail::to_i64(offset); }

Result<void> BufferStridedShape::validate() const {
  const std::pair<const char*, const Projection*> outer_parts[] = {
      {"chip", &chip_shape}, {"cluster", &cluster_shape}, {"partitioning", &partitioning_shape}, {"tail", &tail_shape}};
  for (const auto& [name, part] : outer_parts)
    if (part->base != 0) return err("the base of the {} part of a buffer strided shape must be 0, not {}", name, part->base);
  if (in_slice_shape.base < 0)
    return err("the in-slice base of a buffer strided shape must not be negative, not {}", in_slice_shape.base);
  return {};
}

bool kv_read(Reader& r, BufferStridedShape& shape) { return read_validated(r, shape); }

std::vector<uint64_t> BufferStridedShape::strides() const {
  std::vector<uint64_t> out;
  for (const Projection* part : {&chip_shape, &cluster_shape, &partitioning_shape, &in_slice_shape, &tail_shape})
    for (const AxisTagSizeStride& a : part->axes) {
      if (a.stride < 0) panic_try_from_int();
      out.push_back(static_cast<uint64_t>(a.stride));
    }
  return out;
}

}  // namespace korvane
