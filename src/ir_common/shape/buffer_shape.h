// Buffer shapes: a tensor in the on-chip buffer memory, its axes grouped by
// the level of the hardware hierarchy they are spread over (chips, clusters
// of a chip, slices of a cluster) and, inside one slice, into in-slice axes
// and the innermost tail, whose element count is padded to an alignment.
// The buffer layout is row-major over chip, cluster, partitioning, in-slice
// and tail, with padding only at the end of each slice's tail block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/projection/axis_class.h"
#include "ir_common/projection/projection.h"
#include "serde/serde.h"

namespace korvane {

struct BufferShape {
  std::vector<AxisTagSize> chip_shape;
  std::vector<AxisTagSize> cluster_shape;
  std::vector<AxisTagSize> partitioning_shape;
  std::vector<AxisTagSize> in_slice_shape;
  std::vector<AxisTagSize> tail_shape;
  // The tail's element count is padded up to a multiple of this; 0: no
  // padding.
  uint64_t tail_shape_alignment = 0;

  // The chip and cluster lists come from the configuration (empty for one
  // chip / cluster, else one `Dummy` axis of that count); the partitioning
  // is checked against the configured slices. The check's error comes back
  // with the shape's text as context.
  static Result<BufferShape> from_slice_parts(std::vector<AxisTagSize> partitioning_shape,
                                              std::vector<AxisTagSize> in_slice_shape,
                                              std::vector<AxisTagSize> tail_shape,
                                              uint64_t tail_shape_alignment);

  // Product of the partitioning sizes, each raised to the next power of two
  // (0 and 1 count as 1).
  uint64_t partitioning_volume() const;
  // "invalid partitioning shape volume: self.partitioning_volume() ({}) !=
  // config::global_config().num_slices() ({})" on inequality.
  Result<void> check_partitioning_volume() const;

  // Product of the tail sizes (1 when empty), rounded up to the alignment
  // unless it is 0.
  uint64_t aligned_tail_shape_volume() const;

  // Folds the tail into one axis of the aligned tail volume: a single tail
  // axis keeps its tag and takes that size; otherwise (none or several) the
  // tail becomes the one axis `LabelStride` "UNIFIED" of stride 1.
  void unify();
  // Replaces a tail of other than one axis by the one axis `LabelStride`
  // "UNIFIED" of stride 1 whose size is the product of the tail sizes (1 when
  // empty); a single tail axis is kept as it is.
  void unify_tail();
  // Product of the in-slice sizes times the aligned tail volume.
  uint64_t in_slice_volume() const;
  // Every axis of the five lists with its element stride in the buffer
  // layout.
  std::vector<AxisTagSizeStride> strided_axes() const;
  // The partitioning, in-slice and tail axes only, strided the same way.
  std::vector<AxisTagSizeStride> slice_strided_axes() const;
  // The strides of strided_axes() as unsigned values.
  std::vector<uint64_t> strides() const;

  // `Chip`, `Cluster` or `Partitioning`; any other class stops.
  const std::vector<AxisTagSize>& axes_of_class(AxisClass c) const;
  std::vector<AxisTagSize>& axes_of_class_mut(AxisClass c);
  // "in-slice shape should have at least one axis (shape: {})".
  Result<const AxisTagSize*> outermost_in_slice_axis() const;
  // The partitioning axis holding the outer part of an inner axis of tag
  // stride 1.
  Result<const AxisTagSize*> outer_axis_of(const AxisTag& inner) const;
  // (size, stride inside a slice) of an in-slice or tail axis; "invalid
  // axis" when the selector picks none.
  Result<std::pair<uint64_t, uint64_t>> slice_axis_size_and_stride(const AxisSelector& axis) const;

  // The axis at a flat position over the five lists, or none past the end.
  const AxisTagSize* get(uint8_t position) const;
  // The same for writing; a position past the end stops.
  AxisTagSize& at_mut(uint8_t position);
  size_t ndim() const;

