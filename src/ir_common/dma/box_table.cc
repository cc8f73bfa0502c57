#include "ir_common/dma/box_table.h"

#include <algorithm>
#include <cstddef>

namespace korvane {
namespace {

size_t display_width(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

std::string render_box_table(const std::vector<std::vector<std::string>>& rows) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns == 0) return "";
  std::vector<size_t> widths(columns, 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], display_width(row[c]));

  auto rule = [&](std::string_view left, std::string_view joint, std::string_view right) {
    std::string line(left);
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += joint;
      line += repeat("─", widths[c] + 2);
    }
    line += right;
    line += '\n';
    return line;
  };

  std::string out = rule("┌", "┬", "┐");
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += rule("├", "┼", "┤");
    out += "│";
    for (size_t c = 0; c < columns; ++c) {
      const std::string cell = c < rows[r].size() ? rows[r][c] : std::string();
      out += ' ';
      out += cell;
      out += std::string(widths[c] - display_width(cell) + 1, ' ');
      out += "│";
    }
    out += '\n';
  }
  out += rule("└", "┴", "┘");
  return out;
}

}  // namespace korvane
