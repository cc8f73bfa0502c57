#include "ir_common/shape/strided_shape.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "ir_common/axis/axis_numbers.h"
#include "ir_common/axis/axis_order.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape/index_iterator.h"
#include "ir_common/shape/tagged_shape.h"

namespace korvane {

namespace {

constexpr std::string_view kNegativeStrides = "Negative strides are not supported.";

StridedShape collected(std::vector<AxisTagSizeStride> axes) {
  StridedShape s{std::move(axes), 0};
  Result<void> ok = s.validate();
  if (!ok) panic(ok.error().message());
  return s;
}

std::vector<int64_t> contiguous(std::span<const uint64_t> sizes) {
  std::vector<int64_t> strides(sizes.size());
  uint64_t running = 1;
  for (size_t k = sizes.size(); k-- > 0;) {
    strides[k] = static_cast<int64_t>(running);
    running = wrapping_mul(running, sizes[k]);
  }
  return strides;
}

StridedShape numbered(std::span<const uint64_t> sizes) {
  std::vector<int64_t> strides = contiguous(sizes);
  std::vector<AxisTagSizeStride> axes;
  axes.reserve(sizes.size());
  for (size_t k = 0; k < sizes.size(); ++k)
    axes.push_back(AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::from_index(k), 1), sizes[k], strides[k]});
  return collected(std::move(axes));
}

}  // namespace

Result<void> StridedShape::validate() const {
  for (const AxisTagSizeStride& a : axes)
    if (a.stride < 0) return err(std::string(kNegativeStrides));
  return {};
}

StridedShape StridedShape::from_strided_axes(std::vector<AxisTagSizeStride> axes) {
  return collected(std::move(axes));
}

StridedShape StridedShape::stride_axis_ceil(const AxisTag& tag, uint64_t factor) const {
  std::vector<AxisTagSizeStride> copied = axes;
  auto it = std::find_if(copied.begin(), copied.end(), [&](const AxisTagSizeStride& a) { return a.tag == tag; });
  if (it == copied.end()) panic_unwrap_none();
  it->stride_ceil(factor);
  StridedShape result = collected(std::move(copied));
  result.offset = offset;
  return result;
}

StridedShape StridedShape::from_tagged_axes(std::span<const AxisTagSize> tagged) {
  std::vector<uint64_t> sizes;
  sizes.reserve(tagged.size());
  for (const AxisTagSize& a : tagged) sizes.push_back(a.size);
  std::vector<int64_t> strides = contiguous(sizes);
  std::vector<AxisTagSizeStride> axes;
  axes.reserve(tagged.size());
  for (size_t k = 0; k < tagged.size(); ++k) axes.push_back(AxisTagSizeStride{tagged[k].tag, tagged[k].size, strides[k]});
  return collected(std::move(axes));
}

StridedShape StridedShape::from_tagged_shape(const TaggedShape& shape) { return from_tagged_axes(shape.inner); }

StridedShape StridedShape::from_sizes(std::span<const uint64_t> sizes) { return numbered(sizes); }

Result<StridedShape> StridedShape::from_symbolic_sizes(std::span<const SymExpr> sizes) {
  std::vector<uint64_t> values;
  values.reserve(sizes.size());
  for (const SymExpr& s : sizes) {
    const uint64_t n = KV_TRY(s.as_usize());
    values.push_back(n);
  }
  return numbered(values);
}

StridedShape StridedShape::from_sizes_and_strides(std::vector<uint64_t> sizes, std::vector<int64_t> strides) {
  const size_t n = std::min(sizes.size(), strides.size());
  std::vector<AxisTagSizeStride> axes;
  axes.reserve(n);
  for (size_t i = 0; i < n; ++i) axes.push_back(AxisTagSizeStride{AxisTag::none(), sizes[i], strides[i]});
  return collected(std::move(axes));
}

StridedShape StridedShape::concat_axes(const std::vector<AxisTagSizeStride>* first,
                                       const std::vector<AxisTagSizeStride>* second) {
  std::vector<AxisTagSizeStride> axes;
  if (first) axes.insert(axes.end(), first->begin(), first->end());
  if (second) axes.insert(axes.end(), second->begin(), second->end());
  return collected(std::move(axes));
}

std::vector<uint64_t> StridedShape::unsigned_strides() const {
  std::vector<uint64_t> out;
  out.reserve(axes.size());
  for (const AxisTagSizeStride& a : axes) {
    if (a.stride < 0) panic_try_from_int();
    out.push_back(static_cast<uint64_t>(a.stride));
  }
  return out;
}

namespace {

template <class Axis>
std::vector<Axis> gather_axes(const std::vector<Axis>& axes, std::span<const uint64_t> positions) {
  std::vector<Axis> out;
  out.reserve(positions.size());
  for (uint64_t p : positions) {
    if (p >= axes.size()) panic_index_out_of_bounds(axes.size(), p);
    out.push_back(axes[p]);
  }
  return out;
}

}  // namespace

std::vector<AxisTagSizeStride> StridedShape::permuted_axes(std::span<const uint64_t> positions) const {
  return gather_axes(axes, positions);
}

