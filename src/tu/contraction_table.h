// The table that lays the axes of a contraction side by side, one column per
// axis, grouped by level.
#pragma once

#include <string>
#include <vector>

#include "tu/contraction.h"

namespace korvane::tu {

// Rows of cells; every cell spans one column. Rendered with single-line box
// drawing (outer frame, a line between columns and between rows), each cell
// centred in its column (the odd blank to the left) with one blank either
// side; column widths follow the widest cell.
struct TextTable {
  std::vector<std::vector<std::string>> rows;

  std::string render() const;
  friend bool operator==(const TextTable&, const TextTable&) = default;
};

// Six rows: the level names, the axis tags, the sizes, and "I", "F", "O"
// where the input, the filter or the output varies along the axis.
TextTable contraction_table(const TuContraction& contraction);
// The rows two to six for the axes of one level.
std::vector<std::vector<std::string>> level_table(const AxisList& axes);

}  // namespace korvane::tu
