#include "ir_common/shape/dram_shape.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/int_math.h"
#include "config/global.h"
#include "ir_common/shape/debug_form.h"
#include "ir_common/shape/reshape.h"

namespace korvane {

namespace {

uint64_t tagged_volume(std::span<const AxisTagSize> axes) {
  uint64_t v = 1;
  for (const AxisTagSize& a : axes) v = wrapping_mul(v, a.size);
  return v;
}

bool has_tag(std::span<const AxisTagSize> axes, const AxisTag& tag) {
  return std::any_of(axes.begin(), axes.end(), [&](const AxisTagSize& a) { return a.tag == tag; });
}

}  // namespace

Result<void> DramShape::check() const {
  KV_TRY(intra_chip_axes.validate());
  const uint64_t volume = tagged_volume(inter_chip_axes.inner);
  const uint64_t chips = config::global_config().num_chips();
  if (volume != chips)
    return err("self.inter_chip_axes.volume() ({}) != global_config().num_chips() ({})", volume, chips);
  return {};
}

DramShape DramShape::from_legacy_strided_shape(StridedShape intra_chip_axes) {
  const uint64_t chips = config::global_config().num_chips();
  return DramShape{TaggedShape({AxisTagSize{AxisTag::dummy(), chips}}), std::move(intra_chip_axes)};
}

Result<DramShape> DramShape::try_from_legacy(StridedShape strided) {
  if (config::global_config().num_chips() != 1)
    return err("legacy dram shapes should not be exist in multichip compilation");
  return from_legacy_strided_shape(std::move(strided));
}

DramShape DramShape::from_split_dram_shape(const SplitDramShape& shape) {
  return DramShape{shape.inner.inter_chip_axes,
                   StridedShape::concat_axes(&shape.split.axes, &shape.inner.intra_chip_axes.axes)};
}

Result<AxisTagSizeStride> DramShape::intra_chip_axis(const AxisTag& tag) const {
  if (has_tag(inter_chip_axes.inner, tag))
    return err("Axis {} is an inter-chip axis, not intra-chip", shape_debug::debug(tag));
  for (const AxisTagSizeStride& a : intra_chip_axes.axes)
    if (a.tag == tag) return a;
  return err("Axis {} not found in DramShape", shape_debug::debug(tag));
}

Result<DramShape> DramShape::without_intra_chip_axis(const AxisTag& tag) const {
  DramShape out = *this;
  auto& axes = out.intra_chip_axes.axes;
  auto it = std::find_if(axes.begin(), axes.end(), [&](const AxisTagSizeStride& a) { return a.tag == tag; });
  if (it != axes.end()) {
    axes.erase(it);
    return out;
  }
  if (has_tag(inter_chip_axes.inner, tag))
    return err("Axis {} is an inter-chip axis, not intra-chip", shape_debug::debug(tag));
  return err("Axis {} not found in DramShape {}", shape_debug::debug(tag), to_string());
}

uint64_t DramShape::intra_chip_span() const { return intra_chip_axes.volume(); }

std::vector<AxisTagSizeStride> DramShape::whole_dram_view() const {
  const uint64_t span = intra_chip_span();
  std::vector<AxisTagSizeStride> view;
  const std::vector<uint64_t> strides = inter_chip_axes.contiguous_strides();
  for (size_t i = 0; i < inter_chip_axes.inner.size(); ++i)
    view.push_back(AxisTagSizeStride{inter_chip_axes.inner[i].tag, inter_chip_axes.inner[i].size,
                                     static_cast<int64_t>(wrapping_mul(strides[i], span))});
  view.insert(view.end(), intra_chip_axes.axes.begin(), intra_chip_axes.axes.end());
  return view;
}

std::string DramShape::to_string() const {
  return fmt::format("{}|{}", inter_chip_axes.to_string(), intra_chip_axes.to_string());
}

namespace {

void drop_trivial(DramShape& d) {
  std::erase_if(d.inter_chip_axes.inner, [](const AxisTagSize& a) { return a.size <= 1; });
  std::erase_if(d.intra_chip_axes.axes, [](const AxisTagSizeStride& a) { return a.size <= 1; });
}

std::vector<AxisTag> layout_tags(const DramShape& d) {
  std::vector<AxisTag> tags;
  for (const AxisTagSize& a : d.inter_chip_axes.inner) tags.push_back(a.tag);
  for (const AxisTagSizeStride& a : d.intra_chip_axes.axes) tags.push_back(a.tag);
  return tags;
}

}  // namespace

Result<void> DramShape::apply_reshape_mapping(const ReshapeMapping& given) {
  using namespace reshape_detail;
  const std::vector<AxisTagSizeStride> view = whole_dram_view();
  std::map<std::string, uint64_t, std::less<>> paddings;
  std::vector<std::pair<std::string, uint64_t>> unit_sources;
  for (const auto& [src, dst] : given.inner) {
    for (const AxisTagSize& x : src) {
      std::optional<std::string_view> l = label_text(x.tag);
      if (!l) continue;
      uint64_t product = 1;
      for (const AxisTagSizeStride& v : view)
        if (label_text(v.tag) == l) product = wrapping_mul(product, v.size);
      paddings.insert_or_assign(std::string(*l), product >= x.size ? product - x.size : 0);
      if (x.size == 1) unit_sources.emplace_back(std::string(*l), 0);
    }
  }
  for (const auto& [label, unused] : unit_sources)
    if (paddings[label] != 0) return err("trivial axes should not be padded");
  const ReshapeMapping mapping = KV_TRY(given.with_paddings(paddings));

  // The LabelStride axes of the view before the trivial axes go.
  std::vector<AxisTagSize> carved;
  for (const AxisTagSizeStride& v : view)
    if (v.tag.is_label_stride()) carved.push_back(AxisTagSize{v.tag, v.size});
  drop_trivial(*this);

  RelabelMap relabel;
  for (const auto& [src, dst] : mapping.inner) {
    const size_t n = src.size();
    const size_t m = dst.size();
    if (n >= 2 && m >= 2) return err("support N to M reshape");
    if (n == 0 || m == 0) continue;
    if (n == 1 && m == 1) {
      std::optional<std::string_view> from = label_text(src[0].tag);
      const AxisTagLabel* to = dst[0].tag.get_label();
      if (!from || !to) continue;
      for (const AxisTag& t : layout_tags(*this)) {
        if (label_text(t) != from) continue;
        AxisTag renamed = t;
        renamed.set_label(*to);
        relabel.insert_or_assign(t, std::move(renamed));
      }
      continue;
    }
    std::vector<std::string> labels;
    for (const AxisTagSize& s : src)
      if (std::optional<std::string_view> l = label_text(s.tag)) labels.emplace_back(*l);
    std::vector<AxisTagSize> pieces = src;
    carve_into_pieces(pieces, carved, labels);
    std::vector<AxisTagSize> targets = dst;
    KV_TRY(align_axis_lists(pieces, targets));
    if (n == 1) {
      carve_axes(inter_chip_axes.inner, pieces);
      KV_TRY(carve_strided_axes(intra_chip_axes, pieces));
    }
    pair_pieces(pieces, targets, layout_tags(*this), relabel);
  }
  for (AxisTagSize& a : inter_chip_axes.inner)
    if (auto it = relabel.find(a.tag); it != relabel.end()) a.tag = it->second;
  for (AxisTagSizeStride& a : intra_chip_axes.axes)
    if (auto it = relabel.find(a.tag); it != relabel.end()) a.tag = it->second;
  inter_chip_axes.inner = merge_contiguous_axes(std::move(inter_chip_axes.inner));
  merge_strided_axes(intra_chip_axes);
  drop_trivial(*this);
  return {};
}

Result<SplitDramShape> SplitDramShape::create(StridedShape split, DramShape inner,
                                              std::vector<std::pair<AxisTagLabel, uint64_t>> valid_sizes) {
  SplitDramShape s{std::move(split), std::move(inner), std::move(valid_sizes)};
  KV_TRY(s.check());
  return s;
}

Result<void> SplitDramShape::check() const {
  if (split.offset != 0) return err("self.split.offset ({}) != 0 ({})", split.offset, 0);
  if (inner.intra_chip_axes.offset != 0)
    return err("self.inner.intra_chip_axes.offset ({}) != 0 ({})", inner.intra_chip_axes.offset, 0);
  KV_TRY(split.validate());
  return inner.check();
}

}  // namespace korvane
