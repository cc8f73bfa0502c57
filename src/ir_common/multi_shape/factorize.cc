// The pair synchronisation of two multi-shapes and the factorisation of the
// memory views of one address generator built on it.
//
// Two views of the same data are factorised alike when, for every tensor
// axis, both cut it at the same element strides. A plain axis projection of
// label L, stride s and size n covers the strides [s, s * n) of L; its two
// ends are the boundaries it contributes. The split stages compare these
// boundaries across the two shapes, whatever class an axis sits in: the
// views of one generator may hold an axis in different classes (a DRAM view
// in Split, an SRAM view in Partitioning), and it is the cut of the tensor
// axis, not its class, that the generator has to walk alike.
//
// Only top-level `Axis` projections of a label with an integer stride are
// cut. Packs are brought into agreement by the pack synchronisation, which
// runs the whole pair synchronisation on their insides; pack aliases, index
// axes, windows and symbolic axes have no element stride of their own to cut.

#include "ir_common/multi_shape/factorize.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "ir_common/multi_shape/generator_axes.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/pack_sync.h"

namespace korvane {

namespace {

// One cuttable axis: the tensor axis's label, its stride and size.
struct Stretch {
  std::string label;
  uint64_t stride = 0;
  uint64_t size = 0;
};

std::optional<Stretch> cuttable(const AxisProj& p) {
  const AxisProj::Axis* a = p.as_axis();
  if (a == nullptr || !(a->kind.is_orig() || a->kind.is_tile())) return std::nullopt;
  if (!a->axis.tag.is_label_stride()) return std::nullopt;
  const uint64_t stride = a->axis.tag.stride_or_zero();
  if (stride == 0) return std::nullopt;
  return Stretch{std::string(a->axis.tag.get_label()->text()), stride, a->axis.size};
}

// Per label, the strides at which the shape's axes begin and end.
using Boundaries = std::map<std::string, std::set<uint64_t>, std::less<>>;

Boundaries boundaries_of(const ClassMap& classes) {
  Boundaries out;
  for (const auto& [c, list] : classes) {
    (void)c;
    for (const AxisProj& p : list) {
      auto s = cuttable(p);
      if (!s) continue;
      auto& set = out[s->label];
      set.insert(s->stride);
      set.insert(s->stride * s->size);
    }
  }
  return out;
}

// The inner sizes at which to cut an axis, largest first. Every cut must
// leave whole factors of the piece it cuts, so the cuts form a chain of
// divisors: a cut that would break the chain is left out.
std::vector<uint64_t> cuts_for(const Stretch& x, const std::set<uint64_t>& boundaries, bool greatest_common) {
  std::set<uint64_t, std::greater<>> wanted;
  const uint64_t end = x.stride * x.size;
  for (uint64_t b : boundaries) {
    if (b <= x.stride || b >= end || b % x.stride != 0) continue;
    const uint64_t k = b / x.stride;
    if (x.size % k == 0) {
      wanted.insert(k);
    } else if (greatest_common) {
      // The boundaries disagree: both sides are cut at the largest size
      // that divides both, so that at least the inner factor is common.
      const uint64_t g = std::gcd(x.size, k);
      if (g > 1) wanted.insert(g);
    }
  }
  std::vector<uint64_t> chain;
  uint64_t rest = x.size;
  for (uint64_t k : wanted) {
    if (k < rest && rest % k == 0) {
      chain.push_back(k);
      rest = k;
    }
  }
  return chain;
}

// Cuts a cuttable axis into an outer axis of stride * k, which is returned,
// and the inner k positions, which stay in place. The outer piece keeps the
// `Outer` aliases, the inner one the `Inner` aliases, and the cut between
// them is named on both sides.
AxisProj cut_off_outer(AxisProj& inner, uint64_t k, const AxisTagLabel& label) {
  AxisProj::Axis& a = *inner.as_axis();
  AxisProj::Axis outer = a;
  outer.axis.tag.stride_mut() = a.axis.tag.stride_or_zero() * k;
  outer.axis.size = a.axis.size / k;
  std::erase_if(outer.aliases, [](const AliasKind& x) { return x.is_inner(); });
  outer.aliases = combine_aliases(std::move(outer.aliases), {AliasKind::inner(label)});
  a.axis.size = k;
  std::erase_if(a.aliases, [](const AliasKind& x) { return x.is_outer(); });
  a.aliases = combine_aliases(std::move(a.aliases), {AliasKind::outer(label)});
  return outer;
}

}  // namespace

Result<bool> split_at_boundaries(MultiShape& shape, const ClassMap& other, bool greatest_common) {
  const Boundaries theirs = boundaries_of(other);
  const AxisTagLabel label = AxisTagLabel::from_static(SYNC_SPLIT_LABEL);
  bool changed = false;
  for (AxisClass c : shape.classes()) {
    for (uint64_t i = 0; i < shape.get_shape(c).size(); ++i) {
      const auto x = cuttable(shape.get_shape(c)[i]);
      if (!x) continue;
      auto found = theirs.find(x->label);
      if (found == theirs.end()) continue;
      for (uint64_t k : cuts_for(*x, found->second, greatest_common)) {
        // The outer piece takes position i; the inner piece, cut further by
        // the next (smaller) size, moves to i + 1.
        ProjList& list = *shape.shape.find(c);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), cut_off_outer(list[i], k, label));
        ++i;
        changed = true;
      }
    }
  }
  return changed;
}

