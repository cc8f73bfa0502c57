#include "ir_common/shape/unlabeled_shape.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/check.h"
#include "base/env.h"
#include "base/int_math.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/shape/tagged_shape.h"

namespace korvane {

namespace {

// The size of one convolved axis; the padded input must hold the dilated
// kernel and the stride must not be 0.
uint64_t conv_output_size(uint64_t padded, uint64_t kernel, uint64_t stride, uint64_t dilation) {
  if (kernel == 0) KV_PANIC("kernel({}) > 0", kernel);
  const uint64_t effective = wrapping_add(wrapping_mul(dilation, kernel - 1), uint64_t{1});
  if (padded < effective) KV_PANIC("input({}) >= kernel({})", padded, effective);
  return div_or_panic(padded - effective, stride) + 1;
}

// An axis that reads as unlabeled axis `position`: that label, stride 1.
bool is_unlabeled_axis(const AxisTag& tag, uint64_t position) {
  if (!tag.is_labelled() || tag.is_label_symbolic_stride()) return false;
  if (tag.get_label()->text() != fmt::to_string(position)) return false;
  return tag.get_stride() == std::optional<uint64_t>(1);
}

}  // namespace

Result<UnlabeledShape> UnlabeledShape::try_from_dynamic(const DynamicUnlabeledShape& shape) {
  UnlabeledShape out;
  out.sizes.reserve(shape.sizes.size());
  for (const SymExpr& size : shape.sizes) {
    const uint64_t n = KV_TRY(size.as_usize());
    out.sizes.push_back(n);
  }
  return out;
}

Result<UnlabeledShape> UnlabeledShape::try_from_tagged_shape(TaggedShape tagged) {
  std::vector<AxisTagSize>& axes = tagged.inner;
  if (axes.empty()) return UnlabeledShape{};
  const AxisTagLabel* last = axes.back().tag.get_label();
  if (last == nullptr) return err("No label");
  const uint64_t last_index = KV_TRY(env::parse_number<uint64_t>(last->text()));
  const uint64_t limit = last_index + 1;

  // Positions below the last label that no axis names become size-1 axes.
  for (uint64_t t = 0; t < limit; ++t) {
    const std::string text = fmt::to_string(t);
    const bool found = std::any_of(axes.begin(), axes.end(), [&](const AxisTagSize& a) {
      const AxisTagLabel* label = a.tag.get_label();
      return label != nullptr && label->text() == text;
    });
    if (found) continue;
    const size_t at = std::min<uint64_t>(t, axes.size());
    axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(at),
                AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(text), 1), 1});
  }
  if (axes.size() != limit)
    return err("TaggedShape length does not match limit: tagged.len() ({}) != limit ({})", axes.size(), limit);

  UnlabeledShape out;
  out.sizes.reserve(axes.size());
  for (size_t i = 0; i < axes.size(); ++i) {
    if (!is_unlabeled_axis(axes[i].tag, i)) return err("incompatible with UnlabeledShape");
    out.sizes.push_back(axes[i].size);
  }
  return out;
}

UnlabeledShape UnlabeledShape::conv_output_shape(std::span<const uint64_t> kernel, uint64_t out_channels,
                                                 std::span<const uint64_t> stride,
                                                 std::span<const std::pair<uint64_t, uint64_t>> padding,
                                                 std::span<const uint64_t> dilation) const {
  KV_CHECK(sizes.size() >= 2, "self.sizes.len() >= 2");
  const size_t spatial = sizes.size() - 2;
  KV_CHECK(kernel.size() >= spatial, "kernel.len() >= self.sizes.len() - 2");
  KV_CHECK(stride.size() >= spatial, "stride.len() >= self.sizes.len() - 2");
  KV_CHECK(padding.size() >= spatial, "padding.len() >= self.sizes.len() - 2");
  KV_CHECK(dilation.size() >= spatial, "dilation.len() >= self.sizes.len() - 2");
  UnlabeledShape out;
  out.sizes.reserve(sizes.size());
  out.sizes.push_back(sizes[0]);
  out.sizes.push_back(out_channels);
  for (size_t i = 0; i < spatial; ++i) {
    const uint64_t padded = wrapping_add(wrapping_add(sizes[i + 2], padding[i].first), padding[i].second);
    out.sizes.push_back(conv_output_size(padded, kernel[i], stride[i], dilation[i]));
  }
  return out;
}

std::string UnlabeledShape::to_string() const { return fmt::format("[{}]", fmt::join(sizes, ", ")); }

void DynamicUnlabeledShape::permute(std::span<const uint64_t> permutation) {
  if (permutation.size() != sizes.size())
    panic_assert_eq(fmt::format("{}", sizes.size()), fmt::format("{}", permutation.size()),
                    fmt::format("{}: [{}]", to_string(), fmt::join(permutation, ", ")));
  std::vector<SymExpr> permuted;
  permuted.reserve(sizes.size());
  for (uint64_t p : permutation) {
    if (p >= sizes.size()) panic_index_out_of_bounds(sizes.size(), p);
    permuted.push_back(sizes[p]);
  }
  sizes = std::move(permuted);
}

void DynamicUnlabeledShape::set_sizes(std::span<const uint64_t> new_sizes) {
  if (new_sizes.size() != sizes.size())
    panic_assert_eq(fmt::format("{}", sizes.size()), fmt::format("{}", new_sizes.size()));
  std::vector<SymExpr> constants;
  constants.reserve(new_sizes.size());
  for (uint64_t s : new_sizes) constants.push_back(unwrap(SymExpr::try_from(s)));
  sizes = std::move(constants);
}

std::string DynamicUnlabeledShape::to_string() const {
  std::string out = "Dynamic[";
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) out += ", ";
    out += sizes[i].to_string();
  }
  out += "]";
  return out;
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::UnlabeledShape>::format(const korvane::UnlabeledShape& s,
                                                                              fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
}

fmt::format_context::iterator fmt::formatter<korvane::DynamicUnlabeledShape>::format(
    const korvane::DynamicUnlabeledShape& s, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
}
