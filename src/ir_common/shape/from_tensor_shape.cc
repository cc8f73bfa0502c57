// Conversions of the tensor shape enumeration into the shape records of this
// directory. They live apart from the records: only they need the
// enumeration, which itself holds every record.
#include <algorithm>
#include <variant>

#include "base/int_math.h"
#include "base/overloaded.h"
#include "config/global.h"
#include "ir_common/shape/dram_shape.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane {

namespace {

Result<std::vector<AxisTagSize>> constant_axes(const std::vector<DynamicAxisTagSize>& axes) {
  std::vector<AxisTagSize> out;
  out.reserve(axes.size());
  for (const DynamicAxisTagSize& a : axes) {
    const uint64_t size = KV_TRY(SymExpr(a.size).try_into_usize());
    out.push_back(AxisTagSize{a.tag, size});
  }
  return out;
}

Result<OriginalShape> positional_original_shape(std::span<const SymExpr> sizes) {
  OriginalShape out;
  out.inner.reserve(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) out.inner.push_back(DynamicAxisTagSize{AxisTag::from_index(i, uint64_t{1}), sizes[i]});
  return out;
}

}  // namespace

template <>
Result<OriginalShape> OriginalShape::try_from_tensor_shape(const TensorShape& shape) {
  using R = Result<OriginalShape>;
  return std::visit(
      Overloaded{
          [](const TensorShape::UnlabeledShape& s) -> R {
            std::vector<SymExpr> sizes;
            sizes.reserve(s.inner.sizes.size());
            for (uint64_t n : s.inner.sizes) {
              SymExpr size = KV_TRY(SymExpr::try_from(n));
              sizes.push_back(std::move(size));
            }
            return positional_original_shape(sizes);
          },
          [](const TensorShape::DynamicUnlabeledShape& s) -> R { return positional_original_shape(s.inner.sizes); },
          [](const TensorShape::TaggedShape& s) -> R {
            OriginalShape out;
            out.inner.reserve(s.inner.inner.size());
            for (const AxisTagSize& a : s.inner.inner) {
              SymExpr size = KV_TRY(SymExpr::try_from(a.size));
              out.inner.push_back(DynamicAxisTagSize{a.tag, std::move(size)});
            }
            return out;
          },
          [](const TensorShape::DynamicTaggedShape& s) -> R { return s.inner; },
          [&](const auto&) -> R { return err("cannot convert into OriginalShape from {}", shape.debug_string()); },
      },
      shape.value);
}

Result<StridedShape> StridedShape::try_from_tensor_shape(const TensorShape& shape) {
  using R = Result<StridedShape>;
  return std::visit(
      Overloaded{
          [](const TensorShape::UnlabeledShape& s) -> R { return from_sizes(s.inner.sizes); },
          [](const TensorShape::DynamicUnlabeledShape& s) -> R { return from_symbolic_sizes(s.inner.sizes); },
          [](const TensorShape::BufferShape& s) -> R { return StridedShape{s.inner.strided_axes(), 0}; },
          [](const TensorShape::TaggedShape& s) -> R { return from_tagged_shape(s.inner); },
          [](const TensorShape::DynamicTaggedShape& s) -> R {
            const std::vector<AxisTagSize> axes = KV_TRY(constant_axes(s.inner.inner));
            return from_tagged_axes(axes);
          },
          [](const TensorShape::StridedShape& s) -> R { return s.inner; },
          [](const TensorShape::DynamicStridedShape& s) -> R {
            auto axes = KV_TRY(s.inner.to_static_axes());
            return StridedShape{std::move(axes), s.inner.offset};
          },
          [](const TensorShape::DramShape& s) -> R {
            if (!s.inner.is_trivially_distributed())
              return err("Given shape ({}) has non-dummy inter-chip axes", s.inner.to_string());
            return s.inner.intra_chip_axes;
          },
          [](const TensorShape::SpmShape& s) -> R {
            std::vector<AxisTagSize> axes;
            for (const TaggedShape* part : {&s.inner.chip, &s.inner.cluster, &s.inner.pe, &s.inner.in_pe})
              axes.insert(axes.end(), part->inner.begin(), part->inner.end());
            return from_tagged_axes(axes);
          },
          [](const TensorShape::SplitUnlabeledShape& s) -> R { return from_sizes(s.inner.full_sizes()); },
          [&](const auto&) -> R { return err("shape ({}) has no strided form", shape.to_string()); },
      },
      shape.value);
}

bool DramShape::is_trivially_distributed() const {
  uint64_t volume = 1;
  for (const AxisTagSize& a : inter_chip_axes.inner) volume = wrapping_mul(volume, a.size);
  return volume == 1 || std::all_of(inter_chip_axes.inner.begin(), inter_chip_axes.inner.end(),
                                    [](const AxisTagSize& a) { return a.tag.is_dummy(); });
}

Result<DramShape> DramShape::try_from_tensor_shape(const TensorShape& shape) {
  if (const auto* dram = std::get_if<TensorShape::DramShape>(&shape.value)) return dram->inner;
  if (const auto* split = std::get_if<TensorShape::SplitDramShape>(&shape.value))
    return from_split_dram_shape(split->inner);
  if (config::global_config().num_chips() != 1)
    return err("legacy dram shapes should not be exist in multichip compilation");
  const StridedShape strided = KV_TRY(StridedShape::try_from_tensor_shape(shape));
  return from_legacy_strided_shape(strided);
}

}  // namespace korvane
