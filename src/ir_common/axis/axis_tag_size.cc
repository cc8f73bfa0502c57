// The arithmetic on single tagged axes: splitting, factorising, overlap and
// subtraction of tagged axes, and the memory-layout operations on strided
// axes.
#include <algorithm>
#include <deque>
#include <map>

#include <fmt/format.h>

#include "base/align.h"
#include "base/int_math.h"
#include "config/global.h"
#include "ir_common/axis/axis_numbers.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane {

namespace {

constexpr uint64_t kI64Max = static_cast<uint64_t>(INT64_MAX);

// Positions of a window of `kernel` over `output` positions:
// output + kernel - 1.
uint64_t window_input_size(uint64_t output, uint64_t kernel) {
  if (kernel == 0) KV_PANIC("kernel({}) > 0", kernel);
  if (output == 0) panic_assert_ne("0", "0", "output should be greater than 0");
  return output + kernel - 1;
}

// Positions covered by `size` positions `dilation` apart: (size - 1) *
// dilation + 1.
uint64_t window_extent(uint64_t size, uint64_t dilation) {
  if (size == 0) KV_PANIC("kernel({}) > 0", size);
  return wrapping_add(wrapping_mul(size - 1, dilation), uint64_t{1});
}

uint64_t div_ceil(uint64_t a, uint64_t b) { return div_or_panic(a, b) + (a % b != 0 ? 1 : 0); }

// The tags of two axes that merge: equal, or both LabelStride, or both
// SparseLabelStride, with equal labels.
bool same_axis_kind_and_label(const AxisTag& a, const AxisTag& b) {
  if (a == b) return true;
  if ((a.is_label_stride() && b.is_label_stride()) || (a.is_sparse() && b.is_sparse()))
    return a.get_label()->text() == b.get_label()->text();
  return false;
}

bool plain_or_sparse(const AxisTag& t) { return t.is_label_stride() || t.is_sparse(); }

}  // namespace

// ---------------------------------------------------------------------------
// AxisTagSize

AxisTagSize AxisTagSize::from_label_stride(AxisTagLabel label, uint64_t stride, uint64_t size) {
  return AxisTagSize{AxisTag::from_label_stride(std::move(label), stride), size};
}

AxisTagSize AxisTagSize::from_label_stride(AxisTagLabel label, SymExpr stride, uint64_t size) {
  return AxisTagSize{AxisTag::from_label_stride(std::move(label), std::move(stride)), size};
}

std::optional<AxisTagSize> AxisTagSize::split(uint64_t k) {
  if (rem_or_panic(size, k) != 0) return std::nullopt;
  auto [outer_tag, inner_tag] = tag.split_tags(k);
  AxisTagSize outer{std::move(outer_tag), size / k};
  tag = std::move(inner_tag);
  size = k;
  return outer;
}

std::vector<AxisTagSize> AxisTagSize::factorize(uint64_t limit, bool ascending) const {
  // Trial division up to the limit; what is left over is one cofactor.
  std::map<uint64_t, uint64_t> counts;
  uint64_t rest = size;
  for (uint64_t d = 2; d <= std::min(limit, size) && d <= rest; ++d) {
    while (rest % d == 0) {
      ++counts[d];
      rest /= d;
    }
  }
  std::vector<uint64_t> factors;
  uint64_t product = 1;
  for (auto [p, n] : counts)
    for (uint64_t i = 0; i < n; ++i) {
      factors.push_back(p);
      product *= p;
    }
  if (size / product > 1) factors.push_back(size / product);
  std::sort(factors.begin(), factors.end());
  if (!ascending) std::reverse(factors.begin(), factors.end());
  std::vector<AxisTagSize> out;
  AxisTagSize current = *this;
  for (uint64_t f : factors) {
    std::optional<AxisTagSize> outer = current.split(f);
    out.push_back(std::move(current));
    current = std::move(*outer);
  }
  return out;
}

std::optional<AxisTagSize> AxisTagSize::overlap(const AxisTagSize& a, const AxisTagSize& b) {
  const auto* ta = std::get_if<AxisTag::LabelStride>(&a.tag.value);
  const auto* tb = std::get_if<AxisTag::LabelStride>(&b.tag.value);
  if (!ta || !tb || ta->label != tb->label) return std::nullopt;
  const uint64_t sa = ta->stride;
  const uint64_t sb = tb->stride;
  const uint64_t ea = wrapping_mul(sa, a.size);
  const uint64_t eb = wrapping_mul(sb, b.size);
  if (!((sa <= sb && sb < ea) || (sb <= sa && sa < eb))) return std::nullopt;
  const uint64_t l = align::lcm(sa, sb);
  const uint64_t g = gcd(ea, eb);
  if (rem_or_panic(g, l) != 0 || g / l <= 1) return std::nullopt;
  return AxisTagSize{*a.tag.with_stride(l), g / l};
}

