// Strided shapes: a tensor as a view of a flat element buffer. Each axis has
// a tag, a size and a memory stride in elements; the element at coordinates
// (c_0, ..., c_n-1) lies at offset + sum c_k * stride_k. No stride of a
// `StridedShape` is negative.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/indexer.h"
#include "ir_common/axis/axis_tag.h"
#include "serde/serde.h"

namespace korvane {

template <class S>
struct GenericTaggedShape;
struct Projection;
class StridedProjectionMut;
class TensorShape;

struct StridedShape {
  std::vector<AxisTagSizeStride> axes;
  // Buffer index of the element whose coordinates are all zero.
  uint64_t offset = 0;

  // --- Check and construction (offset 0; every constructor ends with the
  // stride check and stops with its message when it fails) ---

  // "Negative strides are not supported." at the first negative stride.
  Result<void> validate() const;
  Result<void> check() const { return validate(); }

  static StridedShape from_strided_axes(std::vector<AxisTagSizeStride> axes);
  // Contiguous row-major strides (wrapping products stored as signed).
  static StridedShape from_tagged_axes(std::span<const AxisTagSize> axes);
  static StridedShape from_tagged_shape(const GenericTaggedShape<uint64_t>& shape);
  // Axis k tagged `LabelStride` with label "k" and stride 1.
  static StridedShape from_sizes(std::span<const uint64_t> sizes);
  // As from_sizes; the first size that is not a non-negative constant gives
  // its conversion error.
  static Result<StridedShape> from_symbolic_sizes(std::span<const SymExpr> sizes);
  // One `None` axis per (size, stride) pair; the shorter list decides.
  static StridedShape from_sizes_and_strides(std::vector<uint64_t> sizes, std::vector<int64_t> strides);
  // The strided form of any tensor shape kind that has one: contiguous
  // strides for the unlabeled, tagged, scratchpad and split unlabeled kinds,
  // the buffer layout of a buffer shape, a copy of a strided shape, the
  // intra-chip part of a DRAM shape that is not really spread over the chips
  // ("Given shape ({}) has non-dummy inter-chip axes" otherwise). Symbolic
  // sizes must be constants. Other kinds: "shape ({}) has no strided form".
  static Result<StridedShape> try_from_tensor_shape(const TensorShape& shape);
  // Copies of both lists (either may be absent), first then second.
  static StridedShape concat_axes(const std::vector<AxisTagSizeStride>* first,
                                  const std::vector<AxisTagSizeStride>* second);

  // --- Reading and rewriting ---

  // The strides as unsigned values; a negative stride stops.
  std::vector<uint64_t> unsigned_strides() const;
  // Element k is a copy of axis positions[k]; a position past the end stops.
  std::vector<AxisTagSizeStride> permuted_axes(std::span<const uint64_t> positions) const;
  void permute(std::span<const uint64_t> positions) { axes = permuted_axes(positions); }
  // Every stride and the offset times `factor` (wrapping).
  void scale(uint64_t factor);
  // A stride-0 axis before the axis at `position` (appended past the end).
  void insert_broadcast_axis(uint64_t position, uint64_t size, AxisTag tag);
  void push_broadcast_axis(uint64_t size, AxisTag tag);
  // Coalesces the axes from the innermost outwards: axes of size 0 and 1 are
  // dropped; an axis merges into the kept axis inside it when their tags are
  // equal or of one label (both LabelStride or both SparseLabelStride), its
  // memory stride is the inner axis's size times stride, and its tag stride
  // likewise continues the inner one's (or neither has an integer tag
  // stride). The merged axis keeps the inner memory stride and takes the
  // merged tag. The offset stays.
  void merge_axes();
  // A copy whose first axis tagged `tag` (equality of all fields) is
  // coarsened by `factor` (AxisTagSizeStride::stride_ceil); the offset stays.
  // No such axis stops.
  StridedShape stride_axis_ceil(const AxisTag& tag, uint64_t factor) const;
  // offset + 1 + sum (size - 1) * stride (wrapping); 0 when a size is 0.
  uint64_t volume() const;
  size_t ndim() const { return axes.size(); }

