#include "tu/fetch/valid_count_generator.h"

#include <algorithm>
#include <bit>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/int_math.h"
#include "config/global.h"
#include "hw/vector_route_unit.h"
#include "ir_common/shape/tagged_shape.h"
#include "tu/load_trf_args.h"

namespace korvane::tu {

namespace {

constexpr std::string_view kDummy = "dummy";

bool is_dummy_tag(const AxisTag& tag) {
  if (tag.is_dummy()) return true;
  const AxisTagLabel* label = tag.get_label();
  return label != nullptr && label->text().starts_with(kDummy);
}

AxisTag dummy_tag(uint64_t stride) { return AxisTag::label_stride(AxisTagLabel::from_static(kDummy), stride); }

std::string_view base_of(std::string_view label) { return label.substr(0, label.find('/')); }

// The classes the mapping reads, each with the group of its axes; the last
// in-slice axis is the tail.
std::vector<std::pair<const AxisProj*, MappedAxis>> candidate_axes(const MultiShape& shape) {
  std::vector<std::pair<const AxisProj*, MappedAxis>> out;
  const std::span<const AxisProj> partitioning = shape.get_shape(AxisClass::Partitioning);
  for (size_t i = 0; i < partitioning.size(); ++i)
    out.push_back({&partitioning[i], MappedAxis{i, 0, 0, 0, ValidCountAxisGroup::Partitioning}});
  const std::span<const AxisProj> in_slice = shape.get_shape(AxisClass::InSlice);
  for (size_t i = 0; i < in_slice.size(); ++i) {
    const auto group = i + 1 == in_slice.size() ? ValidCountAxisGroup::Tail : ValidCountAxisGroup::InSlice;
    out.push_back({&in_slice[i], MappedAxis{i, 0, 0, 0, group}});
  }
  return out;
}

// The tail is padded when it is a packed axis with right padding.
Result<bool> tail_is_padded(const MultiShape& shape) {
  const AxisProj* tail = KV_TRY(shape.last_in_slice_axis());
  const AxisProj::Pack* pack = tail->as_pack();
  return pack != nullptr && pack->sub_shape.rpad > 0;
}

bool is_partitioning(const MappedAxis& m) { return m.group == ValidCountAxisGroup::Partitioning; }
bool is_in_slice(const MappedAxis& m) { return m.group == ValidCountAxisGroup::InSlice; }
bool is_tail(const MappedAxis& m) { return m.group == ValidCountAxisGroup::Tail; }

// The entries of one group are consecutive in the mapping.
template <class Pred>
bool adjacent(const std::vector<MappedAxis>& entries, Pred pred) {
  const auto first = std::find_if(entries.begin(), entries.end(), pred);
  const auto last = std::find_if(entries.rbegin(), entries.rend(), pred).base();
  return std::all_of(first, last, pred);
}

// The positions strictly increase along the list.
bool positions_increase(const std::vector<const MappedAxis*>& entries) {
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i - 1]->position >= entries[i]->position) return false;
  return true;
}

