#include "ir/kernel_read/debug_form.h"

#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/debug_form.h"
#include "base/overloaded.h"

namespace korvane::ir {
namespace {

using debug::Node;

debug::Options options_of(const DebugOptions& options) { return {.pretty = options.expanded, .hex = options.hex}; }

std::string render(const Node& n, const DebugOptions& options) { return debug::render(n, options_of(options)); }

Node node(const AxisTagLabel& label) {
  return Node::record("AxisTagLabel", {{"inner", Node::quoted(label.text())}});
}

Node node(const SymExpr& expr);

Node node(const korvane::BinOp& op) {
  return Node::record("BinOp", {{"op", Node::leaf(std::string(enum_name(op.op)))},
                                {"args", Node::list({node(op.args[0]), node(op.args[1])})}});
}

Node node(const SymExpr& expr) {
  return std::visit(Overloaded{
                        [](const SymExpr::ConstInt& c) { return Node::tuple("ConstInt", {Node::signed_int(c.value)}); },
                        [](const SymExpr::ConstBool& c) {
                          return Node::tuple("ConstBool", {Node::leaf(c.value ? "true" : "false")});
                        },
                        [](const SymExpr::Var& v) { return Node::tuple("Var", {Node::quoted(*v.name)}); },
                        [](const SymExpr::BinOp& b) { return Node::record("BinOp", {{"inner", node(*b.inner)}}); },
                    },
                    expr.variant());
}

Node node(const LabelSymbolicStride& stride) {
  return Node::record("LabelSymbolicStride", {{"label", node(stride.label)}, {"stride", node(stride.stride)}});
}

Node node(const SparseAxis& axis) {
  return Node::record("SparseAxis",
                      {{"symbol", Node::record("SparseAxisSymbol", {{"inner", Node::quoted(axis.symbol.text())}})},
                       {"valid_length", Node::unsigned_int(axis.valid_length)},
                       {"stride", Node::unsigned_int(axis.stride)}});
}

Node node(const AxisTag& tag) {
  return std::visit(
      Overloaded{
          [](const AxisTag::None&) { return Node::leaf("None"); },
          [](const AxisTag::Broadcast&) { return Node::leaf("Broadcast"); },
          [](const AxisTag::Dummy&) { return Node::leaf("Dummy"); },
          [](const AxisTag::LabelStride& v) {
            return Node::record("LabelStride", {{"label", node(v.label)}, {"stride", Node::unsigned_int(v.stride)}});
          },
          [](const AxisTag::ModSkewedLabelStride& v) {
            // The skewing axis is the one field shown in its display form.
            return Node::record("ModSkewedLabelStride", {{"label", node(v.label)},
                                                         {"stride", Node::unsigned_int(v.stride)},
                                                         {"skewing_axis", Node::leaf(v.skewing_axis->to_string())}});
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