  // Gives the shape the new alignment and moves axes between the in-slice
  // list and the tail so that the tail holds exactly the inner axes whose
  // row-major stride is not a multiple of it. Both alignments must be
  // non-zero (0 stops).
  void realign_tail(uint64_t new_tail_alignment);

  // The labelled axes (and one group of `None` axes) of all five lists
  // grouped by base label, groups in label position order, each brought to
  // its canonical form.
  std::vector<AxisTagSize> label_grouped_axes() const;

  // "A | B | C | D | E(n)": the five lists joined by " | ", then the
  // alignment in parentheses.
  std::string to_string() const;

  friend bool operator==(const BufferShape&, const BufferShape&) = default;
};
// Stored as a record of the six fields in order, each axis list in the
// stored form of a tagged shape (a record whose one key `inner` holds the
// axes).
void kv_write(Writer& w, const BufferShape& shape);
bool kv_read(Reader& r, BufferShape& shape);

// The strided counterpart of a buffer shape: five projection parts. The
// offset of the whole shape is the in-slice part's base; the other bases are
// always 0.
struct BufferStridedShape {
  Projection chip_shape;
  Projection cluster_shape;
  Projection partitioning_shape;
  Projection in_slice_shape;
  Projection tail_shape;
  uint64_t tail_shape_alignment = 0;

  // The in-slice base as unsigned; any other non-zero base, or a negative
  // in-slice base, stops.
  uint64_t offset() const;
  // A value above 2^63 - 1 stops.
  void set_offset(uint64_t offset);
  // The strides of all axes of the five parts, in part order, as unsigned
  // values; a negative stride stops.
  std::vector<uint64_t> strides() const;
  // What offset() relies on: "the base of the {part} part of a buffer
  // strided shape must be 0, not {base}", "the in-slice base of a buffer
  // strided shape must not be negative, not {base}". Negative strides are
  // left to the users that cannot take them, as for `StridedShape`.
  Result<void> validate() const;

  // "BufferStridedShape", a line break, then one table per part (a row of
  // tags, of sizes and of strides, one column per axis) side by side in a
  // table with space borders, chip part first.
  std::string to_string() const;

  friend bool operator==(const BufferStridedShape&, const BufferStridedShape&) = default;
};
KV_RECORD(BufferStridedShape, chip_shape, cluster_shape, partitioning_shape, in_slice_shape, tail_shape,
          tail_shape_alignment);
// Read through validate().
bool kv_read(Reader& r, BufferStridedShape& shape);

// Copies of the axes whose stride is a multiple of `divisor` (first) and of
// the others (second), both in input order. A divisor of 0 stops.
std::pair<std::vector<AxisTagSizeStride>, std::vector<AxisTagSizeStride>> partition_axes_by_stride(
    std::span<const AxisTagSizeStride> axes, int64_t divisor);

// Orders labels by the place of their last occurrence (as a base label)
// among the axes of one buffer shape, earlier first; labels not found and
// absent labels last, in input order.
class LabelPositionOrder {
 public:
  explicit LabelPositionOrder(const BufferShape& shape) : shape_(&shape) {}
  // Steps from the last axis to the last axis whose base label is `label`.
  std::optional<size_t> count(std::string_view label) const;
  bool operator()(const std::optional<std::string>& a, const std::optional<std::string>& b) const;

 private:
  const BufferShape* shape_;
};

// True when no run of innermost tail axes that leaves out the outermost one
// reaches a multiple of the alignment. Alignment 0 with a non-empty tail
// stops.
bool tail_alignment_needs_all_axes(const BufferShape& shape);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::BufferShape> : fmt::formatter<std::string_view> {
  auto format(const korvane::BufferShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<korvane::BufferStridedShape> : fmt::formatter<std::string_view> {
  auto format(const korvane::BufferStridedShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};