std::optional<std::vector<AxisTagSize>> AxisTagSize::subtract(const AxisTagSize& a,
                                                              const AxisTagSize& b) {
  const auto* ta = std::get_if<AxisTag::LabelStride>(&a.tag.value);
  const auto* tb = std::get_if<AxisTag::LabelStride>(&b.tag.value);
  if (!ta || !tb || ta->stride > kI64Max || tb->stride > kI64Max) return std::nullopt;
  if (b.size == 0) return std::nullopt;
  const AxisTagSizeStride sa{AxisTag::label_stride(ta->label, 1), a.size, static_cast<int64_t>(ta->stride)};
  const AxisTagSizeStride sb{AxisTag::label_stride(tb->label, 1), b.size, static_cast<int64_t>(tb->stride)};
  auto carved = sa.carve(sb);
  if (!carved) return std::nullopt;
  std::vector<AxisTagSize> out;
  for (const AxisTagSizeStride* part : {&carved->first, &carved->second}) {
    std::optional<AxisTagSize> folded = part->fold_stride();
    if (!folded) return std::nullopt;
    if (folded->size != 1) out.push_back(std::move(*folded));
  }
  return out;
}

std::optional<std::vector<AxisTagSize>> AxisTagSize::split_around(const AxisTagSize& a) const {
  const auto* ts = std::get_if<AxisTag::LabelStride>(&tag.value);
  const auto* ta = std::get_if<AxisTag::LabelStride>(&a.tag.value);
  if (!ts || !ta || ts->label != ta->label || ts->stride > kI64Max || ta->stride > kI64Max)
    return std::nullopt;
  const uint64_t t = ts->stride;
  const uint64_t u = ta->stride;
  const uint64_t extent_a = wrapping_mul(a.size, u);
  const uint64_t extent_s = wrapping_mul(size, t);
  if (rem_or_panic(u, t) != 0) return std::nullopt;
  if (rem_or_panic(extent_s, extent_a) != 0) return std::nullopt;
  return std::vector<AxisTagSize>{
      AxisTagSize{AxisTag::label_stride(ts->label, extent_a), extent_s / extent_a},
      AxisTagSize{AxisTag::label_stride(ts->label, t), u / t},
  };
}

DynamicAxisTagSize AxisTagSize::to_dynamic() const {
  return DynamicAxisTagSize{tag, axis_detail::sym_from_u64(size)};
}

std::string AxisTagSize::to_string() const { return fmt::format("{}", *this); }

void hash_value(FxHasher& h, const AxisTagSize& a) {
  hash_value(h, a.tag);
  h.write_u64(a.size);
}

void axis_tag_sizes_from_labels(std::vector<AxisTagSize>& axes,
                                std::span<const std::pair<std::string_view, uint64_t>> labels) {
  for (const auto& [label, size] : labels) axes.push_back(AxisTagSize{AxisTag::from_label(label), size});
}

// ---------------------------------------------------------------------------
// DynamicAxisTagSize

void DynamicAxisTagSize::substitute(const IntBindings& bindings) {
  if (auto* v = std::get_if<AxisTag::LabelSymbolicStride>(&tag.value)) {
    SymExpr stride = v->inner.stride.substitute(bindings);
    if (stride.is_const_int()) {
      tag = AxisTag::label_stride(v->inner.label, unwrap(std::move(stride).try_into_usize()));
    } else {
      v->inner.stride = std::move(stride);
    }
  }
  size = size.substitute(bindings);
}

std::string DynamicAxisTagSize::to_string() const { return fmt::format("{}={}", tag, size); }

std::string DynamicAxisTagSize::to_dyn_string() const {
  if (tag.label().text() == "#") return fmt::format("dyn_={}", size);
  return fmt::format("dyn_{}={}", tag, size);
}

// ---------------------------------------------------------------------------
// AxisTagSizeStride

void AxisTagSizeStride::stride_exact(uint64_t factor) {
  const int64_t f = axis_detail::to_i64(factor);
  if (rem_or_panic(size, factor) != 0) panic("failed to stride_exact");
  stride = wrapping_mul(stride, f);
  size /= factor;
}

void AxisTagSizeStride::stride_ceil(uint64_t factor) {
  const int64_t f = axis_detail::to_i64(factor);
  size = div_ceil(size, factor);
  stride = wrapping_mul(stride, f);
}

void AxisTagSizeStride::dilate(uint64_t factor) {
  const uint64_t new_size = window_extent(size, factor);
  stride = div_or_panic(stride, static_cast<int64_t>(factor));
  size = new_size;
}

