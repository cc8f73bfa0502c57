#include "base/text_table.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace korvane {
namespace {

// Display width: code points, so continuation bytes do not count.
size_t width_of(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      return lines;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
}

void append_repeated(std::string& out, std::string_view piece, size_t n) {
  for (size_t i = 0; i < n; ++i) out += piece;
}

// Left, joint and right pieces of one rule, the rule's fill, and the bar
// between cells.
struct Frame {
  std::string_view top[3];
  std::string_view middle[3];
  std::string_view bottom[3];
  std::string_view fill;
  std::string_view bar;
};

Frame frame_of(TextTableBorder border) {
  switch (border) {
    case TextTableBorder::Box:
      return {{"┌", "┬", "┐"}, {"├", "┼", "┤"}, {"└", "┴", "┘"}, "─", "│"};
    case TextTableBorder::Ascii:
      return {{"+", "+", "+"}, {"+", "+", "+"}, {"+", "+", "+"}, "-", "|"};
    case TextTableBorder::None:
      break;
  }
  return {{" ", " ", " "}, {" ", " ", " "}, {" ", " ", " "}, " ", " "};
}

}  // namespace

std::string render_text_table(const TextTableRows& rows, const TextTableStyle& style) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns == 0 && !style.frame_without_cells) return "";

  // cells[r][c] holds the lines of a cell; a missing cell is one empty line.
  std::vector<std::vector<std::vector<std::string_view>>> cells(rows.size());
  std::vector<size_t> widths(columns, 0);
  for (size_t r = 0; r < rows.size(); ++r) {
    cells[r].resize(columns, std::vector<std::string_view>{std::string_view()});
    for (size_t c = 0; c < rows[r].size(); ++c) {
      cells[r][c] = split_lines(rows[r][c].text);
      for (std::string_view line : cells[r][c]) widths[c] = std::max(widths[c], width_of(line));
    }
  }

  const Frame frame = frame_of(style.border);
  std::vector<std::string> lines;
  auto rule = [&](const std::string_view (&pieces)[3]) {
    std::string line(pieces[0]);
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += pieces[1];
      append_repeated(line, frame.fill, widths[c] + 2);
    }
    line += pieces[2];
    lines.push_back(std::move(line));
  };

  rule(frame.top);
  for (size_t r = 0; r < cells.size(); ++r) {
    if (r > 0 && style.border != TextTableBorder::None) rule(frame.middle);
    size_t height = 1;
    for (const auto& cell : cells[r]) height = std::max(height, cell.size());
    for (size_t l = 0; l < height; ++l) {
      std::string line(frame.bar);
      for (size_t c = 0; c < columns; ++c) {
        if (c > 0) line += frame.bar;
        const std::string_view text = l < cells[r][c].size() ? cells[r][c][l] : std::string_view();
        const size_t free = widths[c] - width_of(text);
        size_t left = 0;
        switch (c < rows[r].size() ? rows[r][c].align : TextAlign::Left) {
          case TextAlign::Left: left = 0; break;
          case TextAlign::Right: left = free; break;
          case TextAlign::Center: left = free - free / 2; break;
        }
        append_repeated(line, " ", 1 + left);
        line += text;
        append_repeated(line, " ", free - left + 1);
      }
      line += frame.bar;
      lines.push_back(std::move(line));
    }
  }
  rule(frame.bottom);

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (style.final_newline) out += '\n';
  return out;
}

std::string render_text_table(const std::vector<std::vector<std::string>>& rows, const TextTableStyle& style,
                              TextAlign align) {
  TextTableRows cells(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    cells[r].reserve(rows[r].size());
    for (const std::string& text : rows[r]) cells[r].emplace_back(text, align);
  }
  return render_text_table(cells, style);
}

}  // namespace korvane