void StridedShape::scale(uint64_t factor) {
  for (AxisTagSizeStride& a : axes) a.stride = wrapping_mul(a.stride, static_cast<int64_t>(factor));
  offset = wrapping_mul(offset, factor);
}

void StridedShape::insert_broadcast_axis(uint64_t position, uint64_t size, AxisTag tag) {
  const size_t at = std::min<uint64_t>(position, axes.size());
  axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(at), AxisTagSizeStride{std::move(tag), size, 0});
}

void StridedShape::push_broadcast_axis(uint64_t size, AxisTag tag) {
  axes.push_back(AxisTagSizeStride{std::move(tag), size, 0});
}

namespace {

uint64_t strided_volume(std::span<const AxisTagSizeStride> axes, uint64_t offset) {
  for (const AxisTagSizeStride& a : axes)
    if (a.size == 0) return 0;
  uint64_t v = wrapping_add(offset, uint64_t{1});
  for (const AxisTagSizeStride& a : axes)
    v = wrapping_add(v, wrapping_mul(a.size - 1, static_cast<uint64_t>(a.stride)));
  return v;
}

}  // namespace

uint64_t StridedShape::volume() const { return strided_volume(axes, offset); }

std::pair<std::unique_ptr<indexer::OffsetIterator>, uint64_t> StridedShape::indexer() const {
  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  for (const AxisTagSizeStride& a : axes) {
    sizes.push_back(a.size);
    strides.push_back(a.stride);
  }
  return {make_index_iterator(sizes, strides, 0), offset};
}

Projection StridedShape::to_projection() const {
  return Projection{axes, axis_detail::to_i64(offset)};
}

StridedProjectionMut StridedShape::projection_mut() {
  return StridedProjectionMut(*this, std::make_unique<Projection>(to_projection()));
}

StridedProjectionMut::StridedProjectionMut(StridedShape& shape, std::unique_ptr<Projection> projection)
    : shape_(&shape), projection_(std::move(projection)) {}
StridedProjectionMut::StridedProjectionMut(StridedProjectionMut&&) noexcept = default;
StridedProjectionMut::~StridedProjectionMut() = default;

void StridedProjectionMut::commit() && {
  *shape_ = projection_to_strided_shape(*projection_);
}

StridedShape projection_to_strided_shape(const Projection& projection) {
  if (projection.base < 0) panic_try_from_int();
  return StridedShape{projection.axes, static_cast<uint64_t>(projection.base)};
}

std::string StridedShape::to_string() const {
  if (offset == 0) return fmt::format("[{}]", fmt::join(axes, ", "));
  return fmt::format("{}:[{}]", offset, fmt::join(axes, ", "));
}

// ---------------------------------------------------------------------------
// DynamicStridedShape

std::vector<DynamicAxisTagSizeStride> DynamicStridedShape::permuted_axes(std::span<const uint64_t> positions) const {
  return gather_axes(axes, positions);
}

Result<std::vector<AxisTagSizeStride>> DynamicStridedShape::to_static_axes() const {
  std::vector<AxisTagSizeStride> out;
  out.reserve(axes.size());
  for (const DynamicAxisTagSizeStride& a : axes) {
    uint64_t size = KV_TRY(a.size.as_usize());
    int64_t stride = KV_TRY(a.stride.as_i64());
    out.push_back(AxisTagSizeStride{a.tag, size, stride});
  }
  return out;
}

uint64_t DynamicStridedShape::volume() const {
  Result<std::vector<AxisTagSizeStride>> fixed = to_static_axes();
  if (!fixed) panic("DynamicStridedShape::volume() is called with non-static axes");
  return strided_volume(*fixed, offset);
}

std::string DynamicStridedShape::to_string() const {
  return fmt::format("offset: {}, Dynamic[{}]", offset, fmt::join(axes, ", "));
}

std::vector<AxisTagSizeStride> zip_tagged_with_strides(std::vector<AxisTagSize> tagged,
                                                       std::vector<AxisTagSizeStride> strided) {
  const size_t n = std::min(tagged.size(), strided.size());
  std::vector<AxisTagSizeStride> out;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) out.push_back(AxisTagSizeStride{std::move(tagged[k].tag), tagged[k].size, strided[k].stride});
  return out;
}

// ---------------------------------------------------------------------------
// Refinement, carving and merging of strided axes

namespace {

// Replaces axes[i] by `pieces` without those of size 1.
void replace_axis(std::vector<AxisTagSizeStride>& axes, size_t i, std::vector<AxisTagSizeStride> pieces) {
  axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(i));
  size_t at = i;
  for (AxisTagSizeStride& p : pieces) {
    if (p.size == 1) continue;
    axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(at++), std::move(p));
  }
}

}  // namespace

