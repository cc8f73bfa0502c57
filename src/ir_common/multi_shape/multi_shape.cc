// The multi-shape record, its construction, the synchronised packing that
// keeps the registry consistent, and its text forms.
#include "ir_common/multi_shape/multi_shape.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {

// ---------------------------------------------------------------------------
// ClassMap

std::optional<size_t> ClassMap::index_of(AxisClass c) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first == c) return i;
  }
  return std::nullopt;
}

const ProjList* ClassMap::find(AxisClass c) const {
  auto i = index_of(c);
  return i ? &entries[*i].second : nullptr;
}

ProjList* ClassMap::find(AxisClass c) {
  auto i = index_of(c);
  return i ? &entries[*i].second : nullptr;
}

void ClassMap::insert_or_assign(AxisClass c, ProjList list) {
  if (ProjList* existing = find(c)) {
    *existing = std::move(list);
    return;
  }
  entries.emplace_back(c, std::move(list));
}

std::optional<ProjList> ClassMap::remove(AxisClass c) {
  auto i = index_of(c);
  if (!i) return std::nullopt;
  ProjList out = std::move(entries[*i].second);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*i));
  return out;
}


// ---------------------------------------------------------------------------
// Construction and synchronised packing

namespace {

void set_blank_aliases_deep(AxisProj& p) {
  p.set_markers_in_place(true);
  if (auto* pk = p.as_pack()) {
    for (auto& a : pk->sub_shape.axes) set_blank_aliases_deep(a);
  }
}

void resync_all_or_stop(MultiShape& s) {
  std::vector<AxisClass> cs = s.classes();
  for (AxisClass c : cs) unwrap(s.resync_class(c));
}

}  // namespace

Error class_missing_error(AxisClass c, const MultiShape& shape) {
  return Error(fmt::format("axis_class {} is not member of shape {:#}", c, shape));
}

MultiShape MultiShape::new_shape(std::vector<std::pair<AxisClass, ProjList>> classes) {
  MultiShape s;
  for (auto& [c, list] : classes) s.shape.insert_or_assign(c, std::move(list));
  return s;
}

MultiShape MultiShape::from_classes_synced(std::vector<std::pair<AxisClass, ProjList>> classes) {
  MultiShape s = new_shape(std::move(classes));
  resync_all_or_stop(s);
  return s;
}

MultiShape MultiShape::from_classes(std::vector<std::pair<AxisClass, ProjList>> classes) {
  MultiShape s = new_shape(std::move(classes));
  for (auto& [c, list] : s.shape) {
    for (auto& p : list) set_blank_aliases_deep(p);
  }
  resync_all_or_stop(s);
  return s;
}

Result<void> MultiShape::resync_range(AxisClass c, uint64_t start, uint64_t end) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  const uint64_t n = list->size();
  const uint64_t s = std::min(start, n);
  const uint64_t e = std::min(end, n);
  if (e < s) KV_PANIC("slice index starts at {} but ends at {}", s, e);
  const auto first = list->begin() + static_cast<std::ptrdiff_t>(s);
  const auto last = list->begin() + static_cast<std::ptrdiff_t>(e);
  ProjList taken(std::make_move_iterator(first), std::make_move_iterator(last));
  list->erase(first, last);
  ProjList replacement = normalized_pack_of(std::move(taken), &packing);
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(s), std::make_move_iterator(replacement.begin()),
               std::make_move_iterator(replacement.end()));

  for (const auto& key : unused_packing_tags()) packing.map.erase(key);
  return {};
}

Result<void> MultiShape::resync_class(AxisClass c) {
  const ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  return resync_range(c, 0, list->size());
}

Result<void> MultiShape::resync_window(AxisClass c, uint64_t start, uint64_t last) {
  return resync_range(c, start, last + 1);
}

Result<void> MultiShape::merge_around(AxisClass c, uint64_t position) {
  return resync_window(c, position == 0 ? 0 : position - 1, position + 1);
}

