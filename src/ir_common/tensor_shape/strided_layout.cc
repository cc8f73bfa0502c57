// Strided layouts of tensor shapes, the DRAM-shape layout, trivial-axis
// removal and the per-kind tag lookups.
#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "base/overloaded.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "ir_common/tensor_shape/tensor_shape_util.h"

namespace korvane {
namespace {

using namespace tensor_shape_util;

void append_axes(StridedLayout& layout, std::span<const AxisTagSizeStride> axes) {
  for (const AxisTagSizeStride& a : axes) {
    layout.sizes.push_back(a.size);
    layout.strides.push_back(a.stride);
  }
}

StridedLayout from_strided_axes(std::span<const AxisTagSizeStride> axes, uint64_t offset) {
  StridedLayout layout;
  append_axes(layout, axes);
  layout.offset = offset;
  return layout;
}

std::optional<uint64_t> first_equal(const std::vector<const AxisTag*>& tags, const AxisTag& tag) {
  for (size_t i = 0; i < tags.size(); ++i)
    if (*tags[i] == tag) return i;
  return std::nullopt;
}

void collect_tags(std::vector<const AxisTag*>& out, std::span<const AxisTagSize> axes) {
  for (const AxisTagSize& a : axes) out.push_back(&a.tag);
}
void collect_tags(std::vector<const AxisTag*>& out, std::span<const AxisTagSizeStride> axes) {
  for (const AxisTagSizeStride& a : axes) out.push_back(&a.tag);
}
void collect_buffer_tags(std::vector<const AxisTag*>& out, const BufferShape& s) {
  for (const auto* part : {&s.chip_shape, &s.cluster_shape, &s.partitioning_shape, &s.in_slice_shape, &s.tail_shape})
    collect_tags(out, *part);
}

}  // namespace

StridedLayout TensorShape::to_strided_shape() const {
  return std::visit(
      Overloaded{
          [](const BufferShape& s) { return from_strided_axes(s.inner.strided_axes(), 0); },
          [](const StridedShape& s) { return from_strided_axes(s.inner.axes, s.inner.offset); },
          [](const BufferStridedShape& s) { return buffer_strided_shape_to_strided_layout(s.inner); },
          [](const SplitShape& s) { return split_shape_to_strided_layout(s.inner); },
          [](const DramShape& s) { return dram_strided_layout(s.inner); },
          [](const MultiShape& s) {
            auto parts = unwrap(s.inner.to_strided_parts(false));
            StridedLayout layout;
            layout.sizes = std::move(parts.sizes);
            for (uint64_t stride : parts.strides) layout.strides.push_back(static_cast<int64_t>(stride));
            layout.offset = parts.offset;
            return layout;
          },
          [](const SplitUnlabeledShape& s) {
            const auto strided = unwrap(s.inner.to_strided_shape());
            return from_strided_axes(strided.axes, strided.offset);
          },
          [this](const auto&) {
            const std::vector<uint64_t> padded = to_padded_sizes();
            StridedLayout layout;
            for (uint64_t stride : row_major_strides(padded)) layout.strides.push_back(static_cast<int64_t>(stride));
            layout.sizes = to_sizes();
            return layout;
          },
      },
      value);
}

Result<StridedLayout> TensorShape::to_aligned_strided_shape() const {
  if (kind() == TensorShapeKind::StridedShape)
    return err("StridedShape does not support alinged stride shape for now. Consider to support this.");
  return StridedLayout{to_padded_sizes(), {}, 0};
}

StridedLayout split_shape_to_strided_layout(const SplitShape& shape) {
  // The pieces lie one after another, row-major over the split axes, each
  // piece a whole buffer layout of `inner`.
  const std::vector<uint64_t> split_sizes = sizes_of(shape.split.inner);
  const std::vector<uint64_t> piece_strides = row_major_strides(split_sizes);
  const uint64_t piece_volume = mul(mul(mul(pow2_product(shape.inner.chip_shape), pow2_product(shape.inner.cluster_shape)),
                                        pow2_product(shape.inner.partitioning_shape)),
                                    shape.inner.in_slice_volume());
  std::vector<AxisTagSizeStride> axes;
  for (size_t i = 0; i < split_sizes.size(); ++i) {
    const auto stride = checked_cast<int64_t>(mul(piece_strides[i], piece_volume));
    if (!stride) panic_try_from_int();
    axes.push_back(AxisTagSizeStride{shape.split.inner[i].tag, split_sizes[i], *stride});
  }
  const std::vector<AxisTagSizeStride> inner = shape.inner.strided_axes();
  axes.insert(axes.end(), inner.begin(), inner.end());
  StridedLayout layout;
  for (const AxisTagSizeStride& a : axes) {
    if (a.stride < 0) panic_try_from_int();
    layout.sizes.push_back(a.size);
    layout.strides.push_back(a.stride);
  }
  return layout;
}

StridedLayout buffer_strided_shape_to_strided_layout(const BufferStridedShape& shape) {
  StridedLayout layout;
  for (const Projection* part : {&shape.chip_shape, &shape.cluster_shape, &shape.partitioning_shape,
                                 &shape.in_slice_shape, &shape.tail_shape})
    append_axes(layout, part->axes);
  layout.offset = shape.offset();
  return layout;
}

StridedLayout dram_strided_layout(const DramShape& shape) {
  const StridedShape& intra = shape.intra_chip_axes;
  const uint64_t span = strided_span(intra.axes, intra.offset);
  const std::vector<uint64_t> inter_sizes = sizes_of(shape.inter_chip_axes.inner);
  StridedLayout layout;
  layout.sizes = inter_sizes;
  for (uint64_t stride : row_major_strides(inter_sizes))
    layout.strides.push_back(static_cast<int64_t>(mul(stride, span)));
  append_axes(layout, intra.axes);
  layout.offset = intra.offset;
  return layout;
}

void remove_trivial_dram_axes(DramShape& shape) {
  std::erase_if(shape.inter_chip_axes.inner, [](const AxisTagSize& a) { return a.size < 2; });
  std::erase_if(shape.intra_chip_axes.axes, [](const AxisTagSizeStride& a) { return a.size < 2; });
}

std::optional<uint64_t> kind_axis_position(const BufferShape& shape, const AxisTag& tag) {
  std::vector<const AxisTag*> tags;
  collect_buffer_tags(tags, shape);
  return first_equal(tags, tag);
}

std::optional<uint64_t> kind_axis_position(const SplitShape& shape, const AxisTag& tag) {
  std::vector<const AxisTag*> tags;
  collect_tags(tags, shape.split.inner);
  collect_buffer_tags(tags, shape.inner);
  return first_equal(tags, tag);
}

std::optional<uint64_t> kind_axis_position(const SplitDramShape& shape, const AxisTag& tag) {
  std::vector<const AxisTag*> tags;
  collect_tags(tags, shape.split.axes);
  collect_tags(tags, shape.inner.inter_chip_axes.inner);
  collect_tags(tags, shape.inner.intra_chip_axes.axes);
  return first_equal(tags, tag);
}

std::optional<uint64_t> kind_axis_position(const MultiShape& shape, const AxisTag& tag) {
  uint64_t position = 0;
  for (const auto& entry : shape.shape) {
    for (const AxisProj& p : entry.second) {
      if (proj_axis_tag(p) == tag) return position;
      ++position;
    }
  }
  return std::nullopt;
}

}  // namespace korvane
