// Per-slice custom bases of the buffer-shaped fetch sequencer, the loop-nest
// edits that go with them and the tail merge.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/int_math.h"
#include "config/global.h"
#include "ir_common/shape/tagged_shape.h"
#include "tu/fetch/fetch_sequencer.h"
#include "tu/fetch/loop_axes.h"

namespace korvane::tu {

namespace {

uint64_t product_of(std::span<const AxisTagSize> axes) {
  uint64_t v = 1;
  for (const AxisTagSize& a : axes) v = wrapping_mul(v, a.size);
  return v;
}

std::vector<AxisTagSize> slice_axes(const BufferShape& shape) {
  std::vector<AxisTagSize> out = shape.in_slice_shape;
  out.insert(out.end(), shape.tail_shape.begin(), shape.tail_shape.end());
  return out;
}

std::optional<size_t> entry_with_tag(const Projection& p, const AxisTag& tag) {
  for (size_t i = 0; i < p.axes.size(); ++i)
    if (p.axes[i].tag == tag) return i;
  return std::nullopt;
}

std::optional<std::vector<AxisTagSize>>& outer_part(OuterInSliceShape& shape, AxisClass c) {
  switch (c) {
    case AxisClass::Chip: return shape.chip_shape;
    case AxisClass::Cluster: return shape.cluster_shape;
    case AxisClass::Partitioning: return shape.partitioning_shape;
    case AxisClass::InSlice:
      panic("internal error: entered unreachable code: do not use AxisClass::InSlice to access OuterInSliceShape");
    default: panic("internal error: entered unreachable code");
  }
}

}  // namespace

Result<void> FetchSequencer::insert_axis(size_t position, AxisTag tag) {
  BufferShape& source = sequencer.source_shape;
  const size_t in_slice = source.in_slice_shape.size();
  if (position > in_slice + source.tail_shape.size()) return err("invalid index");
  const BufferShape kept = source;
  const AxisTagSize axis{tag, 1};
  if (position <= in_slice) {
    source.in_slice_shape.insert(source.in_slice_shape.begin() + static_cast<std::ptrdiff_t>(position), axis);
  } else {
    source.tail_shape.insert(source.tail_shape.begin() + static_cast<std::ptrdiff_t>(position - in_slice), axis);
  }
  if (Result<void> r = modify_projection(ProjectionEdit::insert_at(position, AxisTagSizeStride{tag, 1, 1})); !r) {
    source = kept;
    return r;
  }
  return {};
}

Result<AxisTag> FetchSequencer::resolve_projection_tag(const AxisSelector& axis, AnonymousAxisKind kind) {
  std::vector<AxisTagSizeStride>& axes = sequencer.projection.axes;
  std::optional<size_t> position = resolve_selector(axis, axes);
  if (!position || *position >= axes.size()) return err("invalid axis {}", axis);
  AxisTagSizeStride& entry = axes[*position];
  if (entry.tag.is_none()) entry.tag = AxisTag::anonymous(kind, *position);
  return entry.tag;
}

Result<void> FetchSequencer::set_custom_axis_offsets(std::span<const int64_t> offsets, uint64_t outer_size) {
  const Config& config = global_config();
  if (offsets.size() != config.num_slices_per_execution()) return err("all slices should have custom axis offsets");
  const BufferShape& source = sequencer.source_shape;
  const std::optional<AxisTagSize> outermost = first_wide_axis(source);
  if (!outermost) return err("there should be at least one axis in in-slice shape");
  const auto size = static_cast<int64_t>(outermost->size);
  if (!std::all_of(offsets.begin(), offsets.end(), [&](int64_t o) { return o < size; })) {
    return err("all custom axis offsets should be less than outermost axis");
  }
  const uint64_t volume = source.in_slice_volume();
  if (volume % outermost->size != 0) {
    return err("in-slice volume {} is not a multiple of the outermost axis size {}", volume, outermost->size);
  }
  const auto step = static_cast<int64_t>(volume / outermost->size);
  std::vector<int64_t> bases;
  bases.reserve(offsets.size());
  for (int64_t o : offsets) bases.push_back(signed_bytes_of_count(sequencer.element_type, wrapping_mul(o, step)));
  custom_bases = classify_custom_bases(bases);
  verification_deferred = false;
  KV_TRY(verify());
  const AxisTag tag = outermost->tag;
  return modify_projection(ProjectionEdit{[tag, outer_size](Projection& p) -> Result<void> {
    std::optional<size_t> position = entry_with_tag(p, tag);
    if (!position) return err("invalid axis {}", AxisSelector{AxisSelector::Tag{tag}});
    p.axes[*position].size = outer_size;
    return {};
  }});
}

Result<void> FetchSequencer::set_custom_slice_offsets(std::span<const int64_t> offsets, uint64_t inner_size) {
  if (offsets.size() != global_config().num_slices()) return err("all slices should have custom axis offsets");
  const BufferShape& source = sequencer.source_shape;
  if (!source.in_slice_shape.empty() || source.tail_shape.empty()) {
    return err("source shape({}) should be packed", source);
  }
  std::vector<int64_t> bases;
  bases.reserve(offsets.size());
  for (int64_t o : offsets) bases.push_back(signed_bytes_of_count(sequencer.element_type, o));
  custom_bases = classify_custom_bases(bases);
  if (sequencer.projection.axes.empty()) return err("invalid index");
  return modify_projection(ProjectionEdit::set_size_at(sequencer.projection.axes.size() - 1, inner_size));
}

Result<void> FetchSequencer::merge_tail_axes(AxisTag tag) {
  const size_t k = KV_TRY(output_shape()).in_slice_shape.size();
  BufferShape& source = sequencer.source_shape;
  source.tail_shape = {AxisTagSize{tag, product_of(source.tail_shape)}};
  return modify_projection(ProjectionEdit{[k, tag](Projection& p) -> Result<void> {
    if (k > p.axes.size()) return err("invalid index");
    uint64_t size = 1;
    for (size_t i = k; i < p.axes.size(); ++i) size = wrapping_mul(size, p.axes[i].size);
    p.axes.resize(k);
    p.axes.push_back(AxisTagSizeStride{tag, size, 1});
    return {};
  }});
}

Result<void> FetchSequencer::set_broadcast_with_custom_base(std::span<const CustomBaseBroadcast> entries) {
  const Config& config = global_config();
  const uint64_t num_slices = config.num_slices_per_execution();
  std::vector<int64_t> bases(num_slices, 0);
  const BufferShape output = KV_TRY(output_shape());
  const TaggedShape in_slice(slice_axes(output));
  std::map<AxisClass, std::vector<AxisTagSize>> recorded;
  std::set<size_t> removed;
  for (const CustomBaseBroadcast& e : entries) {
    uint64_t per_step = 1;
    switch (e.axis_class) {
      case AxisClass::Chip: per_step = uint64_t{config.num_slices()} * config.num_clusters(); break;
      case AxisClass::Cluster: per_step = config.num_slices(); break;
      case AxisClass::Partitioning: per_step = 1; break;
      default:
        panic("internal error: entered unreachable code: unsupported axis class for set_broadcast_with_custom_base");
    }
    const TaggedShape part(output.axes_of_class(e.axis_class));
    const auto [src_start, src_end, src_axes] =
        KV_TRY(part.find_axes_by_stride_and_size(e.partitioning_source_stride, e.size));
    (void)src_start;
    (void)src_end;
    if (!std::all_of(src_axes.begin(), src_axes.end(), [](const AxisTagSize& a) { return a.tag.is_broadcast(); })) {
      return err("axes given by partitioning_source_stride/size should be broadcast");
    }
    const auto [start, end, targets] = KV_TRY(in_slice.find_axes_by_stride_and_size(e.in_slice_target_stride, e.size));
    (void)start;
    (void)end;
    if (std::any_of(targets.begin(), targets.end(),
                    [](const AxisTagSize& a) { return a.tag.is_broadcast() || a.tag.is_dummy(); })) {
      return err("axes given by in_slice_target_stride/size should not be broadcast/dummy");
    }
    // The walk's element stride of every target axis, innermost first.
    std::vector<std::pair<uint64_t, int64_t>> digits;
    for (size_t i = targets.size(); i-- > 0;) {
      std::optional<size_t> position = entry_with_tag(sequencer.projection, targets[i].tag);
      if (!position) return err("invalid axis {}", AxisSelector{AxisSelector::Tag{targets[i].tag}});
      removed.insert(*position);
      digits.emplace_back(targets[i].size, sequencer.projection.axes[*position].stride);
    }
    std::vector<AxisTagSize>& kept = recorded[e.axis_class];
    kept.insert(kept.end(), targets.begin(), targets.end());
    const uint64_t period = wrapping_mul(per_step, e.partitioning_source_stride);
    const uint64_t cycle = wrapping_mul(period, e.size);
    if (period == 0 || cycle == 0) panic("attempt to calculate the remainder with a divisor of zero");
    for (uint64_t j = 0; j < num_slices; ++j) {
      uint64_t coordinate = (j % cycle) / period;
      for (const auto& [size, stride] : digits) {
        const auto digit = static_cast<int64_t>(coordinate % size);
        coordinate /= size;
        bases[j] = wrapping_add(bases[j], wrapping_mul(digit, stride));
      }
    }
  }
  for (int64_t& b : bases) b = signed_bytes_of_count(sequencer.element_type, b);
  custom_bases = classify_custom_bases(bases);
  for (auto& [c, axes] : recorded) outer_part(output_outer_in_slice_shape, c) = axes;
  verification_deferred = false;
  return modify_projection(ProjectionEdit{[removed](Projection& p) -> Result<void> {
    remove_loop_axes_at(p.axes, removed);
    return {};
  }});
}

}  // namespace korvane::tu