Result<void> check_mapping(const std::vector<MappedAxis>& entries, uint64_t original_size, const MultiShape& input,
                           std::span<const AxisTagSize> original_axes, bool global_reduce) {
  if (entries.empty()) return {};
  const bool has_partitioning = std::any_of(entries.begin(), entries.end(), is_partitioning);
  const bool has_in_slice = std::any_of(entries.begin(), entries.end(), is_in_slice);
  const bool has_tail = std::any_of(entries.begin(), entries.end(), is_tail);
  const MappedAxis& first = entries.front();
  const uint64_t extent = saturating_mul(first.size, first.stride);

  if ((has_in_slice || has_tail) && entries.back().stride != 1)
    return err("The minimum stride should be 1 when not all of the mappings are partitioing.");

  bool padded_tail = false;
  if (has_tail) padded_tail = KV_TRY(tail_is_padded(input));
  if (original_size >= extent && (!has_tail || !padded_tail)) return {};

  if (has_partitioning) {
    std::vector<const MappedAxis*> partitioning;
    for (const MappedAxis& m : entries)
      if (is_partitioning(m)) partitioning.push_back(&m);
    if (!positions_increase(partitioning)) return err("all partitioning axes should be sorted");
    if (has_in_slice && has_tail) KV_PANIC("not yet implemented");
    if (has_in_slice && !is_partitioning(first)) {
      if (!adjacent(entries, is_in_slice)) return err("all in_slice axes shoud be placed together");
      const auto last_in_slice = std::find_if(entries.rbegin(), entries.rend(), is_in_slice);
      const uint64_t t = last_in_slice->stride;
      if (t == 0 || extent % t != 0)
        KV_PANIC("assertion failed: extent {} is not a multiple of the in-slice stride {}", extent, t);
      if (original_size == 0 || original_size - 1 < t * (extent / t - 1))
        return err("in_slice axes should not have margin in size when transposed(input: {}, original: {})", input,
                   TaggedShape(std::vector<AxisTagSize>(original_axes.begin(), original_axes.end())));
    } else if (has_in_slice) {
      if (!adjacent(entries, is_partitioning)) return err("all partitioning axes should be placed together");
    } else if (has_tail) {
      const size_t count = partitioning.size();
      bool ordered = count <= entries.size();
      for (size_t i = 0; ordered && i < count; ++i) ordered = is_partitioning(entries[i]);
      // Positions count within their own class: the partitioning ones
      // increase (checked above) and there is a single tail.
      if (!ordered) return err("assume axes are ordered in stride descending order");
      if (!global_reduce && padded_tail && original_size != 0 && original_size != extent)
        return err("axis should not be padded in both partitioning shape and tail shape");
    }
    return {};
  }
  if (has_in_slice && padded_tail)
    return err("axis should not be padded when it is split into in-slice shape and tail shape");
  if (!has_in_slice && !has_tail) KV_PANIC("internal error: entered unreachable code");
  return {};
}

// The dummy normalisation over every axis of every class, last first.
Result<void> normalize_input_dummies(MultiShape& shape) {
  KV_TRY(shape.normalize_projections());
  std::vector<AxisProj::Axis*> axes;
  for (auto& [c, list] : shape.shape.entries)
    for (AxisProj& p : list)
      if (AxisProj::Axis* axis = p.as_axis()) axes.push_back(axis);
  uint64_t running = 1;
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    AxisTagSize& axis = (*it)->axis;
    if (!is_dummy_tag(axis.tag)) continue;
    axis.tag = dummy_tag(running);
    running = saturating_mul(running, axis.size);
  }
  return {};
}

// One coordinate per axis, the last axis varying fastest.
std::vector<uint64_t> unravel(std::span<const AxisProj> axes, uint64_t index) {
  std::vector<uint64_t> coordinates(axes.size());
  for (size_t i = axes.size(); i-- > 0;) {
    const uint64_t size = axes[i].packed_size();
    if (size == 0) KV_PANIC("attempt to calculate the remainder with a divisor of zero");
    coordinates[i] = index % size;
    index /= size;
  }
  return coordinates;
}

void apply_position(std::span<const AxisProj> axes, uint64_t index, std::vector<AxisTagSize>& original_axes) {
  const std::vector<uint64_t> coordinates = unravel(axes, index);
  for (size_t i = 0; i < axes.size(); ++i) {
    const AxisTag tag = axes[i].merged_tag();
    for (AxisTagSize& original : original_axes) {
      if (!valid_count_labels_match(tag, original.tag)) continue;
      const uint64_t offset = saturating_mul(coordinates[i], tag.stride_or_one());
      original.size = offset > original.size ? 0 : original.size - offset;
    }
  }
}

}  // namespace

void normalize_dummy_axes(std::vector<AxisTagSize>& axes) {
  uint64_t running = 1;
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    if (!is_dummy_tag(it->tag)) continue;
    it->tag = dummy_tag(running);
    running = saturating_mul(running, it->size);
  }
}

bool valid_count_labels_match(const AxisTag& input, const AxisTag& original) {
  const bool both_dense = input.is_label_stride() && original.is_label_stride();
  const bool both_sparse = input.is_sparse() && original.is_sparse();
  if (!both_dense && !both_sparse) return false;
  const std::string_view a = input.get_label()->text();
  const std::string_view b = original.get_label()->text();
  if (a.find('+') != std::string_view::npos || b.find('+') != std::string_view::npos) return false;
  return base_of(a) == base_of(b);
}