namespace {

bool is_sync_name(const AliasKind& a) {
  const std::string_view text = a.label().text();
  return text == SYNC_PACK_LABEL || text == SYNC_SPLIT_LABEL;
}

void reset_in(AxisProj& p) {
  Aliases kept;
  for (const AliasKind& a : p.aliases()) {
    if (!is_sync_name(a)) {
      kept.push_back(a);
    } else {
      kept.push_back(a.is_outer() ? AliasKind::outer_marker() : AliasKind::inner_marker());
    }
  }
  p.aliases() = combine_aliases({}, kept);
  if (AxisProj::Pack* pk = p.as_pack()) {
    for (AxisProj& sub : pk->sub_shape.axes) reset_in(sub);
  }
}

}  // namespace

Result<void> reset_sync_aliases(MultiShape& shape) {
  for (auto& [c, list] : shape.shape) {
    (void)c;
    for (AxisProj& p : list) reset_in(p);
  }
  for (const AxisTag& key : shape.unused_packing_tags()) shape.packing.map.erase(key);
  return {};
}

Result<void> sync_ram_shapes(MultiShape& ram0, MultiShape& ram1) {
  // sync_packing: each shape packs what the other packs.
  KV_TRY(ram0.sync_packing(ram1, sync_ram_shapes));
  KV_TRY(ram1.sync_packing(ram0, sync_ram_shapes));
  // split_down: cuts that leave whole factors on both sides.
  KV_TRY(split_at_boundaries(ram0, ram1.shape, false));
  KV_TRY(split_at_boundaries(ram1, ram0.shape, false));
  // gcs: the remaining disagreements cut at greatest common sizes. A cut in
  // one shape is a new boundary for the other, so the pair is repeated until
  // neither changes; every round that changes something cuts an axis into
  // factors of at least 2, so the rounds end.
  for (;;) {
    const bool first = KV_TRY(split_at_boundaries(ram0, ram1.shape, true));
    const bool second = KV_TRY(split_at_boundaries(ram1, ram0.shape, true));
    if (!first && !second) break;
  }
  // reset_alias: the working names go, the cuts stay.
  KV_TRY(reset_sync_aliases(ram0));
  KV_TRY(reset_sync_aliases(ram1));
  return {};
}

Result<MultiShape> factorize_ram_shapes(std::vector<MultiShape> ram_shapes) {
  if (ram_shapes.size() < 2) return err("ram_shapes.len() > 1 ({}) != true ({})", false, true);
  MultiShape common = std::move(ram_shapes.back());
  ram_shapes.pop_back();
  for (MultiShape& other : ram_shapes) KV_TRY(sync_ram_shapes(common, other));
  return common;
}

Result<void> refine_ram_shapes(std::span<MultiShape* const> ram_shapes) {
  if (ram_shapes.size() < 2) return {};
  std::vector<MultiShape> copies;
  copies.reserve(ram_shapes.size());
  for (const MultiShape* s : ram_shapes) copies.push_back(*s);
  MultiShape common = KV_TRY(factorize_ram_shapes(std::move(copies)));

  std::vector<ProjectionOptions> configs;
  configs.reserve(ram_shapes.size());
  for (const MultiShape* s : ram_shapes) {
    ProjectionOptions o;
    o.ram_classes = s->class_strides(true);
    o.stream_classes = common.classes();
    o.stream_calculation_buffer_config = common.calculation_buffer_config;
    o.ram_calculation_buffer_config = s->calculation_buffer_config;
    configs.push_back(std::move(o));
  }
  return carve_generator_axes(common, ram_shapes, std::move(configs));
}

}  // namespace korvane
