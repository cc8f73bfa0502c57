#include "ir_common/tensor_shape/shape_parser.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_common/shape/spm_shape.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane {
namespace {

// "ok <printed value>" or "err <message>" of reading the whole text.
template <class G>
std::string read_whole(std::string_view text, G grammar) {
  auto r = parse_complete(text, grammar);
  if (!r) return "err " + r.error().message();
  return fmt::format("ok {}", *r);
}

using Reader = std::function<std::string(std::string_view)>;

const Reader kTag = [](std::string_view s) { return read_whole(s, parse_axis_tag); };
const Reader kLabel = [](std::string_view s) { return read_whole(s, parse_label); };
const Reader kTaggedAxis = [](std::string_view s) {
  return read_whole(s, [](std::string_view x) { return parse_tagged_axis(x, "="); });
};
const Reader kStridedAxis = [](std::string_view s) { return read_whole(s, parse_strided_axis); };
const Reader kTaggedShape = [](std::string_view s) {
  auto r = tagged_shape_from_str(s);
  return r ? "ok " + r->to_string() : "err " + r.error().message();
};
const Reader kStridedShape = [](std::string_view s) {
  auto r = parse_complete(s, parse_strided_shape);
  return r ? "ok " + r->to_string() : "err " + r.error().message();
};
const Reader kSpm = [](std::string_view s) {
  auto r = parse_complete(s, parse_spm_shape);
  return r ? "ok " + r->to_string() : "err " + r.error().message();
};
const Reader kSplitDram = [](std::string_view s) {
  auto r = parse_complete(s, parse_split_dram_shape);
  return r ? "ok " + split_dram_shape_to_string(*r) : "err " + r.error().message();
};
const Reader kAtom = [](std::string_view s) {
  auto r = SymAtom::from_str(s);
  if (!r) return "err " + r.error().message();
  return fmt::format("ok {} {}", r->value.index() == 0 ? "int" : "name", *r);
};

struct TextCase {
  const Reader* reader;
  std::string text;
  std::string expected;
};

TEST(TensorShapeTextSyntax, ReadsAndRejectsTexts) {
  const std::vector<TextCase> cases = {
      // Tagged shapes through the whole-text reader.
      {&kTaggedShape, "", "err Tag: ``"},
      {&kTaggedShape, " \t\r\n", "err Tag: ``"},
      {&kTaggedShape, "[]", "ok []"},
      {&kTaggedShape, "[ ]", "ok []"},
      {&kTaggedShape, "  [ a=2 ,b_3=4 ]  ", "ok [a_1=2, b_3=4]"},
      {&kTaggedShape, "[a = 2]", "err Tag: `a = 2]`"},
      {&kTaggedShape, "[a=4,]", "err Tag: `,]`"},
      {&kTaggedShape, "[a_1=4, ]", "err Tag: `, ]`"},
      {&kTaggedShape, "[a=4294967296]", "err Tag: `a=4294967296]`"},
      {&kTaggedShape, "[a=2, b=4294967296]", "err Tag: `, b=4294967296]`"},
      {&kTaggedShape, "[a=2] x", "err failed to parse input(input: [a=2] x, remaining: x)"},
      {&kTaggedShape, "[a=2", "err Tag: ``"},
      {&kTaggedShape, "a=2]", "err Tag: `a=2]`"},
      {&kTaggedShape, "[a=-2]", "err Tag: `a=-2]`"},
      {&kTaggedShape, "[a=2][b=3]", "err failed to parse input(input: [a=2][b=3], remaining: [b=3])"},
      {&kTaggedShape, "[a\f=2]", "err Tag: `a\f=2]`"},
      {&kTaggedShape, "[\xc3\xa4=2]", "err Tag: `\xc3\xa4=2]`"},
      {&kTaggedShape, "[a.b=2]", "err Tag: `a.b=2]`"},
      {&kTaggedShape, "[[[[[", "err Tag: `[[[[`"},
      {&kTaggedShape, "[a=2,,b=3]", "err Tag: `,,b=3]`"},
      {&kTaggedShape, "[None=1, Broadcast=3, Dummy=2]", "ok [None=1, Broadcast=3, Dummy=2]"},
      {&kTaggedShape, "[x_2(+%y_1=8)=16]", "ok [x_2(+%y_1=8)=16]"},
      // Single tagged axes.
      {&kTaggedAxis, "x_2(+%y_1=8)=16", "ok x_2(+%y_1=8)=16"},
      {&kTaggedAxis, "h/q_1=3", "ok h/q_1=3"},
      {&kTaggedAxis, "a/b/c=3", "err Tag: `/c=3`"},
      {&kTaggedAxis, "sym_n=4", "ok sym_n_1=4"},
      {&kTaggedAxis, "sym_n_x=4", "ok sym_n_x=4"},
      {&kTaggedAxis, "[a_1,b]=4", "ok [a_1,b_1]_1=4"},
      {&kTaggedAxis, "[a_1:4,b_2:8]_3=4", "ok [a_1:4,b_2:8]_3=4"},
      {&kTaggedAxis, "anonym3(64)=2", "ok anonym3(64)_1=2"},
      {&kTaggedAxis, "None=1", "ok None=1"},
      {&kTaggedAxis, "Nonesuch=1", "err Tag: `such=1`"},
      {&kTaggedAxis, "Dummy0_1=2", "err Tag: `0_1=2`"},
      {&kTaggedAxis, "a=4294967295", "ok a_1=4294967295"},
      {&kTaggedAxis, "a=4294967296", "err Digit: `4294967296`"},
      {&kTaggedAxis, "a_4294967296=1", "err Tag: `_4294967296=1`"},
      {&kTaggedAxis, "a_=1", "err Tag: `_=1`"},
      {&kTaggedAxis, "a=", "err Digit: ``"},
      {&kTaggedAxis, "=3", "err Tag: `=3`"},
      {&kTaggedAxis, "x_2(+%y_1=8=16", "err Tag: `(+%y_1=8=16`"},
      // The label "sym" would print as a symbolic tag, so only the
      // symbolic form may start so.
      {&kTaggedAxis, "sym=4", "err Verify: `sym=4`"},
      {&kTaggedAxis, "sym_=4", "err Verify: `sym_=4`"},
      {&kTaggedAxis, "sym_2(+%y=8)=4", "err Tag: `+%y=8)=4`"},
      {&kTaggedAxis, "sym_1=4", "ok sym_1_1=4"},
      {&kTaggedAxis, "sym/x=2", "ok sym/x_1=2"},
      {&kTaggedAxis, "symx=2", "ok symx_1=2"},
      {&kTaggedAxis, "x_1(+%sym=2)=4", "err Tag: `(+%sym=2)=4`"},
      {&kTaggedShape, "[sym=4]", "err Tag: `sym=4]`"},
      {&kLabel, "[sym,a]", "err Verify: `sym,a]`"},
      {&kTag, "sym", "err Verify: `sym`"},
      // Strided axes and shapes.
      {&kStridedAxis, "a=2:-2147483648", "ok a_1=2:-2147483648"},
      {&kStridedAxis, "a=2:-2147483649", "err Digit: `-2147483649`"},
      {&kStridedAxis, "a=2:2147483648", "err Digit: `2147483648`"},
      {&kStridedAxis, "a=2:+5", "ok a_1=2:5"},
      {&kStridedAxis, "a=2:", "err Digit: ``"},
      {&kStridedAxis, "a=2:-", "err Digit: `-`"},
      {&kStridedAxis, "a=2", "err Tag: ``"},
      {&kStridedShape, "3 :[a=2:1]", "ok 3:[a_1=2:1]"},
      {&kStridedShape, "[a=2:-1]", "ok [a_1=2:-1]"},
      {&kStridedShape, "[a=2:+5]", "ok [a_1=2:5]"},
      {&kStridedShape, "3[a=2:1]", "err Tag: `3[a=2:1]`"},
      {&kStridedShape, "0:[]", "ok []"},
      {&kStridedShape, "7: [ a=2:4 , b=3:1 ]", "ok 7:[a_1=2:4, b_1=3:1]"},
      {&kStridedShape, "[a=2]", "err Tag: `a=2]`"},
      // Labels and tags.
      {&kLabel, "[a,b_2]", "ok [a_1,b_2]"},
      {&kLabel, "a_b", "err failed to parse input(input: a_b, remaining: _b)"},
      {&kLabel, "#", "err Tag: `#`"},
      {&kTag, "Broadcast", "ok Broadcast"},
      {&kTag, "Dummy", "ok Dummy"},
      {&kTag, "a_7", "ok a_7"},
      {&kTag, "(+%y_1=8)", "err failed to parse input(input: (+%y_1=8), remaining: +%y_1=8))"},
      {&kTag, "-", "err Tag: `-`"},
      // Symbolic atoms.
      {&kAtom, "17", "ok int 17"},
      {&kAtom, "seq_len", "ok name seq_len"},
      {&kAtom, "h.*", "ok name h.*"},
      {&kAtom, "_x9", "ok name _x9"},
      {&kAtom, " 4294967295 ", "ok int 4294967295"},
      {&kAtom, "-1", "err TakeWhile1: `-1`"},
      {&kAtom, "4294967296", "err TakeWhile1: `4294967296`"},
      {&kAtom, "12abc", "err failed to parse input(input: 12abc, remaining: abc)"},
      {&kAtom, "", "err TakeWhile1: ``"},
      {&kAtom, "  ", "err TakeWhile1: ``"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ((*c.reader)(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(TensorShapeTextSyntax, FillsTheRecordFields) {
  auto skewed = parse_tagged_axis("x_2(+%y_1=8)=16");
  ASSERT_TRUE(skewed.has_value());
  EXPECT_EQ(skewed->rest, "");
  EXPECT_EQ(skewed->value.size, 16u);
  EXPECT_EQ(skewed->value.tag, AxisTag::mod_skewed("x", 2, AxisTagSize{AxisTag::label_stride("y", 1), 8}));

  auto sym = parse_tagged_axis("sym_n=4");
  ASSERT_TRUE(sym.has_value());
  EXPECT_EQ(sym->value.tag, AxisTag::label_symbolic_stride("n", SymExpr::const_int(1)));

  // The "_" without a readable stride is left unread.
  auto bare = parse_axis_tag("a_=1");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->value, AxisTag::label_stride("a", 1));
  EXPECT_EQ(bare->rest, "_=1");

  auto dummy = parse_axis_tag("Dummy0_1");
  ASSERT_TRUE(dummy.has_value());
  EXPECT_EQ(dummy->value, AxisTag::dummy());
  EXPECT_EQ(dummy->rest, "0_1");

  // Trailing whitespace after "]" is not consumed by the list itself.
  auto shape = parse_tagged_shape("[a=1]  x");
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->rest, "  x");

  auto failure = parse_tagged_axis("a=4294967296");
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error(), (TextParseFailure{TextParseErrorKind::Digit, "4294967296"}));
}

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Deeply nested labels and skewing axes are refused quickly, without
// exhausting the stack, with the error that names the limit, wherever the
// nesting stands.
TEST(TensorShapeTextSyntax, RefusesDeepNesting) {
  const std::vector<std::string> texts = {
      "[" + std::string(200000, '['),
      std::string(200000, '[') + "a" + std::string(200000, ']') + "=1",
      "[" + [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "x_1(+%";
        return s;
      }() + "]",
      "[" + [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "sym_[";
        return s;
      }() + "]",
      "[" + [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "[a:1,";
        return s;
      }() + "]",
  };
  const std::string limit_error = "nesting limit exceeded: shape text nests deeper than 64 levels at `";
  for (const std::string& t : texts) {
    auto r = tagged_shape_from_str(t);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(limit_error)) << r.error().message().substr(0, 80);
  }

  // The limit is reached from every reader and through every place that
  // otherwise tries another alternative or ends a list quietly.
  const std::string deep_label = repeat("[", 65) + "a" + repeat("]", 65);
  const std::string deep_skew = repeat("x_1(+%", 65) + "y=2" + repeat(")=2", 65);
  const std::vector<std::pair<const Reader*, std::string>> deep = {
      {&kTag, deep_label},
      {&kTag, "sym_" + deep_label},
      {&kTag, deep_skew},
      {&kLabel, "[a," + deep_label + "]"},
      {&kLabel, "[a:1," + deep_label + ":1]"},
      {&kTaggedAxis, deep_skew},
      {&kTaggedShape, "[a=1, " + deep_skew + "]"},
      {&kStridedShape, "[" + deep_label + "=1:1]"},
      {&kSpm, "[]|[]|[" + deep_label + "=1]|[]"},
      {&kSplitDram, "[]|[]|[] @ [" + deep_label + "=1]"},
      {&kSplitDram, "[]|[]|[] @ [a=1, " + deep_label + "=1]"},
  };
  for (const auto& [reader, text] : deep) {
    const std::string got = (*reader)(text);
    EXPECT_TRUE(got.starts_with("err " + limit_error)) << text.substr(0, 40) << " -> " << got.substr(0, 80);
  }

  // Nesting up to the limit still reads.
  const std::string at_limit = repeat("[", 64) + "a" + repeat("]", 64);
  EXPECT_EQ(kTaggedAxis(at_limit + "=3"), "ok " + repeat("[", 64) + "a_1" + repeat("]_1", 64) + "=3");
  const std::string skew_at_limit = repeat("x_1(+%", 64) + "y_1=2" + repeat(")=2", 64);
  EXPECT_EQ(kTaggedAxis(skew_at_limit), "ok " + skew_at_limit);
}

// Whatever a reader accepts prints as a text that reads back as the same
// value.
template <class G>
void expect_reads_back(std::string_view text, G grammar) {
  auto first = parse_complete(text, grammar);
  ASSERT_TRUE(first.has_value()) << text << ": " << first.error().message();
  const std::string printed = fmt::format("{}", *first);
  auto again = parse_complete(printed, grammar);
  ASSERT_TRUE(again.has_value()) << text << " printed " << printed << ": " << again.error().message();
  EXPECT_EQ(*again, *first) << text << " printed " << printed;
}

TEST(TensorShapeTextSyntax, ParsedTextsPrintAndReadBack) {
  for (std::string_view t : {"[]", "[a=2, b_3=4]", "[x_2(+%y_1=8)=16]", "[sym_n=4, sym_1_1=2, sym_n_(x + 1) * 2=3]",
                             "[[a,b_2]_3=4, [a:4,[b:2]:8]=2, anonym3(64)=1, h/q_4=5]",
                             "[symx=1, sym/x=2, None=1, Broadcast=3, Dummy=2]", "[sym_[sym_a_x]_y=2]"})
    expect_reads_back(t, parse_tagged_shape);
  for (std::string_view t : {"[a=2:-1]", "7:[a=2:4, b=3:+1]", "[x_2(+%y_1=8)=16:2147483647]"})
    expect_reads_back(t, parse_strided_shape);
  for (std::string_view t : {"[a=2]|[b=4]|[]|[sym_n_x=16]"}) expect_reads_back(t, parse_spm_shape);
  for (std::string_view t : {"17", "seq_len", "h.*"}) expect_reads_back(t, parse_sym_atom);
}

TEST(TensorShapeTextSyntax, PrintedTaggedShapesReadBack) {
  const std::vector<TaggedShape> shapes = {
      TaggedShape{},
      TaggedShape({AxisTagSize{AxisTag::label_stride("a", 1), 2}, AxisTagSize{AxisTag::broadcast(), 3}}),
      TaggedShape({AxisTagSize{AxisTag::mod_skewed("x", 2, AxisTagSize{AxisTag::label_stride("y", 1), 8}), 16},
                   AxisTagSize{AxisTag::label_stride("h/q", 4), 4294967295u}}),
  };
  for (const TaggedShape& s : shapes) {
    auto back = tagged_shape_from_str(s.to_string());
    ASSERT_TRUE(back.has_value()) << s.to_string() << ": " << back.error().message();
    EXPECT_EQ(*back, s);
  }
}

}  // namespace
}  // namespace korvane