Result<ValidCountGenerator> ValidCountGenerator::new_generator(MultiShape input_shape,
                                                               std::vector<AxisTagSize> original_axes,
                                                               bool global_reduce) {
  KV_TRY(normalize_input_dummies(input_shape));
  normalize_dummy_axes(original_axes);

  // Input axes of no original label carry nothing to the generator.
  std::set<AxisTag> bases;
  for (const AxisTagSize& original : original_axes) {
    if (original.tag.is_none()) KV_PANIC("called `Option::unwrap()` on a `None` value");
    bases.insert(original.tag.base_label_tag());
  }
  for (auto& [c, list] : input_shape.shape.entries)
    for (AxisProj& p : list)
      if (AxisProj::Axis* axis = p.as_axis(); axis != nullptr && !bases.contains(axis->axis.tag.base_label_tag()))
        axis->axis.tag = AxisTag::none();

  ValidCountGenerator generator;
  if (!original_axes.empty() && input_shape.get_shape(AxisClass::InSlice).empty())
    return err("The in-slice group should not be empty.");
  const auto candidates = candidate_axes(input_shape);
  for (size_t index = 0; index < original_axes.size(); ++index) {
    const AxisTagSize& original = original_axes[index];
    std::vector<MappedAxis> entries;
    for (const auto& [projection, place] : candidates) {
      const AxisTag tag = projection->merged_tag();
      if (!valid_count_labels_match(tag, original.tag)) continue;
      if (!tag.is_label_stride()) KV_PANIC("not yet implemented");
      MappedAxis entry = place;
      entry.second_size = projection->size();
      entry.size = projection->packed_size();
      entry.stride = tag.stride();
      entries.push_back(entry);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const MappedAxis& a, const MappedAxis& b) {
      return a.stride != b.stride ? a.stride > b.stride : a.size > b.size;
    });
    KV_TRY(check_mapping(entries, original.size, input_shape, original_axes, global_reduce));
    if (!entries.empty()) generator.mapping.emplace(index, std::move(entries));
  }
  generator.input_shape = std::move(input_shape);
  generator.original_axes = std::move(original_axes);
  generator.global_reduce = global_reduce;
  KV_TRY(generator.verify());
  return generator;
}

Result<ValidCountGenerator> ValidCountGenerator::new_at(uint64_t chip_index, uint64_t cluster_index,
                                                        MultiShape input_shape, std::vector<AxisTagSize> original_axes,
                                                        bool global_reduce) {
  KV_TRY(normalize_input_dummies(input_shape));
  normalize_dummy_axes(original_axes);
  apply_position(input_shape.get_shape(AxisClass::Chip), chip_index, original_axes);
  apply_position(input_shape.get_shape(AxisClass::Cluster), cluster_index, original_axes);
  input_shape.discard_class(AxisClass::Chip);
  input_shape.discard_class(AxisClass::Cluster);
  return new_generator(std::move(input_shape), std::move(original_axes), global_reduce);
}

