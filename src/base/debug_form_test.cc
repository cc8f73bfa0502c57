#include "base/debug_form.h"

#include <gtest/gtest.h>

namespace korvane::debug {
namespace {

Node sample() {
  return Node::record(
      "LabelStride",
      {{"label", Node::record("AxisTagLabel", {{"inner", Node::quoted("C")}})},
       {"stride", Node::signed_int(-2)},
       {"parts", Node::list({Node::tuple("Var", {Node::quoted("n")}), Node::leaf("Unit")})},
       {"sizes", Node::map({{Node::quoted("a"), Node::unsigned_int(255)}})},
       {"empty", Node::list({})},
       {"bare", Node::tuple("None", {})}});
}

TEST(DebugForm, CompactAndPrettyLayouts) {
  EXPECT_EQ(render(sample()),
            "LabelStride { label: AxisTagLabel { inner: \"C\" }, stride: -2, parts: [Var(\"n\"), Unit], "
            "sizes: {\"a\": 255}, empty: [], bare: None }");
  EXPECT_EQ(render(sample(), {.hex = Hex::Upper}),
            "LabelStride { label: AxisTagLabel { inner: \"C\" }, stride: FFFFFFFFFFFFFFFE, parts: [Var(\"n\"), "
            "Unit], sizes: {\"a\": FF}, empty: [], bare: None }");
  EXPECT_EQ(render_pretty(sample()),
            "LabelStride {\n"
            "    label: AxisTagLabel {\n"
            "        inner: \"C\",\n"
            "    },\n"
            "    stride: -2,\n"
            "    parts: [\n"
            "        Var(\n"
            "            \"n\",\n"
            "        ),\n"
            "        Unit,\n"
            "    ],\n"
            "    sizes: {\n"
            "        \"a\": 255,\n"
            "    },\n"
            "    empty: [],\n"
            "    bare: None,\n"
            "}");
  EXPECT_EQ(render(Node::record("Empty", {})), "Empty");
  EXPECT_EQ(render(Node::map({})), "{}");
}

TEST(DebugForm, Quote) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string_view("\0x", 2), "\"\\0x\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},                   // NEL
      {"\xe2\x80\xa8", "\"\\u{2028}\""},             // line separator
      {"\xef\xbb\xbf" "x", "\"\\u{feff}x\""},        // byte-order mark
      {"\xef\xbf\xbe", "\"\\u{fffe}\""},             // noncharacter
      {"\xff" "a", "\"\\u{ff}a\""},                  // invalid byte
      {"\xc3\xa9\xe0\xa6\x95", "\"\xc3\xa9\xe0\xa6\x95\""},  // letters stay as they are
      {"'", "\"'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korvane::debug
