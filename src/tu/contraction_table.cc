#include "tu/contraction_table.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvane::tu {
namespace {

// Display width of a cell: its code points.
size_t text_width(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string repeat(std::string_view text, size_t n) {
  std::string out;
  out.reserve(text.size() * n);
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

std::string rule(const std::vector<size_t>& widths, std::string_view left, std::string_view mid,
                 std::string_view right) {
  std::string out(left);
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) out += mid;
    out += repeat("─", widths[i] + 2);
  }
  out += right;
  out += '\n';
  return out;
}

}  // namespace

std::string TextTable::render() const {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<size_t> widths(columns, 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], text_width(row[i]));

  std::string out = rule(widths, "┌", "┬", "┐");
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += rule(widths, "├", "┼", "┤");
    out += "│";
    for (size_t i = 0; i < columns; ++i) {
      if (i > 0) out += "│";
      const std::string_view cell = i < rows[r].size() ? std::string_view(rows[r][i]) : std::string_view();
      const size_t free = widths[i] - text_width(cell);
      const size_t right = free / 2;
      out += repeat(" ", 1 + free - right);
      out += cell;
      out += repeat(" ", right + 1);
    }
    out += "│\n";
  }
  out += rule(widths, "└", "┴", "┘");
  return out;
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

TextTable contraction_table(const TuContraction& contraction) {
  TextTable table;
  table.rows.resize(6);
  for (AxisSlot slot : all_axis_slots()) {
    const AxisList& axes = contraction.level(slot);
    if (axes.empty()) continue;
    table.rows[0].emplace_back(level_name(slot));
    for (size_t i = 1; i < axes.size(); ++i) table.rows[0].emplace_back();
    std::vector<std::vector<std::string>> block = level_table(axes);
    for (size_t r = 0; r < block.size(); ++r)
      for (std::string& cell : block[r]) table.rows[r + 1].push_back(std::move(cell));
  }
  return table;
}

}  // namespace korvane::tu
