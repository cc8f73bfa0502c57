#include "ir_common/projection/projection.h"

#include <unordered_map>

#include <fmt/format.h>

#include "base/check.h"
#include "base/fxhash.h"
#include "base/int_math.h"

namespace korvane {

uint64_t Projection::volume() const {
  uint64_t v = 1;
  for (const auto& a : axes) {
    if (a.stride < 0) panic("stride shouldn't be negative");
    if (a.size == 0) continue;
    v += (a.size - 1) * static_cast<uint64_t>(a.stride);
  }
  return v;
}

ProjectionOptions ProjectionOptions::for_class(bool is_write, AxisClass axis_class, bool keep_unit_entries) {
  ProjectionOptions o;
  o.ram_classes = {{axis_class, 1}};
  o.stream_classes = {axis_class};
  o.is_write = is_write;
  o.keep_unit_entries = keep_unit_entries;
  return o;
}

ProjectionOptions ProjectionOptions::for_write(AxisClass axis_class) {
  ProjectionOptions o;
  o.ram_classes = {{axis_class, 1}};
  o.stream_classes = {axis_class};
  o.is_write = true;
  return o;
}

uint64_t IndirectVecs::next_id() const {
  return id_to_ind_access.empty() ? 0 : id_to_ind_access.rbegin()->first + 1;
}

uint64_t IndirectVecs::push(IndirectAccess access) {
  const uint64_t id = next_id();
  id_to_ind_access.emplace(id, std::move(access));
  return id;
}

void IndirectMap::insert_indirect_vec(const std::vector<std::pair<AxisTag, uint64_t>>& tags,
                                      std::vector<int64_t> vec) {
  const uint64_t id = indirect_vecs.next_id();
  for (const auto& [tag, stride] : tags) tag_to_indirect_tag.insert_or_assign(tag, IndirectTag{id, stride});
  indirect_vecs.id_to_ind_access.emplace(id, IndirectAccess{std::nullopt, std::move(vec)});
}

Result<void> IndirectMap::fold_strided_axis(AxisTagLabel label, uint64_t stride, std::optional<uint64_t> extent,
                                            int64_t step, uint64_t count, uint64_t position_stride, uint64_t id) {
  auto it = indirect_vecs.id_to_ind_access.find(id);
  if (!extent || it == indirect_vecs.id_to_ind_access.end()) {
    return err("failed to find indirect vec for id: {}", id);
  }
  if (position_stride != 0 && count != 0) {
    auto& vec = it->second.indirect_vec;
    for (size_t p = 0; p < vec.size(); ++p) {
      const uint64_t r = (p / position_stride) % count;
      vec[p] = wrapping_add(vec[p], wrapping_mul(static_cast<int64_t>(r), step));
    }
  }
  tag_to_indirect_tag.insert_or_assign(AxisTag::label_stride(std::move(label), stride),
                                       IndirectTag{id, position_stride});
  return {};
}

namespace {

const std::vector<int64_t>& vec_of(const IndirectMap& map, uint64_t id) {
  auto it = map.indirect_vecs.id_to_ind_access.find(id);
  if (it == map.indirect_vecs.id_to_ind_access.end()) panic("no entry found for key");
  return it->second.indirect_vec;
}

int64_t vec_at(const std::vector<int64_t>& v, uint64_t pos) {
  if (pos >= v.size()) panic_index_out_of_bounds(v.size(), pos);
  return v[pos];
}

// The offset of the indices of the first `n` axes without the base.
int64_t leading_offset(const ExtProjection& p, const std::vector<const IndirectTag*>& ind, const uint64_t* idx,
                       size_t n) {
  int64_t direct = 0;
  std::map<uint64_t, uint64_t> positions;
  for (size_t k = 0; k < n; ++k) {
    if (const IndirectTag* t = ind[k]) {
      positions[t->id] += idx[k] * t->stride;
    } else {
      direct = wrapping_add(direct, wrapping_mul(static_cast<int64_t>(idx[k]), p.projection.axes[k].stride));
    }
  }
  for (const auto& [id, pos] : positions) direct = wrapping_add(direct, vec_at(vec_of(p.indirect_map, id), pos));
  return direct;
}

std::vector<const IndirectTag*> indirect_tags_of(const ExtProjection& p) {
  std::vector<const IndirectTag*> out(p.projection.axes.size(), nullptr);
  for (size_t k = 0; k < out.size(); ++k) {
    auto it = p.indirect_map.tag_to_indirect_tag.find(p.projection.axes[k].tag);
    if (it != p.indirect_map.tag_to_indirect_tag.end()) out[k] = &it->second;
  }
  return out;
}

}  // namespace

int64_t ExtProjection::offset_of(const std::vector<uint64_t>& indices) const {
  if (indices.size() != projection.axes.size()) {
    panic_assert_eq(fmt::format("{}", indices.size()), fmt::format("{}", projection.axes.size()));
  }
  return wrapping_add(projection.base, leading_offset(*this, indirect_tags_of(*this), indices.data(), indices.size()));
}

std::pair<uint64_t, IndirectMap> ExtProjection::flatten_leading_axes(std::optional<uint64_t> dim) const {
  const auto ind = indirect_tags_of(*this);
  uint64_t min_dim = 0;
  for (size_t k = 0; k < ind.size(); ++k)
    if (ind[k]) min_dim = k + 1;
  if (dim && *dim < min_dim) panic_assertion_failed("dim >= min_dim");
  const uint64_t used = dim.value_or(min_dim);
  const size_t n = std::min<uint64_t>(used, projection.axes.size());
  uint64_t total = 1;
  for (size_t k = 0; k < n; ++k) total *= projection.axes[k].size;
  std::vector<int64_t> flat;
  flat.reserve(total);
  std::vector<uint64_t> idx(n, 0);
  for (uint64_t c = 0; c < total; ++c) {
    flat.push_back(leading_offset(*this, ind, idx.data(), n));
    for (size_t k = n; k-- > 0;) {
      if (++idx[k] < projection.axes[k].size) break;
      idx[k] = 0;
    }
  }
  std::vector<std::pair<AxisTag, uint64_t>> tags;
  uint64_t stride = 1;
  for (size_t k = n; k-- > 0;) {
    tags.emplace_back(projection.axes[k].tag, stride);
    stride *= projection.axes[k].size;
  }
  IndirectMap out;
  out.insert_indirect_vec(tags, std::move(flat));
  return {used, std::move(out)};
}

GatheredView ExtProjection::to_gathered_view(std::optional<uint64_t> dim) const {
  auto [used, flat] = flatten_leading_axes(dim);
  GatheredView view;
  for (size_t k = used; k < projection.axes.size(); ++k) {
    const auto& a = projection.axes[k];
    if (a.stride < 0) panic_try_from_int();
    view.trailing_sizes.push_back(a.size);
    view.trailing_strides.push_back(static_cast<uint64_t>(a.stride));
  }
  if (projection.base < 0) panic_try_from_int();
  std::vector<int64_t> vec{0};
  if (auto it = flat.indirect_vecs.id_to_ind_access.find(0); it != flat.indirect_vecs.id_to_ind_access.end()) {
    vec = it->second.indirect_vec;
  }
  view.start_offsets.reserve(vec.size());
  for (int64_t v : vec) {
    const int64_t s = wrapping_add(projection.base, v);
    if (s < 0) panic_try_from_int();
    view.start_offsets.push_back(static_cast<uint64_t>(s));
  }
  return view;
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::Projection>::format(const korvane::Projection& p,
                                                                          fmt::format_context& ctx) const {
  auto out = fmt::format_to(ctx.out(), "{}+[", p.base);
  for (size_t i = 0; i < p.axes.size(); ++i) {
    if (i) out = fmt::format_to(out, ", ");
    out = fmt::format_to(out, "{}={}:{}", p.axes[i].tag, p.axes[i].size, p.axes[i].stride);
  }
  return fmt::format_to(out, "]");
}