Result<void> MultiShape::remove_marker(AxisClass c, std::string_view label) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  // An empty label finds the blank markers but never takes them off: their
  // projections are only re-synchronised.
  std::vector<uint64_t> positions;
  for (uint64_t i = 0; i < list->size(); ++i) {
    AxisProj& p = (*list)[i];
    if (!has_alias(p, label, true)) continue;
    p.remove_alias(label);
    positions.push_back(i);
  }
  for (uint64_t p : positions) KV_TRY(merge_around(c, p));
  return {};
}

Result<void> MultiShape::clear_aliases_and_sync() {
  for (auto& [c, list] : shape) {
    for (auto& p : list) clear_aliases(p);
  }
  std::vector<AxisClass> cs = classes();
  for (AxisClass c : cs) KV_TRY(resync_class(c));
  return {};
}

// ---------------------------------------------------------------------------
// Canonical form

Result<void> MultiShape::normalize_projections() {
  for (auto& [c, list] : shape) {
    for (auto& p : list) p.normalize(&packing);
  }
  return {};
}

Result<void> MultiShape::canonicalize_class(AxisClass c) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  for (auto& p : *list) p.normalize(&packing);
  return resync_class(c);
}

Result<void> MultiShape::canonicalize() {
  KV_TRY(normalize_projections());
  // The per-projection pass can leave neighbours that now continue each
  // other; the class pass merges them and drops registry entries that no
  // projection refers to any more.
  for (AxisClass c : classes()) KV_TRY(resync_class(c));
  return {};
}

// ---------------------------------------------------------------------------
// Text forms

std::string fmt_class_entry(bool debug, AxisClass c, const ProjList& projections) {
  return fmt::format("{}: [{}]", debug ? enum_name(c) : axis_class_short_name(c), fmt::join(projections, ", "));
}

std::string packing_text(const Packing& packing) {
  std::vector<std::string> labels;
  labels.reserve(packing.map.size());
  for (const auto& [key, proj] : packing.map) {
    if (const AxisTagLabel* l = key.get_label()) {
      labels.emplace_back(l->text());
    } else {
      labels.push_back(key.to_string());
    }
  }
  return fmt::format("[{}]", fmt::join(labels, ", "));
}

namespace {

std::string indirect_vecs_text(const IndirectVecs& v) {
  std::vector<std::string> entries;
  for (const auto& [id, access] : v.id_to_ind_access) {
    std::string table = access.table ? fmt::format("Some({})", *access.table) : std::string("None");
    entries.push_back(fmt::format("{}: {{table: {}, indirect_vec: [{}]}}", id, table,
                                  fmt::join(access.indirect_vec, ", ")));
  }
  return fmt::format("[{}]", fmt::join(entries, ", "));
}

}  // namespace

std::string MultiShape::to_text(bool debug) const {
  std::vector<std::string> entries;
  entries.reserve(shape.size());
  for (const auto& [c, list] : shape) entries.push_back(fmt_class_entry(debug, c, list));
  std::string out = fmt::format("[ {} ] ({})", fmt::join(entries, " | "), tail_alignment);
  if (!indirect_vecs.id_to_ind_access.empty()) out += ", indirect_vecs: " + indirect_vecs_text(indirect_vecs);
  if (!packing.map.empty()) out += ", packing: " + packing_text(packing);
  if (!offset_shape.map.inner.empty()) {
    out += fmt::format(", offset: [{}]", fmt::join(offset_shape.map.inner, ", "));
  }
  if (calculation_buffer_config != CalcBufferConfig::NoConfig) {
    out += fmt::format(", calc_buffer: {}", enum_name(calculation_buffer_config));
  }
  return out;
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::MultiShape>::format(const korvane::MultiShape& s,
                                                                          fmt::format_context& ctx) const {
  const std::string text = s.to_text(debug);
  return std::copy(text.begin(), text.end(), ctx.out());
}
