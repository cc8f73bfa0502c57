#include "ir_common/symbolic/parser.h"

#include <string>

#include <gtest/gtest.h>

#include "ir_common/symbolic/printer.h"
#include "ir_common/symbolic/sym_expr_test_util.h"

namespace korvane {
namespace {

using testkit::sym;

// The debug form of the expression read and the unconsumed text, or the
// message of `parse_expr`.
std::string read(std::string_view text) {
  Lexer lexer(text);
  auto e = parse_expr(lexer, 0);
  if (!e) return "error: " + e.error().message();
  return e->debug_string() + " | rest \"" + std::string(lexer.rest()) + "\"";
}

TEST(SymParserTest, Reads) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"a - b", "Var(\"a\") | rest \" - b\""},
      {"a + -5", "BinOp { inner: BinOp { op: Add, args: [Var(\"a\"), ConstInt(-5)] } } | rest \"\""},
      {"-5", "ConstInt(-5) | rest \"\""},
      {"- 5", "error: a token is expected"},
      {"+5", "error: unexpected token Op(Add)"},
      {"2x", "ConstInt(2) | rest \"x\""},
      {"3000000000", "ConstInt(3000000000) | rest \"\""},
      {"-3000000000", "error: a token is expected"},
      {"-2147483648", "ConstInt(-2147483648) | rest \"\""},
      {"99999999999999999999", "Var(\"99999999999999999999\") | rest \"\""},
      {"9223372036854775807", "ConstInt(9223372036854775807) | rest \"\""},
      {"truex", "Var(\"truex\") | rest \"\""},
      {"true", "ConstBool(true) | rest \"\""},
      {"false", "ConstBool(false) | rest \"\""},
      {"x_1", "Var(\"x_1\") | rest \"\""},
      {"größe", "Var(\"größe\") | rest \"\""},
      {"div_exact", "error: expected ("},
      {"div_exact(a)", "error: func.num_args() (2) != args.len() (1)"},
      {"div_exact()", "error: func.num_args() (2) != args.len() (0)"},
      {"div_exact(a, b,)", "BinOp { inner: BinOp { op: DivExact, args: [Var(\"a\"), Var(\"b\")] } } | rest \"\""},
      {"div_exact(b, a)", "BinOp { inner: BinOp { op: DivExact, args: [Var(\"b\"), Var(\"a\")] } } | rest \"\""},
      {"div_exact(a b)", "error: expected , or )"},
      {"div_exact(a,", "error: a token is expected"},
      {"ilog2(x)", "error: not yet implemented"},
      {"ilog2(x, y)", "error: func.num_args() (1) != args.len() (2)"},
      {"(a + b", "error: closing parenthesis is expected"},
      {"*", "error: unexpected token Op(Mul)"},
      {",", "error: unexpected token Comma"},
      {")", "error: unexpected token ClosingParen"},
      {"", "error: a token is expected"},
      {"a +", "error: a token is expected"},
      {"$", "error: a token is expected"},
      {"a*b , c", "BinOp { inner: BinOp { op: Mul, args: [Var(\"a\"), Var(\"b\")] } } | rest \" , c\""},
      {"\t\r\n x \n", "Var(\"x\") | rest \" \n\""},
      {"\v x", "error: a token is expected"},
      {"b + a", "BinOp { inner: BinOp { op: Add, args: [Var(\"b\"), Var(\"a\")] } } | rest \"\""},
      {"x == 2 $", "BinOp { inner: BinOp { op: Equal, args: [Var(\"x\"), ConstInt(2)] } } | rest \" $\""},
  };
  for (const auto& k : cases) EXPECT_EQ(read(k.text), k.expected) << k.text;
}

// Words are made of the letters, combining letter marks and numbers of any
// script, and "_"; unassigned code points and symbols end a word.
TEST(SymParserTest, WordsOfEveryScript) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"xক", "Var(\"xক\") | rest \"\""},                  // Bengali letter after a Latin one
      {"কি", "Var(\"কি\") | rest \"\""},                  // Bengali letter with its vowel sign
      {"कि + 1", "BinOp { inner: BinOp { op: Add, args: [Var(\"कि\"), ConstInt(1)] } } | rest \"\""},
      {"ᚠa", "Var(\"ᚠa\") | rest \"\""},                  // Runic
      {"ᛮ", "Var(\"ᛮ\") | rest \"\""},                    // Runic number (Nl)
      {"λ_2", "Var(\"λ_2\") | rest \"\""},                // Greek
      {"高度*宽度", "BinOp { inner: BinOp { op: Mul, args: [Var(\"高度\"), Var(\"宽度\")] } } | rest \"\""},
      {"০", "Var(\"০\") | rest \"\""},                    // Bengali digit: a name, not a number
      {"n٣", "Var(\"n٣\") | rest \"\""},                  // Arabic-Indic digit
      {"x²", "Var(\"x²\") | rest \"\""},                  // superscript two (No)
      {"৩12", "Var(\"৩12\") | rest \"\""},                // not all ASCII digits: a name
      {"x\u0378y", "Var(\"x\") | rest \"\u0378y\""},        // unassigned code point ends the word
      {"\u0378", "error: a token is expected"},
      {"\U000E0080", "error: a token is expected"},         // unassigned, plane 14
      {"x😀", "Var(\"x\") | rest \"😀\""},                  // a symbol ends the word
      {"a\xff", "Var(\"a\") | rest \"\xff\""},              // invalid UTF-8 ends the word
  };
  for (const auto& k : cases) EXPECT_EQ(read(k.text), k.expected) << k.text;
}

