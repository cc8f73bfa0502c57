// Edits of whole classes: removal, insertion with their packing entries,
// offset hand-over, re-layout and alignment, tail packing and expansion;
// and the range packing over a projection list.
#include <algorithm>
#include <bit>
#include <utility>

#include <fmt/format.h>

#include "base/align.h"
#include "base/check.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {

namespace {

// A pack of `content` occupying `total` positions (the rest trailing).
AxisProj pack_to_total(std::vector<AxisProj> content, uint64_t total) {
  AxisProj p = pack_of(std::move(content));
  const uint64_t v = p.packed_size();
  if (total > v) p.as_pack()->sub_shape.rpad += total - v;
  return p;
}

// Raises the packed size of `p` to `target` by trailing positions.
void grow_to(AxisProj& p, uint64_t target) {
  const uint64_t s = p.packed_size();
  if (auto* pk = p.as_pack()) {
    pk->sub_shape.rpad += target - s;
  } else if (target > s) {
    std::vector<AxisProj> one;
    one.push_back(std::move(p));
    p = pack_to_total(std::move(one), target);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Packing registry and range packing

std::vector<AxisTag> pack_alias_tags(const ProjList& list) {
  std::vector<AxisTag> out;
  for (const AxisProj& p : list) {
    const AxisProj* cur = &p;
    while (const auto* pk = cur->as_pack()) {
      if (pk->sub_shape.axes.size() != 1) break;
      cur = &pk->sub_shape.axes[0];
    }
    const auto* a = cur->as_axis();
    if (!a) continue;
    const auto* pa = std::get_if<BaseAxis::PackAlias>(&a->kind.value);
    if (!pa) continue;
    out.push_back(AxisTag::label_stride(a->axis.tag.label(), pa->packed_stride));
  }
  return out;
}

Result<std::optional<AxisTag>> unwrap_single_pack(Packing& packing, const AxisTag& key) {
  auto it = packing.map.find(key);
  if (it == packing.map.end()) panic("no entry found for key");
  const auto* pk = it->second.as_pack();
  if (!pk || pk->sub_shape.axes.size() != 1) return std::optional<AxisTag>{};
  AxisProj p = std::move(it->second);
  packing.map.erase(it);
  p.normalize(&packing);
  AxisTag registered = KV_TRY(packing.register_pack(std::move(p)));
  return std::optional<AxisTag>{std::move(registered)};
}

void pack_projection_range(Packing* packing, ProjList& projections, uint64_t start, uint64_t count, uint64_t rest,
                           uint64_t alignment) {
  if (start + count + rest != projections.size() || start + count > projections.size()) {
    panic_assert_eq(fmt::format("{}", start + count + rest), fmt::format("{}", projections.size()));
  }
  const auto first = projections.begin() + static_cast<std::ptrdiff_t>(start);
  const auto last = first + static_cast<std::ptrdiff_t>(count);
  uint64_t h = 1;
  for (auto it = first; it != last; ++it) h *= it->packed_size();
  const uint64_t total = align::align_up(h, alignment);
  AxisProj pack = pack_of(ProjList(first, last));
  unwrap(pack.slice(packing, nullptr, 0, total));
  pack.collapse();
  projections.erase(first, last);
  projections.insert(projections.begin() + static_cast<std::ptrdiff_t>(start), std::move(pack));
}

// ---------------------------------------------------------------------------
// Class entries

Result<ProjList> MultiShape::remove_class(AxisClass c) {
  auto removed = shape.remove(c);
  if (!removed) return err("failed to find axis_class {}", c);
  return std::move(*removed);
}

void MultiShape::discard_class(AxisClass c) { (void)shape.remove(c); }

Result<void> MultiShape::insert_class_at(uint64_t position, AxisClass c, ProjList projections,
                                         const Packing* from) {
  const std::vector<AxisTag> tags = pack_alias_tags(projections);
  if (ProjList* existing = shape.find(c)) {
    *existing = std::move(projections);
  } else {
    if (position > shape.size()) {
      KV_PANIC("insertion index (is {}) should be <= len (is {})", position, shape.size());
    }
    shape.entries.insert(shape.entries.begin() + static_cast<std::ptrdiff_t>(position),
                         std::pair{c, std::move(projections)});
  }
  if (!from) return {};
  for (const auto& [key, proj] : from->map) {
    if (std::find(tags.begin(), tags.end(), key) == tags.end()) continue;
    KV_TRY(packing.register_pack(proj));
  }
  return {};
}

std::vector<AxisTagSize> MultiShape::take_offset_entries() {
  std::vector<AxisTagSize> out = std::move(offset_shape.map.inner);
  offset_shape.map.inner.clear();
  return out;
}

// ---------------------------------------------------------------------------
// Class re-layout and alignment

Result<void> MultiShape::relayout_class(AxisClass c, const ClassRelayout& mode, uint64_t alignment) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  const uint64_t n = list->size();
  if (std::holds_alternative<ClassRelayout::PackAll>(mode.value)) {
    uint64_t v = 1;
    for (const auto& p : *list) v *= p.packed_size();
    const uint64_t a = align::align_up(v, alignment);
    AxisProj pack = AxisProj::pack_to_size(std::move(*list), &packing, a);
    list->clear();
    ProjList one;
    one.push_back(std::move(pack));
    SubShape sub{0, std::move(one), 0};
    normalize_sub_shape(sub, &packing);
    list = shape.find(c);
    if (sub.lpad != 0 || sub.rpad != 0) {
      list->push_back(AxisProj::Pack{std::move(sub), {}});
    } else {
      *list = std::move(sub.axes);
    }
    return {};
  }
  if (const auto* r = std::get_if<ClassRelayout::PackRangeFromInner>(&mode.value)) {
    if (r->inner + r->range > n) KV_PANIC("attempt to subtract with overflow");
    const uint64_t outer = n - (r->inner + r->range);
    pack_projection_range(&packing, *list, outer, r->range, r->inner, alignment);
    return merge_around(c, outer);
  }
  if (const auto* r = std::get_if<ClassRelayout::PackRangeFromOuter>(&mode.value)) {
    if (r->outer + r->range > n) KV_PANIC("attempt to subtract with overflow");
    const uint64_t inner = n - (r->outer + r->range);
    pack_projection_range(&packing, *list, r->outer, r->range, inner, alignment);
    return merge_around(c, r->outer);
  }
  // AlignTail.
  if (!std::has_single_bit(alignment)) {
    return err("alignment.is_power_of_two() ({}) != true ({})", false, true);
  }
  uint64_t remaining = alignment;
  ProjList taken;
  while (!list->empty()) {
    AxisProj p = std::move(list->back());
    list->pop_back();
    const uint64_t s = p.packed_size();
    const uint64_t q = s <= 1 ? 1 : std::bit_ceil(s);
    const uint64_t g = std::min(q, remaining);
    grow_to(p, align::align_up(s, g));
    taken.push_back(std::move(p));
    remaining /= g;
    if (remaining < 2) break;
  }
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) list->push_back(std::move(*it));
  if (remaining >= 2 && !list->empty()) {
    AxisProj& f = list->front();
    grow_to(f, align::align_up(f.packed_size(), remaining));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Class tail packing and class expansion

Result<void> MultiShape::align_class_tail(AxisClass c) {
  static constexpr std::string_view kTail = "tail";
  const uint64_t v = class_volume(c);
  if (v == 1) return {};
  if (v == 0) return err("alignment aligned part not found");
  const std::span<const AxisProj> list = get_shape(c);
  const uint64_t n = list.size();
  uint64_t r = 1;
  std::optional<uint64_t> k;
  for (uint64_t i = 0; i < n; ++i) {
    r *= list[n - 1 - i].packed_size();
    if (r % v == 0) {
      k = i;
      break;
    }
  }
  if (!k) return err("alignment aligned part not found");
  KV_TRY(pack_positions(c, n - 1 - *k, n, AxisTagLabel::from_static(kTail)));
  auto [pos, view] = KV_TRY(get_labelled(c, kTail));
  (void)pos;
  AxisProj& p = *view.projection;
  KV_TRY(p.slice(&packing, nullptr, 0, p.packed_size() - p.end_offset()));
  return remove_marker(c, kTail);
}

Result<void> MultiShape::expand_class(AxisClass c) {
  ProjList* list = shape.find(c);
  if (!list) return {};
  ProjList taken = std::move(*list);
  list->clear();
  ProjList collected;
  for (auto& p : taken) {
    ProjList pieces = KV_TRY(AxisProj::split_off_padding(std::move(p), &packing));
    for (auto& piece : pieces) collected.push_back(std::move(piece));
  }
  ProjList* target = shape.find(c);
  for (auto& p : collected) target->push_back(std::move(p));
  return {};
}

}  // namespace korvane
