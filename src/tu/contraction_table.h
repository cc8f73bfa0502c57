// The table that lays the axes of a contraction side by side, one column per
// axis, grouped by level.
#pragma once

#include <string>
#include <vector>

#include "tu/contraction.h"

namespace korvane::tu {

// Six rows: the level names, the axis tags, the sizes, and "I", "F", "O"
// where the input, the filter or the output varies along the axis; one
// column per axis.
std::vector<std::vector<std::string>> contraction_table(const TuContraction& contraction);
// The table drawn with box-drawing characters, each cell centred in its
// column (the odd blank to the left); rows without cells still draw the frame.
std::string render_contraction_table(const std::vector<std::vector<std::string>>& rows);
// The rows two to six for the axes of one level.
std::vector<std::vector<std::string>> level_table(const AxisList& axes);

}  // namespace korvane::tu
