#include "ir/kernel_read/debug_form.h"

#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/overloaded.h"

namespace korvane::ir {
namespace {

// One value of a structured form before it is laid out.
struct Node {
  enum class Kind { Raw, Unsigned, Signed, Record, Tuple, List };
  Kind kind = Kind::Raw;
  // The raw text, or the record or tuple name.
  std::string text;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  std::vector<std::string> names;
  std::vector<Node> children;

  static Node raw(std::string text) { return Node{Kind::Raw, std::move(text), 0, 0, {}, {}}; }
  static Node unsigned_int(uint64_t v) { return Node{Kind::Unsigned, {}, v, 0, {}, {}}; }
  static Node signed_int(int64_t v) { return Node{Kind::Signed, {}, 0, v, {}, {}}; }
  static Node record(std::string name, std::vector<std::pair<std::string, Node>> fields) {
    Node n{Kind::Record, std::move(name), 0, 0, {}, {}};
    for (auto& [field, value] : fields) {
      n.names.push_back(std::move(field));
      n.children.push_back(std::move(value));
    }
    return n;
  }
  static Node tuple(std::string name, std::vector<Node> values) {
    return Node{Kind::Tuple, std::move(name), 0, 0, {}, std::move(values)};
  }
  static Node list(std::vector<Node> entries) { return Node{Kind::List, {}, 0, 0, {}, std::move(entries)}; }
};

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string integer_text(uint64_t v, DebugHex hex) {
  switch (hex) {
    case DebugHex::Lower: return fmt::format("{:x}", v);
    case DebugHex::Upper: return fmt::format("{:X}", v);
    case DebugHex::Off: break;
  }
  return fmt::format("{}", v);
}

// Hexadecimal output shows a negative value's two's complement bits.
std::string integer_text(int64_t v, DebugHex hex) {
  if (hex == DebugHex::Off) return fmt::format("{}", v);
  return integer_text(static_cast<uint64_t>(v), hex);
}

void render(const Node& n, const DebugOptions& options, int depth, std::string& out);

// The entries of a record, tuple or list between its brackets.
void render_entries(const Node& n, const DebugOptions& options, int depth, std::string_view open,
                    std::string_view close, std::string& out) {
  if (n.children.empty()) {
    out += open;
    out += close;
    return;
  }
  const bool named = n.kind == Node::Kind::Record;
  if (!options.expanded) {
    out += open;
    for (size_t i = 0; i < n.children.size(); ++i) {
      if (i != 0) out += ", ";
      if (named) {
        out += n.names[i];
        out += ": ";
      }
      render(n.children[i], options, depth + 1, out);
    }
    out += close;
    return;
  }
  const std::string pad(static_cast<size_t>(depth + 1) * 4, ' ');
  // An expanded record opens with " {" where the compact one has " { ".
  std::string_view trimmed_open = open;
  while (!trimmed_open.empty() && trimmed_open.back() == ' ') trimmed_open.remove_suffix(1);
  out += trimmed_open;
  out += '\n';
  for (size_t i = 0; i < n.children.size(); ++i) {
    out += pad;
    if (named) {
      out += n.names[i];
      out += ": ";
    }
    render(n.children[i], options, depth + 1, out);
    out += ",\n";
  }
  out += std::string(static_cast<size_t>(depth) * 4, ' ');
  std::string_view trimmed_close = close;
  while (!trimmed_close.empty() && trimmed_close.front() == ' ') trimmed_close.remove_prefix(1);
  out += trimmed_close;
}

void render(const Node& n, const DebugOptions& options, int depth, std::string& out) {
  switch (n.kind) {
    case Node::Kind::Raw:
      out += n.text;
      return;
    case Node::Kind::Unsigned:
      out += integer_text(n.unsigned_value, options.hex);
      return;
    case Node::Kind::Signed:
      out += integer_text(n.signed_value, options.hex);
      return;
    case Node::Kind::Record:
      out += n.text;
      // A variant without fields is its bare name.
      if (n.children.empty()) return;
      render_entries(n, options, depth, " { ", " }", out);
      return;
    case Node::Kind::Tuple:
      out += n.text;
      render_entries(n, options, depth, "(", ")", out);
      return;
    case Node::Kind::List:
      render_entries(n, options, depth, "[", "]", out);
      return;
  }
}

std::string render(const Node& n, const DebugOptions& options) {
  std::string out;
  render(n, options, 0, out);
  return out;
}

Node node(const AxisTagLabel& label) {
  return Node::record("AxisTagLabel", {{"inner", Node::raw(quoted(label.text()))}});
}

Node node(const SymExpr& expr);

Node node(const korvane::BinOp& op) {
  return Node::record("BinOp", {{"op", Node::raw(std::string(enum_name(op.op)))},
                                {"args", Node::list({node(op.args[0]), node(op.args[1])})}});
}

Node node(const SymExpr& expr) {
  return std::visit(Overloaded{
                        [](const SymExpr::ConstInt& c) { return Node::tuple("ConstInt", {Node::signed_int(c.value)}); },
                        [](const SymExpr::ConstBool& c) {
                          return Node::tuple("ConstBool", {Node::raw(c.value ? "true" : "false")});
                        },
                        [](const SymExpr::Var& v) { return Node::tuple("Var", {Node::raw(quoted(*v.name))}); },
                        [](const SymExpr::BinOp& b) { return Node::record("BinOp", {{"inner", node(*b.inner)}}); },
                    },
                    expr.variant());
}

Node node(const LabelSymbolicStride& stride) {
  return Node::record("LabelSymbolicStride", {{"label", node(stride.label)}, {"stride", node(stride.stride)}});
}

Node node(const SparseAxis& axis) {
  return Node::record("SparseAxis",
                      {{"symbol", Node::record("SparseAxisSymbol", {{"inner", Node::raw(quoted(axis.symbol.text()))}})},
                       {"valid_length", Node::unsigned_int(axis.valid_length)},
                       {"stride", Node::unsigned_int(axis.stride)}});
}

Node node(const AxisTag& tag) {
  return std::visit(
      Overloaded{
          [](const AxisTag::None&) { return Node::raw("None"); },
          [](const AxisTag::Broadcast&) { return Node::raw("Broadcast"); },
          [](const AxisTag::Dummy&) { return Node::raw("Dummy"); },
          [](const AxisTag::LabelStride& v) {
            return Node::record("LabelStride", {{"label", node(v.label)}, {"stride", Node::unsigned_int(v.stride)}});
          },
          [](const AxisTag::ModSkewedLabelStride& v) {
            // The skewing axis is the one field shown in its display form.
            return Node::record("ModSkewedLabelStride", {{"label", node(v.label)},
                                                         {"stride", Node::unsigned_int(v.stride)},
                                                         {"skewing_axis", Node::raw(v.skewing_axis->to_string())}});
          },
          [](const AxisTag::LabelSymbolicStride& v) {
            return Node::record("LabelSymbolicStride", {{"inner", node(v.inner)}});
          },
          [](const AxisTag::SparseLabelStride& v) {
            return Node::record("SparseLabelStride",
                                {{"inner", Node::record("SparseLabelStride", {{"sparse_axis", node(v.inner->sparse_axis)},
                                                                              {"label", node(v.inner->label)},
                                                                              {"stride", Node::unsigned_int(v.inner->stride)}})}});
          },
      },
      tag.value);
}

template <class A>
std::string axis_list(std::span<const A> axes) {
  return fmt::format("[{}]", fmt::join(axes, ", "));
}

// The record name follows the size form; the shape prints in its text form.
template <class S>
std::string descriptor_form(const GenericTensorDescriptor<S>& descriptor) {
  constexpr std::string_view name =
      std::is_same_v<S, SymExpr> ? std::string_view("SymTensorDescriptor") : std::string_view("TensorDescriptor");
  return fmt::format("{} {{ shape: {}, element_type: {} }}", name, descriptor.shape.to_string(),
                     debug_string(descriptor.element_type));
}

}  // namespace

std::string debug_form(const AxisTagLabel& label, DebugOptions options) { return render(node(label), options); }
std::string debug_form(const LabelSymbolicStride& stride, DebugOptions options) {
  return render(node(stride), options);
}
std::string debug_form(const AxisTag& tag, DebugOptions options) { return render(node(tag), options); }
std::string debug_form(const SymExpr& expr, DebugOptions options) { return render(node(expr), options); }
std::string debug_form_axis_index(uint8_t index, DebugOptions options) {
  return render(Node::tuple("AxisIndex", {Node::unsigned_int(index)}), options);
}

std::string debug_form(const AxisTagSize& axis) { return axis.to_string(); }
std::string debug_form(const DynamicAxisTagSize& axis) { return axis.to_string(); }
std::string debug_form(const DynamicAxisTagSizeStride& axis) { return axis.to_string(); }

std::string debug_form(std::span<const AxisTagSize> axes) { return axis_list(axes); }
std::string debug_form(std::span<const DynamicAxisTagSize> axes) { return axis_list(axes); }

std::string debug_form(std::span<const AxisTag* const> tags) {
  std::string out = "[";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i != 0) out += ", ";
    out += debug_form(*tags[i]);
  }
  out += "]";
  return out;
}

std::string debug_form(const TensorDescriptor& descriptor) { return descriptor_form(descriptor); }
std::string debug_form(const SymTensorDescriptor& descriptor) { return descriptor_form(descriptor); }

std::string join_axes(std::span<const DynamicAxisTagSize> axes, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < axes.size(); ++i) {
    if (i != 0) out += separator;
    out += axes[i].to_string();
  }
  return out;
}

}  // namespace korvane::ir
