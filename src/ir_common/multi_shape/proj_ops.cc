#include "ir_common/multi_shape/proj_ops.h"

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

void collect_leaves(const AxisProj& p, std::vector<const AxisProj*>& out) {
  if (const auto* pk = p.as_pack()) {
    for (const auto& a : pk->sub_shape.axes) collect_leaves(a, out);
    return;
  }
  out.push_back(&p);
}

void sort_alias_list(Aliases& aliases) {
  if (aliases.size() < 2) return;
  std::sort(aliases.begin(), aliases.end(), [](const AliasKind& a, const AliasKind& b) { return a < b; });
  aliases.erase(std::unique(aliases.begin(), aliases.end()), aliases.end());
}

}  // namespace

std::vector<const AxisProj*> proj_leaves(const AxisProj* projection) {
  std::vector<const AxisProj*> out;
  if (projection) collect_leaves(*projection, out);
  return out;
}

AxisProj placeholder_pack(uint64_t size) {
  AxisProj inner = AxisProj::pack({});
  std::vector<AxisProj> one;
  one.push_back(std::move(inner));
  AxisProj outer = AxisProj::pack(std::move(one));
  if (size > 1) outer.as_pack()->sub_shape.rpad = size - 1;
  return outer;
}

bool aliases_contain(const Aliases& aliases, std::string_view name) {
  return std::any_of(aliases.begin(), aliases.end(), [&](const AliasKind& a) { return a.label().text() == name; });
}

bool has_alias(const AxisProj& projection, std::string_view name, bool search_packs) {
  if (aliases_contain(projection.aliases(), name)) return true;
  if (!search_packs) return false;
  if (const auto* pk = projection.as_pack()) {
    for (const auto& a : pk->sub_shape.axes) {
      if (has_alias(a, name, true)) return true;
    }
  }
  return false;
}

void sort_aliases(AxisProj& projection) { sort_alias_list(projection.aliases()); }

void clear_aliases(AxisProj& projection) {
  auto& a = projection.aliases();
  std::erase_if(a, [](const AliasKind& k) { return k.is_outer() && !k.is_marker(); });
  std::erase_if(a, [](const AliasKind& k) { return k.is_inner() && !k.is_marker(); });
  if (auto* pk = projection.as_pack()) {
    for (auto& sub : pk->sub_shape.axes) clear_aliases(sub);
  }
}

AxisProj without_aliases(AxisProj projection) {
  clear_aliases(projection);
  return projection;
}

AxisProj pack_of(std::vector<AxisProj> run) { return AxisProj::pack(std::move(run)); }

void normalize_sub_shape(SubShape& sub_shape, Packing* packing) {
  if (sub_shape.axes.empty()) return;
  AxisProj wrapper = AxisProj::Pack{std::move(sub_shape), {}};
  wrapper.normalize(packing);
  sub_shape = std::move(wrapper.as_pack()->sub_shape);
}

std::vector<AxisProj> normalized_pack_of(std::vector<AxisProj> run, Packing* packing) {
  SubShape sub{0, std::move(run), 0};
  normalize_sub_shape(sub, packing);
  std::vector<AxisProj> out;
  if (sub.lpad != 0 || sub.rpad != 0) {
    out.push_back(AxisProj::Pack{std::move(sub), {}});
    return out;
  }
  return std::move(sub.axes);
}

void add_outer_alias(AxisProj& projection, AxisTagLabel name) {
  projection.aliases().push_back(AliasKind::outer(std::move(name)));
  sort_aliases(projection);
}

void add_inner_alias(AxisProj& projection, AxisTagLabel name) {
  projection.aliases().push_back(AliasKind::inner(std::move(name)));
  sort_aliases(projection);
}

void add_outer_and_inner_alias(AxisProj& projection, AxisTagLabel name) {
  projection.aliases().push_back(AliasKind::outer(name));
  projection.aliases().push_back(AliasKind::inner(std::move(name)));
  sort_aliases(projection);
}

AxisProj with_outer_and_inner_alias(AxisProj projection, AxisTagLabel name) {
  add_outer_alias(projection, name);
  add_inner_alias(projection, std::move(name));
  return projection;
}

AxisProj unslide_of(std::vector<std::pair<AxisProj, uint64_t>> windows) {
  Windows w;
  for (auto& [p, stride] : windows) {
    w.axes.push_back(std::move(p));
    w.window_strides.push_back(stride);
  }
  return AxisProj::UnSlide{std::move(w), {}};
}

AxisTag proj_axis_tag(const AxisProj& projection) {
  if (const auto* a = projection.as_axis(); a && a->kind.is_tile()) {
    if (projection.label().text() == "#") return AxisTag::broadcast();
  } else if (projection.is_pack() && projection.is_empty_pack()) {
    return AxisTag::dummy();
  } else if (const auto* s = projection.as_sym_axis()) {
    return s->axis.tag;
  }
  return projection.tag_size().tag;
}

AxisTagSize to_axis_tag_size(const AxisProj& projection) {
  AxisTag tag = proj_axis_tag(projection);
  return AxisTagSize{std::move(tag), projection.size()};
}

AxisTagSize to_packed_axis_tag_size(const AxisProj& projection) {
  AxisTag tag = proj_axis_tag(projection);
  return AxisTagSize{std::move(tag), projection.packed_size()};
}

AxisTagSize to_buffer_axis_tag_size(const AxisProj& projection) {
  AxisTag tag = proj_axis_tag(projection);
  const uint64_t size = projection.is_empty_pack() ? projection.packed_size() : projection.size();
  return AxisTagSize{std::move(tag), size};
}

DynamicAxisTagSize to_dynamic_axis_tag_size(const AxisProj& projection) {
  AxisTag tag = proj_axis_tag(projection);
  return DynamicAxisTagSize{std::move(tag), projection.symbolic_packed_size()};
}

bool refers_to_tag(const AxisProj& projection, const AxisTag& tag) { return projection.is_pack_alias_of(tag); }

}  // namespace korvane
