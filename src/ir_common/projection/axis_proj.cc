#include "ir_common/projection/axis_proj.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "base/check.h"
#include "base/overloaded.h"
#include "ir_common/axis/axis_numbers.h"

namespace korvane {


// ---------------------------------------------------------------------------
// Aliases

const AxisTagLabel& AliasKind::label() const {
  return std::visit([](const auto& a) -> const AxisTagLabel& { return a.label; }, value);
}

std::strong_ordering operator<=>(const AliasKind& a, const AliasKind& b) {
  if (a.value.index() != b.value.index()) return a.value.index() <=> b.value.index();
  return a.label() <=> b.label();
}

Aliases combine_aliases(Aliases a, const Aliases& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

namespace {

bool contains_alias(const Aliases& aliases, const AliasKind& a) {
  return std::find(aliases.begin(), aliases.end(), a) != aliases.end();
}

void push_unique(Aliases& aliases, AliasKind a) {
  if (!contains_alias(aliases, a)) aliases.push_back(std::move(a));
}

// The extent of a window of n positions `stride` apart.
uint64_t window_extent(uint64_t n, uint64_t stride) {
  if (n == 0) KV_PANIC("kernel({}) > 0", n);
  return (n - 1) * stride + 1;
}

AxisTag label_stride_tag(AxisTagLabel label, uint64_t stride) {
  return AxisTag::label_stride(std::move(label), stride);
}

// A numeric tag stride must not be 0 (the inequality assertion against 0).
void check_stride_not_zero(const AxisTag& tag) {
  if (auto s = tag.get_stride(); s && *s == 0) panic_assert_ne("0", "0");
}

}  // namespace

void Windows::check_paired() const {
  if (axes.size() != window_strides.size())
    panic_assert_eq(fmt::format("{}", axes.size()), fmt::format("{}", window_strides.size()));
}

// ---------------------------------------------------------------------------
// Sub-shapes

uint64_t SubShape::packed_size() const {
  uint64_t p = lpad + rpad;
  uint64_t body = 1;
  for (const auto& a : axes) body *= a.packed_size();
  return p + body;
}

namespace {

// The offset sum of a pack at either end (leading or trailing positions).
template <class F>
uint64_t nested_offset(const SubShape& s, uint64_t own, F&& offset_of) {
  const size_t n = s.axes.size();
  size_t k = n;
  for (size_t i = 0; i < n; ++i) {
    if (s.axes[i].size() >= 2) {
      k = i;
      break;
    }
  }
  std::vector<uint64_t> inner(n, 1);
  for (size_t i = n; i-- > 1;) inner[i - 1] = inner[i] * s.axes[i].packed_size();
  uint64_t total = own;
  for (size_t i = 0; i < n && i <= k; ++i) {
    if (s.axes[i].is_pack()) total += offset_of(s.axes[i]) * inner[i];
  }
  return total;
}

}  // namespace

uint64_t SubShape::start_offset() const {
  return nested_offset(*this, lpad, [](const AxisProj& p) { return p.start_offset(); });
}

uint64_t SubShape::end_offset() const {
  return nested_offset(*this, rpad, [](const AxisProj& p) { return p.end_offset(); });
}

// ---------------------------------------------------------------------------
// Access

const Aliases& AxisProj::aliases() const {
  return std::visit([](const auto& v) -> const Aliases& { return v.aliases; }, value);
}

Aliases& AxisProj::aliases() {
  return std::visit([](auto& v) -> Aliases& { return v.aliases; }, value);
}

// ---------------------------------------------------------------------------
// Construction

AxisProj AxisProj::anonymous(AnonymousAxisKind origin, uint64_t index, uint64_t size) {
  return Axis{BaseAxis::orig(), AxisTagSize{AxisTag::anonymous(origin, index), size}, {}};
}

AxisProj AxisProj::numbered(uint64_t index, uint64_t stride, uint64_t size) {
  if (stride == 0) panic_assert_ne("0", "0");
  return Axis{BaseAxis::orig(), AxisTagSize{label_stride_tag(AxisTagLabel::from_index(index), stride), size},
              {}};
}

Result<AxisProj> AxisProj::try_from_axis_tag_size(const AxisTagSize& axis) {
  if (!axis.tag.is_label_stride()) return err("cannot convert dummy axis: {}", axis);
  check_stride_not_zero(axis.tag);
  return AxisProj(Axis{BaseAxis::orig(), axis, {}});
}

AxisProj AxisProj::from_axis_tag_size(std::optional<AnonymousAxisKind> origin, uint64_t index,
                                      const AxisTagSize& axis) {
  const AxisTag& tag = axis.tag;
  if (tag.is_none()) {
    if (!origin) panic_unwrap_none();
    return anonymous(*origin, index, axis.size);
  }
  if (tag.is_label_stride() || tag.is_mod_skewed() || tag.is_sparse()) {
    check_stride_not_zero(tag);
    return Axis{BaseAxis::orig(), axis, {}};
  }
  if (tag.is_label_symbolic_stride()) KV_PANIC("not implemented: symbolic stride axis");
  if (tag.is_broadcast()) {
    return Axis{BaseAxis::tile(), AxisTagSize{label_stride_tag("#", 1), axis.size}, {}};
  }
  // Dummy.
  return empty_pack(axis.size);
}

AxisProj AxisProj::from_axis(const AxisTagSize& axis) { return from_axis_tag_size(std::nullopt, 0, axis); }

std::vector<AxisProj> AxisProj::from_tagged_axes(std::span<const AxisTagSizeStride> axes, bool markers) {
  std::vector<AxisProj> out;
  out.reserve(axes.size());
  for (const auto& a : axes) {
    const AxisTagLabel* label = a.tag.get_label();
    if (!label) panic_unwrap_none();
    const uint64_t stride = a.tag.stride_or_one();
    if (stride == 0) panic_assert_ne("0", "0");
    AxisProj p = Axis{a.stride != 0 ? BaseAxis::orig() : BaseAxis::tile(),
                      AxisTagSize{label_stride_tag(*label, stride), a.size}, {}};
    out.push_back(std::move(p).set_markers(markers));
  }
  return out;
}

AxisProj AxisProj::new_axis(BaseAxis kind, AxisTag tag, uint64_t size) {
  check_stride_not_zero(tag);
  return Axis{std::move(kind), AxisTagSize{std::move(tag), size}, {}};
}

AxisProj AxisProj::sym_axis(AxisTag tag, SymExpr size) {
  // The stop text names the check by the name users know; what it requires
  // is a labelled tag.
  const bool labelled = tag.is_labelled();
  KV_ASSERT(labelled, "tag.has_label_stride()");
  check_stride_not_zero(tag);
  return SymAxis{BaseAxis::orig(), DynamicAxisTagSize{std::move(tag), std::move(size)}, {}};
}

AxisProj AxisProj::sym_axis_from_stride(AxisTagLabel label, const SymExpr& stride, SymExpr size) {
  if (stride.is_const_int()) {
    return sym_axis(label_stride_tag(std::move(label), unwrap(stride.as_usize())), std::move(size));
  }
  return sym_axis(AxisTag::label_symbolic_stride(std::move(label), stride), std::move(size));
}

AxisProj AxisProj::pack(std::vector<AxisProj> axes) { return Pack{SubShape{0, std::move(axes), 0}, {}}; }

AxisProj AxisProj::empty_pack(uint64_t n) {
  if (n == 0) panic_unwrap_none();
  return Pack{SubShape{0, {}, n - 1}, {}};
}

AxisProj AxisProj::pack_alias_axis(AxisTag tag, uint64_t factor, uint64_t size) {
  const AxisTagLabel* label = tag.get_label();
  if (!label) panic_unwrap_none();
  const uint64_t q = tag.stride_or_one();
  return Axis{BaseAxis::pack_alias(q), AxisTagSize{AxisTag::from_label_stride(*label, factor * q), size}, {}};
}

void AxisProj::pad(uint64_t lpad, uint64_t rpad) {
  if (lpad == 0 && rpad == 0) return;
  if (!is_pack()) {
    AxisProj inner = std::move(*this);
    *this = pack({std::move(inner)});
  }
  auto& s = as_pack()->sub_shape;
  s.lpad += lpad;
  s.rpad += rpad;
}

void AxisProj::collapse() {
  Pack* p = as_pack();
  if (!p || p->sub_shape.axes.size() != 1) return;
  if (!p->aliases.empty() && !p->sub_shape.axes[0].aliases().empty()) return;
  AxisProj inner = std::move(p->sub_shape.axes[0]);
  const uint64_t lpad = p->sub_shape.lpad;
  const uint64_t rpad = p->sub_shape.rpad;
  Aliases outer_aliases = std::move(p->aliases);
  inner.collapse();
  inner.pad(lpad, rpad);
  inner.aliases() = combine_aliases(std::move(inner.aliases()), outer_aliases);
  *this = std::move(inner);
}

// ---------------------------------------------------------------------------
// Sizes

uint64_t AxisProj::size() const {
  return std::visit(
      Overloaded{
          [](const Axis& a) { return a.axis.size; },
          [](const SymAxis& a) { return unwrap(a.axis.size.as_usize()); },
          [](const UnSlide& u) {
            u.windows.check_paired();
            uint64_t total = 1;
            for (size_t i = 0; i < u.windows.axes.size(); ++i) {
              total += window_extent(u.windows.axes[i].packed_size(), u.windows.window_strides[i]) - 1;
            }
            return total;
          },
          [](const Pack& p) {
            return p.sub_shape.packed_size() - p.sub_shape.start_offset() - p.sub_shape.end_offset();
          },
      },
      value);
}

uint64_t AxisProj::packed_size() const {
  if (const Pack* p = as_pack()) return p->sub_shape.packed_size();
  return size();
}

uint64_t AxisProj::unpadded_size() const {
  if (const Pack* p = as_pack()) {
    uint64_t body = 1;
    for (const auto& a : p->sub_shape.axes) body *= a.packed_size();
    return body;
  }
  return size();
}

SymExpr AxisProj::symbolic_size() const {
  if (const SymAxis* s = as_sym_axis()) return s->axis.size;
  return axis_detail::sym_from_u64(size());
}

SymExpr AxisProj::symbolic_packed_size() const {
  const uint64_t extra = end_offset() + start_offset();
  return symbolic_size().add_const(axis_detail::to_i64(extra));
}

uint64_t AxisProj::start_offset() const {
  if (const Pack* p = as_pack()) return p->sub_shape.start_offset();
  return 0;
}

uint64_t AxisProj::end_offset() const {
  if (const Pack* p = as_pack()) return p->sub_shape.end_offset();
  return 0;
}

bool AxisProj::is_empty_pack() const {
  const Pack* p = as_pack();
  if (!p) return false;
  return std::all_of(p->sub_shape.axes.begin(), p->sub_shape.axes.end(),
                     [](const AxisProj& a) { return a.is_empty_pack(); });
}

// ---------------------------------------------------------------------------
// Views and labels

std::optional<std::pair<const BaseAxis*, const AxisTagSize*>> AxisProj::base_axis() const {
  if (const Axis* a = as_axis()) return std::pair{&a->kind, &a->axis};
  if (const Pack* p = as_pack(); p && p->sub_shape.axes.size() == 1) return p->sub_shape.axes[0].base_axis();
  return std::nullopt;
}

std::optional<std::pair<BaseAxis*, AxisTagSize*>> AxisProj::base_axis_mut() {
  if (Axis* a = as_axis()) return std::pair{&a->kind, &a->axis};
  if (Pack* p = as_pack(); p && p->sub_shape.axes.size() == 1) return p->sub_shape.axes[0].base_axis_mut();
  return std::nullopt;
}

std::vector<PackPiece> AxisProj::pack_pieces(std::span<const std::pair<const AxisProj*, uint64_t>> pairs) {
  std::vector<PackPiece> out;
  out.reserve(pairs.size());
  for (const auto& [p, stride] : pairs) {
    const bool empty = p->is_empty_pack();
    out.push_back(PackPiece{empty ? AxisTag::dummy() : p->merged_tag(), stride, empty});
  }
  return out;
}

namespace {

// The tag of a Pack of several (or no) sub-axes.
AxisTag pack_label_tag(const SubShape& s) {
  const bool all_empty =
      std::all_of(s.axes.begin(), s.axes.end(), [](const AxisProj& a) { return a.is_empty_pack(); });
  if (all_empty) return label_stride_tag("dummy", 1);
  std::vector<std::pair<const AxisProj*, uint64_t>> pairs(s.axes.size());
  uint64_t stride = 1;
  for (size_t i = s.axes.size(); i-- > 0;) {
    pairs[i] = {&s.axes[i], stride};
    stride *= s.axes[i].packed_size();
  }
  std::vector<PackPiece> pieces = AxisProj::pack_pieces(pairs);
  std::erase_if(pieces, [](const PackPiece& p) { return p.empty_pack; });
  if (pieces.size() == 1 && pieces[0].stride == 1) return std::move(pieces[0].tag);
  std::string text = "[";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) text += ",";
    // Each piece reads back as a merged-label piece: label, tag stride and
    // the stride inside the pack.
    text += fmt::format("{}:{}", pieces[i].tag, pieces[i].stride);
  }
  text += "]";
  return label_stride_tag(AxisTagLabel(std::move(text)), 1);
}

}  // namespace

