// The structured (debug) text forms of axis tags, their parts, symbolic
// sizes and tagged axes, as error messages and logs embed them, built on the
// code base's one debug form (base/debug_form.h). A structured form spells
// out type, variant and field names:
//
//   LabelStride { label: AxisTagLabel { inner: "C" }, stride: 1 }
//
// The expanded form is the pretty layout: every field on a line of its own,
// four blanks deeper per nesting level. Tagged axes and the shapes built of
// them have no structured form of their own: they print as their display
// form "tag=size".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/debug_form.h"
#include "ir/kernel_read/read.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane::ir {

// How integers are written: decimal, or hexadecimal digits in lower or upper
// case (no prefix).
using DebugHex = debug::Hex;

struct DebugOptions {
  bool expanded = false;
  DebugHex hex = DebugHex::Off;
};

std::string debug_form(const AxisTagLabel& label, DebugOptions options = {});
std::string debug_form(const LabelSymbolicStride& stride, DebugOptions options = {});
std::string debug_form(const AxisTag& tag, DebugOptions options = {});
std::string debug_form(const SymExpr& expr, DebugOptions options = {});
// "AxisIndex(3)": the record of an axis position (one unnamed 8-bit field).
std::string debug_form_axis_index(uint8_t index, DebugOptions options = {});

// Tagged axes print in their display form.
std::string debug_form(const AxisTagSize& axis);
std::string debug_form(const DynamicAxisTagSize& axis);
std::string debug_form(const DynamicAxisTagSizeStride& axis);

// "[" the axes' display forms joined by ", " "]"; "[]" for none.
std::string debug_form(std::span<const AxisTagSize> axes);
std::string debug_form(std::span<const DynamicAxisTagSize> axes);
// "[" the tags' structured forms joined by ", " "]".
std::string debug_form(std::span<const AxisTag* const> tags);

// "TensorDescriptor { shape: [a=4, b=8], element_type: Float32 }"; the
// symbolic form "SymTensorDescriptor { shape: Dynamic[a=n], element_type:
// Float32 }".
std::string debug_form(const TensorDescriptor& descriptor);
std::string debug_form(const SymTensorDescriptor& descriptor);

// The display forms "tag=size" of the axes, joined by `separator`; the
// empty text for no axes.
std::string join_axes(std::span<const DynamicAxisTagSize> axes, std::string_view separator);

}  // namespace korvane::ir
