#include "ir_common/tensor_shape/text_table.h"

#include <algorithm>
#include <string_view>

namespace korvane {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Display width: code points, not bytes (continuation bytes do not count).
size_t width_of(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string render(const TextTableRows& rows, bool bordered) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns == 0) return "";

  std::vector<std::vector<std::vector<std::string>>> cells(rows.size());
  std::vector<size_t> widths(columns, 0);
  for (size_t r = 0; r < rows.size(); ++r) {
    cells[r].resize(columns, std::vector<std::string>{""});
    for (size_t c = 0; c < rows[r].size(); ++c) {
      cells[r][c] = split_lines(rows[r][c]);
      for (const std::string& line : cells[r][c]) widths[c] = std::max(widths[c], width_of(line));
    }
  }

  const char corner = bordered ? '+' : ' ';
  const char dash = bordered ? '-' : ' ';
  const char bar = bordered ? '|' : ' ';
  std::string rule(1, corner);
  for (size_t w : widths) rule += std::string(w + 2, dash) + corner;

  std::string out = rule;
  for (size_t r = 0; r < cells.size(); ++r) {
    size_t height = 1;
    for (const auto& cell : cells[r]) height = std::max(height, cell.size());
    for (size_t l = 0; l < height; ++l) {
      out += '\n';
      out += bar;
      for (size_t c = 0; c < columns; ++c) {
        const std::string line = l < cells[r][c].size() ? cells[r][c][l] : std::string();
        out += ' ' + line + std::string(widths[c] - width_of(line), ' ') + ' ' + bar;
      }
    }
    if (bordered || r + 1 == cells.size()) out += '\n' + rule;
  }
  return out;
}

}  // namespace

std::string render_text_table(const TextTableRows& rows) { return render(rows, true); }

std::string render_borderless_text_table(const TextTableRows& rows) { return render(rows, false); }

}  // namespace korvane
