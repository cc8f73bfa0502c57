#include "ir/kernel_write/reduce.h"

#include <unordered_map>

#include "base/check.h"
#include "base/fxhash.h"

namespace korvane::ir {

std::string_view reduce_mode_text(ReduceMode mode) {
  switch (mode) {
    case ReduceMode::Add: return "+";
    case ReduceMode::Max: return ">";
    case ReduceMode::Mul: return "*";
  }
  panic_unreachable();
}

Result<ReduceMode> reduce_mode_from_str(std::string_view text) {
  if (text == "+") return ReduceMode::Add;
  if (text == ">") return ReduceMode::Max;
  if (text == "*") return ReduceMode::Mul;
  return err("Invalid ReduceMode: {}", text);
}

Result<ReduceMode> reduce_mode_try_from(OpKind kind) {
  switch (kind) {
    case OpKind::Add: return ReduceMode::Add;
    case OpKind::Mul: return ReduceMode::Mul;
    case OpKind::Max: return ReduceMode::Max;
    case OpKind::Sub:
    case OpKind::Div:
    case OpKind::Min:
      break;
  }
  return err("Unsupported OpKind: {}", enum_name(kind));
}

tu::LocalReduceOp local_reduce_op(ReduceMode mode, bool is_float) {
  using L = tu::LocalReduceOp;
  switch (mode) {
    case ReduceMode::Add: return is_float ? L::LocalReduceAddF : L::LocalReduceAddFxpSat;
    case ReduceMode::Max: return is_float ? L::LocalReduceMaxF : L::LocalReduceMaxI;
    case ReduceMode::Mul: break;
  }
  KV_PANIC("not yet implemented");
}

template <class S>
GenericTaggedShape<S> GenericReduce<S>::output_shape() const {
  GenericTaggedShape<S> shape = input.shape;
  for (const AxisTag& tag : axes) {
    if (!remove_axis(shape, tag)) KV_PANIC("invalid index");
  }
  return shape;
}

template <class S>
GenericTensorDescriptor<S> GenericReduce<S>::output() const {
  return {output_shape(), input.element_type};
}

template <class S>
Result<ElementType> GenericReduce<S>::output_element_type(ElementType t) const {
  const QuantizationInfo* info = t.quantization_info();
  if (info == nullptr || info->axes.empty()) return t;

  std::unordered_map<AxisTag, uint64_t, FxHash> position_of;
  for (size_t i = 0; i < input.shape.inner.size(); ++i)
    position_of.insert_or_assign(input.shape.inner[i].tag, i);
  std::vector<uint64_t> reduced;
  reduced.reserve(axes.size());
  for (const AxisTag& tag : axes) {
    const auto it = position_of.find(tag);
    if (it == position_of.end()) panic_unwrap_none();
    reduced.push_back(it->second);
  }

  if (info->axes.size() >= 2) return err("reduction on multi quantized axes not supported");
  const uint8_t q = info->axes[0];
  uint64_t below = 0;
  for (uint64_t p : reduced) {
    if (p == q) return err("reduce on quantized axis not supported");
    if (p < q) ++below;
  }
  const std::vector<double> scales = t.scales();
  return ElementType::int32_from_scales(scales, static_cast<uint8_t>(q - below));
}

template struct GenericReduce<uint64_t>;
template struct GenericReduce<SymExpr>;

}  // namespace korvane::ir
