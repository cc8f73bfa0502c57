#include "ir_common/shape/debug_form.h"

#include <fmt/core.h>

#include "base/overloaded.h"

namespace korvane::shape_debug {
namespace {

Node label_node(const AxisTagLabel& l) {
  return Node::record("AxisTagLabel", {{"inner", Node::quoted(l.text())}});
}

Node sparse_axis_node(const SparseAxis& a) {
  return Node::record(
      "SparseAxis",
      {{"symbol", Node::record("SparseAxisSymbol", {{"inner", Node::quoted(a.symbol.text())}})},
       {"valid_length", Node::leaf(fmt::format("{}", a.valid_length))},
       {"stride", Node::leaf(fmt::format("{}", a.stride))}});
}

}  // namespace

Node node(const SymExpr& expr) { return Node::leaf(expr.debug_string()); }

Node node(const AxisTag& tag) {
  return std::visit(
      Overloaded{
          [](const AxisTag::None&) { return Node::leaf("None"); },
          [](const AxisTag::Broadcast&) { return Node::leaf("Broadcast"); },
          [](const AxisTag::Dummy&) { return Node::leaf("Dummy"); },
          [](const AxisTag::LabelStride& v) {
            return Node::record("LabelStride", {{"label", label_node(v.label)},
                                                {"stride", Node::leaf(fmt::format("{}", v.stride))}});
          },
          [](const AxisTag::ModSkewedLabelStride& v) {
            return Node::record("ModSkewedLabelStride",
                                {{"label", label_node(v.label)},
                                 {"stride", Node::leaf(fmt::format("{}", v.stride))},
                                 {"skewing_axis", node(*v.skewing_axis)}});
          },
          [](const AxisTag::LabelSymbolicStride& v) {
            return Node::tuple("LabelSymbolicStride",
                               {Node::record("LabelSymbolicStride", {{"label", label_node(v.inner.label)},
                                                                     {"stride", node(v.inner.stride)}})});
          },
          [](const AxisTag::SparseLabelStride& v) {
            return Node::tuple(
                "SparseLabelStride",
                {Node::record("SparseLabelStride",
                              {{"sparse_axis", sparse_axis_node(v.inner->sparse_axis)},
                               {"label", label_node(v.inner->label)},
                               {"stride", Node::leaf(fmt::format("{}", v.inner->stride))}})});
          },
      },
      tag.value);
}

Node node(const AxisTagSize& axis) {
  return Node::record("GenericAxisTagSize",
                      {{"tag", node(axis.tag)}, {"size", Node::leaf(fmt::format("{}", axis.size))}});
}

Node node(const AxisTagSizeStride& axis) {
  return Node::record("AxisTagSizeStride", {{"tag", node(axis.tag)},
                                            {"size", Node::leaf(fmt::format("{}", axis.size))},
                                            {"stride", Node::leaf(fmt::format("{}", axis.stride))}});
}

std::string debug(const AxisTag& tag) { return debug::render_pretty(node(tag)); }
std::string debug(const AxisTagSize& axis) { return debug::render_pretty(node(axis)); }

std::string debug(std::span<const AxisTagSize> axes) {
  std::vector<Node> entries;
  for (const AxisTagSize& a : axes) entries.push_back(node(a));
  return debug::render_pretty(Node::list(std::move(entries)));
}

std::string debug(std::span<const AxisTagSizeStride> axes) {
  std::vector<Node> entries;
  for (const AxisTagSizeStride& a : axes) entries.push_back(node(a));
  return debug::render_pretty(Node::list(std::move(entries)));
}

}  // namespace korvane::shape_debug
