#include "ir_common/shape/split_shape.h"

#include <bit>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/validated_read.h"

namespace korvane {

namespace {

// The inner size at a split position; a position past the inner axes is a
// broken invariant.
uint64_t inner_size_at(const UnlabeledShape& inner, uint8_t position) {
  if (position >= inner.sizes.size())
    panic_index_out_of_bounds(inner.sizes.size(), position);
  return inner.sizes[position];
}

template <class Entry>
std::string split_entries_text(const std::vector<Entry>& split) {
  std::string out = "[";
  for (size_t i = 0; i < split.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}={}", split[i].first, split[i].second);
  }
  out += "]";
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// SplitShape

Result<SplitShape> SplitShape::create(TaggedShape split, BufferShape inner) {
  SplitShape shape{std::move(split), std::move(inner)};
  KV_TRY(shape.verify());
  return shape;
}

Result<void> SplitShape::verify() const {
  KV_ENSURE(!split.inner.empty(), "!self.split.is_empty()");
  return inner.check_partitioning_volume();
}

Result<SplitShape> SplitShape::without_outer_loop(uint64_t ndim_outer_loop) const {
  KV_ENSURE(ndim_outer_loop <= split.inner.size(), "ndim_outer_loop <= self.split.ndim()");
  SplitShape out = *this;
  out.split.inner.erase(out.split.inner.begin(),
                        out.split.inner.begin() + static_cast<std::ptrdiff_t>(ndim_outer_loop));
  return out;
}

std::string SplitShape::to_string() const { return fmt::format("{} | {}", split.to_string(), inner.to_string()); }

// ---------------------------------------------------------------------------
// SplitUnlabeledShape

std::vector<uint64_t> SplitUnlabeledShape::full_sizes() const {
  std::vector<uint64_t> sizes = inner.sizes;
  for (const auto& [position, factor] : split) {
    inner_size_at(inner, position);
    sizes[position] = wrapping_mul(sizes[position], factor);
  }
  return sizes;
}

std::vector<AxisTagSize> SplitUnlabeledShape::split_tags() const {
  std::vector<AxisTagSize> tags;
  tags.reserve(split.size());
  for (const auto& [position, factor] : split) {
    const uint64_t block = inner_size_at(inner, position);
    tags.push_back(AxisTagSize{AxisTag::label_stride(AxisTagLabel::from_index(position), block), factor});
  }
  return tags;
}

Result<StridedShape> SplitUnlabeledShape::to_strided_shape() const {
  const std::vector<uint64_t> sizes = full_sizes();
  StridedShape shape = StridedShape::from_sizes(sizes);
  for (const AxisTagSize& tag : split_tags()) {
    bool found = false;
    for (size_t i = 0; i < shape.axes.size(); ++i) {
      std::optional<std::vector<AxisTagSizeStride>> cut = shape.axes[i].split_around(tag, false);
      if (!cut) continue;
      // The cut: outer (dropped: it spans the whole axis once), the block
      // index, and the part inside one block.
      shape.axes[i] = std::move((*cut)[2]);
      shape.axes.insert(shape.axes.begin(), std::move((*cut)[1]));
      found = true;
      break;
    }
    if (!found) return err("cannot find axis {} in shape {}", tag.to_string(), to_string());
  }
  return shape;
}

uint64_t SplitShape::split_offset(std::span<const uint64_t> coordinates) const {
  uint64_t block = inner.in_slice_volume();
  for (const auto* list : {&inner.chip_shape, &inner.cluster_shape, &inner.partitioning_shape})
    for (const AxisTagSize& a : *list) block = wrapping_mul(block, a.size <= 1 ? 1 : std::bit_ceil(a.size));
  const std::vector<AxisTagSize>& axes = split.inner;
  const size_t n = std::min(coordinates.size(), axes.size());
  uint64_t blocks = 0;
  uint64_t stride = 1;
  for (size_t i = axes.size(); i-- > 0;) {
    if (i < n) blocks = wrapping_add(blocks, wrapping_mul(coordinates[i], stride));
    stride = wrapping_mul(stride, axes[i].size);
  }
  return wrapping_mul(block, blocks);
}

uint64_t SplitUnlabeledShape::split_offset(std::span<const uint64_t> coordinates) const {
  const StridedShape shape = unwrap(to_strided_shape());
  uint64_t offset = 0;
  const size_t n = std::min(coordinates.size(), shape.axes.size());
  for (size_t i = 0; i < n; ++i)
    offset = wrapping_add(offset, wrapping_mul(coordinates[i], static_cast<uint64_t>(shape.axes[i].stride)));
  return offset;
}

Result<SplitUnlabeledShape> SplitUnlabeledShape::without_outer_loop(uint64_t ndim_outer_loop) const {
  KV_ENSURE(ndim_outer_loop <= split.size(), "ndim_outer_loop <= self.split.len()");
  SplitUnlabeledShape out = *this;
  out.split.erase(out.split.begin(), out.split.begin() + static_cast<std::ptrdiff_t>(ndim_outer_loop));
  return out;
}

Result<SplitUnlabeledShape> SplitUnlabeledShape::try_from_dynamic(const DynamicSplitUnlabeledShape& shape) {
  SplitUnlabeledShape out;
  out.inner = KV_TRY(UnlabeledShape::try_from_dynamic(shape.inner));
  out.split.reserve(shape.split.size());
  for (const auto& [position, factor] : shape.split) {
    const uint64_t n = KV_TRY(factor.as_usize());
    out.split.emplace_back(position, n);
  }
  KV_TRY(out.validate());
  return out;
}

Result<void> SplitUnlabeledShape::validate() const {
  for (const auto& entry : split)
    if (entry.first >= inner.sizes.size()) return err("split axes must be within the inner shape's dimensions");
  return {};
}

bool kv_read(Reader& r, SplitUnlabeledShape& shape) { return read_validated(r, shape); }

std::string SplitUnlabeledShape::to_string() const {
  return fmt::format("{} | {}", split_entries_text(split), inner.to_string());
}

// ---------------------------------------------------------------------------
// DynamicSplitUnlabeledShape

Result<void> DynamicSplitUnlabeledShape::check() const {
  for (const auto& entry : split)
    if (entry.first >= inner.sizes.size()) return err("split axes must be within the inner shape's dimensions");
  return {};
}

bool kv_read(Reader& r, DynamicSplitUnlabeledShape& shape) {
  return read_validated(r, shape, &DynamicSplitUnlabeledShape::check);
}

std::string DynamicSplitUnlabeledShape::to_string() const {
  return fmt::format("{} | {}", split_entries_text(split), inner.to_string());
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::SplitShape>::format(const korvane::SplitShape& s,
                                                                          fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
}

fmt::format_context::iterator fmt::formatter<korvane::SplitUnlabeledShape>::format(
    const korvane::SplitUnlabeledShape& s, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
}

fmt::format_context::iterator fmt::formatter<korvane::DynamicSplitUnlabeledShape>::format(
    const korvane::DynamicSplitUnlabeledShape& s, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
}
