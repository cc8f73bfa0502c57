#include "ir_common/shape/debug_form.h"

#include <fmt/core.h>

#include "base/overloaded.h"

namespace korvane::shape_debug {

Node Node::leaf(std::string text) { return Node{Kind::Leaf, std::move(text), {}, {}}; }

Node Node::quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return leaf(std::move(out));
}

Node Node::record(std::string name, std::vector<std::pair<std::string, Node>> fields) {
  Node n{Kind::Record, std::move(name), {}, {}};
  for (auto& [field, value] : fields) {
    n.names.push_back(std::move(field));
    n.children.push_back(std::move(value));
  }
  return n;
}

Node Node::tuple(std::string name, std::vector<Node> values) {
  return Node{Kind::Tuple, std::move(name), {}, std::move(values)};
}

Node Node::list(std::vector<Node> entries) { return Node{Kind::List, {}, {}, std::move(entries)}; }

Node Node::map(std::vector<std::pair<Node, Node>> entries) {
  Node n{Kind::Map, {}, {}, {}};
  for (auto& [k, v] : entries) {
    n.children.push_back(std::move(k));
    n.children.push_back(std::move(v));
  }
  return n;
}

namespace {

void render_into(const Node& n, int depth, std::string& out) {
  const std::string pad((depth + 1) * 4, ' ');
  const std::string close(depth * 4, ' ');
  switch (n.kind) {
    case Node::Kind::Leaf:
      out += n.text;
      return;
    case Node::Kind::Record:
      out += n.text;
      if (n.children.empty()) return;
      out += " {\n";
      for (size_t i = 0; i < n.children.size(); ++i) {
        out += pad + n.names[i] + ": ";
        render_into(n.children[i], depth + 1, out);
        out += ",\n";
      }
      out += close + "}";
      return;
    case Node::Kind::Tuple:
      out += n.text;
      if (n.children.empty()) return;
      out += "(\n";
      for (const Node& c : n.children) {
        out += pad;
        render_into(c, depth + 1, out);
        out += ",\n";
      }
      out += close + ")";
      return;
    case Node::Kind::List:
      if (n.children.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (const Node& c : n.children) {
        out += pad;
        render_into(c, depth + 1, out);
        out += ",\n";
      }
      out += close + "]";
      return;
    case Node::Kind::Map:
      if (n.children.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
        out += pad;
        render_into(n.children[i], depth + 1, out);
        out += ": ";
        render_into(n.children[i + 1], depth + 1, out);
        out += ",\n";
      }
      out += close + "}";
      return;
  }
}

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

std::string render(const Node& node) {
  std::string out;
  render_into(node, 0, out);
  return out;
}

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

std::string debug(const AxisTag& tag) { return render(node(tag)); }
std::string debug(const AxisTagSize& axis) { return render(node(axis)); }

std::string debug(std::span<const AxisTagSize> axes) {
  std::vector<Node> entries;
  for (const AxisTagSize& a : axes) entries.push_back(node(a));
  return render(Node::list(std::move(entries)));
}

std::string debug(std::span<const AxisTagSizeStride> axes) {
  std::vector<Node> entries;
  for (const AxisTagSizeStride& a : axes) entries.push_back(node(a));
  return render(Node::list(std::move(entries)));
}

}  // namespace korvane::shape_debug