AxisTagSize AxisProj::tag_size() const {
  return std::visit(
      Overloaded{
          [](const Axis& a) { return a.axis; },
          [this](const SymAxis& a) { return AxisTagSize{a.axis.tag, size()}; },
          [](const Pack& p) {
            if (p.sub_shape.axes.size() == 1) return p.sub_shape.axes[0].tag_size();
            return AxisTagSize{pack_label_tag(p.sub_shape), p.sub_shape.packed_size()};
          },
          [this](const UnSlide& u) {
            u.windows.check_paired();
            std::optional<AxisTagLabel> label;
            uint64_t g = 0;
            for (const auto& w : u.windows.axes) {
              AxisTagSize ts = w.tag_size();
              const AxisTagLabel* l = ts.tag.get_label();
              if (!l) panic_unwrap_none();
              label = label ? AxisTagLabel(fmt::format("{}+{}", *label, *l)) : *l;
              g = std::gcd(g, ts.tag.stride_or_one());
            }
            if (!label) return AxisTagSize{label_stride_tag("", 1), size()};
            return AxisTagSize{label_stride_tag(std::move(*label), g == 0 ? 1 : g), size()};
          },
      },
      value);
}

AxisTagLabel AxisProj::label() const {
  if (const SymAxis* s = as_sym_axis()) {
    const AxisTagLabel* l = s->axis.tag.get_label();
    if (!l) panic_unwrap_none();
    return *l;
  }
  AxisTagSize ts = tag_size();
  const AxisTagLabel* l = ts.tag.get_label();
  if (!l) panic_unwrap_none();
  return *l;
}

