#include "ir_common/shape/reshape.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "base/debug_form.h"
#include "base/int_math.h"
#include "ir_common/axis/axis_order.h"
#include "ir_common/shape/debug_form.h"

namespace korvane {

size_t AxisListHash::operator()(const std::vector<AxisTagSize>& axes) const {
  FxHasher h;
  h.write_u64(axes.size());
  for (const AxisTagSize& a : axes) hash_value(h, a);
  return static_cast<size_t>(h.finish());
}

size_t AxisTagHash::operator()(const AxisTag& tag) const {
  FxHasher h;
  hash_value(h, tag);
  return static_cast<size_t>(h.finish());
}

namespace {

std::vector<AxisTagSize> without_unit_axes(std::span<const AxisTagSize> axes) {
  std::vector<AxisTagSize> out;
  for (const AxisTagSize& a : axes)
    if (a.size != 1) out.push_back(a);
  return out;
}

uint64_t volume(std::span<const AxisTagSize> axes) {
  uint64_t v = 1;
  for (const AxisTagSize& a : axes) v = wrapping_mul(v, a.size);
  return v;
}

}  // namespace

Result<ReshapeMapping> ReshapeMapping::create(std::span<const AxisTagSize> input,
                                              std::span<const AxisTagSize> output) {
  std::vector<AxisTagSize> in = without_unit_axes(input);
  std::vector<AxisTagSize> out = without_unit_axes(output);
  const uint64_t vin = volume(in);
  const uint64_t vout = volume(out);
  if (vin != vout) panic_assert_eq(fmt::format("{}", vin), fmt::format("{}", vout));
  ReshapeMapping mapping;
  if (in.empty()) return mapping;
  auto ran_out = [] { return err("reshape axis groups do not close: an axis list ran out"); };
  auto take = [](std::vector<AxisTagSize>& list, std::deque<AxisTagSize>& group) {
    group.push_front(std::move(list.back()));
    list.pop_back();
    return group.front().size;
  };
  std::deque<AxisTagSize> gin;
  std::deque<AxisTagSize> gout;
  uint64_t pin = take(in, gin);
  if (out.empty()) return ran_out();
  uint64_t pout = take(out, gout);
  while (true) {
    if (pin > pout) {
      if (out.empty()) return ran_out();
      pout = wrapping_mul(pout, take(out, gout));
    } else if (pin < pout) {
      if (in.empty()) return ran_out();
      pin = wrapping_mul(pin, take(in, gin));
    } else {
      mapping.inner.insert_or_assign(std::vector<AxisTagSize>(gin.begin(), gin.end()),
                                     std::vector<AxisTagSize>(gout.begin(), gout.end()));
      gin.clear();
      gout.clear();
      if (in.empty()) {
        if (!out.empty()) return err("assertion failed: output_tagged_shape.is_empty()");
        return mapping;
      }
      pin = take(in, gin);
      if (out.empty()) return ran_out();
      pout = take(out, gout);
    }
  }
}

Result<ReshapeMapping> ReshapeMapping::with_paddings(
    const std::map<std::string, uint64_t, std::less<>>& paddings) const {
  ReshapeMapping padded;
  for (const auto& [src, dst] : inner) {
    std::vector<AxisTagSize> new_src = src;
    bool changed = false;
    for (AxisTagSize& a : new_src) {
      std::optional<std::string_view> l = reshape_detail::label_text(a.tag);
      if (!l) continue;
      auto it = paddings.find(*l);
      if (it == paddings.end() || it->second == 0) continue;
      a.size = wrapping_add(a.size, it->second);
      changed = true;
    }
    std::vector<AxisTagSize> new_dst = dst;
    if (changed) {
      if (new_dst.size() != 1)
        return err("cannot pad reshape mapping group {} -> {}", axes_to_string(src), axes_to_string(dst));
      new_dst.front().size = volume(new_src);
    }
    padded.inner.insert_or_assign(std::move(new_src), std::move(new_dst));
  }
  return padded;
}

std::string ReshapeMapping::debug_string() const {
  using debug::Node;
  std::vector<std::pair<Node, Node>> entries;
  for (const auto& [src, dst] : inner) {
    std::vector<Node> s;
    std::vector<Node> d;
    for (const AxisTagSize& a : src) s.push_back(shape_debug::node(a));
    for (const AxisTagSize& a : dst) d.push_back(shape_debug::node(a));
    entries.emplace_back(Node::list(std::move(s)), Node::list(std::move(d)));
  }
  return debug::render_pretty(Node::tuple("ReshapeMapping", {Node::map(std::move(entries))}));
}

Result<void> align_axis_lists(std::vector<AxisTagSize>& a, std::vector<AxisTagSize>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].size == b[i].size) continue;
    std::vector<AxisTagSize>& larger = a[i].size > b[i].size ? a : b;
    const uint64_t smaller = a[i].size > b[i].size ? b[i].size : a[i].size;
    if (smaller == 0 || larger[i].size % smaller != 0) return err("impossible to apply reshape mapping");
    const uint64_t q = larger[i].size / smaller;
    AxisTagSize outer{larger[i].tag.split_by(q), smaller};
    larger[i].size = q;
    larger.insert(larger.begin() + static_cast<std::ptrdiff_t>(i), std::move(outer));
  }
  return {};
}

