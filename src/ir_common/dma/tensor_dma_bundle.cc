#include "ir_common/dma/tensor_dma_bundle.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/check.h"
#include "base/debug_form.h"
#include "base/int_math.h"
#include "base/text_table.h"
#include "config/global.h"
#include "ir_common/dma/korvops.h"
#include "ir_common/shape/debug_form.h"

namespace korvane {
namespace {

// The side (0 or 1) as an index of the two-element stride and base arrays.
size_t checked_side(size_t side) {
  check_index(2, side);
  return side;
}

// Whether the tags name one logical axis for merging: equal, or both
// `LabelStride` / both `SparseLabelStride` with equal labels.
bool same_label_kind(const AxisTag& a, const AxisTag& b) {
  if (a == b) return true;
  if ((a.is_label_stride() && b.is_label_stride()) || (a.is_sparse() && b.is_sparse()))
    return a.get_label()->text() == b.get_label()->text();
  return false;
}

// outer continues inner on both sides.
bool continues(const AxisBundle& outer, const AxisBundle& inner) {
  return inner.size >= 0 && wrapping_mul(inner.size, inner.strides[0]) == outer.strides[0] &&
         wrapping_mul(inner.size, inner.strides[1]) == outer.strides[1];
}

// The SRAM geometry of the process-wide configuration, in bytes.
struct SramGeometry {
  uint64_t slice = 0;
  uint64_t slices_per_network = 0;
  uint64_t pe_span = 0;
  uint64_t network_span = 0;
};

SramGeometry sram_geometry() {
  const Config& c = global_config();
  SramGeometry g;
  g.slice = c.size_sram_slice_address_space();
  g.slices_per_network = c.num_slices_per_data_memory_network();
  g.pe_span = g.slice * c.num_slices_per_pe();
  g.network_span = g.slice * g.slices_per_network;
  return g;
}

// Recursive factor split of one axis into parts of at most `max_size`
// positions, outer parts first; nothing when some factor cannot be found.
std::optional<std::vector<AxisBundle>> split_to_max(AxisBundle axis, uint64_t max_size) {
  if (axis.size < 0) return std::nullopt;
  const uint64_t x = static_cast<uint64_t>(axis.size);
  if (max_size >= x) return std::vector<AxisBundle>{std::move(axis)};
  const float root = std::sqrt(static_cast<float>(x));
  // Float to integer conversion saturates.
  const uint64_t d = root >= 18446744073709551615.0f ? std::numeric_limits<uint64_t>::max()
                                                     : static_cast<uint64_t>(root);
  if (d <= 1) return std::nullopt;
  uint64_t divisor = 0;
  for (uint64_t e = d; e >= 3; --e) {
    if (x % e == 0) {
      divisor = e;
      break;
    }
  }
  if (divisor == 0) {
    if (x % 2 != 0) return std::nullopt;
    divisor = 2;
  }
  std::optional<AxisBundle> outer = AxisBundle::split_outer(axis, static_cast<int64_t>(divisor));
  if (!outer) return std::nullopt;
  auto outer_parts = split_to_max(*std::move(outer), max_size);
  if (!outer_parts) return std::nullopt;
  auto inner_parts = split_to_max(std::move(axis), max_size);
  if (!inner_parts) return std::nullopt;
  outer_parts->insert(outer_parts->end(), inner_parts->begin(), inner_parts->end());
  return outer_parts;
}

}  // namespace

// ---------------------------------------------------------------------------
// AxisBundle

int64_t AxisBundle::stride(size_t side) const { return strides[checked_side(side)]; }
void AxisBundle::set_stride(size_t side, int64_t value) { strides[checked_side(side)] = value; }

std::optional<int64_t> AxisBundle::mergeable_size(const AxisBundle& inner, const AxisBundle& outer, bool ignore_tags) {
  if (!ignore_tags && !same_label_kind(inner.tag, outer.tag)) return std::nullopt;
  if (!continues(outer, inner)) return std::nullopt;
  return wrapping_mul(outer.size, inner.size);
}

bool AxisBundle::merge_outer(AxisBundle& inner, const AxisBundle& outer, bool ignore_tags) {
  const std::optional<int64_t> size = mergeable_size(inner, outer, ignore_tags);
  if (!size) return false;
  std::optional<AxisTag> tag = AxisTag::merge(outer.tag, inner.tag);
  if (!tag) {
    if (!ignore_tags) return false;
    tag = AxisTag::none();
  }
  inner.size = *size;
  inner.tag = *std::move(tag);
  return true;
}

std::optional<AxisBundle> AxisBundle::split_outer(AxisBundle& axis, int64_t k) {
  if (axis.size == 0) panic_assert_ne("0", "0");
  if (k == 0) panic_divide_by_zero();
  if (k < 0 || axis.size % k != 0) return std::nullopt;
  auto [outer_tag, inner_tag] = axis.tag.split_tags(static_cast<uint64_t>(k));
  AxisBundle outer{std::move(outer_tag), axis.size / k,
                   {wrapping_mul(axis.strides[0], k), wrapping_mul(axis.strides[1], k)}};
  axis.size = k;
  axis.tag = std::move(inner_tag);
  return outer;
}

std::string AxisBundle::debug() const {
  return fmt::format("AxisBundle {{ tag: {}, size: {}, strides: [{}, {}] }}", debug::render(shape_debug::node(tag)), size,
                     strides[0], strides[1]);
}

bool tags_match_by_label(const AxisTag& a, const AxisTag& b) {
  const AxisTagLabel* la = a.get_label();
  const AxisTagLabel* lb = b.get_label();
  if (!la || !lb) return !la && !lb;
  return la->text() == lb->text();
}

uint64_t tag_stride_of(const AxisTag& tag) {
  if (const auto* v = std::get_if<AxisTag::LabelStride>(&tag.value)) return v->stride;
  if (const auto* v = std::get_if<AxisTag::ModSkewedLabelStride>(&tag.value)) return v->stride;
  if (const korvane::SparseLabelStride* s = tag.get_sparse()) return s->sparse_axis.stride;
  return 1;
}

AxisBundle::DmaClass AxisBundle::dma_class(const AxisBundle& axis, std::span<const AxisTag> keep_tags,
                                           bool keep_order, size_t side, const std::optional<AxisTag>& preferred) {
  const SramGeometry g = sram_geometry();
  const int64_t stride = axis.stride(side);
  const uint64_t m = stride < 0 ? uint64_t(0) - static_cast<uint64_t>(stride) : static_cast<uint64_t>(stride);
  if (m >= g.pe_span) return DmaClass{0};

  const bool crosses = m <= g.network_span && g.network_span < wrapping_mul(m, static_cast<uint64_t>(axis.size));
  std::optional<std::pair<uint64_t, uint64_t>> matched;
  for (size_t i = keep_tags.size(); i-- > 0;) {
    if (!tags_match_by_label(axis.tag, keep_tags[i])) continue;
    matched = std::pair<uint64_t, uint64_t>{keep_tags.size() - 1 - i, tag_stride_of(axis.tag)};
    break;
  }
  if (matched) {
    auto [pos, q] = *matched;
    if (keep_order) {
      if (pos == 0 && q == 1 && axis.size >= 2 && axis.size <= 4) return DmaClass{5};
    } else {
      pos = 0;
      q = 0;
    }
    if (axis.size == 1) return DmaClass{2, pos, q};
    if (crosses) return DmaClass{4};
    return DmaClass{static_cast<uint8_t>(m < g.slice ? 2 : 3), pos, q};
  }
  if (axis.size == 1) return DmaClass{1};
  if (crosses) return DmaClass{8};
  if (m >= g.slice) return DmaClass{7};
  if (preferred && axis.tag == *preferred) return DmaClass{6};
  return DmaClass{1};
}

bool AxisBundle::dma_class_before(const DmaClass& a, const DmaClass& b) {
  if (a.cls != b.cls) return a.cls < b.cls;
  if (a.cls == 2 || a.cls == 3) {
    if (a.pos != b.pos) return a.pos > b.pos;
    return a.q > b.q;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TensorDmaBundle: accessors, slicing, canonical form

int64_t TensorDmaBundle::base(size_t side) const { return bases[checked_side(side)]; }
void TensorDmaBundle::set_base(size_t side, int64_t value) { bases[checked_side(side)] = value; }
void TensorDmaBundle::add_base(size_t side, int64_t delta) {
  int64_t& b = bases[checked_side(side)];
  b = wrapping_add(b, delta);
}

std::vector<int64_t> TensorDmaBundle::sizes() const {
  std::vector<int64_t> out;
  for (const AxisBundle& a : axes) out.push_back(a.size);
  return out;
}

std::vector<AxisTagSize> TensorDmaBundle::tagged_shape() const {
  std::vector<AxisTagSize> out;
  for (const AxisBundle& a : axes) out.push_back(AxisTagSize{a.tag, static_cast<uint64_t>(a.size)});
  return out;
}

TensorDmaBundle& TensorDmaBundle::slice_axis(const AxisSelector& axis, uint64_t begin, uint64_t end) {
  const size_t p = axis.resolve(std::span<const AxisBundle>(axes));
  AxisBundle& a = axes[p];
  if (begin > end || a.size < 0 || end > static_cast<uint64_t>(a.size))
    KV_PANIC("cannot slice {} by {}..{}", a.debug(), begin, end);
  if (begin > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    panic_unwrap_err();
  const int64_t b = static_cast<int64_t>(begin);
  a.size = static_cast<int64_t>(end - begin);
  for (size_t side = 0; side < 2; ++side) bases[side] = wrapping_add(bases[side], wrapping_mul(b, a.strides[side]));
  return *this;
}

TensorDmaBundle& TensorDmaBundle::normalize() {
  std::erase_if(axes, [](const AxisBundle& a) { return a.size < 2; });
  if (!axes.empty() && axes.back().strides == std::array<int64_t, 2>{1, 1}) return *this;
  axes.push_back(AxisBundle{AxisTag::anonymous(AnonymousAxisKind::DmaTail, 0), 1, {1, 1}});
  return *this;
}

// ---------------------------------------------------------------------------
// Merging and splitting

AxisBundle* TensorDmaBundle::merge_axes(const AxisSelector& outer, const AxisSelector& inner) {
  const std::span<const AxisBundle> view(axes);
  const std::optional<size_t> c = korvops::find_axis(outer, view);
  if (!c) return nullptr;
  const std::optional<size_t> a = korvops::find_axis(inner, view);
  if (!a) return nullptr;
  if (*c >= axes.size()) panic_index_out_of_bounds(axes.size(), *c);
  if (*a >= axes.size()) panic_index_out_of_bounds(axes.size(), *a);
  // An axis never fuses with itself.
  if (*c == *a) return nullptr;
  if (!continues(axes[*c], axes[*a])) return nullptr;
  AxisBundle& fused = axes[*a];
  fused.size = wrapping_mul(axes[*c].size, fused.size);
  fused.tag = AxisTag::merge(axes[*c].tag, fused.tag).value_or(AxisTag::none());
  axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(*c));
  return &axes[*c < *a ? *a - 1 : *a];
}

std::optional<std::pair<AxisBundle*, AxisBundle*>> TensorDmaBundle::split_axis_at(size_t p, int64_t k) {
  if (p >= axes.size()) return std::nullopt;
  std::optional<AxisBundle> outer = AxisBundle::split_outer(axes[p], k);
  if (!outer) return std::nullopt;
  axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(p), *std::move(outer));
  return std::pair{&axes[p], &axes[p + 1]};
}

void TensorDmaBundle::coalesce_tail(bool cut, uint64_t max_run) {
  normalize();
  while (axes.size() >= 2 && merge_axes(AxisSelector::LastIndex{1}, AxisSelector::Last{})) {
  }
  AxisBundle& last = axes.back();
  if (cut && static_cast<uint64_t>(last.size) > max_run) {
    if (std::optional<AxisBundle> outer = AxisBundle::split_outer(last, static_cast<int64_t>(max_run)))
      axes.insert(axes.end() - 1, *std::move(outer));
  }
  const std::array<int64_t, 2>& s = axes.back().strides;
  if (s != std::array<int64_t, 2>{1, 1}) panic_assert_eq(fmt::format("[{}, {}]", s[0], s[1]), "[1, 1]");
}

void TensorDmaBundle::split_at_boundary(int64_t boundary) {
  // Axes whose cut does not divide them stay unsplit; they are marked so
  // that the scan does not find them again.
  std::vector<bool> given_up(axes.size(), false);
  for (;;) {
    bool split = false;
    for (size_t i = 0; i < axes.size() && !split; ++i) {
      if (given_up[i]) continue;
      for (size_t side = 0; side < 2; ++side) {
        const int64_t stride = axes[i].strides[side];
        if (!(stride < boundary && boundary < wrapping_mul(stride, axes[i].size))) continue;
        if (rem_or_panic(boundary, stride) != 0) panic_assertion_failed("boundary % stride == 0");
        std::optional<AxisBundle> outer = AxisBundle::split_outer(axes[i], boundary / stride);
        if (!outer) {
          given_up[i] = true;
          break;
        }
        axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(i), *std::move(outer));
        given_up.insert(given_up.begin() + static_cast<std::ptrdiff_t>(i), false);
        split = true;
        break;
      }
    }
    if (!split) return;
  }
}

Result<void> TensorDmaBundle::split_by_max_size(uint64_t max_size) {
  std::vector<AxisBundle> parts;
  for (const AxisBundle& axis : axes) {
    std::optional<std::vector<AxisBundle>> pieces = split_to_max(axis, max_size);
    if (!pieces) return err("cannot split by max_size ({})\n{}", max_size, to_string());
    parts.insert(parts.end(), pieces->begin(), pieces->end());
  }
  axes = std::move(parts);
  return {};
}

Result<void> TensorDmaBundle::to_element_runs() {
  if (axes.empty()) panic_index_out_of_bounds(0, 0);
  AxisBundle& last = axes.back();
  const int64_t n = last.size;
  last.size = 1;
  last.strides = {n, n};
  return split_by_max_size(65535);
}

void TensorDmaBundle::unroll_axes(std::span<const std::pair<AxisTag, uint64_t>> axes_to_unroll,
                                  std::vector<TensorDmaBundle>& out) const {
  if (axes_to_unroll.empty()) {
    out.push_back(*this);
    return;
  }
  const auto& [tag, count] = axes_to_unroll.front();
  for (uint64_t k = 0; k < count; ++k) {
    TensorDmaBundle copy = *this;
    copy.slice_axis(AxisSelector(tag), k, k + 1);
    copy.unroll_axes(axes_to_unroll.subspan(1), out);
  }
}

// ---------------------------------------------------------------------------
// Arranging for the DMA engine

Result<uint64_t> find_dma_stride(uint64_t burst_size, BufferType /*source*/, BufferType destination) {
  const uint64_t w = global_config().max_dram_access_width();
  const uint64_t g = destination == BufferType::Sram ? 8 : 1;
  if ((4 * w) % g != 0) panic_assert_eq(fmt::format("{}", (4 * w) % g), "0");
  const uint64_t limit = 4 * w / g;
  if (burst_size % g != 0) return err("tail_size % min_align ({}) != 0 ({})", burst_size % g, 0);
  if ((w != 0 && burst_size % w == 0) || (w == 0 && burst_size == 0)) return w;
  const uint64_t units = burst_size / g;
  uint64_t best = 0;
  // Divisors of `units` in ascending order, the largest within the limit.
  for (uint64_t d = 1; d <= units && d <= limit; ++d)
    if (units % d == 0) best = d;
  if (best == 0) return err("cannot find optimal dma stride");
  return g * best;
}

bool TensorDmaBundle::split_at_network_span(size_t side) {
  if (axes.empty()) return false;
  const Config& config = global_config();
  const uint64_t slice = config.size_sram_slice_address_space();
  if (slice == 0) panic_divide_by_zero();
  const uint64_t s = config.num_slices_per_data_memory_network();
  const uint64_t c = config.num_data_memory_networks_per_pe();
  for (const AxisBundle& a : axes) {
    const uint64_t stride = static_cast<uint64_t>(a.stride(side));
    if (stride / slice == s && static_cast<uint64_t>(a.size) >= c) return true;
  }
  for (size_t i = 0; i < axes.size(); ++i) {
    const uint64_t stride = static_cast<uint64_t>(axes[i].stride(side));
    if (stride < slice) continue;
    const uint64_t t = stride / slice;
    if (s % t != 0 || !(wrapping_mul(static_cast<uint64_t>(axes[i].size), t) > s)) continue;
    return split_axis_at(i, static_cast<int64_t>(s / t)).has_value();
  }
  return false;
}

std::optional<size_t> TensorDmaBundle::best_slice_axis(size_t side) const {
  if (axes.empty()) panic_index_out_of_bounds(0, 0);
  std::optional<size_t> choice;
  float best = 0;
  for (size_t i = 0; i + 1 < axes.size(); ++i) {
    if (axes[i].size < 2) continue;
    const uint64_t x = static_cast<uint64_t>(axes[i].stride(side)) & 511;
    const float score = 1.0f - std::fabs(1.0f - static_cast<float>(x) / 256.0f);
    if (!(score > 0)) continue;
    if (!choice || score >= best) {
      choice = i;
      best = score;
    }
  }
  return choice;
}

Result<void> TensorDmaBundle::optimize_for_dma(BufferType source, BufferType destination,
                                               std::span<const AxisTag> keep_tags,
                                               const std::optional<std::pair<AxisTag, uint64_t>>& sparse_axis,
                                               bool keep_order) {
  normalize();
  std::optional<size_t> sram_side;
  std::optional<size_t> dram_side;
  using B = BufferType;
  if (source == B::Dram && (destination == B::Dram || destination == B::Spm)) {
    dram_side = 0;
  } else if (source == B::Dram && destination == B::Sram) {
    sram_side = 1;
    dram_side = 0;
  } else if (source == B::Spm && destination == B::Spm) {
    return {};
  } else if (source == B::Spm && destination == B::Sram) {
    sram_side = 1;
  } else if (source == B::Sram && (destination == B::Spm || destination == B::Sram)) {
    sram_side = 0;
  } else if (source == B::Sram && destination == B::Dram) {
    sram_side = 0;
    dram_side = 1;
  } else {
    panic("not yet implemented");
  }

  const bool sparse_dram_to_spm = source == B::Dram && destination == B::Spm && sparse_axis.has_value();
  auto is_sparse_tag = [&](const AxisTag& t) { return sparse_axis && t == sparse_axis->first; };
  auto is_protected = [&](const AxisBundle& a) {
    for (const AxisTag& k : keep_tags)
      if (tags_match_by_label(a.tag, k)) return true;
    return is_sparse_tag(a.tag);
  };

  if (sram_side) {
    const size_t side = *sram_side;
    std::stable_sort(axes.begin(), axes.end() - 1, [side](const AxisBundle& a, const AxisBundle& b) {
      const int64_t x = a.strides[side];
      const int64_t y = b.strides[side];
      if (x == 0) return y != 0;
      if (y == 0) return false;
      return x > y;
    });
  }

  // Tail fusion.
  while (!is_protected(axes.back()) && axes.size() >= 2 && !is_protected(axes[axes.size() - 2]) &&
         merge_axes(AxisSelector::LastIndex{1}, AxisSelector::Last{})) {
  }

  // Sparse fold.
  if (sparse_dram_to_spm && axes.size() >= 2) {
    const AxisBundle& second = axes[axes.size() - 2];
    if (second.tag == sparse_axis->first && wrapping_mul(second.size, axes.back().size) <= 4096) {
      if (AxisBundle* fused = merge_axes(AxisSelector::LastIndex{1}, AxisSelector::Last{}))
        fused->tag = sparse_axis->first;
    }
  }

  // Burst split.
  if (!is_sparse_tag(axes.back().tag)) {
    const uint64_t burst = KV_TRY(find_dma_stride(static_cast<uint64_t>(axes.back().size), source, destination));
    if (static_cast<uint64_t>(axes.back().size) > burst) {
      if (std::optional<AxisBundle> outer = AxisBundle::split_outer(axes.back(), static_cast<int64_t>(burst)))
        axes.insert(axes.end() - 1, *std::move(outer));
    }
  }

  if (sram_side) split_at_network_span(*sram_side);
  const int64_t innermost_size = axes.back().size;

  // The preferred DRAM-side axis.
  std::optional<AxisTag> preferred;
  if (dram_side) {
    if (std::optional<size_t> i = best_slice_axis(*dram_side)) {
      if (keep_tags.empty()) {
        preferred = axes[*i].tag;
      } else {
        const int64_t size = axes[*i].size;
        int64_t divisor = 2;
        while (divisor < size && size % divisor != 0) ++divisor;
        split_axis_at(*i, divisor);
        preferred = axes[*i + 1].tag;
      }
    }
  }

  // Keep-order split of the last keep tag's unit-stride axis.
  if (keep_order && !keep_tags.empty()) {
    const AxisTag& last_keep = keep_tags.back();
    for (size_t i = 0; i < axes.size(); ++i) {
      const AxisBundle& a = axes[i];
      if (a.size < 2 || !tags_match_by_label(a.tag, last_keep) || tag_stride_of(a.tag) != 1) continue;
      int64_t c = 0;
      if (a.size % 4 == 0) {
        c = 4;
      } else if (a.size % 3 == 0) {
        c = 3;
      } else if (a.size % 2 == 0) {
        c = 2;
      }
      if (c != 0 && c < a.size) {
        // Cutting the innermost run would change the burst.
        if (i + 1 == axes.size()) return err("cannot keep the order of the innermost axis {}", a.tag);
        split_axis_at(i, c);
      }
      break;
    }
  }

  if (sram_side) {
    const size_t side = *sram_side;
    std::vector<std::pair<AxisBundle::DmaClass, AxisBundle>> keyed;
    for (size_t i = 0; i + 1 < axes.size(); ++i)
      keyed.emplace_back(AxisBundle::dma_class(axes[i], keep_tags, keep_order, side, preferred), std::move(axes[i]));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return AxisBundle::dma_class_before(a.first, b.first); });
    for (size_t i = 0; i < keyed.size(); ++i) axes[i] = std::move(keyed[i].second);
  }

  normalize();

  if (axes.back().size != innermost_size)
    panic_assert_eq(fmt::format("{}", axes.back().size), fmt::format("{}", innermost_size));
  const std::array<int64_t, 2>& s = axes.back().strides;
  if (s != std::array<int64_t, 2>{1, 1}) panic_assert_eq(fmt::format("[{}, {}]", s[0], s[1]), "[1, 1]");
  if (sparse_dram_to_spm) {
    const AxisTag& tag = sparse_axis->first;
    const int64_t size = static_cast<int64_t>(sparse_axis->second);
    if (axes.back().tag == tag) {
      const bool kept = std::any_of(axes.begin(), axes.end(),
                                    [&](const AxisBundle& a) { return a.tag == tag && a.size >= size; });
      if (!kept) panic("sparse tail should not be splitted");
    } else {
      const bool kept = std::any_of(axes.begin(), axes.end(),
                                    [&](const AxisBundle& a) { return a.tag == tag && a.size == size; });
      if (!kept) panic("sparse axis should not be changed");
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Side shapes and unit-aligned splitting

std::array<BundleSideShape, 2> TensorDmaBundle::side_shapes() const {
  std::array<BundleSideShape, 2> out;
  for (size_t side = 0; side < 2; ++side) {
    out[side].base = bases[side];
    for (const AxisBundle& a : axes)
      out[side].axes.push_back(AxisTagSizeStride{a.tag, static_cast<uint64_t>(a.size), a.strides[side]});
  }
  return out;
}

std::vector<TensorDmaBundle> TensorDmaBundle::split_by_unit(uint64_t unit, size_t side) const {
  std::vector<TensorDmaBundle> list{*this};
  for (size_t p = axes.size(); p-- > 0;) list = split_axis_by_unit(std::move(list), p, side, unit);
  return list;
}

std::vector<TensorDmaBundle> TensorDmaBundle::split_axis_by_unit(std::vector<TensorDmaBundle> bundles,
                                                                 size_t position, size_t side, uint64_t unit) {
  std::vector<TensorDmaBundle> out;
  for (TensorDmaBundle& x : bundles) {
    if (position >= x.axes.size())
      panic_index_out_of_bounds(x.axes.size(), position);
    checked_side(side);
    const uint64_t n = static_cast<uint64_t>(x.axes[position].size);
    const uint64_t v = static_cast<uint64_t>(x.axes[position].strides[side]);
    uint64_t pieces = 0;
    uint64_t length = 0;
    if (n != 1 && v != 0) {
      if (unit == 0) panic_divide_by_zero();
      if (v % unit == 0) {
        pieces = n;
        length = 1;
      } else {
        const uint64_t total = wrapping_mul(v, n);
        if (total % unit == 0) {
          const uint64_t q = total / unit;
          if (q == 0) panic_divide_by_zero();
          if (n % q == 0) {
            pieces = q;
            length = n / q;
          }
        }
      }
    }
    if (length == 0) {
      out.push_back(std::move(x));
      continue;
    }
    for (uint64_t j = 0; j < pieces; ++j) {
      TensorDmaBundle piece = x;
      piece.slice_axis(AxisSelector::Index{position}, j * length, (j + 1) * length);
      out.push_back(std::move(piece));
    }
  }
  return out;
}

std::string TensorDmaBundle::to_string() const {
  std::vector<std::vector<std::string>> rows{{"tag"}, {"limit"}, {"stride(0)"}, {"stride(1)"}};
  for (const AxisBundle& a : axes) {
    rows[0].push_back(fmt::format("{}", a.tag));
    rows[1].push_back(fmt::format("{}", a.size));
    rows[2].push_back(fmt::format("{}", a.strides[0]));
    rows[3].push_back(fmt::format("{}", a.strides[1]));
  }
  return fmt::format("base: [{}, {}]\n{}", bases[0], bases[1], render_text_table(rows, BOX_TEXT_TABLE));
}

}  // namespace korvane
