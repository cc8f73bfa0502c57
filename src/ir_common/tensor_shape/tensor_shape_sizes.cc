// Size lists, stride lists, axis counts, byte sizes and axis sizes by
// position of tensor shapes.
#include <fmt/format.h>

#include "base/check.h"
#include "base/overloaded.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/tensor_shape/multi_shape_queries.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "ir_common/tensor_shape/tensor_shape_util.h"

namespace korvane {
namespace {

using namespace tensor_shape_util;

void append_sizes(std::vector<uint64_t>& out, std::span<const AxisTagSize> axes) {
  for (const AxisTagSize& a : axes) out.push_back(a.size);
}
void append_sizes(std::vector<uint64_t>& out, std::span<const AxisTagSizeStride> axes) {
  for (const AxisTagSizeStride& a : axes) out.push_back(a.size);
}

std::vector<uint64_t> buffer_sizes(const BufferShape& s) {
  std::vector<uint64_t> out;
  for (const auto* part : {&s.chip_shape, &s.cluster_shape, &s.partitioning_shape, &s.in_slice_shape, &s.tail_shape})
    append_sizes(out, *part);
  return out;
}

// The sizes with the last axis over all five lists rounded up to the tail
// alignment. An alignment of 0 means no alignment here, as everywhere else.
std::vector<uint64_t> buffer_padded_sizes(const BufferShape& s) {
  std::vector<uint64_t> out = buffer_sizes(s);
  if (!out.empty() && s.tail_shape_alignment != 0) out.back() = round_up(out.back(), s.tail_shape_alignment);
  return out;
}

TensorShape resolved(const TensorShape& s) {
  return unwrap(s.to_static_shape());
}

std::vector<SymExpr> constants(const std::vector<uint64_t>& values) {
  std::vector<SymExpr> out;
  out.reserve(values.size());
  for (uint64_t v : values) out.push_back(sym_const(v));
  return out;
}

// The axis at a flat position over several lists, or none.
template <class Axis>
const Axis* flat_axis_at(std::initializer_list<const std::vector<Axis>*> lists, uint64_t position) {
  for (const std::vector<Axis>* list : lists) {
    if (position < list->size()) return &(*list)[position];
    position -= list->size();
  }
  return nullptr;
}

// The stored size at a flat position for the kinds whose sizes can be
// referenced; stops for the others.
const uint64_t& size_at(const TensorShape& shape, uint8_t i) {
  using T = TensorShape;
  return std::visit(
      Overloaded{
          [&](const T::UnlabeledShape& s) -> const uint64_t& {
            if (i >= s.inner.sizes.size()) panic_unwrap_none();
            return s.inner.sizes[i];
          },
          [&](const T::BufferShape& s) -> const uint64_t& { return buffer_axis_at(s.inner, i).size; },
          [&](const T::TaggedShape& s) -> const uint64_t& {
            if (i >= s.inner.inner.size())
              panic_index_out_of_bounds(s.inner.inner.size(), i);
            return s.inner.inner[i].size;
          },
          [&](const T::StridedShape& s) -> const uint64_t& {
            if (i >= s.inner.axes.size())
              panic_index_out_of_bounds(s.inner.axes.size(), i);
            return s.inner.axes[i].size;
          },
          [](const T::WrappedScalarShape&) -> const uint64_t& { panic("WrappedScalarShape does not support index"); },
          [&](const T::BufferStridedShape& s) -> const uint64_t& {
            const AxisTagSizeStride* a = buffer_strided_axis_at(s.inner, i);
            if (a == nullptr) panic_unwrap_none();
            return a->size;
          },
          [&](const T::MultiShape& s) -> const uint64_t& { return proj_at(s.inner, i).valid_size(); },
          [&](const T::SplitShape& s) -> const uint64_t& {
            const auto& split = s.inner.split.inner;
            if (i < split.size()) return split[i].size;
            const AxisTagSize* a = s.inner.inner.get(static_cast<uint8_t>(i - split.size()));
            if (a == nullptr) panic_unwrap_none();
            return a->size;
          },
          [&](const T::DramShape& s) -> const uint64_t& {
            const auto& inter = s.inner.inter_chip_axes.inner;
            if (i < inter.size()) return inter[i].size;
            const auto& intra = s.inner.intra_chip_axes.axes;
            if (i - inter.size() >= intra.size()) panic_unwrap_none();
            return intra[i - inter.size()].size;
          },
          [&](const T::SpmShape& s) -> const uint64_t& {
            const AxisTagSize* a = flat_axis_at<AxisTagSize>(
                {&s.inner.chip.inner, &s.inner.cluster.inner, &s.inner.pe.inner, &s.inner.in_pe.inner}, i);
            if (a == nullptr) panic_unwrap_none();
            return a->size;
          },
          [&](const auto&) -> const uint64_t& {
            KV_PANIC("not implemented: Unimplemented for Shape kind, {}", shape.kind_name());
          },
      },
      shape.value);
}

}  // namespace

std::vector<uint64_t> TensorShape::to_sizes() const {
  return std::visit(Overloaded{
                        [](const BufferShape& s) { return buffer_sizes(s.inner); },
                        [](const BufferStridedShape& s) {
                          std::vector<uint64_t> out;
                          for (const Projection* part : {&s.inner.chip_shape, &s.inner.cluster_shape,
                                                         &s.inner.partitioning_shape, &s.inner.in_slice_shape,
                                                         &s.inner.tail_shape})
                            append_sizes(out, part->axes);
                          return out;
                        },
                        [this](const DynamicStridedShape&) -> std::vector<uint64_t> {
                          KV_PANIC("not implemented: Unimplemented for DynamicShape kind, {}", kind_name());
                        },
                        [this](const auto&) { return to_padded_sizes(); },
                    },
                    value);
}

std::vector<uint64_t> TensorShape::to_padded_sizes() const {
  return std::visit(
      Overloaded{
          [](const UnlabeledShape& s) { return s.inner.sizes; },
          [](const BufferShape& s) { return buffer_padded_sizes(s.inner); },
          [](const TaggedShape& s) { return sizes_of(s.inner.inner); },
          [](const StridedShape& s) { return sizes_of(s.inner.axes); },
          [](const WrappedScalarShape&) { return std::vector<uint64_t>{}; },
          [](const BufferStridedShape&) -> std::vector<uint64_t> { panic("not implemented"); },
          [](const MultiShape& s) {
            std::vector<uint64_t> out;
            for (const auto& entry : s.inner.shape)
              for (const AxisProj& p : entry.second) out.push_back(p.packed_size());
            return out;
          },
          [](const SplitShape& s) { return buffer_padded_sizes(split_shape_to_buffer_shape(s.inner, true)); },
          [](const DramShape& s) {
            std::vector<uint64_t> out = sizes_of(s.inner.inter_chip_axes.inner);
            append_sizes(out, s.inner.intra_chip_axes.axes);
            return out;
          },
          [](const SpmShape& s) {
            std::vector<uint64_t> out;
            for (const auto* part : {&s.inner.chip, &s.inner.cluster, &s.inner.pe, &s.inner.in_pe})
              append_sizes(out, part->inner);
            return out;
          },
          [](const SplitDramShape& s) {
            std::vector<uint64_t> out = sizes_of(s.inner.inner.inter_chip_axes.inner);
            append_sizes(out, s.inner.split.axes);
            append_sizes(out, s.inner.inner.intra_chip_axes.axes);
            return out;
          },
          [](const SplitUnlabeledShape& s) {
            std::vector<uint64_t> out;
            for (const auto& e : s.inner.split) out.push_back(e.second);
            out.insert(out.end(), s.inner.inner.sizes.begin(), s.inner.inner.sizes.end());
            return out;
          },
          [this](const auto&) { return resolved(*this).to_padded_sizes(); },
      },
      value);
}

std::vector<SymExpr> TensorShape::to_symbolic_sizes() const {
  return std::visit(Overloaded{
                        [](const DynamicUnlabeledShape& s) { return s.inner.sizes; },
                        [](const DynamicTaggedShape& s) {
                          std::vector<SymExpr> out;
                          for (const DynamicAxisTagSize& a : s.inner.inner) out.push_back(a.size);
                          return out;
                        },
                        [](const DynamicStridedShape& s) {
                          std::vector<SymExpr> out;
                          for (const DynamicAxisTagSizeStride& a : s.inner.axes) out.push_back(a.size);
                          return out;
                        },
                        [](const WrappedScalarShape&) { return std::vector<SymExpr>{}; },
                        [this](const auto&) { return constants(to_sizes()); },
                    },
                    value);
}

bool TensorShape::is_empty() const {
  for (const SymExpr& e : to_symbolic_sizes())
    if (e.is_const_int(0)) return true;
  return false;
}

std::vector<SymExpr> TensorShape::to_symbolic_padded_sizes() const {
  switch (kind()) {
    case TensorShapeKind::DynamicUnlabeledShape:
    case TensorShapeKind::DynamicTaggedShape:
    case TensorShapeKind::DynamicStridedShape:
      return to_symbolic_sizes();
    default:
      return constants(to_padded_sizes());
  }
}

std::vector<SymExpr> TensorShape::to_symbolic_strides() const {
  switch (kind()) {
    case TensorShapeKind::DynamicUnlabeledShape:
    case TensorShapeKind::DynamicTaggedShape: {
      const std::vector<SymExpr> sizes = to_symbolic_sizes();
      std::vector<SymExpr> strides(sizes.size());
      SymExpr acc = SymExpr::const_int(1);
      for (size_t i = sizes.size(); i-- > 0;) {
        strides[i] = acc;
        acc = SymExpr::mul(std::move(acc), sizes[i]);
      }
      return strides;
    }
    case TensorShapeKind::DynamicStridedShape: {
      std::vector<SymExpr> out;
      for (const DynamicAxisTagSizeStride& a : std::get<DynamicStridedShape>(value).inner.axes)
        out.push_back(a.stride);
      return out;
    }
    default:
      return constants(to_strides());
  }
}

std::vector<uint64_t> TensorShape::to_strides() const {
  return std::visit(Overloaded{
                        [](const BufferShape& s) { return s.inner.strides(); },
                        [](const StridedShape& s) {
                          std::vector<uint64_t> out;
                          for (const AxisTagSizeStride& a : s.inner.axes) {
                            if (a.stride < 0) KV_PANIC("Only supports stride >= 0, but got {}", a.stride);
                            out.push_back(static_cast<uint64_t>(a.stride));
                          }
                          return out;
                        },
                        [this](const auto&) { return row_major_strides(to_padded_sizes()); },
                    },
                    value);
}

uint64_t TensorShape::ndim() const {
  return std::visit(
      Overloaded{
          [](const UnlabeledShape& s) -> uint64_t { return s.inner.sizes.size(); },
          [](const DynamicUnlabeledShape& s) -> uint64_t { return s.inner.sizes.size(); },
          [](const TaggedShape& s) -> uint64_t { return s.inner.inner.size(); },
          [](const DynamicTaggedShape& s) -> uint64_t { return s.inner.inner.size(); },
          [](const StridedShape& s) -> uint64_t { return s.inner.axes.size(); },
          [](const DynamicStridedShape& s) -> uint64_t { return s.inner.axes.size(); },
          [](const WrappedScalarShape&) -> uint64_t { return 0; },
          [](const BufferShape& s) -> uint64_t { return s.inner.ndim(); },
          [](const BufferStridedShape& s) -> uint64_t {
            return s.inner.chip_shape.axes.size() + s.inner.cluster_shape.axes.size() +
                   s.inner.partitioning_shape.axes.size() + s.inner.in_slice_shape.axes.size() +
                   s.inner.tail_shape.axes.size();
          },
          [](const MultiShape& s) -> uint64_t {
            uint64_t n = 0;
            for (const auto& entry : s.inner.shape) n += entry.second.size();
            return n;
          },
          [](const SplitShape& s) -> uint64_t { return s.inner.split.inner.size() + s.inner.inner.ndim(); },
          [](const DramShape& s) -> uint64_t {
            return s.inner.inter_chip_axes.inner.size() + s.inner.intra_chip_axes.axes.size();
          },
          [](const SpmShape& s) -> uint64_t {
            return s.inner.chip.inner.size() + s.inner.cluster.inner.size() + s.inner.pe.inner.size() +
                   s.inner.in_pe.inner.size();
          },
          [](const SplitDramShape& s) -> uint64_t {
            return s.inner.split.axes.size() + s.inner.inner.inter_chip_axes.inner.size() +
                   s.inner.inner.intra_chip_axes.axes.size();
          },
          [](const SplitUnlabeledShape& s) -> uint64_t { return s.inner.split.size() + s.inner.inner.sizes.size(); },
          [](const DynamicSplitUnlabeledShape& s) -> uint64_t {
            return s.inner.split.size() + s.inner.inner.sizes.size();
          },
      },
      value);
}

uint64_t TensorShape::partitioning_ndim() const {
  return std::visit(Overloaded{
                        [](const BufferShape& s) -> uint64_t { return s.inner.partitioning_shape.size(); },
                        [](const MultiShape& s) -> uint64_t {
                          const ProjList* p = s.inner.shape.find(AxisClass::Partitioning);
                          return p == nullptr ? 0 : p->size();
                        },
                        [](const TaggedShape&) -> uint64_t { return 0; },
                        [](const StridedShape&) -> uint64_t { return 0; },
                        [](const auto&) -> uint64_t { panic("not implemented"); },
                    },
                    value);
}

uint64_t TensorShape::cluster_outermost_index() const {
  if (const auto* s = std::get_if<BufferShape>(&value)) return s->inner.chip_shape.size();
  KV_PANIC("not implemented: {} does not support cluster_outermost_index", to_string());
}

uint64_t TensorShape::partitioning_outermost_index() const {
  if (const auto* s = std::get_if<BufferShape>(&value))
    return s->inner.chip_shape.size() + s->inner.cluster_shape.size();
  KV_PANIC("not implemented: {} does not support partitioning_outermost_index", to_string());
}

uint64_t TensorShape::size_in_bytes(const ElementType& element_type) const {
  const uint64_t v = volume();
  switch (element_type.kind()) {
    case ElementKind::Float4e2m1:
    case ElementKind::RawInt4:
    case ElementKind::Int4:
      return v - v / 2;
    default:
      return mul(v, element_type.size_in_bytes());
  }
}

uint64_t TensorShape::calculation_size_in_bytes(const ElementType& element_type) const {
  switch (element_type.kind()) {
    case ElementKind::RawInt5:
      return volume();
    case ElementKind::RawInt9:
      return mul(volume(), 2);
    default:
      return size_in_bytes(element_type);
  }
}

const uint64_t& TensorShape::operator[](uint8_t i) const { return size_at(*this, i); }

uint64_t& TensorShape::index_mut(uint8_t i) {
  switch (kind()) {
    case TensorShapeKind::UnlabeledShape:
    case TensorShapeKind::BufferShape:
    case TensorShapeKind::TaggedShape:
    case TensorShapeKind::StridedShape:
    case TensorShapeKind::BufferStridedShape:
    case TensorShapeKind::SplitShape:
    case TensorShapeKind::DramShape:
    case TensorShapeKind::SpmShape:
      // The shape is not const here: the reference may be written.
      return const_cast<uint64_t&>(size_at(*this, i));
    case TensorShapeKind::WrappedScalarShape:
      panic("WrappedScalarShape does not support index_mut");
    case TensorShapeKind::MultiShape:
      panic("MultiShape does not support index_mut");
    default:
      KV_PANIC("not implemented: Unimplemented for shape kind {}", kind_name());
  }
}

const AxisTagSize& buffer_axis_at(const BufferShape& shape, uint8_t position) {
  const AxisTagSize* a = shape.get(position);
  if (a == nullptr) panic_unwrap_none();
  return *a;
}

const AxisTagSizeStride* buffer_strided_axis_at(const BufferStridedShape& shape, uint8_t position) {
  return flat_axis_at<AxisTagSizeStride>({&shape.chip_shape.axes, &shape.cluster_shape.axes,
                                          &shape.partitioning_shape.axes, &shape.in_slice_shape.axes,
                                          &shape.tail_shape.axes},
                                         position);
}

const AxisTagSizeStride& buffer_strided_axis(const BufferStridedShape& shape, uint8_t index) {
  const AxisTagSizeStride* a = buffer_strided_axis_at(shape, index);
  if (a == nullptr) {
    const size_t len = shape.chip_shape.axes.size() + shape.cluster_shape.axes.size() +
                       shape.partitioning_shape.axes.size() + shape.in_slice_shape.axes.size() +
                       shape.tail_shape.axes.size();
    panic_index_out_of_bounds(len, index);
  }
  return *a;
}

}  // namespace korvane
