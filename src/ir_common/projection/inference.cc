// The projection inference between a RAM layout and a stream layout.
#include "ir_common/projection/inference.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/indirect_tables.h"

namespace korvane {

Result<void> validate_stream_packs(MultiShape& ram, const MultiShape& stream,
                                   std::span<const AxisClass> stream_classes) {
  auto several_axes = [](const AxisProj& p) {
    const AxisProj::Pack* pack = p.as_pack();
    return pack && pack->sub_shape.axes.size() > 1;
  };
  std::vector<const AxisProj*> packs;
  for (const auto& [tag, p] : stream.packing.map)
    if (several_axes(p)) packs.push_back(&p);
  for (const auto& [c, list] : stream.shape)
    for (const auto& p : list)
      if (several_axes(p)) packs.push_back(&p);

  for (const AxisProj* pack : packs) {
    const AxisTag combined = pack->merged_tag();
    const uint64_t packed_size = pack->packed_size();
    const uint64_t end_offset = pack->end_offset();
    auto compare = [&](const AxisProj& found) -> Result<void> {
      const AxisTag tag = found.as_sym_axis() ? found.as_sym_axis()->axis.tag : found.merged_tag();
      if (!(tag == combined)) return err("incompatible pack_alias found");
      return {};
    };
    for (AxisClass c : stream_classes) {
      std::vector<AxisTag> tags = pack->tags_and_size(&stream.packing).first;
      if (tags.empty()) continue;
      const AxisTagLabel label = AxisTagLabel::owned(fmt::format("stream_pack({})", combined));
      // A pack of exactly the stream pack's extent first; one whose padding
      // differs is undone and the axes are packed as they fit.
      if (auto found = ram.pack_tagged_axes(c, tags, label, packed_size, true)) {
        if ((*found)->end_offset() == end_offset) {
          KV_TRY(compare(**found));
          continue;
        }
        KV_TRY(ram.remove_marker(c, label.text()));
      }
      if (auto found = ram.pack_tagged_axes(c, std::move(tags), label, packed_size, false)) KV_TRY(compare(**found));
    }
  }
  return {};
}

Result<OffsetShape> stream_offset(const OffsetShape& ram_offsets, const OffsetShape& stream_offsets,
                                  const ShapeAccessInfo& stream) {
  std::vector<AxisTagLabel> labels;
  auto add = [&](const AxisTagLabel& l) {
    if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
  };
  for (const auto& e : stream.entries)
    if (e.axis_label) add(*e.axis_label);
  for (const auto& e : stream_offsets.map.inner)
    if (const AxisTagLabel* l = e.tag.get_label()) add(*l);
  OffsetShape out;
  for (const auto& l : labels) {
    const uint64_t s = stream_offsets.offset_of(l.text()).value_or(0);
    const uint64_t r = ram_offsets.offset_of(l.text()).value_or(0);
    if (s < r) return err("Condition failed: `s_offset >= r_offset`");
    out.add_offset(AxisTag::label_stride(l, 1), s - r);
  }
  return out;
}

Result<void> check_skewed_offsets(const ShapeAccessInfo& stream, const OffsetShape& offsets) {
  std::vector<std::string> skewed;
  for (const auto& e : stream.entries) {
    if (!e.skewing) continue;
    if (!e.axis_label) panic_unwrap_none();
    const auto d = offsets.offset_of(e.axis_label->text());
    if (!d) panic_unwrap_none();
    if (*d != 0) skewed.push_back(fmt::format("{}", e));
  }
  if (!skewed.empty()) return err("skewed_axis_offsets: [{}] are not supported yet", fmt::join(skewed, ", "));
  return {};
}

Result<uint64_t> ram_offset_of(const ShapeAccessInfo& ram, const OffsetShape& offsets) {
  uint64_t total = 0;
  for (const auto& rec : offsets.map.inner) {
    uint64_t d = rec.size;
    if (d == 0) continue;
    const AxisTagLabel* label = rec.tag.get_label();
    if (!label) panic_unwrap_none();
    std::vector<const AxisAccessInfo*> same;
    for (const auto& e : ram.entries)
      if (e.axis_label == *label) same.push_back(&e);
    std::stable_sort(same.begin(), same.end(),
                     [](const AxisAccessInfo* a, const AxisAccessInfo* b) { return a->axis_stride > b->axis_stride; });
    for (const AxisAccessInfo* e : same) {
      total += div_or_panic(d, e->axis_stride) * e->inner_stride * e->class_stride;
      d %= e->axis_stride;
    }
  }
  return total;
}

uint64_t ram_extent(std::span<const std::pair<AxisClass, uint64_t>> ram_classes, const MultiShape& ram) {
  uint64_t total = 0;
  for (const auto& [c, m] : ram_classes) total += m * (ram.class_volume(c) - 1);
  return total;
}

std::vector<uint64_t> split_table(std::span<const std::array<uint64_t, 3>> levels, uint64_t n) {
  std::vector<uint64_t> out;
  if (levels.empty()) {
    if (n > 0) out.push_back(0);
    return out;
  }
  // Index k counts positions of level k; the outermost level varies slowest.
  std::vector<uint64_t> idx(levels.size(), 0);
  while (out.size() < n) {
    uint64_t sum = 0;
    for (size_t k = 0; k < levels.size(); ++k) sum += idx[k] * levels[k][2];
    out.push_back(sum);
    size_t k = 0;
    while (k < levels.size() && ++idx[k] == levels[k][1]) idx[k++] = 0;
    if (k == levels.size()) break;
  }
  return out;
}

std::vector<int64_t> remap_signed_indices(std::span<const int64_t> indices, std::span<const uint64_t> table) {
  std::vector<int64_t> out;
  out.reserve(indices.size());
  for (int64_t i : indices) {
    const uint64_t at = i >= 0 ? static_cast<uint64_t>(i) : 0 - static_cast<uint64_t>(i);
    if (at >= table.size()) panic_index_out_of_bounds(table.size(), at);
    const int64_t v = static_cast<int64_t>(table[at]);
    out.push_back(i >= 0 ? v : wrapping_sub(int64_t{0}, v));
  }
  return out;
}

Result<std::unordered_map<uint64_t, uint64_t, FxHash>> register_indirect_vecs(IndirectMap& map,
                                                                              const ShapeAccessInfo& ram,
                                                                              const IndirectVecs& stream_vecs) {
  // The stream keeps its tables keyed by their contents: walk them in that
  // order.
  std::vector<std::pair<const IndirectAccess*, uint64_t>> order;
  for (const auto& [id, access] : stream_vecs.id_to_ind_access) order.emplace_back(&access, id);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  std::unordered_map<uint64_t, uint64_t, FxHash> ids;
  for (const auto& [access, id] : order) {
    if (!access->table) panic_unwrap_none();
    const AxisTagSize& table = *access->table;
    auto parts = ram.decompose_tag(table.tag, table.size);
    if (!parts) continue;
    if (parts->size() > 1 && std::any_of(access->indirect_vec.begin(), access->indirect_vec.end(),
                                         [](int64_t v) { return v < 0; })) {
      return err("negative index cannot handle split table");
    }
    const std::vector<uint64_t> offsets = split_table(*parts, table.size);
    ids[id] = map.indirect_vecs.push(IndirectAccess{std::nullopt, remap_signed_indices(access->indirect_vec, offsets)});
  }
  return ids;
}

// ---------------------------------------------------------------------------
// The inference

namespace {

// Maps one stream entry to a projection axis, taking its RAM counterpart out
// of `ram`.
Result<AxisDesc> map_stream_entry(const AxisAccessInfo& s, ShapeAccessInfo& ram, const ProjectionOptions& o) {
  const uint64_t size = o.valid_extent_only ? s.lpad + s.size : s.extent();
  auto tag_of = [&](const AxisTagLabel& label, uint64_t stride) {
    if (s.skewing) return AxisTag::mod_skewed(label, stride, *s.skewing);
    return AxisTag::label_stride(label, stride);
  };
  if (s.axis_label) {
    const AxisTag tag = tag_of(*s.axis_label, s.axis_stride);
    if (auto r = ram.take_entry(s.axis_label, s.axis_stride, s.extent())) {
      return AxisDesc{tag, size, static_cast<int64_t>(r->class_stride * r->inner_stride)};
    }
    return AxisDesc{tag, size, 0};
  }
  if (s.unmatched) return AxisDesc{tag_of(AxisTagLabel("#"), 1), size, 0};
  const AxisTag tag =
      tag_of(AxisTagLabel::owned(fmt::format("{}-{}-{}", "tile", enum_name(s.axis_class), s.inner_stride)), 1);
  if (s.axis_class == AxisClass::InSlice && s.inner_stride == 1 && !o.place_in_slice_dummies) {
    return AxisDesc{tag, size, 1};
  }
  auto placed = ram.place_dummy(s.extent(), s.inner_stride, !o.any_class_dummy, s.axis_class);
  if (!placed) {
    if (o.is_write) return std::unexpected(placed.error());
    return AxisDesc{tag, size, 0};
  }
  return AxisDesc{tag, size, static_cast<int64_t>(*placed)};
}

// The skewing axis of a stream entry as the RAM stores it: the RAM entries
// of the skewing label whose strides lie in its span [d, c * d), and the
// skewing coordinate at which the stream starts.
Result<ModuloValue> modulo_value_of(const AxisTagSize& skewing, const ShapeAccessInfo& ram,
                                    const OffsetShape& offsets) {
  const AxisTag& tag = skewing.tag;
  const AxisTagLabel* label = tag.get_label();
  if (!label) panic_unwrap_none();
  const uint64_t d = tag.stride_or_one();
  std::vector<AxisDesc> parts;
  for (const auto& e : ram.entries) {
    if (!e.axis_label || !(*e.axis_label == *label) || d == 0) continue;
    if (e.axis_stride < d || static_cast<unsigned __int128>(e.axis_stride) >=
                                 static_cast<unsigned __int128>(skewing.size) * d) {
      continue;
    }
    parts.push_back(AxisDesc{AxisTag::label_stride(*label, e.axis_stride), e.extent(),
                             static_cast<int64_t>(e.element_stride())});
  }
  if (parts.empty()) return err("failed to find skewing axis {} in ram", skewing);
  const uint64_t offset = d == 0 ? 0 : offsets.offset_of(label->text()).value_or(0) / d;
  return ModuloValue::from_skewing_parts(std::move(parts), offset);
}

}  // namespace

Result<ExtProjection> ExtProjection::infer(MultiShape ram, const MultiShape& stream, ProjectionOptions options) {
  KV_TRY(validate_stream_packs(ram, stream, options.stream_classes));
  std::vector<AxisClass> ram_class_list;
  for (const auto& [c, m] : options.ram_classes) ram_class_list.push_back(c);
  ShapeAccessInfo ram_info =
      KV_TRY(ShapeAccessInfo::from_multi_shape(ram, ram_class_list, &options.ram_classes, options.skip_ram_tiles));
  ShapeAccessInfo stream_info = KV_TRY(
      ShapeAccessInfo::from_multi_shape(stream, options.stream_classes, nullptr, options.skip_stream_tiles));
  IndirectVecs stream_vecs = stream.indirect_vecs;
  IndirectVecs ram_vecs = ram.indirect_vecs;

  const bool allow_outer_splits = !options.is_write;
  KV_TRY(ram_info.split_to_match(stream_info, false, allow_outer_splits));
  KV_TRY(stream_info.split_to_match(ram_info, true, allow_outer_splits));

  const OffsetShape offsets = KV_TRY(stream_offset(ram.offset_shape, stream.offset_shape, stream_info));
  KV_TRY(check_cover(ram_info, stream_info, options.is_write));
  const uint64_t ram_offset = KV_TRY(ram_offset_of(ram_info, offsets));
  KV_TRY(check_skewed_offsets(stream_info, offsets));
  if (!options.keep_unit_entries) {
    stream_info.remove_unit_entries();
    ram_info.remove_unit_entries();
  }
  const int64_t base = static_cast<int64_t>(ram_offset + ram_info.base - stream_info.base);
  sync_tiles(ram_info, stream_info, options.stream_classes);
  mark_unmatched(ram_info, stream_info);

  IndirectMap indirect_map;
  reconcile_indirect_tables(stream_vecs, ram_vecs, stream_info, ram_info);
  const auto new_ids = KV_TRY(register_indirect_vecs(indirect_map, ram_info, stream_vecs));

  // The skewing axes are looked up in the RAM layout as it stands before the
  // mapping takes its entries.
  std::optional<ShapeAccessInfo> stored;
  if (std::any_of(stream_info.entries.begin(), stream_info.entries.end(),
                  [](const AxisAccessInfo& e) { return e.skewing.has_value(); })) {
    stored = ram_info;
  }
  Projection projection;
  projection.base = base;
  ModuloValues modulo_values;
  std::vector<std::pair<AxisTag, IndirectTag>> indirect_tags;
  for (const auto& s : stream_info.entries) {
    AxisDesc axis = KV_TRY(map_stream_entry(s, ram_info, options));
    if (s.skewing) {
      auto modulo = KV_TRY(modulo_value_of(*s.skewing, *stored, offsets));
      modulo_values.insert_or_assign(axis.tag, std::move(modulo));
    }
    if (s.indirect_access) {
      if (auto id = new_ids.find(s.indirect_access->id); id != new_ids.end()) {
        indirect_tags.emplace_back(axis.tag, IndirectTag{id->second, s.indirect_access->stride});
      }
    }
    projection.axes.push_back(std::move(axis));
  }

  if (options.is_write) {
    const uint64_t ram_volume = ram_extent(options.ram_classes, ram) + 1;
    const uint64_t projection_volume = projection.volume();
    const bool skewed = std::any_of(projection.axes.begin(), projection.axes.end(),
                                    [](const AxisDesc& a) { return a.tag.is_mod_skewed(); });
    if (ram_volume < projection_volume && !skewed) {
      const std::string pad(16, ' ');
      return err(
          "projection cannot exceed ram_shape for write_projection.\n{0}ram_volume({1}) >= projection_volume({2})\n"
          "{0}ram: {3}\n{0}stream: {4}\n{0}projection: {5}",
          pad, ram_volume, projection_volume, ram, stream, projection);
    }
  }

  // The skewed axes' tables take the ids after the stream's tables, so that
  // no table replaces another; an axis both skewed and indirect keeps its
  // stream table.
  KV_TRY(indirect_map.add_modulo_skewed_axes(modulo_values, projection.axes));
  for (auto& [tag, indirect] : indirect_tags) {
    indirect_map.tag_to_indirect_tag.insert_or_assign(std::move(tag), indirect);
  }
  return ExtProjection{std::move(indirect_map), std::move(projection)};
}

}  // namespace korvane
