#include "base/text_table.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr TextAlign L = TextAlign::Left;
constexpr TextAlign R = TextAlign::Right;
constexpr TextAlign C = TextAlign::Center;
constexpr TextTableStyle BOX_FRAMED{TextTableBorder::Box, true, true};
constexpr TextTableStyle ASCII_NEWLINE{TextTableBorder::Ascii, true, false};

TEST(TextTable, Render) {
  struct Case {
    std::string name;
    TextTableRows rows;
    TextTableStyle style;
    std::string expected;
  };
  const TextTableRows two_by_two = {{{"a_1"}, {"b"}}, {{"2"}, {"3"}}};
  const TextTableRows aligned = {{{"wide"}}, {{"a", L}}, {{"a", R}}, {{"a", C}}, {{"ab", C}}};
  const TextTableRows multi_line = {{{"x\nlonger", R}, {"y"}}, {{"z"}, {"1\n22\n", C}}};
  const std::vector<Case> cases = {
      {"box", two_by_two, BOX_TEXT_TABLE,
       "┌─────┬───┐\n"
       "│ a_1 │ b │\n"
       "├─────┼───┤\n"
       "│ 2   │ 3 │\n"
       "└─────┴───┘\n"},
      {"ascii", two_by_two, ASCII_TEXT_TABLE,
       "+-----+---+\n"
       "| a_1 | b |\n"
       "+-----+---+\n"
       "| 2   | 3 |\n"
       "+-----+---+"},
      {"borderless", two_by_two, BORDERLESS_TEXT_TABLE,
       "           \n"
       "  a_1   b  \n"
       "  2     3  \n"
       "           "},
      {"ascii with final newline", {{{"a"}}}, ASCII_NEWLINE, "+---+\n| a |\n+---+\n"},
      {"alignments", aligned, ASCII_TEXT_TABLE,
       "+------+\n| wide |\n+------+\n| a    |\n+------+\n|    a |\n+------+\n|   a  |\n+------+\n|  ab  |\n"
       "+------+"},
      {"alignments borderless", aligned, BORDERLESS_TEXT_TABLE,
       "        \n  wide  \n  a     \n     a  \n    a   \n   ab   \n        "},
      {"multi-line box", multi_line, BOX_TEXT_TABLE,
       "┌────────┬────┐\n"
       "│      x │ y  │\n"
       "│ longer │    │\n"
       "├────────┼────┤\n"
       "│ z      │  1 │\n"
       "│        │ 22 │\n"
       "│        │    │\n"
       "└────────┴────┘\n"},
      {"multi-line ascii", multi_line, ASCII_TEXT_TABLE,
       "+--------+----+\n"
       "|      x | y  |\n"
       "| longer |    |\n"
       "+--------+----+\n"
       "| z      |  1 |\n"
       "|        | 22 |\n"
       "|        |    |\n"
       "+--------+----+"},
      {"ragged rows and code points", {{{"ä→"}, {"b"}}, {{"c"}}}, BOX_TEXT_TABLE,
       "┌────┬───┐\n"
       "│ ä→ │ b │\n"
       "├────┼───┤\n"
       "│ c  │   │\n"
       "└────┴───┘\n"},
      {"empty cells keep their column", {{{""}, {""}}}, ASCII_TEXT_TABLE, "+--+--+\n|  |  |\n+--+--+"},
      {"no rows", {}, BOX_TEXT_TABLE, ""},
      {"rows without cells", {{}, {}}, BOX_TEXT_TABLE, ""},
      {"rows without cells ascii", {{}, {}}, ASCII_TEXT_TABLE, ""},
      {"rows without cells borderless", {{}}, BORDERLESS_TEXT_TABLE, ""},
      {"rows without cells framed", {{}, {}}, BOX_FRAMED, "┌┐\n││\n├┤\n││\n└┘\n"},
      {"no rows framed", {}, BOX_FRAMED, "┌┐\n└┘\n"},
      {"centred box framed", {{{"a", C}, {"bcd", C}}, {{"1234", C}, {"e", C}}}, BOX_FRAMED,
       "┌──────┬─────┐\n"
       "│   a  │ bcd │\n"
       "├──────┼─────┤\n"
       "│ 1234 │  e  │\n"
       "└──────┴─────┘\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_text_table(c.rows, c.style), c.expected) << c.name;
}

TEST(TextTable, PlainTextsTakeOneAlignment) {
  const std::vector<std::vector<std::string>> rows = {{"a", "bcd"}, {"1234", "e"}};
  EXPECT_EQ(render_text_table(rows, ASCII_TEXT_TABLE), "+------+-----+\n| a    | bcd |\n+------+-----+\n| 1234 | e   |\n+------+-----+");
  EXPECT_EQ(render_text_table(rows, ASCII_TEXT_TABLE, R),
            "+------+-----+\n|    a | bcd |\n+------+-----+\n| 1234 |   e |\n+------+-----+");
  EXPECT_EQ(render_text_table(rows, ASCII_TEXT_TABLE, C),
            "+------+-----+\n|   a  | bcd |\n+------+-----+\n| 1234 |  e  |\n+------+-----+");
}

}  // namespace
}  // namespace korvane
