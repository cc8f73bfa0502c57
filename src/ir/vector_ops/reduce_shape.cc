#include "ir/vector_ops/reduce_shape.h"

#include <algorithm>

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

}  // namespace

Result<ReducedShape> reduced_shape(TensorShape shape, const ReduceAxes& axes) {
  auto set_unit = [](auto& axis) { axis.size = decltype(axis.size)(1); };
  if (auto* s = std::get_if<TensorShape::TaggedShape>(&shape.value))
    return ReducedShape{{}, tagged_shape(KV_TRY(reduce_axes(std::move(s->inner.inner), axes, set_unit)))};
  if (auto* s = std::get_if<TensorShape::StridedShape>(&shape.value)) {
    std::vector<AxisTagSize> tagged;
    for (const auto& a : s->inner.axes) tagged.push_back(AxisTagSize{a.tag, a.size});
    return ReducedShape{{}, tagged_shape(KV_TRY(reduce_axes(std::move(tagged), axes, set_unit)))};
  }
  if (auto* s = std::get_if<TensorShape::DynamicTaggedShape>(&shape.value))
    return ReducedShape{
        {}, dynamic_tagged_shape(KV_TRY(reduce_axes(std::move(s->inner.inner), axes, set_unit)))};
  if (auto* s = std::get_if<TensorShape::DynamicStridedShape>(&shape.value)) {
    std::vector<DynamicAxisTagSize> tagged;
    for (const auto& a : s->inner.axes) tagged.push_back(DynamicAxisTagSize{a.tag, a.size});
    return ReducedShape{
        {}, dynamic_tagged_shape(KV_TRY(reduce_axes(std::move(tagged), axes, set_unit)))};
  }
  // The other kinds reduce through their multi-shape layout, which needs the
  // multi-shape conversions.
  return err("not yet implemented: reduce over {}", shape.debug_string());
}

}  // namespace korvane::ir