Result<void> refine_strided_axes(std::vector<AxisTagSizeStride>& axes, std::span<const AxisTagSize> targets) {
  for (const AxisTagSize& x : targets) {
    if (std::any_of(axes.begin(), axes.end(),
                    [&](const AxisTagSizeStride& a) { return a.tag == x.tag && a.size == x.size; }))
      continue;
    const uint64_t e0 = x.tag.stride_or_one();
    bool done = false;
    for (size_t i = 0; i < axes.size() && !done; ++i) {
      const AxisTagSizeStride& a = axes[i];
      if (!AxisTag::label_eq(a.tag, x.tag) && !(a.tag.is_labelled() && x.tag.is_labelled() &&
                                                a.tag.get_label()->text() == x.tag.get_label()->text()))
        continue;
      const uint64_t c = a.tag.stride_or_one();
      if (c == 0 || !(c <= e0 && e0 < wrapping_mul(c, a.size))) continue;
      if (e0 % c != 0) return err("cannot exactly div {} / {}", e0, c);
      std::optional<std::vector<AxisTagSizeStride>> pieces = a.split_around(x, false);
      if (!pieces) return err("cannot exactly div {} / {}", wrapping_mul(c, a.size), wrapping_mul(e0, x.size));
      replace_axis(axes, i, std::move(*pieces));
      done = true;
    }
    if (!done) return err("cannot find axis {} in strided axes [{}]", x, fmt::join(axes, ", "));
  }
  return {};
}

Result<void> carve_strided_axes(StridedShape& shape, std::span<const AxisTagSize> pieces) {
  for (const AxisTagSize& x : pieces) {
    for (size_t i = 0; i < shape.axes.size(); ++i) {
      const AxisTagSizeStride& a = shape.axes[i];
      if (!carve_remainder(AxisTagSize{a.tag, a.size}, x)) continue;
      std::optional<std::vector<AxisTagSizeStride>> parts = a.split_around(x, false);
      if (!parts)
        return err("cannot carve {} out of {}", x, a);
      std::vector<AxisTagSizeStride> kept;
      for (AxisTagSizeStride& p : *parts)
        if (p.size != 1) kept.push_back(std::move(p));
      axis_order::by_stride_desc(kept);
      replace_axis(shape.axes, i, std::move(kept));
      break;
    }
  }
  return {};
}

namespace {

// Whether `outer` continues `inner` in memory and in its tag, giving the
// merged tag.
std::optional<AxisTag> continued_tag(const AxisTagSizeStride& outer, const AxisTagSizeStride& inner) {
  const bool same_label =
      outer.tag == inner.tag ||
      (outer.tag.is_label_stride() && inner.tag.is_label_stride() && outer.tag.label() == inner.tag.label()) ||
      (outer.tag.is_sparse() && inner.tag.is_sparse() && outer.tag.label() == inner.tag.label());
  if (!same_label) return std::nullopt;
  if (outer.stride != wrapping_mul(static_cast<int64_t>(inner.size), inner.stride)) return std::nullopt;
  const std::optional<uint64_t> so = outer.tag.get_stride();
  const std::optional<uint64_t> si = inner.tag.get_stride();
  if (so.has_value() != si.has_value()) return std::nullopt;
  if (so && *so != wrapping_mul(inner.size, *si)) return std::nullopt;
  // Tags of one label that still do not combine (sparse axes of different
  // records, symbolic strides) stay apart.
  return AxisTag::merge(outer.tag, inner.tag);
}

}  // namespace

void StridedShape::merge_axes() {
  std::vector<AxisTagSizeStride> kept;  // innermost first while building
  for (size_t i = axes.size(); i-- > 0;) {
    AxisTagSizeStride& a = axes[i];
    if (a.size <= 1) continue;
    if (!kept.empty()) {
      AxisTagSizeStride& inner = kept.back();
      if (std::optional<AxisTag> tag = continued_tag(a, inner)) {
        inner.size = wrapping_mul(inner.size, a.size);
        inner.tag = std::move(*tag);
        continue;
      }
    }
    kept.push_back(std::move(a));
  }
  std::reverse(kept.begin(), kept.end());
  axes = std::move(kept);
}

void merge_strided_axes(StridedShape& shape) {
  std::vector<AxisTagSizeStride> out;  // innermost first while building
  for (size_t i = shape.axes.size(); i-- > 0;) {
    AxisTagSizeStride& o = shape.axes[i];
    if (!out.empty()) {
      AxisTagSizeStride& v = out.back();
      const bool memory_chains = wrapping_mul(v.stride, static_cast<int64_t>(v.size)) == o.stride;
      bool tags_chain = false;
      const auto* lo = std::get_if<AxisTag::LabelStride>(&o.tag.value);
      const auto* lv = std::get_if<AxisTag::LabelStride>(&v.tag.value);
      if (lo && lv)
        tags_chain = lo->label == lv->label && wrapping_mul(lv->stride, v.size) == lo->stride;
      else
        tags_chain = o.tag == v.tag;
      if (memory_chains && tags_chain) {
        v.size = wrapping_mul(v.size, o.size);
        continue;
      }
    }
    out.push_back(std::move(o));
  }
  std::reverse(out.begin(), out.end());
  shape.axes = std::move(out);
}

}  // namespace korvane
