#include "ir_common/projection/indirect_tables.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"

namespace korvane {

namespace {

uint64_t effective_extent(const AxisAccessInfo& e) { return e.size + e.rpad; }

// The stream entry walks the index axis: same label, stride and extent.
bool walks(const AxisAccessInfo& e, const AxisDesc& index_axis) {
  const AxisTagLabel* label = index_axis.tag.get_label();
  const std::optional<uint64_t> stride = index_axis.tag.get_stride();
  if (!label || !stride) panic_unwrap_none();
  return e.axis_label && *e.axis_label == *label && e.axis_stride == *stride &&
         effective_extent(e) == index_axis.size;
}

bool same_index_axes(const std::vector<AxisDesc>& a, const std::vector<AxisDesc>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const AxisDesc& x, const AxisDesc& y) {
           return x.tag == y.tag && x.size == y.size && x.stride == y.stride;
         });
}

IndirectAccess take_entry(IndirectVecs& vecs, uint64_t id) {
  auto it = vecs.id_to_ind_access.find(id);
  if (it == vecs.id_to_ind_access.end()) panic_unwrap_none();
  IndirectAccess out = std::move(it->second);
  vecs.id_to_ind_access.erase(it);
  return out;
}

}  // namespace

std::vector<IndirectTableDesc> indirect_table_descs(std::span<const AxisAccessInfo> entries, const IndirectVecs& vecs) {
  std::vector<IndirectTableDesc> out;
  for (const auto& [id, access] : vecs.id_to_ind_access) {
    if (!access.table) continue;
    std::vector<const AxisAccessInfo*> users;
    for (const auto& e : entries) {
      if (e.indirect_access && e.indirect_access->id == id && e.axis_label) users.push_back(&e);
    }
    std::stable_sort(users.begin(), users.end(), [](const AxisAccessInfo* a, const AxisAccessInfo* b) {
      return a->indirect_access->stride < b->indirect_access->stride;
    });
    IndirectTableDesc desc{access.table->tag, access.table->size, id, {}};
    for (const AxisAccessInfo* e : users) {
      desc.index_axes.push_back(AxisDesc{AxisTag::from_label_stride(*e->axis_label, e->axis_stride),
                                         effective_extent(*e),
                                         static_cast<int64_t>(e->indirect_access->stride)});
    }
    out.push_back(std::move(desc));
  }
  return out;
}

void reconcile_indirect_tables(IndirectVecs& stream_vecs, IndirectVecs& ram_vecs, ShapeAccessInfo& stream,
                               const ShapeAccessInfo& ram) {
  const std::vector<IndirectTableDesc> ram_descs = indirect_table_descs(ram.entries, ram_vecs);
  const std::vector<IndirectTableDesc> stream_descs = indirect_table_descs(stream.entries, stream_vecs);

  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  if (!ram_descs.empty() && !stream_descs.empty()) {
    for (const auto& r : ram_descs) {
      auto s = std::find_if(stream_descs.begin(), stream_descs.end(), [&](const IndirectTableDesc& d) {
        return d.table_tag == r.table_tag && d.table_size == r.table_size &&
               same_index_axes(d.index_axes, r.index_axes);
      });
      if (s != stream_descs.end()) pairs.emplace_back(r.id, s->id);
    }
  }

  for (const auto& [ram_id, stream_id] : pairs) {
    auto s = stream_vecs.id_to_ind_access.find(stream_id);
    if (s == stream_vecs.id_to_ind_access.end()) panic_unwrap_none();
    const IndirectAccess r = take_entry(ram_vecs, ram_id);
    if (s->second == r) {
      stream_vecs.id_to_ind_access.erase(s);
      for (auto& e : stream.entries) {
        if (e.indirect_access && e.indirect_access->id == stream_id) e.indirect_access.reset();
      }
      continue;
    }
    auto& vec = s->second.indirect_vec;
    if (vec.size() != r.indirect_vec.size()) {
      panic_assert_eq(fmt::format("{}", vec.size()), fmt::format("{}", r.indirect_vec.size()));
    }
    for (size_t i = 0; i < vec.size(); ++i) vec[i] = wrapping_sub(vec[i], r.indirect_vec[i]);
  }

  // Which RAM tables the stream walks plainly is decided before any of them
  // moves.
  std::vector<const IndirectTableDesc*> kept;
  for (const auto& r : ram_descs) {
    const bool walked_plainly = std::all_of(r.index_axes.begin(), r.index_axes.end(), [&](const AxisDesc& a) {
      return std::any_of(stream.entries.begin(), stream.entries.end(),
                         [&](const AxisAccessInfo& e) { return !e.indirect_access && walks(e, a); });
    });
    if (walked_plainly) kept.push_back(&r);
  }
  for (const IndirectTableDesc* rp : kept) {
    const IndirectTableDesc& r = *rp;
    const uint64_t new_id = stream_vecs.next_id();
    if (!ram_vecs.id_to_ind_access.contains(r.id)) continue;
    IndirectAccess moved = take_entry(ram_vecs, r.id);
    for (int64_t& v : moved.indirect_vec) v = wrapping_sub(int64_t{0}, v);
    stream_vecs.id_to_ind_access.emplace(new_id, std::move(moved));
    for (const AxisDesc& a : r.index_axes) {
      for (auto& e : stream.entries) {
        if (walks(e, a)) e.indirect_access = IndirectTag{new_id, static_cast<uint64_t>(a.stride)};
      }
    }
  }
}

}  // namespace korvane
