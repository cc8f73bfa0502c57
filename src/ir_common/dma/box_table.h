// A table drawn with box-drawing characters, for the display forms of axis
// lists and DMA bundles.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// Rows of cells (rows may differ in length; missing cells are empty), each
// cell padded to its column's width with one blank either side, rows
// separated by rules:
//   ┌─────┬───┐
//   │ a_1 │ b │
//   ├─────┼───┤
//   │ 2   │ 3 │
//   └─────┴───┘
// No cells give the empty text. Widths count code points.
std::string render_box_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace korvane
