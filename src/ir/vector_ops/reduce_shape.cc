#include "ir/vector_ops/reduce_shape.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/fxhash.h"

#include "ir/vector_ops/broadcast.h"

namespace korvane::ir {
namespace {

bool contains(const std::vector<AxisTagLabel>& labels, const AxisTagLabel& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The reduction on one axis list: the layout of the plain kinds is a single
// in-slice level, so no axis is reported by position.
template <class Axis, class SetUnit>
Result<std::vector<Axis>> reduce_axes(std::vector<Axis> axes, const ReduceAxes& selector,
                                      SetUnit set_unit) {
  if (const auto* tag = std::get_if<ReduceAxes::Tag>(&selector.value)) {
    std::vector<AxisTagLabel> wanted;
    for (const AxisTagLabel& l : tag->labels)
      if (!contains(wanted, l)) wanted.push_back(l);
    std::vector<AxisTagLabel> present;
    for (const Axis& a : axes)
      if (const AxisTagLabel* l = a.tag.get_label(); l != nullptr && !contains(present, *l))
        present.push_back(*l);
    for (const AxisTagLabel& l : wanted)
      if (!contains(present, l)) return err("undefined axis to reduce");
    std::vector<Axis> kept;
    for (Axis& a : axes) {
      const AxisTagLabel* l = a.tag.get_label();
      if (l != nullptr && contains(wanted, *l)) continue;
      kept.push_back(std::move(a));
    }
    return kept;
  }
  const auto& positions = std::get<ReduceAxes::Position>(selector.value).positions;
  const uint64_t largest =
      positions.empty() ? 0 : *std::max_element(positions.begin(), positions.end());
  if (largest >= axes.size()) return err("undefined axis to reduce");
  for (uint64_t p : positions) set_unit(axes[p]);
  return axes;
}

// The reduction on the layout form of a shape: labelled in-slice axes are
// removed, labelled partitioning axes stay and are reported by their
// position; positional axes stay with valid size one.
Result<std::vector<uint64_t>> reduce_layout(MultiShape& m, const ReduceAxes& selector) {
  std::vector<uint64_t> reduced;
  if (const auto* tag = std::get_if<ReduceAxes::Tag>(&selector.value)) {
    std::unordered_set<std::string_view, FxHash> wanted;
    for (const AxisTagLabel& l : tag->labels) wanted.insert(l.text());
    std::vector<AxisTagLabel> labels;
    for (const auto& [c, list] : m.shape.entries)
      for (const AxisProj& a : list) labels.push_back(a.label());
    std::unordered_set<std::string_view, FxHash> present;
    for (const AxisTagLabel& l : labels) present.insert(l.text());
    if (wanted.size() > present.size()) return err("undefined axis to reduce");
    for (std::string_view l : wanted)
      if (!present.contains(l)) return err("undefined axis to reduce");
    uint64_t offset = 0;
    for (const auto& [c, list] : m.shape.entries)
      if (c == AxisClass::Chip || c == AxisClass::Cluster) offset += list.size();
    const std::span<const AxisProj> partitioning = m.get_shape(AxisClass::Partitioning);
    for (size_t i = 0; i < partitioning.size(); ++i)
      if (wanted.contains(partitioning[i].label().text())) reduced.push_back(offset + i);
    ProjList* in_slice = m.shape.find(AxisClass::InSlice);
    if (in_slice == nullptr) return std::unexpected(class_missing_error(AxisClass::InSlice, m));
    std::erase_if(*in_slice, [&](const AxisProj& a) { return wanted.contains(a.label().text()); });
    return reduced;
  }
  const auto& positions = std::get<ReduceAxes::Position>(selector.value).positions;
  std::vector<AxisProj*> flat;
  for (auto& [c, list] : m.shape.entries)
    for (AxisProj& a : list) flat.push_back(&a);
  const uint64_t largest = positions.empty() ? 0 : *std::max_element(positions.begin(), positions.end());
  if (largest >= flat.size()) return err("undefined axis to reduce");
  for (uint64_t p : positions) flat[p]->valid_size_mut() = 1;
  return reduced;
}

}  // namespace

Result<ReducedShape> reduced_shape(TensorShape shape, const ReduceAxes& axes) {
  auto set_unit = [](auto& axis) { axis.size = decltype(axis.size)(1); };
  if (auto* s = std::get_if<TensorShape::TaggedShape>(&shape.value)) {
    auto reduced = KV_TRY(reduce_axes(std::move(s->inner.inner), axes, set_unit));
    return ReducedShape{{}, tagged_shape(std::move(reduced))};
  }
  if (auto* s = std::get_if<TensorShape::StridedShape>(&shape.value)) {
    std::vector<AxisTagSize> tagged;
    for (const auto& a : s->inner.axes) tagged.push_back(AxisTagSize{a.tag, a.size});
    auto reduced = KV_TRY(reduce_axes(std::move(tagged), axes, set_unit));
    return ReducedShape{{}, tagged_shape(std::move(reduced))};
  }
  if (auto* s = std::get_if<TensorShape::DynamicTaggedShape>(&shape.value)) {
    auto reduced = KV_TRY(reduce_axes(std::move(s->inner.inner), axes, set_unit));
    return ReducedShape{{}, dynamic_tagged_shape(std::move(reduced))};
  }
  if (auto* s = std::get_if<TensorShape::DynamicStridedShape>(&shape.value)) {
    std::vector<DynamicAxisTagSize> tagged;
    for (const auto& a : s->inner.axes) tagged.push_back(DynamicAxisTagSize{a.tag, a.size});
    auto reduced = KV_TRY(reduce_axes(std::move(tagged), axes, set_unit));
    return ReducedShape{{}, dynamic_tagged_shape(std::move(reduced))};
  }
  // The other kinds reduce through their layout; a buffer shape gets its
  // kind back, every other kind stays a layout.
  std::optional<MultiShape> layout = shape.to_multi_shape();
  if (!layout) return err("not yet implemented: reduce over {}", shape.debug_string());
  auto positions = KV_TRY(reduce_layout(*layout, axes));
  ReducedShape out;
  out.positions = std::move(positions);
  if (std::holds_alternative<TensorShape::BufferShape>(shape.value)) {
    auto buffer_shape = KV_TRY(MultiShape::to_buffer_shape(std::move(*layout)));
    out.shape = TensorShape(std::move(buffer_shape));
  } else {
    out.shape = TensorShape(std::move(*layout));
  }
  return out;
}

}  // namespace korvane::ir