// A product of `leaves` variables as a balanced tree, 2 * leaves - 1 nodes.
std::string balanced(size_t leaves) {
  if (leaves == 1) return "v";
  return "(" + balanced(leaves / 2) + " * " + balanced(leaves - leaves / 2) + ")";
}

// Text that nests too deeply, chains too many operands into one expression
// or builds too many nodes is refused with the limit's name before any walk
// could run out of stack.
TEST(SymParserTest, NestingDepthAndSizeAreBounded) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto parens = [&](size_t n) { return repeat("(", n) + "x" + repeat(")", n); };
  auto flat_sum = [&](size_t terms) { return "x" + repeat(" + x", terms - 1); };
  auto calls = [&](size_t n) { return repeat("div_exact(", n) + "x" + repeat(", 2)", n); };
  const std::string too_deep = "error: symbolic expression nested deeper than the limit of 1024 levels";
  const std::string too_large = "error: symbolic expression larger than the limit of 4096 nodes";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {parens(MAX_SYM_EXPR_DEPTH - 1), ""},
      {parens(MAX_SYM_EXPR_DEPTH), too_deep},
      {parens(30000), too_deep},
      {flat_sum(MAX_SYM_EXPR_DEPTH), ""},
      {flat_sum(MAX_SYM_EXPR_DEPTH + 1), too_deep},
      {flat_sum(100001), too_deep},
      {calls(MAX_SYM_EXPR_DEPTH - 1), ""},
      {calls(MAX_SYM_EXPR_DEPTH), too_deep},
      // Right-nested sums: one level of parentheses and one of operands each.
      {repeat("x + (", 511) + "x" + repeat(")", 511), ""},
      {repeat("x + (", 512) + "x" + repeat(")", 512), too_deep},
      {balanced((MAX_SYM_EXPR_NODES + 1) / 2), ""},
      {balanced((MAX_SYM_EXPR_NODES + 1) / 2) + " + v", too_large},
      {"div_exact(" + balanced((MAX_SYM_EXPR_NODES + 1) / 2) + ", v)", too_large},
  };
  for (const auto& k : cases) {
    const std::string got = read(k.text);
    if (k.error.empty())
      EXPECT_TRUE(got.ends_with("| rest \"\"")) << k.text.substr(0, 40) << ": " << got.substr(0, 200);
    else
      EXPECT_EQ(got, k.error) << k.text.substr(0, 40);
    EXPECT_EQ(parse_sym_expr(k.text).has_value(), k.error.empty()) << k.text.substr(0, 40);
  }
}

TEST(SymParserTest, PrecedenceAndPrinting) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"a + b * c", "a + b * c"},
      {"(a + b) * c", "(a + b) * c"},
      {"a + (b + c)", "a + (b + c)"},
      {"(a + b) + c", "a + b + c"},
      {"a < b < c", "a < b < c"},
      {"a < (b < c)", "a < (b < c)"},
      {"a || b && c", "a || (b && c)"},
      {"(a || b) && c", "(a || b) && c"},
      {"a && b || c", "(a && b) || c"},
      {"a /| b", "div_exact(a, b)"},
      {"div_exact(a, b)", "div_exact(a, b)"},
      {"div_exact(a + b, c) * d", "div_exact(a + b, c) * d"},
      {"a / b * c", "a / b * c"},
      {"a / (b * c)", "a / (b * c)"},
      {"a * b > c + 1 && d == 2", "a * b > c + 1 && d == 2"},
      {"a + -5", "a + -5"},
      {"(((x)))", "x"},
  };
  for (const auto& k : cases) {
    const SymExpr e = sym(k.text);
    EXPECT_EQ(fmt::format("{}", e), k.printed) << k.text;
    // The printed text reads back as the same expression.
    EXPECT_EQ(sym(k.printed), e) << k.text;
  }
  EXPECT_EQ(sym("a /| b"), sym("div_exact(a, b)"));
  EXPECT_EQ(sym("a < b < c"), sym("(a < b) < c"));
  EXPECT_EQ(sym("a || b && c"), sym("a || (b && c)"));
}