Result<void> ValidCountGenerator::verify() const {
  std::vector<std::string_view> labels;
  for (const AxisTagSize& original : original_axes) {
    if (const std::optional<uint64_t> stride = original.tag.get_stride(); stride && *stride != 1)
      return err("original axes should not have none-one tag stride");
    if (const AxisTagLabel* label = original.tag.get_label()) labels.push_back(label->text());
  }
  std::sort(labels.begin(), labels.end());
  if (std::adjacent_find(labels.begin(), labels.end()) != labels.end())
    return err("original axes should not have duplicate labels");

  for (const auto& [tag, projection] : input_shape.packing.map) {
    const AxisTagLabel* label = tag.get_label();
    if (label != nullptr && std::binary_search(labels.begin(), labels.end(), label->text()))
      return err("The axis in the original shape should not be packed in the input shape.");
  }

  for (const auto& [c, list] : input_shape.shape.entries) {
    for (const AxisProj& p : list) {
      if (p.is_unslide()) return err("The unslided axis is not allowed in the input shape.");
      if (p.is_sym_axis()) return err("The symbolic axis is not allowed in the input shape.");
      if (const AxisProj::Pack* pack = p.as_pack(); pack != nullptr && pack->sub_shape.lpad != 0)
        return err("Non-zero lpad is not supported.");
    }
  }

  if (input_shape.tail_alignment != global_config().ve_max_access_width())
    return err("tail shape should be aligned to ve_max_access_width");

  if (!global_reduce) {
    const std::span<const AxisProj> in_slice = input_shape.get_shape(AxisClass::InSlice);
    if (in_slice.empty()) return {};
    const AxisTag tail_tag = in_slice.back().merged_tag();
    const AxisTagSize* original = nullptr;
    for (const AxisTagSize& o : original_axes)
      if (valid_count_labels_match(tail_tag, o.tag)) original = &o;
    if (original == nullptr) return {};
    for (const AxisProj& partition_axis : input_shape.get_shape(AxisClass::Partitioning)) {
      const AxisTag tag = partition_axis.merged_tag();
      if (!valid_count_labels_match(tag, tail_tag)) continue;
      const uint64_t covered = saturating_mul(tag.stride_or_one(), partition_axis.packed_size());
      if (covered != original->size && original->size != 0)
        return err(
            "Condition failed: `partition_axis.axis_stride() * partition_axis.size() == original_size ||\n"
            "original_size == 0`");
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Register fields

namespace {

constexpr uint64_t kUnassigned = 15;

// The original axis an input axis counts on, with its step there; none for
// an axis that carries no original label.
std::pair<uint64_t, uint64_t> key_and_stride(const AxisProj& projection, std::span<const AxisTagSize> original_axes) {
  const AxisTag tag = projection.merged_tag();
  for (size_t i = 0; i < original_axes.size(); ++i)
    if (valid_count_labels_match(tag, original_axes[i].tag)) return {i, tag.stride_or_one()};
  return {kUnassigned, 0};
}

Result<uint16_t> fit16(uint64_t value) {
  if (value > 0xFFFF) return std::unexpected(conversion_error());
  return static_cast<uint16_t>(value);
}

Result<uint8_t> fit8(uint64_t value) {
  if (value > 0xFF) return std::unexpected(conversion_error());
  return static_cast<uint8_t>(value);
}

Result<size_t> lowered_slot(uint64_t index) {
  if (index >= 8) return err("lowered dimension {} has no valid-count register slot", index);
  return static_cast<size_t>(index);
}

Result<uint8_t> dim_code(uint64_t key) {
  if (key != kUnassigned && key >= 4) return err("original axis {} has no valid-count register slot", key);
  return static_cast<uint8_t>(key);
}

uint64_t product(const std::vector<MappedAxis>& entries, ValidCountAxisGroup group, bool second) {
  uint64_t p = 1;
  for (const MappedAxis& m : entries)
    if (m.group == group) p = saturating_mul(p, second ? m.second_size : m.size);
  return p;
}

uint64_t log2_floor(uint64_t v) { return v == 0 ? 0 : static_cast<uint64_t>(std::bit_width(v) - 1); }

}  // namespace

std::vector<LoweredDimension> lowered_dimensions(const ValidCountGenerator& generator) {
  const MultiShape& shape = generator.input_shape;
  const std::span<const AxisProj> in_slice = shape.get_shape(AxisClass::InSlice);
  if (in_slice.empty()) KV_PANIC("called `Option::unwrap()` on a `None` value");
  std::vector<LoweredDimension> records;
  auto add = [&](const AxisProj& p, ValidCountAxisGroup group) {
    const auto [key, stride] = key_and_stride(p, generator.original_axes);
    records.push_back(LoweredDimension{0, p.packed_size(), stride, key, group});
  };
  add(in_slice.back(), ValidCountAxisGroup::Tail);
  for (size_t i = 0; i + 1 < in_slice.size(); ++i) add(in_slice[i], ValidCountAxisGroup::InSlice);
  for (const AxisProj& p : shape.get_shape(AxisClass::Partitioning)) add(p, ValidCountAxisGroup::Partitioning);
  for (const AxisProj& p : shape.get_shape(AxisClass::Cluster)) add(p, ValidCountAxisGroup::Cluster);
  for (const AxisProj& p : shape.get_shape(AxisClass::Chip)) add(p, ValidCountAxisGroup::Chip);

  for (size_t i = records.size(); i-- > 1;) {
    LoweredDimension& p = records[i - 1];
    const LoweredDimension& r = records[i];
    if (r.size == 1 && r.group != ValidCountAxisGroup::Tail) {
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (r.key == p.key && r.group == p.group && saturating_mul(p.size, p.stride) == r.stride &&
               saturating_mul(p.size, r.size) <= 0xFFFF) {
      p.size *= r.size;
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (size_t i = 0; i < records.size(); ++i) records[i].index = i;
  return records;
}

ValidCountRegisters ValidCountRegisters::off() {
  ValidCountRegisters r;
  r.valid_generator_mode = 0;
  r.lowered_limit.fill(0);
  r.lowered_dim.fill(0);
  r.slice_match.fill(0);
  return r;
}

void ValidCountRegisters::apply_to(hw::VectorRouteUnit& unit) const {
  using D = hw::OriginalAxisDims;
  static constexpr auto kDims = std::array{D::lowered_dim0, D::lowered_dim1, D::lowered_dim2, D::lowered_dim3,
                                           D::lowered_dim4, D::lowered_dim5, D::lowered_dim6, D::lowered_dim7};
  static constexpr auto kPartitions = std::array{D::partition0, D::partition1, D::partition2, D::partition3};
  unit.valid_generator_mode = valid_generator_mode;
  unit.lowered_limit = lowered_limit;
  for (size_t i = 0; i < 8; ++i) {
    unit.lowered_stride[i] = static_cast<int16_t>(lowered_stride[i]);
    unit.original_dim.set(kDims[i], lowered_dim[i]);
  }
  for (size_t i = 0; i < 4; ++i) unit.original_dim.set(kPartitions[i], partition[i]);
  unit.original_valid_count = original_valid_count;
  unit.slice_mask = slice_mask;
  unit.slice_match = slice_match;
}

Result<ValidCountRegisters> valid_count_registers(const ValidCountGenerator& generator) {
  if (generator.mapping.empty()) return ValidCountRegisters::off();
  const MultiShape& shape = generator.input_shape;
  ValidCountRegisters out;
  const std::vector<LoweredDimension> records = lowered_dimensions(generator);

  std::vector<const LoweredDimension*> tails;
  std::vector<const LoweredDimension*> rest;
  for (const LoweredDimension& d : records) (d.group == ValidCountAxisGroup::Tail ? tails : rest).push_back(&d);
  if (tails.size() > 1) return err("tail shape with multiple axes are not yet supported");
  if (tails.size() == 1) {
    const LoweredDimension& t = *tails.front();
    if (t.stride > 1) return err("original tail stride should be 1 or 0, but {}", t.stride);
    const uint64_t a = shape.tail_alignment;
    if (a == 0) KV_PANIC("attempt to divide by zero");
    const size_t slot = KV_TRY(lowered_slot(t.index));
    out.lowered_limit[slot] = KV_TRY(fit16((t.size + a - 1) / a));
    out.lowered_stride[slot] = KV_TRY(fit16(a * t.stride));
    out.lowered_dim[slot] = KV_TRY(dim_code(t.key));
  }
  for (const LoweredDimension* d : rest) {
    if (d->group != ValidCountAxisGroup::InSlice) break;
    const size_t slot = KV_TRY(lowered_slot(d->index));
    out.lowered_limit[slot] = KV_TRY(fit16(d->size));
    uint64_t q = 1;
    if (const auto found = generator.mapping.find(d->key); found != generator.mapping.end()) {
      const std::vector<MappedAxis>& entries = found->second;
      if (!entries.empty() && !is_partitioning(entries.front()) && is_partitioning(entries.back()))
        q = product(entries, ValidCountAxisGroup::Partitioning, false);
    }
    if (q == 0 || d->stride % q != 0)
      KV_PANIC("assertion `left == right` failed\n  left: {}\n right: 0", q == 0 ? d->stride : d->stride % q);
    out.lowered_stride[slot] = KV_TRY(fit16(d->stride / q));
    out.lowered_dim[slot] = KV_TRY(dim_code(d->key));
  }

  const std::span<const AxisProj> partitioning = shape.get_shape(AxisClass::Partitioning);
  for (const auto& [o_index, entries] : generator.mapping) {
    if (o_index >= 4) return err("original axis {} has no valid-count register slot", o_index);
    const uint64_t o = generator.original_axes.at(o_index).size;
    const uint64_t g = product(entries, ValidCountAxisGroup::Partitioning, false);
    const uint64_t h = product(entries, ValidCountAxisGroup::InSlice, false);
    const uint64_t s = product(entries, ValidCountAxisGroup::Tail, false);
    if (g >= 2 && h >= 2 && s >= 2) KV_PANIC("not yet implemented");
    if (g >= 2 && s < 2) {
      uint64_t b = 0;
      uint64_t c = 0;
      if (is_partitioning(entries.front()) || !is_partitioning(entries.back())) {
        const auto innermost = std::find_if(entries.rbegin(), entries.rend(), is_partitioning);
        if (innermost == entries.rend()) KV_PANIC("called `Option::unwrap()` on a `None` value");
        const uint64_t w = innermost->stride;
        if (w == 0) KV_PANIC("attempt to divide by zero");
        b = o / w;
        c = std::min(o % w, h);
      } else {
        out.partition[o_index] = 1;
        c = o / g;
        b = o % g;
      }
      uint64_t mask = 0;
      uint64_t match = 0;
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!is_partitioning(*it)) continue;
        const uint64_t y = it->size;
        if (y == 0) KV_PANIC("attempt to calculate the remainder with a divisor of zero");
        uint64_t shift = 0;
        for (size_t x = it->position + 1; x < partitioning.size(); ++x) shift += log2_floor(partitioning[x].packed_size());
        if (shift >= 64) return std::unexpected(conversion_error());
        mask |= (y - 1) << shift;
        match |= (b % y) << shift;
        b /= y;
      }
      out.slice_mask[o_index] = KV_TRY(fit8(mask));
      out.slice_match[o_index] = KV_TRY(fit8(match));
      out.original_valid_count[o_index] = KV_TRY(fit16(c));
    } else if (g >= 2 && h < 2 && s >= 2) {
      const uint64_t tail_valid = product(entries, ValidCountAxisGroup::Tail, true);
      if (!generator.global_reduce) {
        const uint64_t extent = saturating_mul(entries.front().size, entries.front().stride);
        const bool padded_tail = KV_TRY(tail_is_padded(shape));
        if (!padded_tail) {
          if (o >= extent) KV_PANIC("internal error: entered unreachable code");
          if (o % s == 0) return err("when not using GlobalReduce, P/T split with invalid slices may be allowed");
          return err("last axis does not permit slice partition");
        }
        if (extent > o) KV_PANIC("assertion failed: !origin.is_padded()");
      }
      out.original_valid_count[o_index] = KV_TRY(fit16(tail_valid));
      out.slice_mask[o_index] = 0;
      out.slice_match[o_index] = 0;
    } else {
      if (h >= 2 && s >= 2 && KV_TRY(tail_is_padded(shape)))
        KV_PANIC("assertion failed: !self.input_shape.has_tail_padding()?");
      out.original_valid_count[o_index] = KV_TRY(fit16(o));
      out.partition[o_index] = 0;
      out.slice_mask[o_index] = 0;
      out.slice_match[o_index] = 0;
    }
  }

  if (out.lowered_dim[0] != kUnassigned) {
    if (out.lowered_dim[0] != 0) return err("only loweredDim0 can be allocated to original axis0");
    if (out.slice_mask[0] != 0 || out.slice_match[0] != 0)
      return err("if loweredDim0 is allocated, slice_mask and slice_match are forced to set 0 respectively");
  }
  return out;
}

// ---------------------------------------------------------------------------
// Host model

namespace {

// Appends the flags of one chip and cluster position.
void append_position_flags(const ValidCountGenerator& generator, std::vector<uint8_t>& out) {
  const std::vector<LoweredDimension> dims = lowered_dimensions(generator);
  std::vector<uint64_t> counts;
  counts.reserve(generator.original_axes.size());
  for (const AxisTagSize& axis : generator.original_axes) counts.push_back(axis.size);

  std::set<uint64_t> partitioned;
  std::set<uint64_t> tailed;
  for (const LoweredDimension& d : dims) {
    if (d.group == ValidCountAxisGroup::Partitioning) partitioned.insert(d.key);
    if (d.group == ValidCountAxisGroup::Tail) tailed.insert(d.key);
  }
  for (size_t i = 0; i < dims.size(); ++i)
    if (dims[i].key < 4 && dims[i].key >= counts.size())
      KV_PANIC("index out of bounds: the len is {} but the index is {}", counts.size(), dims[i].key);

  // Counters in walk order: partitioning dimensions (slice index, last
  // fastest), then the in-slice ones in class order, the tail last.
  std::vector<size_t> slice_dims;
  std::vector<size_t> element_dims;
  size_t tail = dims.size();
  for (size_t i = 0; i < dims.size(); ++i) {
    switch (dims[i].group) {
      case ValidCountAxisGroup::Partitioning: slice_dims.push_back(i); break;
      case ValidCountAxisGroup::InSlice: element_dims.push_back(i); break;
      case ValidCountAxisGroup::Tail: tail = i; break;
      default: break;
    }
  }
  if (tail != dims.size()) element_dims.push_back(tail);
  const MultiShape& shape = generator.input_shape;
  const uint64_t slices = shape.class_volume(AxisClass::Partitioning);
  const uint64_t elements = shape.class_volume(AxisClass::InSlice);
  uint64_t tail_valid = 0;
  if (tail != dims.size()) {
    const AxisProj& last = shape.get_shape(AxisClass::InSlice).back();
    const AxisProj::Pack* pack = last.as_pack();
    const uint64_t rpad = pack != nullptr ? pack->sub_shape.rpad : 0;
    tail_valid = dims[tail].size > rpad ? dims[tail].size - rpad : 0;
  }

  std::vector<uint64_t> coordinate(dims.size());
  auto unravel_into = [&](const std::vector<size_t>& order, uint64_t index) {
    for (size_t j = order.size(); j-- > 0;) {
      const uint64_t size = dims[order[j]].size;
      if (size == 0) KV_PANIC("attempt to calculate the remainder with a divisor of zero");
      coordinate[order[j]] = index % size;
      index /= size;
    }
  };
  std::vector<uint64_t> sums(counts.size());
  out.reserve(out.size() + static_cast<size_t>(saturating_mul(slices, elements)));
  for (uint64_t slice = 0; slice < slices; ++slice) {
    unravel_into(slice_dims, slice);
    for (uint64_t element = 0; element < elements; ++element) {
      unravel_into(element_dims, element);
      if (tail != dims.size() && coordinate[tail] >= tail_valid) {
        out.push_back(0);
        continue;
      }
      std::fill(sums.begin(), sums.end(), 0);
      for (size_t i = 0; i < dims.size(); ++i) {
        // An axis split over slices and a tail counts its tail only.
        const bool skipped = dims[i].group == ValidCountAxisGroup::Partitioning && partitioned.contains(dims[i].key) &&
                             tailed.contains(dims[i].key);
        if (skipped || dims[i].key >= 4) continue;
        sums[dims[i].key] = saturating_add(sums[dims[i].key], saturating_mul(coordinate[i], dims[i].stride));
      }
      bool valid = true;
      for (size_t a = 0; a < counts.size() && valid; ++a) valid = sums[a] < counts[a];
      out.push_back(valid ? 1 : 0);
    }
  }
}

}  // namespace

Result<std::vector<uint8_t>> valid_flags(const MultiShape& input_shape, const std::vector<AxisTagSize>& original_axes,
                                         bool global_reduce) {
  const Config& config = global_config();
  std::vector<uint8_t> out;
  for (uint64_t chip = 0; chip < config.num_chips(); ++chip) {
    for (uint64_t cluster = 0; cluster < config.num_clusters(); ++cluster) {
      const ValidCountGenerator generator =
          KV_TRY(ValidCountGenerator::new_at(chip, cluster, input_shape, original_axes, global_reduce));
      append_position_flags(generator, out);
    }
  }
  return out;
}

}  // namespace korvane::tu
