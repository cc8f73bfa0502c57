#include "ir/tactic_kernel/axis_lists.h"

#include <algorithm>

#include <fmt/format.h>

#include "ir/vector_ops/broadcast.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {

namespace {

bool is_one(uint64_t size) { return size == 1; }
bool is_one(const SymExpr& size) { return size.is_const_int(1); }

std::string size_text(uint64_t size) { return fmt::format("{}", size); }
std::string size_text(const SymExpr& size) { return size.to_string(); }

}  // namespace

template <class S>
std::vector<GenericAxisTagSize<S>> non_unit_axes(std::span<const GenericAxisTagSize<S>> axes) {
  std::vector<GenericAxisTagSize<S>> out;
  for (const GenericAxisTagSize<S>& axis : axes) {
    if (!is_one(axis.size)) out.push_back(axis);
  }
  return out;
}

template <class S>
std::vector<GenericAxisTagSize<S>> sorted_non_unit_axes(const GenericTaggedShape<S>& shape) {
  std::vector<GenericAxisTagSize<S>> out = non_unit_axes(std::span<const GenericAxisTagSize<S>>(shape.inner));
  std::stable_sort(out.begin(), out.end(), [](const GenericAxisTagSize<S>& a, const GenericAxisTagSize<S>& b) {
    if (auto c = a.tag <=> b.tag; c != 0) return c < 0;
    return (a.size <=> b.size) < 0;
  });
  return out;
}

template <class S>
void remove_axes_with_labels(std::vector<GenericAxisTagSize<S>>& axes, std::vector<AxisTagLabel> labels) {
  std::erase_if(axes, [&](const GenericAxisTagSize<S>& axis) {
    const AxisTagLabel* label = axis.tag.get_label();
    if (label == nullptr) return false;
    return std::any_of(labels.begin(), labels.end(),
                       [&](const AxisTagLabel& l) { return l.text() == label->text(); });
  });
}

template <class S>
void remove_axes_with_label(std::vector<GenericAxisTagSize<S>>& axes, std::string_view label) {
  std::erase_if(axes, [&](const GenericAxisTagSize<S>& axis) { return axis.tag.has_label(label); });
}

template <class S>
std::string axis_list_text(std::span<const GenericAxisTagSize<S>> axes) {
  std::vector<std::string> parts;
  parts.reserve(axes.size());
  for (const GenericAxisTagSize<S>& axis : axes) parts.push_back(fmt::format("{}={}", axis.tag, size_text(axis.size)));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

template <class S>
bool substreams_broadcastable(const GenericTaggedShape<S>& mainstream,
                              std::span<const GenericTensorDescriptor<S>> substreams) {
  for (const GenericTensorDescriptor<S>& substream : substreams) {
    if (!broadcast_shape(TensorShape(mainstream), TensorShape(substream.shape)).has_value()) return false;
  }
  return true;
}

#define KV_INSTANTIATE(S)                                                                                  \
  template std::vector<GenericAxisTagSize<S>> non_unit_axes(std::span<const GenericAxisTagSize<S>>);      \
  template std::vector<GenericAxisTagSize<S>> sorted_non_unit_axes(const GenericTaggedShape<S>&);         \
  template void remove_axes_with_labels(std::vector<GenericAxisTagSize<S>>&, std::vector<AxisTagLabel>);  \
  template void remove_axes_with_label(std::vector<GenericAxisTagSize<S>>&, std::string_view);            \
  template std::string axis_list_text(std::span<const GenericAxisTagSize<S>>);                            \
  template bool substreams_broadcastable(const GenericTaggedShape<S>&,                                    \
                                         std::span<const GenericTensorDescriptor<S>>);
KV_INSTANTIATE(uint64_t)
KV_INSTANTIATE(SymExpr)
#undef KV_INSTANTIATE

}  // namespace korvane::ir
