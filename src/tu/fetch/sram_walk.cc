#include "tu/fetch/sram_walk.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/align.h"
#include "config/global.h"
#include "hw/register_error.h"
#include "ir_common/shape/buffer_shape.h"
#include "tu/fetch/fetch_rules.h"
#include "tu/fetch/fetch_sequencer.h"

namespace korvane::tu {

namespace {

bool tag_in(const AxisTag& tag, std::span<const AxisTagSize> axes) {
  return std::any_of(axes.begin(), axes.end(), [&](const AxisTagSize& a) { return a.tag == tag; });
}

}  // namespace

int64_t signed_bytes_of_count(const ElementType& t, int64_t n) {
  const int64_t magnitude = n < 0 ? -n : n;
  int64_t bytes = 0;
  if (t.size_in_bits() == 4) {
    bytes = magnitude - magnitude / 2;
  } else {
    bytes = magnitude * static_cast<int64_t>(t.size_in_bits()) / 8;
  }
  return n < 0 ? -bytes : bytes;
}

Result<AccessShape> access_shape(const Sequencer& sequencer, std::span<const AxisSelector> preserved,
                                 uint64_t tail_alignment) {
  const std::vector<AxisTagSizeStride>& axes = sequencer.projection.axes;
  for (const AxisTagSizeStride& a : axes) {
    if (a.stride < 0) return err("negative stride is not supported in fetch sequencer: {}", sequencer.projection);
  }
  std::set<size_t> kept_apart;
  for (const AxisSelector& s : preserved) {
    if (std::optional<size_t> p = resolve_selector(s, axes); p && *p < axes.size()) kept_apart.insert(*p);
  }

  // Walk from the innermost entry outwards; `spanned` counts the entries
  // folded into the innermost kept entry.
  LoopAxes kept;  // innermost first while building
  std::vector<bool> kept_preserved;
  uint64_t spanned = 0;
  bool inner_run_open = true;
  const BufferShape& source = sequencer.source_shape;
  auto outside_slice = [&](const AxisTag& tag) {
    return tag_in(tag, source.chip_shape) || tag_in(tag, source.cluster_shape) ||
           tag_in(tag, source.partitioning_shape);
  };
  for (size_t i = axes.size(); i-- > 0;) {
    AxisTagSizeStride e = axes[i];
    // Every slice runs the same walk: axes spread over chips, clusters and
    // slices are not loops of it.
    if (outside_slice(e.tag)) continue;
    const bool is_preserved = kept_apart.contains(i);
    if (kept.empty()) {
      if (e.stride == 1 && tail_alignment > 0 && e.size % tail_alignment != 0) {
        const uint64_t rounded = align::align_up(e.size, tail_alignment);
        // The padding of the source tail is read along when the next
        // non-unit entry leaves room for it.
        std::optional<int64_t> next_stride;
        for (size_t j = i; j-- > 0;) {
          if (axes[j].size != 1 && !outside_slice(axes[j].tag)) {
            next_stride = axes[j].stride;
            break;
          }
        }
        if (!next_stride || *next_stride >= static_cast<int64_t>(rounded)) e.size = rounded;
      }
      kept.push_back(e);
      kept_preserved.push_back(is_preserved);
      spanned = 1;
      continue;
    }
    if (e.size == 1 && !is_preserved) {
      if (inner_run_open && kept.size() == 1) ++spanned;
      continue;
    }
    AxisTagSizeStride& inner = kept.back();
    const bool contiguous = e.stride == static_cast<int64_t>(inner.size) * inner.stride;
    if (contiguous && !is_preserved && !kept_preserved.back()) {
      inner.size *= e.size;
      if (inner_run_open && kept.size() == 1) ++spanned;
      continue;
    }
    if (kept.size() == 1) inner_run_open = false;
    kept.push_back(e);
    kept_preserved.push_back(is_preserved);
  }
  std::reverse(kept.begin(), kept.end());
  if (kept.empty()) kept.push_back(AxisTagSizeStride{AxisTag::none(), 1, 1});

  const uint64_t bits = sequencer.element_type.size_in_bits();
  auto to_bytes = [&](int64_t v) -> Result<int64_t> {
    if ((v * static_cast<int64_t>(bits)) % 8 != 0) {
      return err("innermost access run of {} elements is not a whole number of bytes", v);
    }
    return v * static_cast<int64_t>(bits) / 8;
  };
  AccessShape out;
  out.spanned_axes = spanned;
  for (size_t i = 0; i + 1 < kept.size(); ++i) kept[i].stride = KV_TRY(to_bytes(kept[i].stride));
  AxisTagSizeStride& inner = kept.back();
  if (inner.stride == 1) {
    inner.size = static_cast<uint64_t>(KV_TRY(to_bytes(static_cast<int64_t>(inner.size))));
  } else {
    inner.stride = KV_TRY(to_bytes(inner.stride));
    const int64_t element_bytes = KV_TRY(to_bytes(1));
    kept.push_back(AxisTagSizeStride{AxisTag::none(), static_cast<uint64_t>(element_bytes), 1});
  }
  out.loops.axes = std::move(kept);
  out.loops.offset = sequencer.projection.base * static_cast<int64_t>(bits) / 8;
  return out;
}

Result<BufferShape> target_buffer_shape(const Sequencer& sequencer) {
  const BufferShape& source = sequencer.source_shape;
  const std::vector<AxisTagSizeStride>& axes = sequencer.projection.axes;
  if (axes.empty()) return err("empty projection");
  BufferShape out;
  out.chip_shape = source.chip_shape;
  out.cluster_shape = source.cluster_shape;
  out.partitioning_shape = source.partitioning_shape;
  // The innermost run of source tail axes that is contiguous from stride 1.
  size_t tail_start = axes.size() - 1;
  if (axes.back().stride == 1 && tag_in(axes.back().tag, source.tail_shape)) {
    while (tail_start > 0) {
      const AxisTagSizeStride& inner = axes[tail_start];
      const AxisTagSizeStride& outer = axes[tail_start - 1];
      if (!tag_in(outer.tag, source.tail_shape) || outer.stride != static_cast<int64_t>(inner.size) * inner.stride)
        break;
      --tail_start;
    }
  }
  for (size_t i = 0; i < axes.size(); ++i) {
    const AxisTagSizeStride& a = axes[i];
    const AxisTagSize axis{a.tag, a.size};
    if (i >= tail_start) {
      out.tail_shape.push_back(axis);
    } else if (!tag_in(a.tag, source.chip_shape) && !tag_in(a.tag, source.cluster_shape) &&
               !tag_in(a.tag, source.partitioning_shape)) {
      out.in_slice_shape.push_back(axis);
    }
  }
  out.tail_shape_alignment = sequencer.target_tail_shape_alignment;
  return out;
}

Result<ByteLoops> split_by_fetch_size(ByteLoops loops, uint64_t fetch_size) {
  if (fetch_size == 0) panic("attempt to calculate the remainder with a divisor of zero");
  if (loops.axes.empty()) panic("internal error: entered unreachable code: empty fetch loop");
  AxisTagSizeStride& inner = loops.axes.back();
  if (inner.size % fetch_size != 0) {
    return err("fetch size {} does not divide the contiguous run of {} bytes", fetch_size, inner.size);
  }
  const AxisTagSizeStride outer{inner.tag, inner.size / fetch_size, static_cast<int64_t>(fetch_size)};
  inner = AxisTagSizeStride{AxisTag::none(), fetch_size, 1};
  loops.axes.insert(loops.axes.end() - 1, outer);
  return loops;
}

Result<hw::SequencerConfig> loop_sequencer_parameters(const LoopAxes& axes, uint64_t start) {
  if (start >= (uint64_t{1} << 32)) return std::unexpected(hw::RegisterError::out_of_range().to_error());
  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  for (size_t i = 0; i + 1 < axes.size(); ++i) {
    sizes.push_back(axes[i].size);
    strides.push_back(axes[i].stride);
  }
  auto limits = hw::IterationConfig::create(sizes);
  if (!limits) return std::unexpected(limits.error().to_error());
  auto indexer = hw::Indexer::create(strides, start);
  if (!indexer) return std::unexpected(indexer.error().to_error());
  return hw::SequencerConfig{*std::move(limits), *std::move(indexer)};
}

const AxisTag& interleave_axis_tag() {
  static const AxisTag tag = AxisTag::label_stride(AxisTagLabel("interleave"), 1);
  return tag;
}

Result<hw::SequencerConfig> sram_access_of_loop(ByteLoops loop, bool interleaved, std::span<const uint32_t> bases,
                                                const std::optional<CustomBases>& custom_bases, hw::ChipIndex chip,
                                                hw::ClusterInChipIndex cluster) {
  if (interleaved && bases.size() != 2) return err("two sram inputs should be given to an interleaving FetchSequencer");
  if (!interleaved && bases.size() != 1) {
    return err("only one sram input should be given to a non-interleaving FetchSequencer");
  }
  const Config& config = global_config();
  const auto width = static_cast<int64_t>(config.sram_access_width());
  if (interleaved) {
    auto it = std::find_if(loop.axes.begin(), loop.axes.end(),
                           [](const AxisTagSizeStride& a) { return a.tag == interleave_axis_tag(); });
    if (it == loop.axes.end()) panic("internal error: entered unreachable code: no interleave axis in the fetch loop");
    it->stride = (static_cast<int64_t>(bases[1]) - static_cast<int64_t>(bases[0])) * width;
  }
  int64_t start = loop.offset;
  if (custom_bases) {
    if (const auto* per_cluster = std::get_if<CustomBases::PerCluster>(&custom_bases->value)) {
      for (const CustomBases::ClusterBase& b : per_cluster->bases) {
        if (b.chip == chip && b.cluster == cluster) {
          start += static_cast<int64_t>(b.base);
          break;
        }
      }
    }
  }
  start += static_cast<int64_t>(bases[0]) * width;
  if (start < 0) start += static_cast<int64_t>(config.size_sram_slice_address_space());
  if (start < 0) return std::unexpected(hw::RegisterError::out_of_range().to_error());
  return loop_sequencer_parameters(loop.axes, static_cast<uint64_t>(start));
}

}  // namespace korvane::tu