std::optional<AxisTagSizeStride> AxisTagSizeStride::split(uint64_t k) {
  if (size == 0) panic_assert_ne("0", "0");
  if (rem_or_panic(size, k) != 0 || k > kI64Max) return std::nullopt;
  AxisTagSizeStride outer{tag.split_by(k), size / k, wrapping_mul(stride, static_cast<int64_t>(k))};
  size = k;
  return outer;
}

AxisTagSizeStride AxisTagSizeStride::split_ceil(uint64_t k) {
  if (size == 0) panic_assert_ne("0", "0");
  const uint64_t outer_size = div_ceil(size, k);
  const int64_t sk = axis_detail::to_i64(k);
  AxisTagSizeStride outer{tag.split_by(k), outer_size, wrapping_mul(stride, sk)};
  size = k;
  return outer;
}

std::pair<AxisTagSizeStride, AxisTagSizeStride> AxisTagSizeStride::split_padded(uint64_t k) const {
  const uint64_t tag_stride = tag.stride();
  const uint64_t outer_size = div_ceil(size, k);
  AxisTag outer_tag = tag;
  outer_tag.stride_mut() = wrapping_mul(tag_stride, k);
  return {AxisTagSizeStride{std::move(outer_tag), outer_size, wrapping_mul(stride, static_cast<int64_t>(k))},
          AxisTagSizeStride{tag, k, stride}};
}

void AxisTagSizeStride::broadcast_at(uint64_t elem_index, uint64_t new_size) {
  KV_ASSERT(elem_index < size, "elem_index < self.size()");
  (void)axis_detail::to_i64(elem_index);
  size = new_size;
  stride = 0;
}

bool AxisTagSizeStride::can_merge(const AxisTagSizeStride& outer) const {
  if (!same_axis_kind_and_label(tag, outer.tag)) return false;
  if (outer.stride != wrapping_mul(static_cast<int64_t>(size), stride)) return false;
  const std::optional<uint64_t> inner_tag_stride = tag.get_stride();
  const std::optional<uint64_t> outer_tag_stride = outer.tag.get_stride();
  if (inner_tag_stride) return outer_tag_stride && *outer_tag_stride == wrapping_mul(size, *inner_tag_stride);
  return !outer_tag_stride;
}

bool AxisTagSizeStride::absorb_outer(const AxisTagSizeStride& outer, uint64_t limit) {
  const std::optional<uint64_t> product = checked_mul(size, outer.size);
  if (!product || *product > limit || !can_merge(outer)) return false;
  tag = AxisTag::merged(outer.tag, tag);
  size = *product;
  return true;
}

bool AxisTagSizeStride::absorb_fw(const AxisTagSizeStride& other) {
  const bool both_plain = tag.is_label_stride() && other.tag.is_label_stride();
  const bool both_sparse = tag.is_sparse() && other.tag.is_sparse();
  if (!both_plain && !both_sparse) return false;
  if (!AxisTagLabel::is_fw_pair(*tag.get_label(), *other.tag.get_label())) return false;
  if (stride != other.stride) return false;
  const uint64_t new_size = window_input_size(size, other.size);
  tag = AxisTag::merged(tag, other.tag);
  size = new_size;
  return true;
}

std::optional<AxisTagSizeStride> AxisTagSizeStride::align_to(const AxisTagSizeStride& other) && {
  if (stride < 0 || other.stride < 0) panic_try_from_int();
  const uint64_t a_stride = static_cast<uint64_t>(stride);
  const uint64_t b_stride = static_cast<uint64_t>(other.stride);
  const uint64_t g = gcd(wrapping_mul(other.size, b_stride), wrapping_mul(size, a_stride));
  const uint64_t l = align::lcm(b_stride, a_stride);
  if (rem_or_panic(g, l) != 0 || rem_or_panic(l, a_stride) != 0) return std::nullopt;
  const uint64_t f = l / a_stride;
  stride = static_cast<int64_t>(l);
  size = div_ceil(size, f);
  if (!split(g / l)) return std::nullopt;
  return std::move(*this);
}

bool AxisTagSizeStride::is_sram_access_aligned() const {
  const int64_t width = static_cast<int64_t>(config::sram_access_width());
  return rem_or_panic(stride, width) == 0;
}

