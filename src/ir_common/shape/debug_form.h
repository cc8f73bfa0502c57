// The debug form of axis tags, tagged axes and axis lists as `debug::Node`
// trees, and their pretty layout as messages of the shape operations show
// them (the type name, " {", one line per field indented four blanks, "}";
// lists and maps one entry per line; a kind with values as its name and the
// values in parentheses).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/debug_form.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane::shape_debug {

// The code base's debug-form tree.
using korvane::debug::Node;

// `debug::render_pretty`, under the name callers outside ir_common still use.
inline std::string render(const Node& node) { return korvane::debug::render_pretty(node); }

Node node(const AxisTag& tag);
Node node(const AxisTagSize& axis);
Node node(const AxisTagSizeStride& axis);
Node node(const SymExpr& expr);

std::string debug(const AxisTag& tag);
std::string debug(const AxisTagSize& axis);
std::string debug(std::span<const AxisTagSize> axes);
std::string debug(std::span<const AxisTagSizeStride> axes);

}  // namespace korvane::shape_debug
