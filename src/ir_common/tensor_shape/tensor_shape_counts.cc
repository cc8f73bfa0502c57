// Element counts of tensor shapes: the slots a layout occupies (volume), the
// plain product of the axis sizes (logical volume), one chip's part, and
// their symbolic forms.
#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "base/overloaded.h"
#include "ir_common/tensor_shape/multi_shape_queries.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "ir_common/tensor_shape/tensor_shape_util.h"

namespace korvane {
namespace {

using namespace tensor_shape_util;
using T = TensorShape;

uint64_t buffer_volume(const BufferShape& s, bool with_chip) {
  uint64_t v = with_chip ? pow2_product(s.chip_shape) : 1;
  v = mul(v, pow2_product(s.cluster_shape));
  v = mul(v, pow2_product(s.partitioning_shape));
  return mul(v, s.in_slice_volume());
}

uint64_t buffer_logical_volume(const BufferShape& s) {
  return mul(mul(mul(mul(product(s.chip_shape), product(s.cluster_shape)), product(s.partitioning_shape)),
                 product(s.in_slice_shape)),
             product(s.tail_shape));
}

uint64_t buffer_strided_volume(const BufferStridedShape& s) {
  // Two's-complement sums: there is no test for a zero size, whose
  // (0 - 1) * stride counts backwards.
  uint64_t sum = 0;
  for (const Projection* part :
       {&s.chip_shape, &s.cluster_shape, &s.partitioning_shape, &s.in_slice_shape, &s.tail_shape}) {
    for (const AxisTagSizeStride& a : part->axes)
      sum = wrapping_add(sum, wrapping_mul(a.size - 1, static_cast<uint64_t>(a.stride)));
  }
  return wrapping_add(wrapping_add(sum, s.offset()), uint64_t{1});
}

uint64_t split_dram_volume(const SplitDramShape& s) {
  std::vector<AxisTagSizeStride> axes = s.split.axes;
  axes.insert(axes.end(), s.inner.intra_chip_axes.axes.begin(), s.inner.intra_chip_axes.axes.end());
  for (const AxisTagSizeStride& a : axes)
    if (a.stride < 0) panic("Negative strides are not supported.");
  return mul(product(s.inner.inter_chip_axes.inner), strided_span(axes, 0));
}

std::vector<SymExpr> split_unlabeled_symbols(const DynamicSplitUnlabeledShape& s) {
  std::vector<SymExpr> all;
  for (const auto& e : s.split) all.push_back(e.second);
  all.insert(all.end(), s.inner.sizes.begin(), s.inner.sizes.end());
  return all;
}

std::vector<SymExpr> dynamic_tagged_sizes(const DynamicTaggedShape& s) {
  std::vector<SymExpr> sizes;
  for (const DynamicAxisTagSize& a : s.inner) sizes.push_back(a.size);
  return sizes;
}

// The span of a dynamic strided shape: 0 for a constant-0 size, else the sum
// of (size - 1) * stride, plus the offset, plus 1.
SymExpr dynamic_strided_span(const DynamicStridedShape& s) {
  for (const DynamicAxisTagSizeStride& a : s.axes)
    if (a.size.is_const_int(0)) return SymExpr::const_int(0);
  std::vector<SymExpr> terms;
  for (const DynamicAxisTagSizeStride& a : s.axes) terms.push_back(SymExpr::mul(a.size.add_const(-1), a.stride));
  SymExpr total = korvane::sum(terms);
  const auto offset = checked_cast<int64_t>(s.offset);
  if (!offset) panic_unwrap_err("out of range integral type conversion attempted");
  return total.add_const(*offset).add_const(1);
}

}  // namespace

uint64_t TensorShape::volume() const {
  return std::visit(
      Overloaded{
          [](const UnlabeledShape& s) { return product(s.inner.sizes); },
          [this](const DynamicUnlabeledShape&) { return logical_volume(); },
          [](const BufferShape& s) { return buffer_volume(s.inner, true); },
          [](const TaggedShape& s) { return product(s.inner.inner); },
          [](const DynamicTaggedShape& s) { return sym_product_value(dynamic_tagged_sizes(s.inner)); },
          [](const StridedShape& s) { return strided_span(s.inner.axes, s.inner.offset); },
          [](const DynamicStridedShape& s) { return s.inner.volume(); },
          [](const WrappedScalarShape&) -> uint64_t { return 1; },
          [](const BufferStridedShape& s) { return buffer_strided_volume(s.inner); },
          [](const MultiShape& s) { return packed_volume(s.inner.shape.entries, 1); },
          [](const SplitShape& s) { return mul(product(s.inner.split.inner), buffer_volume(s.inner.inner, true)); },
          [](const DramShape& s) {
            return mul(product(s.inner.inter_chip_axes.inner),
                       strided_span(s.inner.intra_chip_axes.axes, s.inner.intra_chip_axes.offset));
          },
          [this](const SpmShape&) { return logical_volume(); },
          [](const SplitDramShape& s) { return split_dram_volume(s.inner); },
          [this](const SplitUnlabeledShape&) { return logical_volume(); },
          [this](const DynamicSplitUnlabeledShape&) { return logical_volume(); },
      },
      value);
}

uint64_t TensorShape::logical_volume() const {
  return std::visit(
      Overloaded{
          [](const UnlabeledShape& s) { return product(s.inner.sizes); },
          [](const DynamicUnlabeledShape& s) { return sym_product_value(s.inner.sizes); },
          [](const BufferShape& s) { return buffer_logical_volume(s.inner); },
          [](const TaggedShape& s) { return product(s.inner.inner); },
          [](const DynamicTaggedShape& s) { return sym_product_value(dynamic_tagged_sizes(s.inner)); },
          [](const StridedShape& s) { return product(s.inner.axes); },
          [this](const DynamicStridedShape&) -> uint64_t {
            KV_PANIC("not implemented: Unimplemented for DynamicShape kind, {}", kind_name());
          },
          [](const WrappedScalarShape&) -> uint64_t { return 1; },
          [](const BufferStridedShape& s) {
            uint64_t v = 1;
            for (const Projection* part : {&s.inner.chip_shape, &s.inner.cluster_shape, &s.inner.partitioning_shape,
                                           &s.inner.in_slice_shape, &s.inner.tail_shape})
              v = mul(v, product(part->axes));
            return v;
          },
          [](const MultiShape& s) { return packed_volume(s.inner.shape.entries, 1); },
          [](const SplitShape& s) { return mul(product(s.inner.split.inner), buffer_logical_volume(s.inner.inner)); },
          [](const DramShape& s) {
            return mul(product(s.inner.inter_chip_axes.inner), product(s.inner.intra_chip_axes.axes));
          },
          [](const SpmShape& s) {
            return mul(mul(mul(product(s.inner.chip.inner), product(s.inner.cluster.inner)), product(s.inner.pe.inner)),
                       product(s.inner.in_pe.inner));
          },
          [](const SplitDramShape& s) {
            return mul(mul(product(s.inner.inner.inter_chip_axes.inner), product(s.inner.split.axes)),
                       product(s.inner.inner.intra_chip_axes.axes));
          },
          [](const SplitUnlabeledShape& s) {
            uint64_t v = 1;
            for (const auto& e : s.inner.split) v = mul(v, e.second);
            return mul(v, product(s.inner.inner.sizes));
          },
          [](const DynamicSplitUnlabeledShape& s) { return sym_product_value(split_unlabeled_symbols(s.inner)); },
      },
      value);
}

uint64_t TensorShape::intra_chip_volume() const {
  return std::visit(
      Overloaded{
          [](const UnlabeledShape& s) { return product(s.inner.sizes); },
          [](const TaggedShape& s) { return product(s.inner.inner); },
          [](const StridedShape& s) { return strided_span(s.inner.axes, s.inner.offset); },
          [](const BufferShape& s) { return buffer_volume(s.inner, false); },
          [](const MultiShape& s) {
            const uint64_t v = packed_volume(s.inner.shape.entries, 1);
            const uint64_t chips = s.inner.class_volume(AxisClass::Chip);
            if (chips == 0) panic_divide_by_zero();
            if (v % chips != 0) panic_assert_eq(fmt::format("{}", v % chips), "0");
            return v / chips;
          },
          [](const DramShape& s) { return strided_span(s.inner.intra_chip_axes.axes, s.inner.intra_chip_axes.offset); },
          [](const SpmShape& s) {
            const uint64_t all = mul(mul(mul(product(s.inner.chip.inner), product(s.inner.cluster.inner)),
                                         product(s.inner.pe.inner)),
                                     product(s.inner.in_pe.inner));
            if (s.inner.chip.inner.empty()) return all;
            const uint64_t chips = product(s.inner.chip.inner);
            return div_or_panic(all, chips);
          },
          [](const SplitDramShape& s) -> uint64_t {
            const uint64_t split = strided_span(s.inner.split.axes, s.inner.split.offset);
            const uint64_t intra =
                strided_span(s.inner.inner.intra_chip_axes.axes, s.inner.inner.intra_chip_axes.offset);
            // Both spans 0 (a zero-size axis on each side): nothing is held.
            if (split == 0 && intra == 0) return 0;
            return add(split, intra) - 1;
          },
          [this](const auto&) -> uint64_t { KV_PANIC("not yet implemented: {}", debug_string()); },
      },
      value);
}

SymExpr TensorShape::symbolic_volume() const {
  return std::visit(Overloaded{
                        [](const DynamicUnlabeledShape& s) { return sym_product(s.inner.sizes); },
                        [](const DynamicTaggedShape& s) { return sym_product(dynamic_tagged_sizes(s.inner)); },
                        [](const DynamicStridedShape& s) { return dynamic_strided_span(s.inner); },
                        [this](const auto&) { return sym_const(volume()); },
                    },
                    value);
}

SymExpr TensorShape::symbolic_logical_volume() const {
  return std::visit(Overloaded{
                        [](const DynamicUnlabeledShape& s) { return sym_product(s.inner.sizes); },
                        [](const DynamicTaggedShape& s) { return sym_product(dynamic_tagged_sizes(s.inner)); },
                        [](const DynamicStridedShape& s) { return dynamic_strided_span(s.inner); },
                        [this](const auto&) { return sym_const(logical_volume()); },
                    },
                    value);
}

SymExpr TensorShape::symbolic_element_count() const {
  return std::visit(Overloaded{
                        [](const DynamicUnlabeledShape& s) { return sym_product(s.inner.sizes); },
                        [](const DynamicStridedShape& s) {
                          std::vector<SymExpr> sizes;
                          for (const DynamicAxisTagSizeStride& a : s.inner.axes) sizes.push_back(a.size);
                          return sym_product(sizes);
                        },
                        [](const StridedShape& s) { return sym_const(product(s.inner.axes)); },
                        [this](const auto&) { return sym_const(volume()); },
                    },
                    value);
}

}  // namespace korvane
