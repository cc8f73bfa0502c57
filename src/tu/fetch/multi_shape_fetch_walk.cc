// The multi-shape fetch sequencer's projection, its loop nest and its walk
// over SRAM.
#include <algorithm>

#include <fmt/format.h>

#include "base/indexer.h"
#include "config/global.h"
#include "hw/register_error.h"
#include "ir_common/multi_shape/array_view.h"
#include "tu/fetch/custom_base_broadcast.h"
#include "tu/fetch/loop_axes.h"
#include "tu/fetch/multi_shape_fetch_sequencer.h"
#include "tu/fetch/sram_walk.h"

namespace korvane::tu {

Result<void> MultiShapeFetchSequencer::set_projection_and_custom_bases() {
  projection = KV_TRY(project_ram_shape(input_shape, output_shape, ProjectionOptions::for_class(false, AxisClass::InSlice, false)))
                   .projection;
  if (custom_bases) return err("TODO: custom-base-needed shape when custom base is alreday set");
  KV_TRY(check_exactly_matched_from_in_slice(input_shape, output_shape));
  // Where the output's chip, cluster and partitioning positions start in
  // the input's slice, relative to the in-slice walk.
  ProjectionOptions outer;
  outer.ram_classes = {{AxisClass::InSlice, 1}};
  outer.stream_classes = {AxisClass::Chip, AxisClass::Cluster, AxisClass::Partitioning};
  Projection levels = KV_TRY(project_ram_shape(input_shape, output_shape, outer)).projection;
  levels.base -= projection.base;
  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  for (const AxisTagSizeStride& a : levels.axes) {
    sizes.push_back(a.size);
    strides.push_back(a.stride);
  }
  indexer::DynIndexer addresses(levels.base, sizes, strides);
  std::optional<std::vector<int64_t>> bases = KV_TRY(custom_base_broadcast(*this, addresses));
  if (bases) custom_bases = classify_custom_bases(*bases);
  return {};
}

Result<ByteLoops> MultiShapeFetchSequencer::fetch_loop_shape() const {
  std::vector<AxisSelector> kept;
  for (const AxisTag& t : preserved_axes) kept.emplace_back(AxisSelector::Tag{t});
  if (is_interleaved()) kept.emplace_back(AxisSelector::Tag{interleave_axis_tag()});
  LoopAxes axes = projection.axes;
  for (const AxisTagSizeStride& a : axes) {
    if (a.stride < 0) return err("negative stride is not supported in fetch sequencer: {}", projection);
  }
  // Axes kept apart stay loops of their own; any other axis of size 1 is
  // dropped and a contiguous one merged into its inner neighbour.
  std::vector<bool> is_kept(axes.size(), false);
  for (const AxisSelector& k : kept) {
    if (std::optional<size_t> p = k.find_in(std::span<const AxisTagSizeStride>(axes)); p && *p < axes.size()) {
      is_kept[*p] = true;
    }
  }
  LoopAxes merged;  // innermost first while building
  std::vector<bool> merged_kept;
  for (size_t i = axes.size(); i-- > 0;) {
    const AxisTagSizeStride& a = axes[i];
    if (a.size == 1 && !is_kept[i] && !merged.empty()) continue;
    if (!merged.empty() && !is_kept[i] && !merged_kept.back() &&
        a.stride == static_cast<int64_t>(merged.back().size) * merged.back().stride) {
      merged.back().size *= a.size;
      continue;
    }
    merged.push_back(a);
    merged_kept.push_back(is_kept[i]);
  }
  std::reverse(merged.begin(), merged.end());
  axes = std::move(merged);
  if (axes.empty()) axes.push_back(AxisTagSizeStride{AxisTag::none(), 1, 1});
  const ElementType& t = fetch_mode_with_element_type.input_element_type;
  const uint64_t bits = t.size_in_bits();
  ByteLoops out;
  out.offset = signed_bytes_of_count(t, projection.base);
  for (size_t i = 0; i + 1 < axes.size(); ++i) axes[i].stride = axes[i].stride * static_cast<int64_t>(bits) / 8;
  AxisTagSizeStride& inner = axes.back();
  if (inner.stride != 1) {
    // A strided innermost axis reads one element per step.
    inner.stride = inner.stride * static_cast<int64_t>(bits) / 8;
    axes.push_back(AxisTagSizeStride{AxisTag::none(), t.size_in_bytes_with_length(1), 1});
  } else {
    inner.size = t.size_in_bytes_with_length(inner.size);
  }
  out.axes = std::move(axes);
  return out;
}

Result<ByteLoops> MultiShapeFetchSequencer::fetch_loop() const {
  ByteLoops loops = KV_TRY(fetch_loop_shape());
  const uint64_t size = KV_TRY(effective_fetch_size());
  return split_by_fetch_size(std::move(loops), size);
}

Result<hw::SequencerConfig> MultiShapeFetchSequencer::sram_access(std::span<const uint32_t> bases, hw::ChipIndex chip,
                                                                  hw::ClusterInChipIndex cluster) const {
  return sram_access_of_loop(KV_TRY(fetch_loop()), is_interleaved(), bases, custom_bases, chip, cluster);
}

}  // namespace korvane::tu