std::vector<AxisTagSize> reshape_mapping_source_axes(const ReshapeMapping& mapping) {
  std::vector<const AxisTagSize*> refs;
  for (const auto& [src, dst] : mapping.inner)
    for (const AxisTagSize& a : src) refs.push_back(&a);
  axis_order::by_label_then_stride(refs);
  std::vector<AxisTagSize> axes;
  for (const AxisTagSize* a : refs) axes.push_back(*a);
  return merge_contiguous_axes(std::move(axes));
}

namespace reshape_detail {

std::optional<std::string_view> label_text(const AxisTag& tag) {
  const AxisTagLabel* l = tag.get_label();
  if (!l) return std::nullopt;
  return l->text();
}

void carve_into_pieces(std::vector<AxisTagSize>& pieces, std::span<const AxisTagSize> carved,
                       std::span<const std::string> labels) {
  for (const AxisTagSize& w : carved) {
    std::optional<std::string_view> l = label_text(w.tag);
    if (!l || std::find(labels.begin(), labels.end(), *l) == labels.end()) continue;
    for (size_t i = 0; i < pieces.size(); ++i) {
      std::optional<std::vector<AxisTagSize>> rest = carve_remainder(pieces[i], w);
      if (!rest) continue;
      if (w.size != 1) rest->push_back(w);
      axis_order::by_stride_desc(*rest);
      pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i), rest->begin(), rest->end());
      break;
    }
  }
}

void pair_pieces(std::span<const AxisTagSize> pieces, std::span<const AxisTagSize> targets,
                 std::span<const AxisTag> present, RelabelMap& relabel) {
  if (pieces.size() != targets.size())
    panic_assert_eq(fmt::format("{}", pieces.size()), fmt::format("{}", targets.size()));
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto it = std::find(present.begin(), present.end(), pieces[i].tag);
    if (it != present.end()) relabel.insert_or_assign(*it, targets[i].tag);
  }
}

}  // namespace reshape_detail

namespace {

bool accepts(const AxisTagSize& k, const AxisTagSize& a) {
  const bool same = k.tag == a.tag || ((k.tag.is_label_stride() || k.tag.is_sparse()) &&
                                       (a.tag.is_label_stride() || a.tag.is_sparse()) &&
                                       k.tag.get_label()->text() == a.tag.get_label()->text());
  return same && carve_remainder(k, a).has_value();
}

}  // namespace

Result<void> apply_reshape_mapping(TaggedShape& shape, const ReshapeMapping& mapping, bool broadcast_unmapped) {
  using namespace reshape_detail;
  if (!shape.inner.empty()) {
    const std::vector<AxisTagSize> sources = reshape_mapping_source_axes(mapping);
    for (const AxisTagSize& a : shape.inner) {
      if (std::none_of(sources.begin(), sources.end(), [&](const AxisTagSize& k) { return accepts(k, a); }))
        return err("reshape mapping {} is not compatible with shape {}", mapping.debug_string(),
                   shape_debug::debug(std::span<const AxisTagSize>(shape.inner)));
    }
  }
  std::vector<AxisTagSize> w;
  for (const AxisTagSize& a : shape.inner)
    if (a.size != 1) w.push_back(a);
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
      for (const AxisTagSize& a : w) {
        if (label_text(a.tag) != from) continue;
        AxisTag renamed = a.tag;
        renamed.set_label(*to);
        relabel.insert_or_assign(a.tag, std::move(renamed));
      }
      continue;
    }
    std::vector<std::string> labels;
    for (const AxisTagSize& s : src)
      if (std::optional<std::string_view> l = label_text(s.tag)) labels.emplace_back(*l);
    std::vector<AxisTagSize> pieces = src;
    carve_into_pieces(pieces, w, labels);
    std::vector<AxisTagSize> targets = dst;
    KV_TRY(align_axis_lists(pieces, targets));
    if (n == 1) carve_axes(w, pieces);
    std::vector<AxisTag> present;
    for (const AxisTagSize& a : w) present.push_back(a.tag);
    pair_pieces(pieces, targets, present, relabel);
  }
  for (AxisTagSize& a : w) {
    auto it = relabel.find(a.tag);
    if (it != relabel.end())
      a.tag = it->second;
    else if (broadcast_unmapped)
      a.tag = AxisTag::broadcast();
  }
  shape.inner = merge_contiguous_axes(std::move(w));
  return {};
}

}  // namespace korvane
