// Tensor DMA bundles: one strided block copy that a single DMA performs
// between two of DRAM, the scratchpad and the SRAM. A bundle holds a base
// address per side and a list of axes, outermost first, each with one size
// and one stride per side; walking every index combination and adding
// index x stride to each side's base gives, position by position, the source
// and the destination element the DMA moves. Side 0 is always the source and
// side 1 the destination; the memory kinds of the two sides travel beside
// the bundle as `BufferType` values.
//
// The DMA compiler builds bundles from the projections of two tensors,
// reshapes them for the DMA engine (merging and splitting axes, ordering
// them) and turns them into DMA commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/buffer_type.h"
#include "serde/serde.h"

namespace korvane {

struct AxisBundle {
  AxisTag tag;
  int64_t size = 0;
  // Distance between consecutive positions on side 0 and on side 1.
  std::array<int64_t, 2> strides{};

  // A side other than 0 or 1 stops.
  int64_t stride(size_t side) const;
  void set_stride(size_t side, int64_t value);

  // The fused size outer.size x inner.size when `outer` continues `inner` on
  // both sides and (unless `ignore_tags`) their tags are equal or name the
  // same label (both `LabelStride` or both `SparseLabelStride`).
  static std::optional<int64_t> mergeable_size(const AxisBundle& inner, const AxisBundle& outer, bool ignore_tags);
  // When mergeable_size says yes, `inner` takes the fused size and the merged
  // tag (`None` when the tags do not merge and `ignore_tags`; with tags not
  // ignored such a pair answers false). Nothing changes on false.
  static bool merge_outer(AxisBundle& inner, const AxisBundle& outer, bool ignore_tags);
  // The axis becomes the inner part (size k, inner tag) and the outer part
  // (size / k, outer tag, strides x k) is answered; nothing when k is
  // negative or does not divide the size. Size 0 and k = 0 stop.
  static std::optional<AxisBundle> split_outer(AxisBundle& axis, int64_t k);

  // The ordering key of an outer axis for the DMA engine (see DmaClass).
  struct DmaClass {
    uint8_t cls = 0;
    // For classes 2 and 3 only.
    uint64_t pos = 0;
    uint64_t q = 0;

    friend bool operator==(const DmaClass&, const DmaClass&) = default;
  };
  // The key from the stride on the SRAM `side`, the SRAM geometry of the
  // process-wide configuration, the caller's keep tags (with the keep-order
  // flag) and the preferred tag.
  static DmaClass dma_class(const AxisBundle& axis, std::span<const AxisTag> keep_tags, bool keep_order, size_t side,
                            const std::optional<AxisTag>& preferred);
  // The strict weak order of two keys: smaller class first; within class 2
  // or 3 the larger pos first, then the larger q.
  static bool dma_class_before(const DmaClass& a, const DmaClass& b);

  // "AxisBundle { tag: ..., size: ..., strides: [s0, s1] }".
  std::string debug() const;

  friend bool operator==(const AxisBundle&, const AxisBundle&) = default;
};
KV_RECORD(AxisBundle, tag, size, strides);

// Keep-tag matching: both tags carry the same label text, or neither carries
// a label.
bool tags_match_by_label(const AxisTag& a, const AxisTag& b);
// The label stride of `LabelStride` and `ModSkewedLabelStride`, the stride of
// the sparse axis of `SparseLabelStride`, 1 otherwise.
uint64_t tag_stride_of(const AxisTag& tag);

// A side shape of a bundle: its axes with one side's strides, and that
// side's base.
struct BundleSideShape {
  std::vector<AxisTagSizeStride> axes;
  int64_t base = 0;

  friend bool operator==(const BundleSideShape&, const BundleSideShape&) = default;
};

struct TensorDmaBundle {
  // Base address of side 0 (the source) and of side 1 (the destination).
  std::array<int64_t, 2> bases{};
  // Outermost first.
  std::vector<AxisBundle> axes;

  // --- Accessors (a side other than 0 or 1 stops) ---

  int64_t base(size_t side) const;
  void set_base(size_t side, int64_t value);
  void add_base(size_t side, int64_t delta);
  std::vector<int64_t> sizes() const;
  std::vector<AxisTagSize> tagged_shape() const;

