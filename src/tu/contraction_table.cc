#include "tu/contraction_table.h"

#include <fmt/format.h>

#include "base/text_table.h"

namespace korvane::tu {

std::string render_contraction_table(const std::vector<std::vector<std::string>>& rows) {
  constexpr TextTableStyle STYLE{TextTableBorder::Box, true, true};
  return render_text_table(rows, STYLE, TextAlign::Center);
}

std::vector<std::vector<std::string>> level_table(const AxisList& axes) {
  std::vector<std::vector<std::string>> rows(5);
  for (const TuContractionAxis& a : axes) {
    rows[0].push_back(a.tag.to_string());
    rows[1].push_back(fmt::format("{}", a.size));
    rows[2].push_back(a.is_input_tile ? "" : "I");
    rows[3].push_back(a.is_filter_tile ? "" : "F");
    rows[4].push_back(a.is_contraction ? "" : "O");
  }
  return rows;
}

std::vector<std::vector<std::string>> contraction_table(const TuContraction& contraction) {
  std::vector<std::vector<std::string>> rows(6);
  for (AxisSlot slot : all_axis_slots()) {
    const AxisList& axes = contraction.level(slot);
    if (axes.empty()) continue;
    rows[0].emplace_back(level_name(slot));
    for (size_t i = 1; i < axes.size(); ++i) rows[0].emplace_back();
    std::vector<std::vector<std::string>> block = level_table(axes);
    for (size_t r = 0; r < block.size(); ++r)
      for (std::string& cell : block[r]) rows[r + 1].push_back(std::move(cell));
  }
  return rows;
}

}  // namespace korvane::tu
