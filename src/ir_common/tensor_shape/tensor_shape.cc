// Kinds, kind queries and the text and debug forms of tensor shapes.
#include "ir_common/tensor_shape/tensor_shape.h"

#include <fmt/format.h>

#include "base/debug_form.h"
#include "base/overloaded.h"
#include "base/text_table.h"
#include "ir_common/shape/debug_form.h"
#include "serde/compact.h"

namespace korvane {
namespace {

using debug::Node;

// --- Debug form ---

Node number(uint64_t v) { return Node::leaf(fmt::format("{}", v)); }
Node signed_number(int64_t v) { return Node::leaf(fmt::format("{}", v)); }

template <class T, class F>
Node list_of(const std::vector<T>& items, F&& f) {
  std::vector<Node> entries;
  entries.reserve(items.size());
  for (const T& x : items) entries.push_back(f(x));
  return Node::list(std::move(entries));
}

Node axes_node(const std::vector<AxisTagSize>& axes) {
  return list_of(axes, [](const AxisTagSize& a) { return shape_debug::node(a); });
}
Node strided_axes_node(const std::vector<AxisTagSizeStride>& axes) {
  return list_of(axes, [](const AxisTagSizeStride& a) { return shape_debug::node(a); });
}
Node tagged_node(const korvane::TaggedShape& s) {
  return Node::record("GenericTaggedShape", {{"inner", axes_node(s.inner)}});
}
Node dynamic_tagged_node(const korvane::DynamicTaggedShape& s) {
  return Node::record("GenericTaggedShape", {{"inner", list_of(s.inner, [](const DynamicAxisTagSize& a) {
                                                return Node::record("GenericAxisTagSize",
                                                                    {{"tag", shape_debug::node(a.tag)},
                                                                     {"size", shape_debug::node(a.size)}});
                                              })}});
}
Node strided_node(const korvane::StridedShape& s) {
  return Node::record("StridedShape", {{"axes", strided_axes_node(s.axes)}, {"offset", number(s.offset)}});
}
Node dynamic_strided_node(const korvane::DynamicStridedShape& s) {
  return Node::record(
      "DynamicStridedShape",
      {{"axes", list_of(s.axes,
                        [](const DynamicAxisTagSizeStride& a) {
                          return Node::record("DynamicAxisTagSizeStride", {{"tag", shape_debug::node(a.tag)},
                                                                           {"size", shape_debug::node(a.size)},
                                                                           {"stride", shape_debug::node(a.stride)}});
                        })},
       {"offset", number(s.offset)}});
}
Node buffer_node(const korvane::BufferShape& s) {
  return Node::record("BufferShape", {{"chip_shape", axes_node(s.chip_shape)},
                                      {"cluster_shape", axes_node(s.cluster_shape)},
                                      {"partitioning_shape", axes_node(s.partitioning_shape)},
                                      {"in_slice_shape", axes_node(s.in_slice_shape)},
                                      {"tail_shape", axes_node(s.tail_shape)},
                                      {"tail_shape_alignment", number(s.tail_shape_alignment)}});
}
Node projection_node(const Projection& p) {
  return Node::record("Projection", {{"axes", strided_axes_node(p.axes)}, {"base", signed_number(p.base)}});
}
Node buffer_strided_node(const korvane::BufferStridedShape& s) {
  return Node::record("BufferStridedShape", {{"chip_shape", projection_node(s.chip_shape)},
                                             {"cluster_shape", projection_node(s.cluster_shape)},
                                             {"partitioning_shape", projection_node(s.partitioning_shape)},
                                             {"in_slice_shape", projection_node(s.in_slice_shape)},
                                             {"tail_shape", projection_node(s.tail_shape)},
                                             {"tail_shape_alignment", number(s.tail_shape_alignment)}});
}
Node dram_node(const korvane::DramShape& s) {
  return Node::record("DramShape", {{"inter_chip_axes", tagged_node(s.inter_chip_axes)},
                                    {"intra_chip_axes", strided_node(s.intra_chip_axes)}});
}
Node label_node(const AxisTagLabel& l) { return Node::record("AxisTagLabel", {{"inner", Node::quoted(l.text())}}); }

Node payload_node(const TensorShape& shape) {
  using T = TensorShape;
  return std::visit(
      Overloaded{
          [](const T::UnlabeledShape& s) {
            return Node::record("UnlabeledShape", {{"sizes", list_of(s.inner.sizes, number)}});
          },
          [](const T::DynamicUnlabeledShape& s) {
            return Node::record("DynamicUnlabeledShape",
                                {{"sizes", list_of(s.inner.sizes, [](const SymExpr& e) { return shape_debug::node(e); })}});
          },
          [](const T::BufferShape& s) { return buffer_node(s.inner); },
          [](const T::TaggedShape& s) { return tagged_node(s.inner); },
          [](const T::DynamicTaggedShape& s) { return dynamic_tagged_node(s.inner); },
          [](const T::StridedShape& s) { return strided_node(s.inner); },
          [](const T::DynamicStridedShape& s) { return dynamic_strided_node(s.inner); },
          [](const T::WrappedScalarShape&) { return Node::leaf(""); },
          [](const T::BufferStridedShape& s) { return buffer_strided_node(s.inner); },
          [](const T::MultiShape& s) { return Node::leaf(s.inner.to_text(true)); },
          [](const T::SplitShape& s) {
            return Node::record("SplitShape", {{"split", tagged_node(s.inner.split)}, {"inner", buffer_node(s.inner.inner)}});
          },
          [](const T::DramShape& s) { return dram_node(s.inner); },
          [](const T::SpmShape& s) {
            return Node::record("SpmShape", {{"chip", tagged_node(s.inner.chip)},
                                             {"cluster", tagged_node(s.inner.cluster)},
                                             {"pe", tagged_node(s.inner.pe)},
                                             {"in_pe", tagged_node(s.inner.in_pe)}});
          },
          [](const T::SplitDramShape& s) {
            return Node::record(
                "SplitDramShape",
                {{"split", strided_node(s.inner.split)},
                 {"inner", dram_node(s.inner.inner)},
                 {"valid_sizes", list_of(s.inner.valid_sizes, [](const std::pair<AxisTagLabel, uint64_t>& p) {
                    return Node::tuple("", {label_node(p.first), number(p.second)});
                  })}});
          },
          [](const T::SplitUnlabeledShape& s) {
            return Node::record(
                "SplitUnlabeledShape",
                {{"split", list_of(s.inner.split,
                                   [](const auto& e) { return Node::tuple("", {number(e.first), number(e.second)}); })},
                 {"inner", Node::record("UnlabeledShape", {{"sizes", list_of(s.inner.inner.sizes, number)}})}});
          },
          [](const T::DynamicSplitUnlabeledShape& s) {
            auto sym = [](const SymExpr& e) { return shape_debug::node(e); };
            return Node::record(
                "DynamicSplitUnlabeledShape",
                {{"split", list_of(s.inner.split,
                                   [&](const auto& e) { return Node::tuple("", {number(e.first), sym(e.second)}); })},
                 {"inner", Node::record("DynamicUnlabeledShape", {{"sizes", list_of(s.inner.inner.sizes, sym)}})}});
          },
      },
      shape.value);
}

[[noreturn]] void not_yet_implemented() { panic("not yet implemented"); }

[[noreturn]] void unimplemented_dynamic(const TensorShape& s) {
  KV_PANIC("not implemented: Unimplemented for DynamicShape kind, {}", s.kind_name());
}

}  // namespace

// --- Kinds ---

std::string_view TensorShape::kind_name() const { return enum_name(kind()); }

bool TensorShape::is_sram_layout() const {
  switch (kind()) {
    case TensorShapeKind::BufferShape:
    case TensorShapeKind::BufferStridedShape:
    case TensorShapeKind::MultiShape:
    case TensorShapeKind::SplitShape:
      return true;
    case TensorShapeKind::DynamicUnlabeledShape:
    case TensorShapeKind::DynamicStridedShape:
      unimplemented_dynamic(*this);
    case TensorShapeKind::SpmShape:
      not_yet_implemented();
    default:
      return false;
  }
}

std::optional<uint64_t> TensorShape::tail_shape_alignment() const {
  return std::visit(Overloaded{
                        [](const BufferShape& s) -> std::optional<uint64_t> { return s.inner.tail_shape_alignment; },
                        [](const BufferStridedShape& s) -> std::optional<uint64_t> {
                          return s.inner.tail_shape_alignment;
                        },
                        [](const MultiShape& s) -> std::optional<uint64_t> { return s.inner.tail_alignment; },
                        [](const SplitShape& s) -> std::optional<uint64_t> {
                          return s.inner.inner.tail_shape_alignment;
                        },
                        [](const DramShape&) -> std::optional<uint64_t> { not_yet_implemented(); },
                        [](const SpmShape&) -> std::optional<uint64_t> { not_yet_implemented(); },
                        [](const auto&) -> std::optional<uint64_t> { return std::nullopt; },
                    },
                    value);
}

Result<void> TensorShape::try_set_tail_shape_alignment(uint64_t new_tail_alignment) {
  uint64_t* field = std::visit(Overloaded{
                                   [](BufferShape& s) -> uint64_t* { return &s.inner.tail_shape_alignment; },
                                   [](BufferStridedShape& s) -> uint64_t* { return &s.inner.tail_shape_alignment; },
                                   [](MultiShape& s) -> uint64_t* { return &s.inner.tail_alignment; },
                                   [](SplitShape& s) -> uint64_t* { return &s.inner.inner.tail_shape_alignment; },
                                   [](DramShape&) -> uint64_t* { not_yet_implemented(); },
                                   [](SpmShape&) -> uint64_t* { not_yet_implemented(); },
                                   [](auto&) -> uint64_t* { return nullptr; },
                               },
                               value);
  if (field == nullptr) return err("Given shape({}) does not have tail shape alignment.", debug_string());
  *field = new_tail_alignment;
  return {};
}

void hash_value(FxHasher& h, const TensorShape& s) {
  // The compact form lists kind and payload field by field, and equal
  // labels write equal text however they are held.
  const std::vector<uint8_t> bytes = to_compact(s);
  h.write(bytes.data(), bytes.size());
}

// --- Text forms ---

std::string TensorShape::to_string() const {
  return std::visit(Overloaded{
                        [](const WrappedScalarShape&) { return std::string("WrappedScalarShape"); },
                        [](const MultiShape& s) { return fmt::format("{}", s.inner); },
                        [](const SplitDramShape& s) { return split_dram_shape_to_string(s.inner); },
                        [](const BufferStridedShape& s) { return buffer_strided_shape_to_string(s.inner); },
                        [](const auto& s) { return s.inner.to_string(); },
                    },
                    value);
}

std::string TensorShape::debug_string(bool alternate) const {
  if (kind() == TensorShapeKind::WrappedScalarShape) return "WrappedScalarShape";
  Node whole = Node::record(std::string(kind_name()), {{"inner", payload_node(*this)}});
  return alternate ? debug::render_pretty(whole) : debug::render(whole);
}

std::string split_dram_shape_to_string(const korvane::SplitDramShape& shape) {
  std::string out = fmt::format("{}|{}|{}", shape.split.to_string(), shape.inner.inter_chip_axes.to_string(),
                                shape.inner.intra_chip_axes.to_string());
  if (!shape.valid_sizes.empty()) {
    std::vector<std::string> pairs;
    for (const auto& [label, n] : shape.valid_sizes) pairs.push_back(fmt::format("{}={}", label.text(), n));
    out += fmt::format(" @ [{}]", fmt::join(pairs, ", "));
  }
  return out;
}

std::string buffer_strided_shape_to_string(const korvane::BufferStridedShape& shape) { return shape.to_string(); }

std::string projection_table_text(const Projection& projection) {
  TextTableRows rows;
  for (const AxisDesc& a : projection.axes)
    rows.push_back({fmt::format("{}", a.tag), fmt::format("{}", a.size), fmt::format("{}", a.stride)});
  return fmt::format("base: {}\n{}", projection.base, render_text_table(rows, ASCII_TEXT_TABLE));
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::TensorShape>::format(const korvane::TensorShape& s,
                                                                           fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
}

fmt::format_context::iterator fmt::formatter<korvane::StridedLayout>::format(const korvane::StridedLayout& l,
                                                                             fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "StridedLayout {{ sizes: [{}], strides: [{}], offset: {} }}",
                        fmt::join(l.sizes, ", "), fmt::join(l.strides, ", "), l.offset);
}
