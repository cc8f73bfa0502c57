// A small plain-text table renderer for the tabular text forms of layouts.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// Rows of cells; a cell may span several lines. Rows may differ in length
// (missing cells are empty).
using TextTableRows = std::vector<std::vector<std::string>>;

// A table with "+", "-" and "|" borders and a rule between rows:
//   +-----+---+
//   | a_1 | b |
//   +-----+---+
//   | 2   | 3 |
//   +-----+---+
// A table without cells renders as the empty text.
std::string render_text_table(const TextTableRows& rows);

// The same layout with every border, corner and separator character a
// space, and no rules between rows.
std::string render_borderless_text_table(const TextTableRows& rows);

}  // namespace korvane
