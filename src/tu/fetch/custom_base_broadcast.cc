#include "tu/fetch/custom_base_broadcast.h"

#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "base/indexer.h"
#include "config/global.h"
#include "ir_common/multi_shape/array_view.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/projection/projection.h"
#include "tu/fetch/multi_shape_fetch_sequencer.h"
#include "tu/fetch/sram_walk.h"

namespace korvane::tu {

namespace {

constexpr AxisClass kOuterClasses[] = {AxisClass::Chip, AxisClass::Cluster, AxisClass::Partitioning};
constexpr const char* kZipEqMessage = "itertools: .zip_eq() reached end of one iterator before the other";

Slot must(Result<Slot> slot) {
  if (!slot) panic(slot.error().message());
  return *slot;
}

std::vector<Slot>& list_of(SlotMap& map, AxisClass c) {
  for (auto& [k, v] : map)
    if (k == c) return v;
  return map.emplace_back(c, std::vector<Slot>{}).second;
}

const std::vector<Slot>* find_list(const SlotMap& map, AxisClass c) {
  for (const auto& [k, v] : map)
    if (k == c) return &v;
  return nullptr;
}

bool is_broadcast(const AxisProj& p) {
  if (const AxisProj::Axis* a = p.as_axis(); a && std::holds_alternative<BaseAxis::Tile>(a->kind.value)) return true;
  const AxisTag tag = proj_axis_tag(p);
  const AxisTagLabel* label = tag.get_label();
  return label && label->text().starts_with("anonymbroadcast");
}

uint64_t volume_of(const std::vector<Slot>& slots) {
  uint64_t v = 1;
  for (const Slot& s : slots) v *= s.size();
  return v;
}

// The components of a packed projection as the packing table lists them;
// what the table does not resolve stays whole.
void expand_into(const AxisProj& p, const Packing& packing, std::vector<AxisProj>& out, int depth) {
  const AxisProj* body = &p;
  if (p.is_axis()) {
    auto it = packing.map.find(proj_axis_tag(p));
    if (it != packing.map.end() && depth < 64) body = &it->second;
  }
  if (const AxisProj::Pack* pack = body->as_pack(); pack && pack->sub_shape.lpad == 0 && pack->sub_shape.rpad == 0) {
    for (const AxisProj& inner : pack->sub_shape.axes) expand_into(inner, packing, out, depth + 1);
    return;
  }
  out.push_back(*body);
}

Result<MultiShape> build_candidate(const MultiShape& sram_input, const MultiShape& fn_output_shape,
                                   const SlotMap& common, const std::vector<std::pair<Slot, Slot>>* mapping) {
  MultiShape candidate = sram_input;
  MultiShape output = fn_output_shape;
  for (const auto& [c, slots] : common)
    for (const Slot& s : slots) KV_TRY(apply_slot_pair(candidate, output, c, s, s));
  if (mapping) {
    for (const auto& [target, source] : *mapping)
      KV_TRY(apply_slot_pair(candidate, output, AxisClass::Partitioning, source, target));
  }
  return candidate;
}

Result<SplitSlots> split_of(const MultiShape& sram_input, const MultiShape& fn_output_shape) {
  SlotMap broadcast;
  SlotMap from_in_slice;
  const std::vector<AxisClass> classes = custom_base_classes(sram_input);
  for (AxisClass c : classes) broadcast.emplace_back(c, input_broadcast_slots(sram_input, c));
  for (AxisClass c : classes) from_in_slice.emplace_back(c, KV_TRY(from_in_slice_slots(sram_input, fn_output_shape, c)));
  return split_common_slots(broadcast, from_in_slice);
}

}  // namespace

Result<Slot> Slot::new_slot(uint64_t begin, uint64_t end) {
  if (!(begin < end && begin != 0 && end % begin == 0)) return err("Condition failed: `begin < end && end % begin == 0`");
  return Slot{begin, end};
}

uint64_t Slot::size() const {
  if (begin == 0) panic("attempt to divide by zero");
  if (end % begin != 0) panic("Condition failed: `begin < end && end % begin == 0`");
  return end / begin;
}

std::pair<Slot, std::optional<Slot>> Slot::split(uint64_t inner_size) const {
  if (inner_size == 0 || size() % inner_size != 0) panic("assertion failed: self.size().is_multiple_of(inner_size)");
  const Slot inner{begin, begin * inner_size};
  Result<Slot> rest = new_slot(begin * inner_size, end);
  return {inner, rest ? std::optional<Slot>(*rest) : std::nullopt};
}

std::vector<OffsetRange> axis_offset_ranges(std::span<const AxisTagSizeStride> axes,
                                            std::span<const uint64_t> base_strides, uint64_t limit) {
  if (axes.size() != base_strides.size()) panic(kZipEqMessage);
  std::vector<OffsetRange> out;
  for (size_t i = 0; i < axes.size(); ++i) {
    const AxisTagSizeStride& a = axes[i];
    if (a.stride <= 0 || static_cast<uint64_t>(a.stride) >= limit) continue;
    const uint64_t b = base_strides[i];
    if (Result<Slot> s = Slot::new_slot(b, b * a.size)) out.push_back(*s);
  }
  return out;
}

std::vector<OffsetRange> paired_offset_ranges(std::span<const AxisProj> parts, std::span<const uint64_t> base_strides) {
  if (parts.size() != base_strides.size()) panic(kZipEqMessage);
  std::vector<OffsetRange> out;
  const size_t n = parts.size();
  for (size_t i = 0; i < n; ++i) {
    if (!is_broadcast(parts[i])) continue;
    const uint64_t b = base_strides[n - 1 - i];
    if (Result<Slot> s = Slot::new_slot(b, b * parts[i].packed_size())) out.push_back(*s);
  }
  return out;
}

std::vector<uint64_t> cumulative_strides(std::optional<uint64_t> start, std::span<const uint64_t> sizes, size_t k) {
  std::vector<uint64_t> out;
  if (!start) return out;
  uint64_t v = *start;
  out.push_back(v);
  for (size_t i = sizes.size(); i-- > k;) {
    v *= sizes[i];
    out.push_back(v);
  }
  return out;
}

std::vector<AxisClass> present_axis_classes(const MultiShape& shape, std::span<const AxisClass> classes) {
  std::vector<AxisClass> out;
  for (AxisClass c : classes) {
    const ProjList* list = shape.shape.find(c);
    if (list && !list->empty()) out.push_back(c);
  }
  return out;
}

std::vector<AxisClass> custom_base_classes(const MultiShape& sram_input) {
  return present_axis_classes(sram_input, kOuterClasses);
}

std::vector<Slot> input_broadcast_slots(const MultiShape& shape, AxisClass c) {
  const std::span<const AxisProj> list = shape.get_shape(c);
  if (list.empty()) return {};
  std::vector<uint64_t> sizes;
  for (const AxisProj& p : list) sizes.push_back(p.packed_size());
  return paired_offset_ranges(list, cumulative_strides(uint64_t{1}, sizes, 1));
}

Result<std::vector<Slot>> from_in_slice_slots(const MultiShape& sram_input, const MultiShape& fn_output_shape,
                                              AxisClass c) {
  const uint64_t in_slice_volume = sram_input.class_volume(AxisClass::InSlice);
  ProjectionOptions options;
  options.ram_classes = {{c, in_slice_volume}, {AxisClass::InSlice, 1}};
  options.stream_classes = {c};
  options.keep_unit_entries = true;
  const ExtProjection projection = KV_TRY(project_ram_shape(sram_input, fn_output_shape, options));
  const std::vector<AxisTagSizeStride>& axes = projection.projection.axes;
  if (axes.empty()) return std::vector<Slot>{};
  std::vector<uint64_t> sizes;
  for (const AxisTagSizeStride& a : axes) sizes.push_back(a.size);
  std::vector<uint64_t> strides = cumulative_strides(uint64_t{1}, sizes, 1);
  std::reverse(strides.begin(), strides.end());
  return axis_offset_ranges(axes, strides, in_slice_volume);
}

SplitSlots split_common_slots(const SlotMap& input_broadcast, const SlotMap& from_in_slice) {
  SplitSlots out;
  std::vector<AxisClass> classes;
  for (const SlotMap* m : {&input_broadcast, &from_in_slice})
    for (const auto& [c, list] : *m)
      if (std::find(classes.begin(), classes.end(), c) == classes.end()) classes.push_back(c);
  for (AxisClass c : classes) {
    std::vector<Slot> a_sorted;
    std::vector<Slot> b_sorted;
    if (const auto* l = find_list(input_broadcast, c)) a_sorted = *l;
    if (const auto* l = find_list(from_in_slice, c)) b_sorted = *l;
    std::sort(a_sorted.begin(), a_sorted.end());
    std::sort(b_sorted.begin(), b_sorted.end());
    std::deque<Slot> a(a_sorted.begin(), a_sorted.end());
    std::deque<Slot> b(b_sorted.begin(), b_sorted.end());
    std::vector<Slot>& common = list_of(out.common, c);
    std::vector<Slot>& a_only = list_of(out.input_broadcast_only, c);
    std::vector<Slot>& b_only = list_of(out.from_in_slice_only, c);
    while (!a.empty() && !b.empty()) {
      const Slot x = a.front();
      const Slot y = b.front();
      if (x.end <= y.begin) {
        a.pop_front();
        a_only.push_back(x);
      } else if (y.end <= x.begin) {
        b.pop_front();
        b_only.push_back(y);
      } else {
        a.pop_front();
        b.pop_front();
        if (x.begin < y.begin) a_only.push_back(must(Slot::new_slot(x.begin, y.begin)));
        if (x.begin > y.begin) b_only.push_back(must(Slot::new_slot(y.begin, x.begin)));
        const uint64_t lo = std::max(x.begin, y.begin);
        const uint64_t hi = std::min(x.end, y.end);
        if (Result<Slot> s = Slot::new_slot(lo, hi)) common.push_back(*s);
        if (x.end > y.end) a.push_front(must(Slot::new_slot(hi, x.end)));
        if (y.end > x.end) b.push_front(must(Slot::new_slot(hi, y.end)));
      }
    }
    a_only.insert(a_only.end(), a.begin(), a.end());
    b_only.insert(b_only.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<std::pair<Slot, Slot>> match_partitioning_slots(std::vector<Slot> input_broadcast_slots,
                                                            std::vector<Slot> from_in_slice_slots) {
  if (!std::is_sorted(input_broadcast_slots.begin(), input_broadcast_slots.end()) ||
      !std::is_sorted(from_in_slice_slots.begin(), from_in_slice_slots.end())) {
    panic("assertion failed: input_broadcast_slots.is_sorted() && from_in_slice_slots.is_sorted()");
  }
  std::deque<Slot> sources(input_broadcast_slots.begin(), input_broadcast_slots.end());
  std::deque<Slot> targets(from_in_slice_slots.begin(), from_in_slice_slots.end());
  std::vector<std::pair<Slot, Slot>> mapping;
  while (!targets.empty()) {
    const Slot t = targets.front();
    targets.pop_front();
    if (sources.empty()) panic("internal error: entered unreachable code: broadcast_volume >= from_in_slice");
    const Slot s = sources.front();
    sources.pop_front();
    if (t.size() > s.size()) {
      auto [inner, rest] = t.split(s.size());
      mapping.emplace_back(inner, s);
      if (rest) targets.push_front(*rest);
    } else {
      auto [inner, rest] = s.split(t.size());
      mapping.emplace_back(t, inner);
      if (rest) sources.push_front(*rest);
    }
  }
  return mapping;
}

Result<void> apply_slot_pair(MultiShape& candidate, MultiShape& output, AxisClass c, const Slot& source,
                             const Slot& target) {
  const AxisTagLabel source_label("source_slot");
  const AxisTagLabel target_label("target_slot");
  const uint64_t position = KV_TRY(candidate.pack_range(c, source.begin, source.end, source_label)).first;

  std::set<AxisTag> known;
  for (const auto& [k, v] : output.packing.map) known.insert(k);
  const AxisProj target_proj = *KV_TRY(output.pack_range(c, target.begin, target.end, target_label)).second;

  ProjList* list = candidate.shape.find(c);
  if (!list) return err("cannot find class {}", c);
  if (position >= list->size()) return err("index out of bounds: the len is {} but the index is {}", list->size(), position);
  (*list)[position] = target_proj;
  for (const auto& [k, v] : output.packing.map)
    if (!known.contains(k)) candidate.packing.map.insert_or_assign(k, v);

  std::vector<AxisProj> components;
  expand_into(target_proj, candidate.packing, components, 0);
  for (const AxisProj& component : components) {
    const AxisTag tag = proj_axis_tag(component);
    const std::span<const AxisProj> in_slice = candidate.get_shape(AxisClass::InSlice);
    std::optional<uint64_t> stride;
    uint64_t running = 1;
    for (size_t i = in_slice.size(); i-- > 0;) {
      if (proj_axis_tag(in_slice[i]) == tag) {
        stride = running;
        break;
      }
      running *= in_slice[i].packed_size();
    }
    if (!stride) return err("cannot find tag {}", tag);
    const uint64_t packed =
        KV_TRY(candidate.pack_range(AxisClass::InSlice, *stride, *stride * component.packed_size(),
                                    AxisTagLabel("in_slice_source")))
            .first;
    KV_TRY(candidate.remove_projection_at(AxisClass::InSlice, packed));
  }
  KV_TRY(candidate.remove_marker(c, "target_slot"));
  KV_TRY(output.remove_marker(c, "target_slot"));
  return {};
}

Result<std::vector<MultiShape>> custom_base_applied_sram_input_shapes(const MultiShape& sram_input,
                                                                      const MultiShape& fn_output_shape) {
  const SplitSlots split = KV_TRY(split_of(sram_input, fn_output_shape));
  std::vector<Slot> from_in_slice;
  std::vector<Slot> broadcast;
  if (const auto* l = find_list(split.from_in_slice_only, AxisClass::Partitioning)) from_in_slice = *l;
  if (const auto* l = find_list(split.input_broadcast_only, AxisClass::Partitioning)) broadcast = *l;
  for (const auto& [c, list] : split.from_in_slice_only) {
    if (c != AxisClass::Partitioning && !list.empty()) {
      return err("All non-partitioning slots in from_in_slice must be empty");
    }
  }
  const uint64_t from_in_slice_volume = volume_of(from_in_slice);
  std::optional<std::vector<std::pair<Slot, Slot>>> mapping;
  if (from_in_slice_volume != 1 && from_in_slice_volume <= volume_of(broadcast)) {
    mapping = match_partitioning_slots(broadcast, from_in_slice);
  }
  std::vector<MultiShape> out;
  if (Result<MultiShape> c = build_candidate(sram_input, fn_output_shape, split.common, nullptr)) {
    out.push_back(*std::move(c));
  }
  if (mapping) {
    if (Result<MultiShape> c = build_candidate(sram_input, fn_output_shape, split.common, &*mapping)) {
      out.push_back(*std::move(c));
    }
  }
  if (out.empty()) return err("failed to find custom base applied sram input shapes");
  return out;
}

Result<void> check_exactly_matched_from_in_slice(const MultiShape& sram_input, const MultiShape& fn_output_shape) {
  const SplitSlots split = KV_TRY(split_of(sram_input, fn_output_shape));
  for (const auto& [c, list] : split.from_in_slice_only) {
    if (!list.empty()) return err("There should be not-exactly-matched from_in_slice slots");
  }
  return {};
}

Result<std::optional<std::vector<int64_t>>> custom_base_broadcast(const MultiShapeFetchSequencer& sequencer,
                                                                  indexer::DynIndexer& addresses) {
  std::vector<int64_t> offsets;
  while (std::optional<int64_t> a = addresses.next()) offsets.push_back(*a);
  if (std::all_of(offsets.begin(), offsets.end(), [](int64_t v) { return v == 0; })) {
    return std::optional<std::vector<int64_t>>{};
  }
  const uint64_t slices = global_config().num_slices_per_execution();
  if (offsets.size() != slices) {
    return err("custom bases need one offset per slice: {} offsets for {} slices", offsets.size(), slices);
  }
  const ElementType& t = sequencer.fetch_mode_with_element_type.input_element_type;
  for (int64_t& v : offsets) v = signed_bytes_of_count(t, v);
  return std::optional<std::vector<int64_t>>{std::move(offsets)};
}

}  // namespace korvane::tu
