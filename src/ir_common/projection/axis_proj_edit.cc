// Slicing, striding, splitting, unpacking, merging and normalising axis
// projections, and the pack helpers built on them.
#include <algorithm>
#include <deque>
#include <numeric>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "base/overloaded.h"
#include "ir_common/axis/axis_numbers.h"
#include "ir_common/projection/axis_proj.h"

namespace korvane {


namespace {

std::unexpected<Error> packing_missing() { return err("packing.is_some() ({}) != true ({})", false, true); }

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

uint64_t product_of(const std::vector<AxisProj>& axes, size_t begin, size_t end) {
  uint64_t p = 1;
  for (size_t i = begin; i < end; ++i) p *= axes[i].packed_size();
  return p;
}

// The registration tag's label and integer stride (1 without one).
std::pair<AxisTagLabel, uint64_t> alias_of(const AxisTag& tag) {
  const AxisTagLabel* l = tag.get_label();
  if (!l) panic_unwrap_none();
  return {*l, tag.stride_or_one()};
}

AxisProj alias_axis(const AxisTagLabel& label, uint64_t packed_stride, uint64_t tag_stride, uint64_t size) {
  return AxisProj::Axis{BaseAxis::pack_alias(packed_stride),
                        AxisTagSize{AxisTag::label_stride(label, tag_stride), size}, {}};
}

// Multiplies the integer stride of a tag, where it has one.
void scale_tag_stride(AxisTag& tag, uint64_t factor) {
  if (tag.get_stride()) tag.stride_mut() *= factor;
}

// Resets the base tag stride of a projection to 1 (Axis tags and sparse
// records; one-axis packs followed down; UnSlides skipped).
void reset_base_stride(AxisProj& p) {
  if (p.is_unslide()) return;
  if (auto b = p.base_axis_mut(); b && b->second->tag.get_stride()) b->second->tag.stride_mut() = 1;
}

bool is_ind_axis(const AxisProj& p) {
  const AxisProj::Axis* a = p.as_axis();
  return a && a->kind.is_ind();
}

// Packed size 1 (a symbolic packed size that is the constant 1).
bool packed_size_is_one(const AxisProj& p) {
  if (p.is_sym_axis()) return p.symbolic_packed_size().is_const_int(1);
  return p.packed_size() == 1;
}

Aliases outer_aliases_of(const Aliases& a) {
  Aliases out;
  for (const auto& k : a)
    if (k.is_outer()) out.push_back(k);
  return out;
}

Aliases inner_aliases_of(const Aliases& a) {
  Aliases out;
  for (const auto& k : a)
    if (k.is_inner()) out.push_back(k);
  return out;
}

AxisProj empty_unit_pack(Aliases aliases) {
  AxisProj p = AxisProj::pack({});
  p.aliases() = combine_aliases({}, aliases);
  return p;
}

Result<void> slice_axis_list(std::vector<AxisProj>& axes, Packing* packing, OffsetShape* offset_shape, uint64_t a,
                             uint64_t b);
Result<std::vector<AxisProj>> stride_sub_axes(std::vector<AxisProj>& axes, Packing* packing, uint64_t c);

}  // namespace

// ---------------------------------------------------------------------------
// Slice

Result<void> AxisProj::slice(Packing* packing, OffsetShape* offset_shape, uint64_t offset, uint64_t size) {
  const uint64_t p = packed_size();
  const uint64_t end = offset + size;
  const uint64_t right = end <= p && end >= offset ? p - end : 0;
  if (!(p > offset + right)) {
    return err("valid_size({}) > offset_diff({}) + right_offset_diff({})", p, offset, right);
  }
  const bool registered = is_registered_pack_alias(packing);
  if (is_unslide()) return err("do not slice unslide");
  if (Pack* pk = as_pack()) {
    SubShape& s = pk->sub_shape;
    const uint64_t excess = end > p ? end - p : 0;
    const uint64_t trim_right = p > end ? p - end : 0;
    const uint64_t body_offset = offset > s.lpad ? offset - s.lpad : 0;
    const uint64_t body_trim = trim_right > s.rpad ? trim_right - s.rpad : 0;
    const uint64_t new_lpad = s.lpad > offset ? s.lpad - offset : 0;
    const uint64_t grown = excess + s.rpad;
    const uint64_t new_rpad = grown > trim_right ? grown - trim_right : 0;
    s.lpad = new_lpad;
    s.rpad = new_rpad;
    const uint64_t h = product_of(s.axes, 0, s.axes.size());
    std::vector<AxisProj> axes = std::move(s.axes);
    s.axes.clear();
    KV_TRY(slice_axis_list(axes, packing, offset_shape, body_offset, h - body_offset - body_trim));
    as_pack()->sub_shape.axes = std::move(axes);
    return {};
  }
  if (offset != 0 && !offset_shape) return err("offset_shape is None");
  if (SymAxis* s = as_sym_axis()) {
    s->axis.size = s->axis.size.add_const(-axis_detail::to_i64(offset)).add_const(-axis_detail::to_i64(right));
    if (offset != 0) offset_shape->add_offset(s->axis.tag, offset);
    return {};
  }
  Axis& ax = *as_axis();
  const uint64_t new_size = ax.axis.size - offset - right;
  if (registered) {
    const uint64_t packed_stride = std::get<BaseAxis::PackAlias>(ax.kind.value).packed_stride;
    const uint64_t tag_stride = ax.axis.tag.stride_or_one();
    if (packed_stride == 0 || tag_stride % packed_stride != 0) {
      panic_assertion_failed(
          fmt::format("tag stride {} is a multiple of packed stride {}", tag_stride, packed_stride));
    }
    const uint64_t factor = tag_stride / packed_stride;
    const AxisTag key = AxisTag::label_stride(ax.axis.tag.label(), packed_stride);
    auto node = packing->map.extract(key);
    AxisProj inner = std::move(node.mapped());
    OffsetShape fresh;
    if (auto r = inner.slice(packing, &fresh, offset * factor, new_size * factor); !r) {
      packing->map.insert(std::move(node));
      return r;
    }
    const AxisTag new_key = KV_TRY(packing->register_pack(std::move(inner)));
    auto [label, q] = alias_of(new_key);
    ax.kind = BaseAxis::pack_alias(q);
    ax.axis.tag = AxisTag::label_stride(std::move(label), q * factor);
    ax.axis.size = new_size;
    if (offset_shape) {
      for (const auto& e : fresh.map.inner) offset_shape->add_offset(e.tag, e.size);
    }
    return {};
  }
  ax.axis.size = new_size;
  if (offset != 0) offset_shape->add_offset(ax.axis.tag, offset);
  return {};
}

namespace {

Result<void> slice_axis_list(std::vector<AxisProj>& axes, Packing* packing, OffsetShape* offset_shape, uint64_t a,
                             uint64_t b) {
  std::deque<AxisProj> done;
  auto finish = [&] {
    for (auto& d : done) axes.push_back(std::move(d));
  };
  while (true) {
    const uint64_t t = product_of(axes, 0, axes.size());
    if (a == 0 && b == t) {
      finish();
      return {};
    }
    if (axes.empty()) return err("noop_slice ({}) != true ({})", false, true);
    AxisProj u = std::move(axes.back());
    axes.pop_back();
    const uint64_t n = u.packed_size();
    if (n != 0 && a % n == 0 && b % n == 0) {
      done.push_front(std::move(u));
      a /= n;
      b /= n;
      continue;
    }
    if (axes.empty()) {
      auto r = u.slice(packing, offset_shape, a, b);
      done.push_front(std::move(u));
      finish();
      return r;
    }
    if (a <= 1 && b >= t) {
      axes.push_back(std::move(u));
      finish();
      return {};
    }
    if (!packing) {
      axes.push_back(std::move(u));
      finish();
      return packing_missing();
    }
    axes.push_back(std::move(u));
    AxisProj run = AxisProj::pack(std::move(axes));
    axes.clear();
    const uint64_t run_size = run.packed_size();
    const AxisTag key = KV_TRY(packing->register_pack(std::move(run)));
    auto [label, s] = alias_of(key);
    AxisProj alias = alias_axis(label, s, s, run_size);
    // The alias stands for the whole registered pack; it is cut here, not
    // the registered pack (which would register the same run again).
    auto r = alias.slice(nullptr, offset_shape, a, b);
    done.push_front(std::move(alias));
    finish();
    return r;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Stride

Result<std::vector<AxisProj>> AxisProj::stride(Packing* packing, uint64_t stride, bool strict) {
  if (stride == 1) return std::vector<AxisProj>{};
  if (is_unslide()) return err("cannot stride UnSlide");
  if (is_sym_axis()) panic("not implemented: stride SymAxis doesnt implemented yet");
  bool hash_tile = false;
  if (const Axis* a = as_axis()) {
    hash_tile = a->kind.is_tile() && a->axis.tag.has_label("#");
  }
  const uint64_t g = std::gcd(std::gcd(size(), start_offset()), stride);
  std::vector<AxisProj> parts;  // innermost first
  uint64_t v = 0;
  bool pack_done = false;
  if (Axis* a = as_axis()) {
    if (g == 0) panic_divide_by_zero();
    const AxisTagLabel label = a->axis.tag.label();
    const uint64_t before = a->axis.tag.stride_or_one();
    a->axis.size = ceil_div(a->axis.size, g);
    scale_tag_stride(a->axis.tag, g);
    parts.push_back(Axis{a->kind, AxisTagSize{AxisTag::label_stride(label, before), g}, {}});
    v = stride / g;
  } else {
    Pack& pk = *as_pack();
    if (g == stride) {
      SubShape& s = pk.sub_shape;
      if (s.lpad % stride != 0) panic_assertion_failed("lpad % stride == 0");
      s.lpad /= stride;
      s.rpad /= stride;
      std::vector<AxisProj> sub = KV_TRY(stride_sub_axes(s.axes, packing, stride));
      if (as_pack()->sub_shape.axes.empty()) *this = empty_pack(packed_size());
      // The sub-shape parts already run outermost first.
      std::reverse(sub.begin(), sub.end());
      parts = std::move(sub);
      pack_done = true;
    } else {
      v = stride;
    }
  }
  if (!pack_done && v >= 2) {
    const uint64_t e = ceil_div(packed_size(), v);
    if (strict && base_axis()) {
      scale_tag_stride(base_axis_mut()->second->tag, v);
      KV_TRY(slice(nullptr, nullptr, 0, e));
    } else {
      if (!packing) return packing_missing();
      const AxisTag key = KV_TRY(packing->register_pack(*this));
      auto [label, q] = alias_of(key);
      *this = alias_axis(label, q, q * v, e);
      parts.push_back(alias_axis(label, q, q, v));
    }
  }
  std::reverse(parts.begin(), parts.end());
  if (hash_tile) {
    reset_base_stride(*this);
    for (auto& p : parts) reset_base_stride(p);
  }
  return parts;
}

namespace {

// Takes the factor c out of the sub-axes of a Pack; the parts run outermost
// first.
Result<std::vector<AxisProj>> stride_sub_axes(std::vector<AxisProj>& axes, Packing* packing, uint64_t c) {
  if (c == 1 || axes.empty()) return std::vector<AxisProj>{};
  const uint64_t t = axes.back().packed_size();
  if (t >= 2 && c % t == 0) {
    AxisProj u = std::move(axes.back());
    axes.pop_back();
    std::vector<AxisProj> parts = KV_TRY(stride_sub_axes(axes, packing, c / t));
    parts.push_back(std::move(u));
    return parts;
  }
  uint64_t p = 1;
  size_t taken = 0;
  while (taken < axes.size() && p % c != 0) {
    p *= axes[axes.size() - 1 - taken].packed_size();
    ++taken;
  }
  if (taken == 1) {
    return axes.back().stride(packing, c, false);
  }
  if (!packing) return packing_missing();
  std::vector<AxisProj> run(std::make_move_iterator(axes.end() - static_cast<std::ptrdiff_t>(taken)),
                            std::make_move_iterator(axes.end()));
  axes.erase(axes.end() - static_cast<std::ptrdiff_t>(taken), axes.end());
  const AxisTag key = KV_TRY(packing->register_pack(AxisProj::pack(std::move(run))));
  auto [label, s] = alias_of(key);
  AxisProj alias = alias_axis(label, s, s, p);
  auto parts = alias.stride(packing, c, false);
  axes.push_back(std::move(alias));
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pack helpers

namespace {

// Slices `p` to size * stride positions from its start and steps it by
// `stride` (the parts split off are dropped).
Result<void> walk(AxisProj& p, Packing* packing, uint64_t stride, uint64_t size) {
  KV_TRY(p.slice(packing, nullptr, 0, size * stride));
  KV_TRY(p.stride(packing, stride, false));
  return {};
}

AxisProj sync_pack_impl(AxisProj p, Packing* packing, uint64_t stride, uint64_t size) {
  unwrap(walk(p, packing, stride, size));
  p.collapse();
  return p;
}

}  // namespace

AxisProj AxisProj::sync_pack(AxisProj projection, Packing* packing, uint64_t stride, uint64_t size) {
  std::vector<AxisProj> one;
  one.push_back(std::move(projection));
  return sync_pack_impl(pack(std::move(one)), packing, stride, size);
}

AxisProj AxisProj::sync_pack_axes(std::vector<AxisProj> axes, Packing* packing, uint64_t stride, uint64_t size) {
  return sync_pack_impl(pack(std::move(axes)), packing, stride, size);
}

AxisProj AxisProj::pack_to_size(std::vector<AxisProj> axes, Packing* packing, uint64_t size) {
  AxisProj p = pack(std::move(axes));
  unwrap(p.slice(packing, nullptr, 0, size));
  p.collapse();
  return p;
}

AxisProj AxisProj::strided_pack(std::vector<AxisProj> axes, Packing* packing, uint64_t stride, uint64_t count) {
  return sync_pack_impl(pack(std::move(axes)), packing, stride, count);
}

AxisProj AxisProj::strided_pack(std::span<const AxisTagSize> axes, std::optional<AxisProj> last, Packing* packing,
                                uint64_t stride, uint64_t count) {
  std::vector<AxisProj> members;
  members.reserve(axes.size() + 1);
  for (const auto& a : axes) members.push_back(from_axis(a));
  if (last) members.push_back(std::move(*last));
  return strided_pack(std::move(members), packing, stride, count);
}

AxisProj AxisProj::strided_pack(std::vector<AxisTagSize> axes, Packing* packing, uint64_t stride, uint64_t count) {
  std::vector<AxisProj> members;
  members.reserve(axes.size());
  for (auto& a : axes) members.push_back(from_axis(a));
  axes.clear();
  return strided_pack(std::move(members), packing, stride, count);
}

// ---------------------------------------------------------------------------
// Split

Result<AxisProj> AxisProj::split(uint64_t inner_size, Packing* packing, std::span<const AxisTagLabel> labels,
                                 std::optional<AxisTagLabel> inner_label, std::optional<AxisTagLabel> outer_label) {
  if (is_unslide()) return err("cannot split unslide");
  const uint64_t p = packed_size();
  const bool divides = inner_size == 0 ? p == 0 : p % inner_size == 0;
  if (!divides) return err("self.size({}) % inner_size({}) == 0", p, inner_size);
  for (const auto& l : labels) remove_alias_label(l);
  const Aliases before = aliases();
  const Aliases outer_side = outer_aliases_of(before);
  const Aliases inner_side = inner_aliases_of(before);

  AxisProj outer;
  if (inner_size == 1) {
    outer = *this;
    std::erase_if(outer.aliases(), [](const AliasKind& a) { return a.is_inner(); });
    *this = empty_unit_pack(inner_side);
  } else if (inner_size == p) {
    std::erase_if(aliases(), [](const AliasKind& a) { return a.is_outer(); });
    outer = empty_unit_pack(outer_side);
  } else if (inner_size < start_offset() + size()) {
    AxisProj strided = *this;
    std::vector<AxisProj> parts = KV_TRY(strided.stride(packing, inner_size, false));
    std::erase_if(strided.aliases(), [](const AliasKind& a) { return a.is_inner(); });
    strided.aliases() = combine_aliases(std::move(strided.aliases()), outer_side);
    strided.normalize(packing);
    outer = std::move(strided);
    if (!parts.empty()) {
      parts.back().aliases() = combine_aliases(std::move(parts.back().aliases()), inner_side);
    }
    AxisProj inner = pack(std::move(parts));
    inner.normalize(packing);
    *this = std::move(inner);
  } else {
    outer = empty_pack(p / inner_size);
    outer.aliases() = combine_aliases({}, outer_side);
    KV_TRY(slice(packing, nullptr, 0, inner_size));
    clear_named_aliases();
    std::erase(aliases(), AliasKind::outer_marker());
    collapse();
  }
  if (inner_label) outer.aliases() = combine_aliases(std::move(outer.aliases()), {AliasKind::inner(*inner_label)});
  if (outer_label) aliases() = combine_aliases(std::move(aliases()), {AliasKind::outer(*outer_label)});
  return outer;
}

// ---------------------------------------------------------------------------
// Unpack and merge

std::vector<AxisProj> AxisProj::unpack(AxisProj projection) {
  std::vector<AxisProj> out;
  Pack* pk = projection.as_pack();
  const bool named =
      pk && std::any_of(pk->aliases.begin(), pk->aliases.end(), [](const AliasKind& a) { return !a.is_marker(); });
  if (!pk || named) {
    out.push_back(std::move(projection));
    return out;
  }
  const uint64_t s = projection.size();
  const uint64_t q = projection.packed_size();
  const bool outer_marker = projection.has_outer_marker();
  const bool inner_marker = projection.has_inner_marker();
  SubShape& sub = pk->sub_shape;
  if (!outer_marker && !inner_marker && !sub.axes.empty()) {
    const uint64_t n = sub.axes.back().packed_size();
    if (n != 0 && sub.rpad % n == 0 && sub.lpad % n == 0 && s != q) {
      if (sub.axes.size() == 1) {
        out.push_back(std::move(projection));
        return out;
      }
      AxisProj last = std::move(sub.axes.back());
      sub.axes.pop_back();
      sub.lpad /= n;
      sub.rpad /= n;
      out = unpack(std::move(projection));
      out.push_back(std::move(last));
      return out;
    }
  }
  if (s != q) {
    out.push_back(std::move(projection));
    return out;
  }
  out = std::move(sub.axes);
  if (outer_marker) {
    for (auto& a : out) {
      if (!a.has_outer_marker()) a.aliases().push_back(AliasKind::outer_marker());
    }
  }
  if (inner_marker && !out.empty()) out.back().set_inner_marker_in_place(true);
  return out;
}

namespace {

// Rule 4 of merge_next: two Axis pieces of one tensor axis that continue
// each other.
bool merge_axes(AxisProj::Axis& prev, AxisProj::Axis& next) {
  if (!(prev.kind == next.kind)) return false;
  const AxisTagLabel* lp = prev.axis.tag.get_label();
  const AxisTagLabel* ln = next.axis.tag.get_label();
  if (!lp || !ln || !(*lp == *ln)) return false;
  const auto sp = prev.axis.tag.get_stride();
  const auto sn = next.axis.tag.get_stride();
  if (!sp || !sn) return false;
  const uint64_t n = next.axis.size;
  if (*sp != n * *sn) return false;
  prev.axis.tag.stride_mut() = *sn;
  prev.axis.size *= n;
  prev.aliases = combine_aliases(std::move(prev.aliases), next.aliases);
  return true;
}

}  // namespace

std::optional<AxisProj> AxisProj::merge_next(AxisProj next) {
  if (packed_size_is_one(next) && !next.has_outer_alias()) {
    aliases() = combine_aliases(std::move(aliases()), next.aliases());
    return std::nullopt;
  }
  if (packed_size_is_one(*this) && !has_inner_alias()) {
    Aliases mine = std::move(aliases());
    *this = std::move(next);
    aliases() = combine_aliases(std::move(aliases()), mine);
    return std::nullopt;
  }
  if (has_inner_alias() || next.has_outer_alias()) return next;
  if (Axis* a = as_axis()) {
    if (Axis* b = next.as_axis(); b && merge_axes(*a, *b)) return std::nullopt;
    return next;
  }
  if (Pack* pk = as_pack(); pk && pk->aliases.empty()) {
    SubShape& s = pk->sub_shape;
    const bool all_empty =
        std::all_of(s.axes.begin(), s.axes.end(), [](const AxisProj& x) { return x.is_empty_pack(); });
    const uint64_t n = next.packed_size();
    if (all_empty) {
      const uint64_t lpad = s.start_offset() * n;
      const uint64_t rpad = s.end_offset() * n;
      std::vector<AxisProj> one;
      one.push_back(std::move(next));
      s = SubShape{lpad, std::move(one), rpad};
      return std::nullopt;
    }
    Axis* b = next.as_axis();
    if (s.axes.size() == 1 && b && b->aliases.empty()) {
      if (Axis* inner = s.axes[0].as_axis(); inner && merge_axes(*inner, *b)) {
        s.lpad *= n;
        s.rpad *= n;
        return std::nullopt;
      }
    }
  }
  return next;
}

namespace {

// The pack aliases whose registered projections are being expanded by the
// normalisation in progress. Cutting a registered pack at a factor that none
// of its axes divides can only be written with that pack's own alias, so an
// alias met again while its own expansion is normalised stays an alias.
using Expanding = std::vector<AxisTag>;

void normalize_in(AxisProj& p, Packing* packing, Expanding& expanding);

std::vector<AxisProj> merge_pieces(std::vector<AxisProj> pieces, Packing* packing, Expanding& expanding) {
  std::vector<AxisProj> out;
  for (auto& x : pieces) {
    if (out.empty()) {
      out.push_back(std::move(x));
    } else if (packed_size_is_one(x) && x.aliases().empty() && !is_ind_axis(x)) {
      continue;
    } else if (auto back = out.back().merge_next(std::move(x))) {
      out.push_back(std::move(*back));
    }
    normalize_in(out.back(), packing, expanding);
  }
  return out;
}

void normalize_in(AxisProj& p, Packing* packing, Expanding& expanding) {
  if (AxisProj::Axis* a = p.as_axis()) {
    if (!a->kind.is_pack_alias() || !p.is_registered_pack_alias(packing)) return;
    const uint64_t packed_stride = std::get<BaseAxis::PackAlias>(a->kind.value).packed_stride;
    const AxisTag key = AxisTag::label_stride(a->axis.tag.label(), packed_stride);
    if (std::find(expanding.begin(), expanding.end(), key) != expanding.end()) return;
    // The alias walks every `factor`-th position of the registered
    // projection, `size` times.
    const uint64_t tag_stride = a->axis.tag.stride_or_one();
    if (packed_stride == 0 || tag_stride % packed_stride != 0) {
      panic_assertion_failed(
          fmt::format("tag stride {} is a multiple of packed stride {}", tag_stride, packed_stride));
    }
    const uint64_t factor = tag_stride / packed_stride;
    std::vector<AxisProj> one;
    one.push_back(packing->map.at(key));
    AxisProj expanded = AxisProj::pack(std::move(one));
    // A walk that the registered projection's own axes cannot take (a step
    // that does not divide the valid run of a padded pack, a slice that pads
    // it further) would register the wrapped projection under the alias's
    // own key: the alias already says it, so it stays. The walk works on a
    // copy of the table so that a failed one leaves no entries behind.
    Packing trial = *packing;
    if (!walk(expanded, &trial, factor, a->axis.size)) return;
    *packing = std::move(trial);
    expanded.collapse();
    expanding.push_back(key);
    normalize_in(expanded, packing, expanding);
    expanding.pop_back();
    expanded.aliases() = combine_aliases(std::move(expanded.aliases()), a->aliases);
    p = std::move(expanded);
    return;
  }
  if (AxisProj::Pack* pk = p.as_pack()) {
    std::vector<AxisProj> pieces;
    for (auto& sub : pk->sub_shape.axes) {
      normalize_in(sub, packing, expanding);
      for (auto& piece : AxisProj::unpack(std::move(sub))) pieces.push_back(std::move(piece));
    }
    std::vector<AxisProj> merged = merge_pieces(std::move(pieces), packing, expanding);
    // A leading unit piece adds nothing; the only piece of a unit pack stays
    // so that the pack keeps walking it.
    if (merged.size() > 1 && packed_size_is_one(merged.front()) && merged.front().aliases().empty() &&
        !is_ind_axis(merged.front())) {
      merged.erase(merged.begin());
    }
    p.as_pack()->sub_shape.axes = std::move(merged);
    return;
  }
  if (AxisProj::UnSlide* u = p.as_unslide()) {
    for (auto& w : u->windows.axes) normalize_in(w, packing, expanding);
    auto& axes = u->windows.axes;
    auto& strides = u->windows.window_strides;
    u->windows.check_paired();
    if (axes.size() < 2) return;
    for (size_t i = 0; i < axes.size(); ++i) {
      const uint64_t unit = axes[i].packed_size() * strides[i];
      if (unit == 0) continue;
      bool factorable = true;
      for (size_t j = 0; j < axes.size(); ++j) {
        if (j != i && strides[j] % unit != 0) factorable = false;
      }
      if (!factorable) continue;
      const uint64_t n = axes[i].packed_size();
      AxisProj window = std::move(axes[i]);
      axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(i));
      strides.erase(strides.begin() + static_cast<std::ptrdiff_t>(i));
      for (auto& s : strides) s /= n;
      AxisProj rest = std::move(p);
      const uint64_t total = rest.packed_size() * window.packed_size();
      std::vector<AxisProj> two;
      two.push_back(std::move(rest));
      two.push_back(std::move(window));
      p = AxisProj::sync_pack_axes(std::move(two), packing, 1, total);
      return;
    }
  }
}

}  // namespace

void AxisProj::normalize(Packing* packing) {
  Expanding expanding;
  normalize_in(*this, packing, expanding);
}

Result<std::vector<AxisProj>> AxisProj::split_off_padding(AxisProj projection, Packing* packing) {
  const uint64_t b = projection.start_offset() + projection.size();
  const uint64_t d = div_or_panic(projection.packed_size(), b);
  std::vector<AxisProj> out;
  if (projection.is_pack() && !projection.is_empty_pack() && d > 1 && projection.end_offset() % b == 0) {
    AxisProj outer = KV_TRY(projection.split(b, packing, {}, std::nullopt, std::nullopt));
    out.push_back(std::move(outer));
  }
  out.push_back(std::move(projection));
  return out;
}

uint64_t AxisProj::rebalance_padding(uint64_t& carry, uint64_t stride) {
  uint64_t b = 0;
  uint64_t lpad = 0;
  uint64_t rpad = 0;
  if (Pack* pk = as_pack()) {
    uint64_t running = stride;
    auto& axes = pk->sub_shape.axes;
    for (size_t i = axes.size(); i-- > 0;) {
      b += axes[i].rebalance_padding(carry, running);
      running *= axes[i].packed_size();
    }
    lpad = pk->sub_shape.lpad;
    rpad = pk->sub_shape.rpad;
  }
  if (stride == 0) panic_divide_by_zero();
  b += carry;
  carry = b % stride;
  b /= stride;
  const uint64_t g = rpad > b ? rpad - b : 0;
  const uint64_t e = lpad + rpad - g;
  if (Pack* pk = as_pack()) {
    pk->sub_shape.lpad = 0;
    pk->sub_shape.rpad = 0;
  }
  pad(e, g);
  return stride * (b - e);
}

}  // namespace korvane
