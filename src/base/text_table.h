// Plain-text tables: rows of cells laid out in columns, for the display forms
// of shapes, DMA bundles, contractions and kernel listings.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvane {

// Where a cell's text sits in its column. Centred text puts the odd blank on
// the left.
enum class TextAlign { Left, Right, Center };

// One cell: its text (several lines when it holds '\n') and its alignment.
// Every line of the text is aligned on its own.
struct TextCell {
  std::string text;
  TextAlign align = TextAlign::Left;

  TextCell() = default;
  TextCell(std::string text, TextAlign align = TextAlign::Left) : text(std::move(text)), align(align) {}
  TextCell(const char* text, TextAlign align = TextAlign::Left) : text(text), align(align) {}
  friend bool operator==(const TextCell&, const TextCell&) = default;
};

// Rows of cells. Rows may differ in length; missing cells are empty.
using TextTableRows = std::vector<std::vector<TextCell>>;

// The characters that draw a table's frame.
//   Box:   ┌─────┬───┐     Ascii: +-----+---+     None: every frame character
//          │ a_1 │ b │            | a_1 | b |           a blank, and no rule
//          ├─────┼───┤            +-----+---+           between rows (the top
//          │ 2   │ 3 │            | 2   | 3 |           and bottom rules stay,
//          └─────┴───┘            +-----+---+           as lines of blanks)
enum class TextTableBorder { Box, Ascii, None };

struct TextTableStyle {
  TextTableBorder border = TextTableBorder::Box;
  // Whether every line ends with a newline; otherwise lines are separated by
  // newlines and the last has none.
  bool final_newline = true;
  // Whether a table without cells still draws its frame, one line per row;
  // otherwise it renders as the empty text.
  bool frame_without_cells = false;

  friend bool operator==(const TextTableStyle&, const TextTableStyle&) = default;
};

inline constexpr TextTableStyle BOX_TEXT_TABLE{TextTableBorder::Box, true, false};
inline constexpr TextTableStyle ASCII_TEXT_TABLE{TextTableBorder::Ascii, false, false};
inline constexpr TextTableStyle BORDERLESS_TEXT_TABLE{TextTableBorder::None, false, false};

// The table with each column as wide as its widest line (counted in code
// points) and one blank either side of every cell.
std::string render_text_table(const TextTableRows& rows, const TextTableStyle& style);

// The same for cells of plain text, all with one alignment.
std::string render_text_table(const std::vector<std::vector<std::string>>& rows, const TextTableStyle& style,
                              TextAlign align = TextAlign::Left);

}  // namespace korvane