  // Restricts the axis named by `axis` (`Index` or `Tag`) to the positions
  // [begin, end); each side's base advances by begin x that side's stride.
  // "cannot slice {:?} by {}..{}" when begin > end or end exceeds the size;
  // an axis not found stops.
  TensorDmaBundle& slice_axis(const AxisSelector& axis, uint64_t begin, uint64_t end);
  // Canonical form: axes of size below 2 removed; when no axis is left or the
  // innermost one is not contiguous on both sides, a unit axis with strides
  // (1, 1) labelled anonymdma_tail(0) is appended.
  TensorDmaBundle& normalize();

  // --- Merging and splitting ---

  // Fuses the outer selected axis into the inner selected one when the inner
  // one's extent is the outer one's step on both sides (tags not compared;
  // the merged tag, or `None`). Answers the fused axis, or nothing (and no
  // change) when a selector names nothing or the axes do not fuse.
  AxisBundle* merge_axes(const AxisSelector& outer, const AxisSelector& inner);
  // The outer part of axes[p] split by inner size k goes before it; answers
  // (outer, inner) or nothing.
  std::optional<std::pair<AxisBundle*, AxisBundle*>> split_axis_at(size_t p, int64_t k);
  // Normalizes, fuses trailing axes into the innermost one and, with `cut`,
  // cuts a run longer than `max_run` at that length.
  void coalesce_tail(bool cut, uint64_t max_run);
  // Splits axes that straddle the boundary on either side (stride < b <
  // stride x size) so that one part steps exactly by b. A boundary that is
  // not a multiple of the straddling axis's stride stops; an axis that the
  // cut does not divide is left unsplit.
  void split_at_boundary(int64_t boundary);
  // Splits every axis into factors of at most `max_size` positions; "cannot
  // split by max_size ({})\n{}" (and no change) when some axis cannot be.
  Result<void> split_by_max_size(uint64_t max_size);
  // The innermost contiguous run becomes one transfer unit, then every axis
  // is split to at most 65535 positions.
  Result<void> to_element_runs();
  // Appends to `out` one copy per index combination of the listed axes
  // (tag, count), the axes sliced to that single position; the first listed
  // axis varies slowest.
  void unroll_axes(std::span<const std::pair<AxisTag, uint64_t>> axes_to_unroll,
                   std::vector<TensorDmaBundle>& out) const;

  // --- Arranging for the DMA engine ---

  // Fuses, cuts and orders the axes for the DMA engine (byte units). Errors
  // of find_dma_stride come back unchanged; an unsupported pair of kinds
  // stops with "not yet implemented".
  Result<void> optimize_for_dma(BufferType source, BufferType destination, std::span<const AxisTag> keep_tags,
                                const std::optional<std::pair<AxisTag, uint64_t>>& sparse_axis, bool keep_order);
  // Cuts the first axis of the `side` that crosses a data-memory-network
  // span so that its inner part covers exactly one span; answers whether the
  // bundle now has an axis that steps by one span.
  bool split_at_network_span(size_t side);
  // The outer axis whose stride on `side` lies nearest the middle of a
  // 512-byte block (ties to the inner axis); nothing for a single axis or no
  // candidate. An empty bundle stops.
  std::optional<size_t> best_slice_axis(size_t side) const;

  // --- Side shapes and unit-aligned splitting ---

  std::array<BundleSideShape, 2> side_shapes() const;
  // Pieces of the bundle, every one starting at a whole multiple of `unit`
  // from the bundle's base on `side` along every cut axis.
  std::vector<TensorDmaBundle> split_by_unit(uint64_t unit, size_t side) const;
  // Each bundle of the list replaced, in place in the order, by its pieces
  // along axis `position`.
  static std::vector<TensorDmaBundle> split_axis_by_unit(std::vector<TensorDmaBundle> bundles, size_t position,
                                                         size_t side, uint64_t unit);

  // "base: [b0, b1]\n" then a box-drawn table with the rows tag, limit,
  // stride(0) and stride(1).
  std::string to_string() const;

  friend bool operator==(const TensorDmaBundle&, const TensorDmaBundle&) = default;
};
KV_RECORD(TensorDmaBundle, bases, axes);

// A burst length for an innermost run of n bytes: the DRAM access width when
// it divides n, else the alignment times the largest divisor of n /
// alignment within four access widths. Errors: "tail_size % min_align ({})
// != 0 ({})", "cannot find optimal dma stride".
Result<uint64_t> find_dma_stride(uint64_t burst_size, BufferType source, BufferType destination);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::TensorDmaBundle> : fmt::formatter<std::string_view> {
  auto format(const korvane::TensorDmaBundle& b, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(b.to_string(), ctx);
  }
};
