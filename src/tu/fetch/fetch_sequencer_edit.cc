// Edits of the fetch sequencer's loop nest and the fetch-size rewrites built
// on them (custom fetch-size widening, tail packing).
#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "base/align.h"
#include "config/global.h"
#include "tu/fetch/fetch_sequencer.h"
#include "tu/fetch/loop_axes.h"

namespace korvane::tu {

namespace {

Result<AxisTagSizeStride*> entry_at(Projection& p, size_t position) {
  if (position >= p.axes.size()) return err("invalid index");
  return &p.axes[position];
}

Result<void> split_entry(Projection& p, size_t position, uint64_t inner_size) {
  if (position >= p.axes.size() || inner_size == 0 || p.axes[position].size == 0) return err("failed to split");
  if (!split_loop_axis_at(p.axes, position, inner_size)) return err("failed to split");
  return {};
}

// The tag of a run of entries merged into one: the tags merged outermost
// first while they merge, else the innermost tag.
AxisTag merged_tag(std::span<const AxisTagSizeStride> run) {
  std::optional<AxisTag> tag = run.front().tag;
  for (size_t i = 1; i < run.size() && tag; ++i) tag = AxisTag::merge(*tag, run[i].tag);
  return tag ? *tag : run.back().tag;
}

}  // namespace

// ---------------------------------------------------------------------------
// Edits

ProjectionEdit ProjectionEdit::round_up_at(size_t position, uint64_t multiple) {
  return {[=](Projection& p) -> Result<void> {
    AxisTagSizeStride* e = KV_TRY(entry_at(p, position));
    if (multiple != 0) e->size = align::align_up(e->size, multiple);
    return {};
  }};
}

ProjectionEdit ProjectionEdit::round_up_and_split(AxisSelector axis, uint64_t size) {
  return {[axis = std::move(axis), size](Projection& p) -> Result<void> {
    std::optional<size_t> position = resolve_selector(axis, p.axes);
    if (!position || *position >= p.axes.size()) return err("invalid axis {}", axis);
    if (size == 0) return err("failed to split");
    AxisTagSizeStride& e = p.axes[*position];
    e.size = align::align_up(e.size, size);
    if (e.size > size) return split_entry(p, *position, size);
    return {};
  }};
}

ProjectionEdit ProjectionEdit::split_at(size_t position, uint64_t inner_size) {
  return {[=](Projection& p) { return split_entry(p, position, inner_size); }};
}

ProjectionEdit ProjectionEdit::set_size_at(size_t position, uint64_t size) {
  return {[=](Projection& p) -> Result<void> {
    KV_TRY(entry_at(p, position))->size = size;
    return {};
  }};
}

ProjectionEdit ProjectionEdit::set_size_and_stride_at(size_t position, uint64_t size, int64_t stride) {
  return {[=](Projection& p) -> Result<void> {
    AxisTagSizeStride* e = KV_TRY(entry_at(p, position));
    e->size = size;
    e->stride = stride;
    return {};
  }};
}

ProjectionEdit ProjectionEdit::remove_at(size_t position) {
  return {[=](Projection& p) -> Result<void> {
    KV_TRY(entry_at(p, position));
    p.axes.erase(p.axes.begin() + static_cast<std::ptrdiff_t>(position));
    return {};
  }};
}

ProjectionEdit ProjectionEdit::permute(std::vector<size_t> order) {
  return {[order = std::move(order)](Projection& p) -> Result<void> {
    std::vector<AxisTagSizeStride> axes;
    axes.reserve(order.size());
    for (size_t i : order) {
      if (i >= p.axes.size()) return err("invalid permutation");
      axes.push_back(p.axes[i]);
    }
    p.axes = std::move(axes);
    return {};
  }};
}

ProjectionEdit ProjectionEdit::merge_from(size_t start, AxisTag tag, uint64_t size) {
  return {[start, tag = std::move(tag), size](Projection& p) -> Result<void> {
    if (start > p.axes.size()) return err("invalid index");
    p.axes.resize(start);
    p.axes.push_back(AxisTagSizeStride{tag, size, 1});
    return {};
  }};
}

ProjectionEdit ProjectionEdit::insert_at(size_t position, AxisTagSizeStride axis) {
  return {[position, axis = std::move(axis)](Projection& p) -> Result<void> {
    if (position > p.axes.size()) return err("invalid index");
    p.axes.insert(p.axes.begin() + static_cast<std::ptrdiff_t>(position), axis);
    return {};
  }};
}

ProjectionEdit ProjectionEdit::insert_after(AxisSelector axis, AxisTagSizeStride entry) {
  return {[axis = std::move(axis), entry = std::move(entry)](Projection& p) -> Result<void> {
    std::optional<size_t> position = resolve_selector(axis, p.axes);
    if (!position || *position >= p.axes.size()) return err("invalid index");
    p.axes.insert(p.axes.begin() + static_cast<std::ptrdiff_t>(*position + 1), entry);
    return {};
  }};
}

Result<void> FetchSequencer::modify_projection(const ProjectionEdit& edit) {
  if (!std::holds_alternative<FetchMode::TensorLoop>(fetch_mode.value)) {
    return err("It is illegal to call modify_projection for FetchMode::IndirectLoop or FetchMode::TableLookUp");
  }
  Projection edited = sequencer.projection;
  KV_TRY(edit.apply(edited));
  Projection kept = std::exchange(sequencer.projection, std::move(edited));
  if (Result<void> checked = verify(); !checked) {
    sequencer.projection = std::move(kept);
    return checked;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Fetch-size rewrites

Result<void> FetchSequencer::widen_custom_fetch_size(std::span<const AxisSelector> extra_axes) {
  if (!is_main_context || !std::holds_alternative<FetchSizeMode::CustomFetchSize>(fetch_size_mode.value)) return {};
  const std::vector<AxisSelector> preserved = preserved_axes();
  std::vector<AxisSelector> anchors = preserved;
  anchors.insert(anchors.end(), extra_axes.begin(), extra_axes.end());
  LoopAxes axes = sequencer.projection.axes;
  fuse_between_anchor_axes(axes, true, anchors, false, 0);
  if (axes.empty()) return {};
  const AxisTagSizeStride& innermost = axes.back();
  if (innermost.stride < 0) {
    return err("negative stride is not supported in fetch sequencer: {}", sequencer.projection);
  }
  const uint64_t extent = innermost.size * static_cast<uint64_t>(innermost.stride);
  const ElementType& in = input_element_type();
  const Config& config = global_config();
  const uint64_t bound = std::max<uint64_t>(in.codegen_size_in_bytes_with_length(extent), config.sram_access_width());
  const std::vector<uint64_t> allowed = KV_TRY(config.sub_fetch_unit_fetch_sizes(true, std::nullopt));
  if (allowed.empty()) return {};
  std::optional<uint64_t> chosen;
  for (uint64_t size : allowed) {
    if (size >= bound && (!chosen || size < *chosen)) chosen = size;
  }
  if (!chosen) chosen = *std::max_element(allowed.begin(), allowed.end());
  if (!preserved.empty() && *chosen != bound) return {};
  fetch_size_mode = FetchSizeMode{FetchSizeMode::CustomFetchSize{*chosen}};
  sequencer.target_tail_shape_alignment = in.codegen_length_from_bytes(*chosen);
  return {};
}

Result<void> FetchSequencer::set_target_tail_volume(uint64_t volume) {
  if (!fetch_size_mode.is_default_preserve_valid_flits()) {
    return err("set_target_tail_volume: FetchSizeMode should be PreserveValidFlits(default)");
  }
  if (!std::holds_alternative<FetchMode::TensorLoop>(fetch_mode.value) || !preserved_axes().empty()) return {};
  std::vector<AxisTagSizeStride>& axes = sequencer.projection.axes;
  // Only a contiguous innermost entry starts a run that can be packed.
  if (axes.empty() || axes.back().stride != 1) return {};

  const AccessShape access = KV_TRY(access_shape(sequencer, {}, volume));
  const uint64_t bits = sequencer.element_type.size_in_bits();
  if (bits == 0) panic("attempt to divide by zero");
  const uint64_t run = access.loops.axes.back().size * 8 / bits;
  const size_t spanned = std::min<size_t>(access.spanned_axes, axes.size());

  const BufferShape& source = sequencer.source_shape;
  if (spanned > source.tail_shape.size()) {
    const uint64_t tail_volume = std::accumulate(source.tail_shape.begin(), source.tail_shape.end(), uint64_t{1},
                                                 [](uint64_t v, const AxisTagSize& a) { return v * a.size; });
    if (source.aligned_tail_shape_volume() != tail_volume) {
      return err("target shape should not have padding in order to do tail packing");
    }
    // The moved in-slice axes and the tail must chain in buffer strides.
    const std::vector<AxisTagSizeStride> strided = source.slice_strided_axes();
    const size_t moved = spanned - source.tail_shape.size();
    if (moved > source.in_slice_shape.size()) {
      return err("target tail shape should be consecutive in terms of buffer strides");
    }
    // The slice axes start with the partitioning part.
    const size_t in_slice_start = source.partitioning_shape.size();
    const size_t first = in_slice_start + source.in_slice_shape.size() - moved;
    for (size_t i = first; i < in_slice_start + source.in_slice_shape.size() && i + 1 < strided.size(); ++i) {
      const AxisTagSizeStride& outer = strided[i];
      const AxisTagSizeStride& inner = strided[i + 1];
      if (outer.stride != static_cast<int64_t>(inner.size) * inner.stride) {
        return err("target tail shape should be consecutive in terms of buffer strides");
      }
    }
  }

  const size_t start = axes.size() - spanned;
  const AxisTag tag = merged_tag(std::span<const AxisTagSizeStride>(axes).subspan(start));
  KV_TRY(modify_projection(ProjectionEdit::merge_from(start, tag, run)));
  uint64_t alignment = sequencer.target_tail_shape_alignment;
  if (run >= volume) {
    KV_TRY(modify_projection(ProjectionEdit::round_up_at(axes.size() - 1, volume)));
    KV_TRY(modify_projection(ProjectionEdit::split_at(axes.size() - 1, volume)));
    if (run == volume) KV_TRY(modify_projection(ProjectionEdit::remove_at(axes.size() - 2)));
    alignment = KV_TRY(fetch_length_for(volume));
  }
  KV_TRY(modify_projection(ProjectionEdit::round_up_at(axes.size() - 1, alignment)));
  fetch_size_mode = FetchSizeMode{FetchSizeMode::PreserveValidFlits{volume}};
  sequencer.target_tail_shape_alignment = alignment;
  return {};
}

}  // namespace korvane::tu
