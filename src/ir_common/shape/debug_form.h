// The debug (record listing) form of axis tags, tagged axes and axis lists,
// as messages of the shape operations show them: the type name, " {", one
// line per field indented four blanks, "}"; lists and maps one entry per
// line; a kind with values as its name and the values in parentheses.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ir_common/axis/axis_tag.h"

namespace korvane::shape_debug {

// One value of the listing, before it is laid out.
struct Node {
  enum class Kind { Leaf, Record, Tuple, List, Map };
  Kind kind = Kind::Leaf;
  // The leaf text, or the record or tuple name.
  std::string text;
  // Field names of a record (empty for the other kinds).
  std::vector<std::string> names;
  // Field values, tuple values, list entries, or map keys and values
  // alternating.
  std::vector<Node> children;

  static Node leaf(std::string text);
  static Node quoted(std::string_view text);
  static Node record(std::string name, std::vector<std::pair<std::string, Node>> fields);
  static Node tuple(std::string name, std::vector<Node> values);
  static Node list(std::vector<Node> entries);
  static Node map(std::vector<std::pair<Node, Node>> entries);
};

// The pretty listing of a node.
std::string render(const Node& node);

Node node(const AxisTag& tag);
Node node(const AxisTagSize& axis);
Node node(const AxisTagSizeStride& axis);
Node node(const SymExpr& expr);

std::string debug(const AxisTag& tag);
std::string debug(const AxisTagSize& axis);
std::string debug(std::span<const AxisTagSize> axes);
std::string debug(std::span<const AxisTagSizeStride> axes);

}  // namespace korvane::shape_debug