std::optional<std::vector<AxisTagSizeStride>> AxisTagSizeStride::split_around(const AxisTagSize& target,
                                                                              bool two_pieces) const {
  if (tag.is_broadcast() || tag.is_dummy()) return std::nullopt;
  if (!(tag == target.tag || (plain_or_sparse(tag) && plain_or_sparse(target.tag) &&
                              tag.get_label()->text() == target.tag.get_label()->text())))
    return std::nullopt;
  const uint64_t a = tag.stride_or_one();
  const uint64_t t = target.tag.stride_or_one();
  const uint64_t g = target.size;
  const uint64_t tg = wrapping_mul(t, g);
  if (a == 0 || tg == 0) panic("attempt to calculate the remainder with a divisor of zero");
  if (t % a != 0) return std::nullopt;
  const uint64_t sa = wrapping_mul(size, a);
  if (sa % tg != 0) return std::nullopt;
  const AxisTagLabel label = tag.label();
  const int64_t h = static_cast<int64_t>(t / a);
  AxisTagSizeStride outer{AxisTag::label_stride(label, tg), sa / tg,
                          wrapping_mul(wrapping_mul(h, static_cast<int64_t>(g)), stride)};
  AxisTagSizeStride inner{AxisTag::label_stride(label, a), t / a, stride};
  if (two_pieces) return std::vector<AxisTagSizeStride>{std::move(outer), std::move(inner)};
  AxisTagSizeStride middle{target.tag, g, wrapping_mul(h, stride)};
  return std::vector<AxisTagSizeStride>{std::move(outer), std::move(middle), std::move(inner)};
}

std::optional<std::pair<AxisTagSizeStride, AxisTagSizeStride>> AxisTagSizeStride::carve(
    const AxisTagSizeStride& inner) const {
  if (tag != inner.tag) return std::nullopt;
  const int64_t sa = stride;
  const int64_t sb = inner.stride;
  const int64_t na = static_cast<int64_t>(size);
  const int64_t nb = static_cast<int64_t>(inner.size);
  const int64_t eb = wrapping_mul(sb, nb);
  const int64_t ea = wrapping_mul(sa, na);
  if (sa == 0 || eb == 0) return std::nullopt;
  if (sb % sa != 0 || ea % eb != 0) return std::nullopt;
  const int64_t outer_size = ea / eb;
  const int64_t inner_size = sb / sa;
  if (outer_size < 0 || inner_size < 0) return std::nullopt;
  return std::pair{AxisTagSizeStride{tag, static_cast<uint64_t>(outer_size), eb},
                   AxisTagSizeStride{tag, static_cast<uint64_t>(inner_size), sa}};
}

std::optional<AxisTagSize> AxisTagSizeStride::fold_stride() const {
  if (stride < 0) return std::nullopt;
  std::optional<AxisTag> t = tag.with_stride(static_cast<uint64_t>(stride));
  if (!t) return std::nullopt;
  return AxisTagSize{std::move(*t), size};
}

std::string AxisTagSizeStride::to_string() const { return fmt::format("{}", *this); }

void hash_value(FxHasher& h, const AxisTagSizeStride& a) {
  hash_value(h, a.tag);
  h.write_u64(a.size);
  h.write_u64(static_cast<uint64_t>(a.stride));
}

std::string DynamicAxisTagSizeStride::to_string() const { return fmt::format("{}", *this); }

void merge_axis_range(std::vector<AxisTagSizeStride>& axes, size_t start, size_t end, bool merge,
                      bool keep_unit, std::optional<uint64_t> limit) {
  if (start > end) KV_PANIC("slice index starts at {} but ends at {}", start, end);
  if (end > axes.size()) KV_PANIC("range end index {} out of range for slice of length {}", end, axes.size());
  const uint64_t max_size = limit.value_or(65535);
  std::deque<AxisTagSizeStride> run;
  for (size_t i = end; i-- > start;) {
    const AxisTagSizeStride& walked = axes[i];
    if (!merge) {
      if (keep_unit || walked.size >= 2) run.push_front(walked);
      continue;
    }
    if (walked.size == 1 && !keep_unit) continue;
    if (!run.empty()) {
      AxisTagSizeStride& front = run.front();
      const std::optional<uint64_t> product = checked_mul(walked.size, front.size);
      if (front.can_merge(walked) && product && *product <= max_size) {
        front.tag = AxisTag::merged(walked.tag, front.tag);
        front.size = *product;
        continue;
      }
    }
    run.push_front(walked);
  }
  axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(start), axes.begin() + static_cast<std::ptrdiff_t>(end));
  axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(start), run.begin(), run.end());
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::AxisTagSize>::format(const korvane::AxisTagSize& a,
                                                                          fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}={}", a.tag, a.size);
}

fmt::format_context::iterator fmt::formatter<korvane::DynamicAxisTagSize>::format(
    const korvane::DynamicAxisTagSize& a, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}={}", a.tag, a.size);
}

fmt::format_context::iterator fmt::formatter<korvane::AxisTagSizeStride>::format(
    const korvane::AxisTagSizeStride& a, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}={}:{}", a.tag, a.size, a.stride);
}

fmt::format_context::iterator fmt::formatter<korvane::DynamicAxisTagSizeStride>::format(
    const korvane::DynamicAxisTagSizeStride& a, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}=(size: {}, stride: {})", a.tag, a.size, a.stride);
}