uint64_t AxisProj::tag_stride() const {
  return unwrap(tag_size().tag.get_stride());
}

const uint64_t& AxisProj::valid_size() const {
  if (const Axis* a = as_axis()) return a->axis.size;
  if (const Pack* p = as_pack(); p && p->sub_shape.axes.size() == 1) return p->sub_shape.axes[0].valid_size();
  panic("cannot get ref valid_size");
}

uint64_t& AxisProj::valid_size_mut() {
  if (Axis* a = as_axis()) return a->axis.size;
  if (Pack* p = as_pack(); p && p->sub_shape.axes.size() == 1) return p->sub_shape.axes[0].valid_size_mut();
  panic("cannot get mutable valid_size");
}

AxisTag AxisProj::merged_tag() const {
  return std::visit(Overloaded{
                        [](const Axis& a) { return a.axis.tag; },
                        [](const SymAxis& a) { return a.axis.tag; },
                        [this](const Pack& p) {
                          if (p.sub_shape.axes.size() == 1) return p.sub_shape.axes[0].merged_tag();
                          return tag_size().tag;
                        },
                        [](const UnSlide& u) {
                          const auto& w = u.windows.axes;
                          if (w.empty()) panic_index_out_of_bounds(0, 0);
                          AxisTag acc = w[0].merged_tag();
                          for (const auto& a : w) acc = AxisTag::merged(acc, a.merged_tag());
                          return acc;
                        },
                    },
                    value);
}

