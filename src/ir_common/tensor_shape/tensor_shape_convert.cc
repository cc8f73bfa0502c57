// Conversions between tensor shape kinds.
#include <fmt/format.h>

#include "base/overloaded.h"
#include "config/global.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "ir_common/tensor_shape/tensor_shape_util.h"

namespace korvane {
namespace {

using namespace tensor_shape_util;

// Axis k labelled with the decimal text of k, stride 1.
std::vector<AxisTagSize> positional_axes(std::span<const uint64_t> sizes) {
  std::vector<AxisTagSize> axes;
  axes.reserve(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) axes.push_back(AxisTagSize{AxisTag::from_index(i, uint64_t{1}), sizes[i]});
  return axes;
}

std::string tagged_error(const TensorShape& s) {
  return fmt::format("tensor shape({}) can not be converted into tagged shape.", s.to_string());
}


// The multi-shape forms of the other kinds: one class entry per buffer
// level, or one `InSlice` entry holding a list of axes, built with the
// synchronising constructor.

std::vector<AxisProj> projections_of(std::span<const AxisTagSize> axes, AnonymousAxisKind origin) {
  std::vector<AxisProj> out;
  out.reserve(axes.size());
  for (size_t i = 0; i < axes.size(); ++i) out.push_back(AxisProj::from_axis_tag_size(origin, i, axes[i]));
  return out;
}

MultiShape multi_shape_from_axes(std::span<const AxisTagSize> axes, AxisClass c) {
  MultiShape m = MultiShape::from_classes_synced({{c, projections_of(axes, AnonymousAxisKind::FromTaggedShape)}});
  m.tail_alignment = 1;
  return m;
}

MultiShape multi_shape_from_buffer_shape(const BufferShape& s) {
  const Config& cfg = config::global_config();
  std::vector<std::pair<AxisClass, ProjList>> classes;
  if (cfg.num_chips() >= 2) classes.emplace_back(AxisClass::Chip, projections_of(s.chip_shape, AnonymousAxisKind::Chip));
  if (cfg.num_clusters() >= 2)
    classes.emplace_back(AxisClass::Cluster, projections_of(s.cluster_shape, AnonymousAxisKind::Cl));
  classes.emplace_back(AxisClass::Partitioning, projections_of(s.partitioning_shape, AnonymousAxisKind::P));
  ProjList in_slice = projections_of(s.in_slice_shape, AnonymousAxisKind::H);
  in_slice.push_back(AxisProj::sync_pack_axes(projections_of(s.tail_shape, AnonymousAxisKind::T), nullptr, 1,
                                              s.aligned_tail_shape_volume()));
  classes.emplace_back(AxisClass::InSlice, std::move(in_slice));
  MultiShape m = MultiShape::from_classes_synced(std::move(classes));
  m.tail_alignment = s.tail_shape_alignment;
  return m;
}

MultiShape multi_shape_from_strided_shape(const StridedShape& s) {
  MultiShape m = MultiShape::from_classes_synced({{AxisClass::InSlice, AxisProj::from_tagged_axes(s.axes, false)}});
  m.calculation_buffer_config = CalcBufferConfig::TileAsStrideZero;
  return m;
}

}  // namespace

std::optional<MultiShape> TensorShape::to_multi_shape() const {
  using R = std::optional<korvane::MultiShape>;
  return std::visit(Overloaded{
                        [](const MultiShape& s) -> R { return s.inner; },
                        [](const StridedShape& s) -> R { return multi_shape_from_strided_shape(s.inner); },
                        [this](const UnlabeledShape&) -> R {
                          return multi_shape_from_axes(*to_tagged_shape(), AxisClass::InSlice);
                        },
                        [](const TaggedShape& s) -> R { return multi_shape_from_axes(s.inner.inner, AxisClass::InSlice); },
                        [this](const auto&) -> R {
                          auto buffer = to_buffer_shape();
                          if (!buffer) return std::nullopt;
                          return multi_shape_from_buffer_shape(*buffer);
                        },
                    },
                    value);
}

Result<BufferShape> TensorShape::to_buffer_shape() const {
  return std::visit(Overloaded{
                        [](const BufferShape& s) -> Result<korvane::BufferShape> { return s.inner; },
                        [](const MultiShape& s) -> Result<korvane::BufferShape> {
                          return korvane::MultiShape::to_buffer_shape(s.inner);
                        },
                        [](const SplitShape& s) -> Result<korvane::BufferShape> {
                          if (!s.inner.split.inner.empty())
                            return err("split should be empty ({})", s.inner.split.to_string());
                          return s.inner.inner;
                        },
                        [this](const auto&) -> Result<korvane::BufferShape> {
                          return err("{} is not convertible to BufferShape", debug_string());
                        },
                    },
                    value);
}

Result<std::vector<AxisTagSize>> TensorShape::to_tagged_shape() const {
  using R = Result<std::vector<AxisTagSize>>;
  return std::visit(Overloaded{
                        [](const UnlabeledShape& s) -> R { return positional_axes(s.inner.sizes); },
                        [](const BufferShape& s) -> R {
                          std::vector<AxisTagSize> axes;
                          for (const auto* part : {&s.inner.chip_shape, &s.inner.cluster_shape,
                                                   &s.inner.partitioning_shape, &s.inner.in_slice_shape,
                                                   &s.inner.tail_shape})
                            axes.insert(axes.end(), part->begin(), part->end());
                          return axes;
                        },
                        [](const TaggedShape& s) -> R { return s.inner.inner; },
                        [](const StridedShape& s) -> R {
                          std::vector<AxisTagSize> axes;
                          for (const AxisTagSizeStride& a : s.inner.axes) axes.push_back(AxisTagSize{a.tag, a.size});
                          return axes;
                        },
                        [](const SplitUnlabeledShape& s) -> R { return positional_axes(s.inner.full_sizes()); },
                        [this](const auto&) -> R { return std::unexpected(Error(tagged_error(*this))); },
                    },
                    value);
}

Result<std::vector<DynamicAxisTagSize>> TensorShape::to_dynamic_tagged_shape() const {
  using R = Result<std::vector<DynamicAxisTagSize>>;
  auto constant = [](const std::vector<AxisTagSize>& axes) {
    std::vector<DynamicAxisTagSize> out;
    for (const AxisTagSize& a : axes) out.push_back(DynamicAxisTagSize{a.tag, sym_const(a.size)});
    return out;
  };
  return std::visit(Overloaded{
                        [&](const UnlabeledShape& s) -> R { return constant(positional_axes(s.inner.sizes)); },
                        [](const DynamicUnlabeledShape& s) -> R {
                          std::vector<DynamicAxisTagSize> out;
                          for (size_t i = 0; i < s.inner.sizes.size(); ++i)
                            out.push_back(DynamicAxisTagSize{AxisTag::from_index(i, uint64_t{1}), s.inner.sizes[i]});
                          return out;
                        },
                        [&](const TaggedShape& s) -> R { return constant(s.inner.inner); },
                        [](const DynamicTaggedShape& s) -> R { return s.inner.inner; },
                        [this](const auto&) -> R { return std::unexpected(Error(tagged_error(*this))); },
                    },
                    value);
}

Result<TensorShape> TensorShape::from_sym_sizes(std::span<const SymExpr> sizes, bool dynamic) {
  korvane::DynamicUnlabeledShape shape{std::vector<SymExpr>(sizes.begin(), sizes.end())};
  if (dynamic) return TensorShape(std::move(shape));
  korvane::UnlabeledShape unlabeled = KV_TRY(korvane::UnlabeledShape::try_from_dynamic(shape));
  return TensorShape(std::move(unlabeled));
}

Result<TaggedShape> TensorShape::to_original_shape() const {
  using R = Result<korvane::TaggedShape>;
  return std::visit(
      Overloaded{
          [](const UnlabeledShape& s) -> R { return korvane::TaggedShape(positional_axes(s.inner.sizes)); },
          [](const TaggedShape& s) -> R { return s.inner; },
          [](const DynamicTaggedShape& s) -> R {
            korvane::TaggedShape out;
            out.inner.reserve(s.inner.inner.size());
            for (const DynamicAxisTagSize& a : s.inner.inner) {
              const uint64_t size = KV_TRY(SymExpr(a.size).try_into_usize());
              out.inner.push_back(AxisTagSize{a.tag, size});
            }
            return out;
          },
          [](const StridedShape& s) -> R {
            korvane::TaggedShape out;
            for (const AxisTagSizeStride& a : s.inner.axes) out.inner.push_back(AxisTagSize{a.tag, a.size});
            return out;
          },
          [](const SplitUnlabeledShape& s) -> R { return korvane::TaggedShape(positional_axes(s.inner.full_sizes())); },
          [this](const auto&) -> R { return err("cannot convert into OriginalShape from {}", debug_string()); },
      },
      value);
}

Result<SplitDramShape> TensorShape::to_split_dram_shape() const {
  using R = Result<korvane::SplitDramShape>;
  const bool single_chip = config::global_config().num_chips() < 2;
  auto from_intra = [](korvane::StridedShape intra) {
    korvane::SplitDramShape out;
    out.inner.intra_chip_axes = std::move(intra);
    return out;
  };
  auto refuse = [this]() -> R {
    return err("tensor shape({}) can not be converted into split dram shape.", to_string());
  };
  return std::visit(Overloaded{
                        [&](const UnlabeledShape& s) -> R {
                          if (!single_chip) return refuse();
                          return from_intra(korvane::StridedShape::from_tagged_axes(positional_axes(s.inner.sizes)));
                        },
                        [&](const TaggedShape& s) -> R {
                          if (!single_chip) return refuse();
                          return from_intra(korvane::StridedShape::from_tagged_shape(s.inner));
                        },
                        [&](const StridedShape& s) -> R {
                          if (!single_chip) return refuse();
                          return from_intra(s.inner);
                        },
                        [](const DramShape& s) -> R {
                          korvane::SplitDramShape out;
                          out.inner = s.inner;
                          return out;
                        },
                        [](const SplitDramShape& s) -> R { return s.inner; },
                        [&](const auto&) -> R { return refuse(); },
                    },
                    value);
}

TensorShape TensorShape::split_inner_shape() const {
  return std::visit(Overloaded{
                        [](const MultiShape& s) -> TensorShape {
                          korvane::MultiShape copy = s.inner;
                          copy.discard_class(AxisClass::Split);
                          return copy;
                        },
                        [](const SplitShape& s) -> TensorShape { return s.inner.inner; },
                        [](const SplitDramShape& s) -> TensorShape { return s.inner.inner; },
                        [](const SplitUnlabeledShape& s) -> TensorShape { return s.inner.inner; },
                        [this](const auto&) -> TensorShape { return *this; },
                    },
                    value);
}

std::vector<AxisTagSize> TensorShape::split_axes() const {
  return std::visit(
      Overloaded{
          [](const MultiShape& s) {
            std::vector<AxisTagSize> axes;
            if (const ProjList* split = s.inner.shape.find(AxisClass::Split))
              for (const AxisProj& p : *split) axes.push_back(p.tag_size());
            return axes;
          },
          [](const SplitShape& s) { return s.inner.split.inner; },
          [](const SplitDramShape& s) {
            std::vector<AxisTagSize> axes;
            for (const AxisTagSizeStride& a : s.inner.split.axes) axes.push_back(AxisTagSize{a.tag, a.size});
            return axes;
          },
          [](const SplitUnlabeledShape& s) { return s.inner.split_tags(); },
          [](const auto&) { return std::vector<AxisTagSize>{}; },
      },
      value);
}

Result<TensorShape> TensorShape::to_static_shape() const {
  using R = Result<TensorShape>;
  return std::visit(Overloaded{
                        [](const DynamicUnlabeledShape& s) -> R {
                          korvane::UnlabeledShape unlabeled = KV_TRY(korvane::UnlabeledShape::try_from_dynamic(s.inner));
                          return TensorShape(std::move(unlabeled));
                        },
                        [](const DynamicTaggedShape& s) -> R {
                          korvane::TaggedShape out;
                          for (const DynamicAxisTagSize& a : s.inner.inner) {
                            const uint64_t size = KV_TRY(a.size.as_usize());
                            out.inner.push_back(AxisTagSize{a.tag, size});
                          }
                          return TensorShape(std::move(out));
                        },
                        [](const DynamicStridedShape& s) -> R {
                          korvane::StridedShape out;
                          out.axes = KV_TRY(s.inner.to_static_axes());
                          out.offset = s.inner.offset;
                          return TensorShape(std::move(out));
                        },
                        [](const DynamicSplitUnlabeledShape& s) -> R {
                          korvane::SplitUnlabeledShape split =
                              KV_TRY(korvane::SplitUnlabeledShape::try_from_dynamic(s.inner));
                          return TensorShape(std::move(split));
                        },
                        [](const auto&) -> R { return err("already static shape"); },
                    },
                    value);
}

Result<void> TensorShape::unify() {
  if (auto* s = std::get_if<BufferShape>(&value)) {
    s->inner.unify();
    return {};
  }
  return err("Shape: {}", debug_string());
}

korvane::BufferShape split_shape_to_buffer_shape(const korvane::SplitShape& shape, bool merge_split) {
  korvane::BufferShape out = shape.inner;
  if (merge_split)
    out.in_slice_shape.insert(out.in_slice_shape.begin(), shape.split.inner.begin(), shape.split.inner.end());
  return out;
}

}  // namespace korvane