  // The signed working form: a copy of the axes and the offset (an offset
  // above 2^63 - 1 stops).
  Projection to_projection() const;
  // That projection together with exclusive access to this shape.
  StridedProjectionMut projection_mut();

  // The walk over the relative positions sum c_k * stride_k in odometer
  // order, with the offset the caller adds to each.
  std::pair<std::unique_ptr<indexer::OffsetIterator>, uint64_t> indexer() const;

  // The axis texts joined by ", " in "[" "]", preceded by "{offset}:" when
  // the offset is not 0.
  std::string to_string() const;

  friend bool operator==(const StridedShape&, const StridedShape&) = default;
};
KV_RECORD(StridedShape, axes, offset);

struct DynamicStridedShape {
  std::vector<DynamicAxisTagSizeStride> axes;
  uint64_t offset = 0;

  std::vector<DynamicAxisTagSizeStride> permuted_axes(std::span<const uint64_t> positions) const;
  void permute(std::span<const uint64_t> positions) { axes = permuted_axes(positions); }
  // The volume of the constant form; stops with "DynamicStridedShape::volume()
  // is called with non-static axes" when a size or stride is not constant.
  uint64_t volume() const;
  // The axes with constant sizes and strides, or the first conversion error.
  Result<std::vector<AxisTagSizeStride>> to_static_axes() const;

  // "offset: {offset}, Dynamic[" the axes joined by ", " "]".
  std::string to_string() const;

  friend bool operator==(const DynamicStridedShape&, const DynamicStridedShape&) = default;
};
KV_RECORD(DynamicStridedShape, axes, offset);

// A projection of a strided shape that is written back into it by
// `commit` (a negative offset stops; no stride check).
class StridedProjectionMut {
 public:
  StridedProjectionMut(StridedShape& shape, std::unique_ptr<Projection> projection);
  StridedProjectionMut(StridedProjectionMut&&) noexcept;
  ~StridedProjectionMut();

  Projection& projection() { return *projection_; }
  void commit() &&;

 private:
  StridedShape* shape_;
  std::unique_ptr<Projection> projection_;
};

// A copy of the axes and the offset as unsigned (a negative offset stops);
// no stride check.
StridedShape projection_to_strided_shape(const Projection& projection);

// Element k: tag and size of tagged[k], stride of strided[k]; the shorter
// list decides the length.
std::vector<AxisTagSizeStride> zip_tagged_with_strides(std::vector<AxisTagSize> tagged,
                                                       std::vector<AxisTagSizeStride> strided);

// Makes each given axis appear as one strided axis: an axis with equal tag
// and size is left alone; otherwise the strided axis of its label that
// covers its tag stride is split around it. Errors: "cannot exactly div {} /
// {}" when the strides or extents do not divide, "cannot find axis {} in
// strided axes {}" when no axis of the label covers it. Axes refined before a
// failure stay refined.
Result<void> refine_strided_axes(std::vector<AxisTagSizeStride>& axes, std::span<const AxisTagSize> targets);

// For each piece, the first strided axis with a remainder around it (as
// carve_remainder sees their tags and sizes) is replaced by the piece
// (unless of size 1) and the remainder, with their memory strides, ordered
// by descending tag stride.
Result<void> carve_strided_axes(StridedShape& shape, std::span<const AxisTagSize> pieces);

// Merges neighbouring axes whose memory strides chain (outer stride = inner
// stride x inner size) and whose tags continue each other (one label with
// chaining tag strides, or equal tags); the merged axis keeps the inner tag.
void merge_strided_axes(StridedShape& shape);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::StridedShape> : fmt::formatter<std::string_view> {
  auto format(const korvane::StridedShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<korvane::DynamicStridedShape> : fmt::formatter<std::string_view> {
  auto format(const korvane::DynamicStridedShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};
