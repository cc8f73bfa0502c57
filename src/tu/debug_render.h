// The pretty debug listing of any record with a serialised form: a record
// as its name and " {", one "field: value," line per field indented four
// blanks per level, then "}"; lists in "[" "]", tuples in "(" ")", maps in
// "{" "}" with "key: value," entries; a variant as its name (with its data
// in parentheses or braces); an optional as "None" or "Some(value)"; texts
// quoted. Error contexts carry it where a whole command is shown.
#pragma once

#include <string>
#include <string_view>

#include "serde/serde.h"

namespace korvane::tu {

// A text in double quotes, with quotes, backslashes and control characters
// escaped ("\n", "\t", "\r", else "\u{..}").
std::string debug_quoted(std::string_view text);

namespace debug_detail {
std::string render(FunctionRef<void(Writer&)> write);
}  // namespace debug_detail

template <class T>
std::string pretty_debug(const T& value) {
  return debug_detail::render([&](Writer& w) { write_value(w, value); });
}

}  // namespace korvane::tu