std::pair<std::vector<AxisTag>, uint64_t> AxisProj::tags_and_size(const Packing* packing) const {
  const uint64_t n = size();
  if (const Pack* p = as_pack()) {
    // A one-axis pack leads to its axis; a pack-alias axis inside resolves
    // below.
    if (p->sub_shape.axes.size() != 1 || !base_axis() || !base_axis()->first->is_pack_alias()) {
      std::vector<AxisTag> tags;
      for (const auto& a : p->sub_shape.axes) {
        auto sub = a.tags_and_size(packing).first;
        tags.insert(tags.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
      }
      return {std::move(tags), n};
    }
  }
  if (auto b = base_axis(); b && b->first->is_pack_alias() && (is_axis() || is_pack())) {
    const AxisTagLabel* label = b->second->tag.get_label();
    if (!label) panic_unwrap_none();
    const AxisTag key =
        label_stride_tag(*label, std::get<BaseAxis::PackAlias>(b->first->value).packed_stride);
    if (packing) {
      if (const AxisTag* found = best_pack_alias(*packing, key)) {
        auto it = packing->map.find(*found);
        if (it == packing->map.end()) panic("no entry found for key");
        return {it->second.tags_and_size(packing).first, n};
      }
    }
  }
  return {{tag_size().tag}, n};
}

bool AxisProj::is_pack_alias_of(const AxisTag& tag) const {
  return std::visit(Overloaded{
                        [&](const Axis& a) {
                          const auto* pa = std::get_if<BaseAxis::PackAlias>(&a.kind.value);
                          if (!pa) return false;
                          const AxisTagLabel* l = a.axis.tag.get_label();
                          const AxisTagLabel* t = tag.get_label();
                          if (!l || !t) panic_unwrap_none();
                          return *l == *t && pa->packed_stride == tag.stride_or_one();
                        },
                        [&](const SymAxis& a) {
                          const auto* pa = std::get_if<BaseAxis::PackAlias>(&a.kind.value);
                          if (!pa) return false;
                          const AxisTagLabel* l = a.axis.tag.get_label();
                          const AxisTagLabel* t = tag.get_label();
                          if (!l || !t) panic_unwrap_none();
                          return *l == *t && pa->packed_stride == tag.stride_or_one();
                        },
                        [&](const Pack& p) {
                          return std::any_of(p.sub_shape.axes.begin(), p.sub_shape.axes.end(),
                                             [&](const AxisProj& a) { return a.is_pack_alias_of(tag); });
                        },
                        [&](const UnSlide& u) {
                          return std::any_of(u.windows.axes.begin(), u.windows.axes.end(),
                                             [&](const AxisProj& a) { return a.is_pack_alias_of(tag); });
                        },
                    },
                    value);
}

bool AxisProj::is_registered_pack_alias(const Packing* packing) const {
  if (!packing) return false;
  auto b = base_axis();
  if (!b || !b->first->is_pack_alias()) return false;
  const AxisTagLabel* label = b->second->tag.get_label();
  if (!label) return false;
  const AxisTag key = label_stride_tag(*label, std::get<BaseAxis::PackAlias>(b->first->value).packed_stride);
  return packing->map.contains(key);
}

const AxisTag* best_pack_alias(const Packing& packing, const AxisTag& tag) {
  const AxisTagLabel* label = tag.get_label();
  if (!label) panic_unwrap_none();
  const uint64_t limit = tag.stride_or_one();
  const AxisTag* best = nullptr;
  uint64_t best_stride = 0;
  for (const auto& [key, proj] : packing.map) {
    const AxisTagLabel* kl = key.get_label();
    if (!kl) panic_unwrap_none();
    if (*kl != *label) continue;
    const uint64_t s = key.stride_or_one();
    if (s > limit) continue;
    if (!best || s >= best_stride) {
      best = &key;
      best_stride = s;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Alias markers

bool AxisProj::has_outer_marker() const {
  return contains_alias(aliases(), AliasKind::outer_marker());
}
bool AxisProj::has_inner_marker() const {
  return contains_alias(aliases(), AliasKind::inner_marker());
}
bool AxisProj::has_outer_alias() const {
  const auto& a = aliases();
  return std::any_of(a.begin(), a.end(), [](const AliasKind& k) { return k.is_outer(); });
}
bool AxisProj::has_inner_alias() const {
  const auto& a = aliases();
  return std::any_of(a.begin(), a.end(), [](const AliasKind& k) { return k.is_inner(); });
}

void AxisProj::set_inner_marker_in_place(bool flag) {
  if (flag) {
    push_unique(aliases(), AliasKind::inner_marker());
  } else {
    std::erase(aliases(), AliasKind::inner_marker());
  }
}

void AxisProj::set_markers_in_place(bool flag) {
  if (flag) {
    push_unique(aliases(), AliasKind::outer_marker());
    push_unique(aliases(), AliasKind::inner_marker());
  } else {
    std::erase(aliases(), AliasKind::outer_marker());
    std::erase(aliases(), AliasKind::inner_marker());
  }
}

AxisProj AxisProj::set_inner_marker(bool flag) && {
  set_inner_marker_in_place(flag);
  return std::move(*this);
}

AxisProj AxisProj::set_markers(bool flag) && {
  set_markers_in_place(flag);
  return std::move(*this);
}

void AxisProj::clear_named_aliases() {
  std::erase_if(aliases(), [](const AliasKind& a) { return !a.is_marker(); });
  if (Pack* p = as_pack()) {
    for (auto& a : p->sub_shape.axes) a.clear_named_aliases();
  }
}

void AxisProj::remove_alias_label(const AxisTagLabel& label) {
  std::erase_if(aliases(), [&](const AliasKind& a) { return a.label() == label; });
  if (Pack* p = as_pack()) {
    for (auto& a : p->sub_shape.axes) a.remove_alias_label(label);
  }
}

void AxisProj::remove_alias(std::string_view text) {
  std::erase_if(aliases(), [&](const AliasKind& a) { return !a.is_marker() && a.label().text() == text; });
  if (Pack* p = as_pack()) {
    for (auto& a : p->sub_shape.axes) a.remove_alias(text);
  }
}

// ---------------------------------------------------------------------------
// Packing table and offsets

Result<AxisTag> Packing::register_pack(AxisProj projection) {
  AxisTag key = projection.merged_tag();
  auto it = map.find(key);
  if (it != map.end()) {
    if (it->second == projection) return key;
    return err("prev ({}) != &sub_shape ({})", it->second, projection);
  }
  map.emplace(key, std::move(projection));
  return key;
}

void OffsetShape::add_offset(const AxisTag& tag, uint64_t offset) {
  const AxisTagLabel* label = tag.get_label();
  if (!label) panic_unwrap_none();
  const uint64_t amount = offset * tag.stride_or_one();
  auto label_of = [](const AxisTagSize& e) -> const AxisTagLabel& {
    const AxisTagLabel* l = e.tag.get_label();
    if (!l) panic_unwrap_none();
    return *l;
  };
  std::vector<AxisTagSize>& entries = map.inner;
  auto it = std::partition_point(entries.begin(), entries.end(),
                                 [&](const AxisTagSize& e) { return label_of(e).text() < label->text(); });
  if (it != entries.end() && label_of(*it) == *label) {
    it->size += amount;
    return;
  }
  entries.insert(it, AxisTagSize{AxisTag::from_label_stride(*label, 1), amount});
}

std::optional<uint64_t> OffsetShape::offset_of(std::string_view label) const {
  for (const auto& e : map.inner) {
    if (e.tag.has_label(label)) return e.size;
  }
  return std::nullopt;
}

}  // namespace korvane

// ---------------------------------------------------------------------------
// Printed forms

fmt::format_context::iterator fmt::formatter<korvane::IndirectTag>::format(const korvane::IndirectTag& t,
                                                                           fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "I{}_{}", t.id, t.stride);
}

fmt::format_context::iterator fmt::formatter<korvane::SubShape>::format(const korvane::SubShape& s,
                                                                        fmt::format_context& ctx) const {
  auto out = ctx.out();
  const bool padded = s.lpad != 0 || s.rpad != 0;
  if (padded) out = fmt::format_to(out, "[");
  if (s.lpad != 0) out = fmt::format_to(out, "{}+", s.lpad);
  out = fmt::format_to(out, "[");
  for (size_t i = 0; i < s.axes.size(); ++i) {
    if (i) out = fmt::format_to(out, ", ");
    out = fmt::format_to(out, "{}", s.axes[i]);
  }
  out = fmt::format_to(out, "]");
  if (s.rpad != 0) out = fmt::format_to(out, "+{}", s.rpad);
  if (padded) out = fmt::format_to(out, "]");
  return fmt::format_to(out, "={}", s.packed_size());
}

fmt::format_context::iterator fmt::formatter<korvane::Windows>::format(const korvane::Windows& w,
                                                                       fmt::format_context& ctx) const {
  w.check_paired();
  auto out = ctx.out();
  for (size_t i = 0; i < w.axes.size(); ++i) {
    if (i) out = fmt::format_to(out, "+");
    out = fmt::format_to(out, "({}:{})", w.axes[i], w.window_strides[i]);
  }
  return out;
}

fmt::format_context::iterator fmt::formatter<korvane::AxisProj>::format(const korvane::AxisProj& p,
                                                                        fmt::format_context& ctx) const {
  using namespace korvane;
  auto out = ctx.out();
  out = std::visit(
      Overloaded{
          [&](const AxisProj::Axis& a) {
            return std::visit(Overloaded{
                                  [&](const BaseAxis::Orig&) { return fmt::format_to(out, "{}", a.axis); },
                                  [&](const BaseAxis::PackAlias& k) {
                                    return fmt::format_to(out, "{}@P{}", a.axis, k.packed_stride);
                                  },
                                  [&](const BaseAxis::Tile&) { return fmt::format_to(out, "{}@T", a.axis); },
                                  [&](const BaseAxis::Ind& k) {
                                    return fmt::format_to(out, "{}@{}", a.axis, k.indirect_access);
                                  },
                              },
                              a.kind.value);
          },
          [&](const AxisProj::Pack& a) { return fmt::format_to(out, "{}", a.sub_shape); },
          [&](const AxisProj::UnSlide& a) { return fmt::format_to(out, "{}", a.windows); },
          [&](const AxisProj::SymAxis& a) { return fmt::format_to(out, "{}", a.axis.to_dyn_string()); },
      },
      p.value);
  const auto& aliases = p.aliases();
  if (!aliases.empty()) {
    out = fmt::format_to(out, "<");
    for (size_t i = 0; i < aliases.size(); ++i) {
      if (i) out = fmt::format_to(out, ",");
      out = fmt::format_to(out, "{}:{}", aliases[i].is_outer() ? "o" : "i", aliases[i].label());
    }
    out = fmt::format_to(out, ">");
  }
  return out;
}