TEST(SymParserTest, RoundTripExceptions) {
  // A constant below the 32-bit range prints with more digits than the
  // literal rule reads.
  const SymExpr big = SymExpr(-3000000000);
  EXPECT_FALSE(parse_sym_expr(big.to_string()).has_value());
  // Names that are not words do not read back as the same variable.
  for (const char* name : {"true", "12", "a b"}) {
    const auto parsed = parse_sym_expr(SymExpr::var(name).to_string());
    EXPECT_TRUE(!parsed || parsed->expr != SymExpr::var(name) || !parsed->rest.empty()) << name;
  }
}

TEST(SymParserTest, ParserEntry) {
  auto ok = parse_sym_expr("a*b , c");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->rest, " , c");
  EXPECT_EQ(ok->expr.to_string(), "a * b");

  // Every failure is recoverable and positioned at the start of the input.
  const std::string_view bad = "  (a + b";
  auto failed = parse_sym_expr(bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().input.data(), bad.data());
  EXPECT_EQ(failed.error().input.size(), bad.size());
}

TEST(SymParserTest, LexerLookAhead) {
  Lexer lexer("  a *b");
  EXPECT_EQ(lexer.peek()->debug_string(), "Expression(Var(\"a\"))");
  EXPECT_EQ(lexer.peek()->debug_string(), "Expression(Var(\"a\"))");
  EXPECT_EQ(lexer.rest(), "  a *b");
  EXPECT_EQ(lexer.next()->debug_string(), "Expression(Var(\"a\"))");
  EXPECT_EQ(lexer.rest(), " *b");
  EXPECT_EQ(lexer.next()->debug_string(), "Op(Mul)");
  EXPECT_EQ(lexer.next()->debug_string(), "Expression(Var(\"b\"))");
  EXPECT_FALSE(lexer.peek().has_value());
  EXPECT_FALSE(lexer.next().has_value());

  struct Case {
    const char* text;
    const char* token;
  };
  const Case tokens[] = {
      {"+", "Op(Add)"},          {"*", "Op(Mul)"},         {"/|", "Op(DivExact)"},
      {"/", "Op(Div)"},          {">=", "Op(GreaterThanOrEqual)"}, {"<=", "Op(LessThanOrEqual)"},
      {"==", "Op(Equal)"},       {">", "Op(GreaterThan)"}, {"<", "Op(LessThan)"},
      {"&&", "Op(And)"},         {"||", "Op(Or)"},         {"(", "OpeningParen"},
      {")", "ClosingParen"},     {",", "Comma"},           {"div_exact", "FunctionName(DivExact)"},
      {"ilog2", "FunctionName(ILog2)"}, {"007", "Expression(ConstInt(7))"},
  };
  for (const auto& k : tokens) EXPECT_EQ(Lexer(k.text).peek()->debug_string(), k.token) << k.text;
  EXPECT_FALSE(Lexer("=").peek().has_value());
  EXPECT_FALSE(Lexer("&").peek().has_value());
}

TEST(SymParserTest, FunctionNames) {
  EXPECT_EQ(function_word(FunctionName::DivExact), "div_exact");
  EXPECT_EQ(function_word(FunctionName::ILog2), "ilog2");
  EXPECT_EQ(num_args(FunctionName::DivExact), 2u);
  EXPECT_EQ(num_args(FunctionName::ILog2), 1u);
  EXPECT_EQ(function_name_from_op(SymExprOp::DivExact).value(), FunctionName::DivExact);
  EXPECT_EQ(function_name_from_op(SymExprOp::Div).error().message(), "no such function operator");
}

TEST(SymParserTest, CForm) {
  struct Case {
    const char* text;
    const char* c_form;
  };
  const Case cases[] = {
      {"x / 2", "x / 2"},
      {"x / -2", "fdiv(x, -2)"},
      {"-3 / x", "fdiv(-3, x)"},
      {"0 / x", "0 / x"},
      {"(x + -1) / 2", "fdiv(x + -1, 2)"},
      {"(x + 1) / y * 3", "(x + 1) / y * 3"},
      {"a * ((x + -1) / 2)", "a * fdiv(x + -1, 2)"},
      {"(x > 1) / 2", "fdiv(x > 1, 2)"},
      {"div_exact(x, 2) + 1", "div_exact(x, 2) + 1"},
  };
  for (const auto& k : cases) {
    std::string out;
    write_c_expr(out, sym(k.text), std::nullopt, false);
    EXPECT_EQ(out, k.c_form) << k.text;
  }
  // The text form keeps the infix division.
  EXPECT_EQ(sym("x / -2").to_string(), "x / -2");

  ExprBindings b;
  b.emplace("n", sym("m + -4"));
  EXPECT_EQ(sym("n / 4").substitute_to_c(b).value(), "fdiv(-4 + m, 4)");
  EXPECT_EQ(sym("n * 2").substitute_to_c({}).value(), "2 * n");
}

}  // namespace
}  // namespace korvane
