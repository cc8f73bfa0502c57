// Split shapes: a tensor cut into equal blocks along a few outer axes (the
// split), each block laid out by one common inner shape. `SplitShape` lays
// the blocks out in on-chip buffer memory; the split unlabeled shapes cut
// unlabeled axes into blocks, entry (p, k) meaning that axis p of the full
// shape consists of k blocks.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/shape/unlabeled_shape.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/serde.h"

namespace korvane {

struct StridedShape;

struct SplitShape {
  // The split axes, outermost first; the number of blocks is their volume.
  TaggedShape split;
  // The layout of one block.
  BufferShape inner;

  // Builds the shape after the checks of verify().
  static Result<SplitShape> create(TaggedShape split, BufferShape inner);
  // "Condition failed: `!self.split.is_empty()`" for an empty split, then
  // the partitioning check of `inner`.
  Result<void> verify() const;
  // The shape inside an outer loop over the first `ndim_outer_loop` split
  // axes: a copy without them (the construction checks are not run again).
  Result<SplitShape> without_outer_loop(uint64_t ndim_outer_loop) const;

  // The element offset of the block at the given split coordinates: the
  // coordinates walk the split axes row-major (later ones ignored, missing
  // ones 0), one step being one block: the chip, cluster and partitioning
  // sizes, each raised to the next power of two, times the in-slice volume.
  // Whether a coordinate lies inside its axis is the caller's check;
  // overflow wraps.
  uint64_t split_offset(std::span<const uint64_t> coordinates) const;

  // "S | A | B | C | D | E(n)": the split axes, then the inner buffer shape.
  std::string to_string() const;

  friend bool operator==(const SplitShape&, const SplitShape&) = default;
};
KV_RECORD(SplitShape, split, inner);

// One split entry: (axis position, number of blocks).
using SplitEntry = std::pair<uint8_t, uint64_t>;
using DynamicSplitEntry = std::pair<uint8_t, SymExpr>;

struct DynamicSplitUnlabeledShape;

struct SplitUnlabeledShape {
  // Outermost split first.
  std::vector<SplitEntry> split;
  // The shape of one block.
  UnlabeledShape inner;

  // The inner sizes with every factor multiplied into its axis. A split
  // position past the inner axes stops (as in split_tags and
  // to_strided_shape).
  std::vector<uint64_t> full_sizes() const;
  // One axis per entry (p, k): tag `LabelStride` labelled "p" with stride
  // inner size p, size k.
  std::vector<AxisTagSize> split_tags() const;
  // The contiguous strided form of the full sizes with each split tag carved
  // out of its axis and put in front (so the last entry's axis comes first),
  // then the block axes. "cannot find axis {} in shape {}" when a split tag
  // fits no axis.
  Result<StridedShape> to_strided_shape() const;
  // Sum of coordinate i x stride of axis i of the strided form over the
  // first min(coordinates, axes) axes (wrapping).
  uint64_t split_offset(std::span<const uint64_t> coordinates) const;
  // A copy without the first `ndim_outer_loop` split entries.
  Result<SplitUnlabeledShape> without_outer_loop(uint64_t ndim_outer_loop) const;
  // Constant sizes and factors; "split axes must be within the inner shape's
  // dimensions" for a position past the inner axes.
  static Result<SplitUnlabeledShape> try_from_dynamic(const DynamicSplitUnlabeledShape& shape);
  // "split axes must be within the inner shape's dimensions" at the first
  // entry whose position is not below the inner axis count.
  Result<void> validate() const;

  size_t ndim() const { return split.size() + inner.sizes.size(); }

  // "[0=4, 1=2] | [2, 3]".
  std::string to_string() const;

  friend bool operator==(const SplitUnlabeledShape&, const SplitUnlabeledShape&) = default;
};
KV_RECORD(SplitUnlabeledShape, split, inner);
// Read through validate().
bool kv_read(Reader& r, SplitUnlabeledShape& shape);

struct DynamicSplitUnlabeledShape {
  std::vector<DynamicSplitEntry> split;
  DynamicUnlabeledShape inner;

  // "split axes must be within the inner shape's dimensions" at the first
  // entry whose position is not below the inner axis count.
  Result<void> check() const;

  size_t ndim() const { return split.size() + inner.sizes.size(); }

  // "[0=4] | Dynamic[N, 64]".
  std::string to_string() const;

  friend bool operator==(const DynamicSplitUnlabeledShape&, const DynamicSplitUnlabeledShape&) = default;
};
KV_RECORD(DynamicSplitUnlabeledShape, split, inner);
// Read through check().
bool kv_read(Reader& r, DynamicSplitUnlabeledShape& shape);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::SplitShape> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::SplitShape& s, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::SplitUnlabeledShape> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::SplitUnlabeledShape& s, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::DynamicSplitUnlabeledShape> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::DynamicSplitUnlabeledShape& s, fmt::format_context& ctx) const;
};
