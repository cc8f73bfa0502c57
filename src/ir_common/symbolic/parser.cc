#include "ir_common/symbolic/parser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/overloaded.h"

namespace korvane {
namespace {

// Code point ranges of the non-ASCII characters that count as alphanumeric
// in a word (alphabetic, or a decimal, letter or other number): the letters
// and numbers of the scripts in use.
constexpr std::pair<char32_t, char32_t> kWordRanges[] = {
    {0x00AA, 0x00AA},   {0x00B2, 0x00B3},   {0x00B5, 0x00B5},   {0x00B9, 0x00BA},   {0x00BC, 0x00BE},
    {0x00C0, 0x00D6},   {0x00D8, 0x00F6},   {0x00F8, 0x02C1},   {0x02C6, 0x02D1},   {0x02E0, 0x02E4},
    {0x02EC, 0x02EC},   {0x02EE, 0x02EE},   {0x0345, 0x0345},   {0x0370, 0x0374},   {0x0376, 0x0377},
    {0x037A, 0x037D},   {0x037F, 0x037F},   {0x0386, 0x0386},   {0x0388, 0x038A},   {0x038C, 0x038C},
    {0x038E, 0x03A1},   {0x03A3, 0x03F5},   {0x03F7, 0x0481},   {0x048A, 0x052F},   {0x0531, 0x0556},
    {0x0559, 0x0559},   {0x0560, 0x0588},   {0x05D0, 0x05EA},   {0x05EF, 0x05F2},   {0x0620, 0x064A},
    {0x0660, 0x0669},   {0x066E, 0x06D3},   {0x06F0, 0x06FC},   {0x0904, 0x0939},   {0x0966, 0x096F},
    {0x0E01, 0x0E30},   {0x0E40, 0x0E46},   {0x0E50, 0x0E59},   {0x10A0, 0x10FF},   {0x1100, 0x11FF},
    {0x1E00, 0x1F15},   {0x1F18, 0x1FBC},   {0x2070, 0x2071},   {0x2074, 0x2079},   {0x207F, 0x2089},
    {0x2090, 0x209C},   {0x2150, 0x2189},   {0x2460, 0x249B},   {0x24EA, 0x24FF},   {0x2C00, 0x2CE4},
    {0x3005, 0x3007},   {0x3021, 0x3029},   {0x3041, 0x3096},   {0x309D, 0x309F},   {0x30A1, 0x30FA},
    {0x30FC, 0x30FF},   {0x3105, 0x312F},   {0x3131, 0x318E},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA48C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFF10, 0xFF19},   {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A},   {0xFF66, 0xFFDC},   {0x10400, 0x1044F}, {0x1D400, 0x1D7FF}, {0x20000, 0x2A6DF},
    {0x2A700, 0x2FA1F},
};

bool is_word_code_point(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  const auto it = std::upper_bound(std::begin(kWordRanges), std::end(kWordRanges), c,
                                   [](char32_t x, const std::pair<char32_t, char32_t>& r) { return x < r.first; });
  return it != std::begin(kWordRanges) && c <= std::prev(it)->second;
}

// Decodes the UTF-8 character at the start of `s`; its length, 0 when the
// bytes are not a valid character.
size_t decode_utf8(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len;
  char32_t c;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits as a signed 64-bit value; none when out of range.
std::optional<int64_t> parse_decimal(std::string_view digits, bool negative) {
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  if (negative) return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Reads one token at the start of `s` (white space already skipped); the
// token and the text after it.
std::optional<std::pair<Token, std::string_view>> read_token(std::string_view s) {
  static constexpr std::pair<std::string_view, int> kExact[] = {
      {"+", 0},  {"*", 1},  {"/|", 2}, {"/", 3},  {">=", 4}, {"<=", 5}, {"==", 6},
      {">", 7},  {"<", 8},  {"&&", 9}, {"||", 10}, {"(", 11}, {")", 12}, {",", 13},
  };
  static constexpr SymExprOp kOps[] = {
      SymExprOp::Add,         SymExprOp::Mul,      SymExprOp::DivExact, SymExprOp::Div,
      SymExprOp::GreaterThanOrEqual, SymExprOp::LessThanOrEqual, SymExprOp::Equal,
      SymExprOp::GreaterThan, SymExprOp::LessThan, SymExprOp::And,      SymExprOp::Or,
  };
  for (const auto& [text, k] : kExact) {
    if (!s.starts_with(text)) continue;
    const std::string_view after = s.substr(text.size());
    if (k <= 10) return std::pair{Token{Token::Op{kOps[k]}}, after};
    if (k == 11) return std::pair{Token{Token::OpeningParen{}}, after};
    if (k == 12) return std::pair{Token{Token::ClosingParen{}}, after};
    return std::pair{Token{Token::Comma{}}, after};
  }

  // A signed 32-bit literal; only "-" can act as a sign here.
  {
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
    size_t j = i;
    while (j < s.size() && is_ascii_digit(s[j])) ++j;
    if (j > i) {
      const auto v = parse_decimal(s.substr(i, j - i), negative);
      if (v && *v >= std::numeric_limits<int32_t>::min() && *v <= std::numeric_limits<int32_t>::max())
        return std::pair{Token{Token::Expression{SymExpr(*v)}}, s.substr(j)};
    }
  }

  // A word.
  size_t end = 0;
  while (end < s.size()) {
    char32_t c;
    const size_t len = decode_utf8(s.substr(end), c);
    if (len == 0 || !is_word_code_point(c)) break;
    end += len;
  }
  if (end == 0) return std::nullopt;
  const std::string_view word = s.substr(0, end);
  const std::string_view after = s.substr(end);
  if (std::all_of(word.begin(), word.end(), is_ascii_digit)) {
    if (const auto v = parse_decimal(word, false)) return std::pair{Token{Token::Expression{SymExpr(*v)}}, after};
  }
  if (word == "div_exact") return std::pair{Token{Token::FunctionName{FunctionName::DivExact}}, after};
  if (word == "false") return std::pair{Token{Token::Expression{SymExpr::const_bool(false)}}, after};
  if (word == "true") return std::pair{Token{Token::Expression{SymExpr::const_bool(true)}}, after};
  if (word == "ilog2") return std::pair{Token{Token::FunctionName{FunctionName::ILog2}}, after};
  return std::pair{Token{Token::Expression{SymExpr::var(std::string(word))}}, after};
}

std::string_view skip_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == ' ')) ++i;
  return s.substr(i);
}

template <class T>
bool holds(const std::optional<Token>& t) {
  return t && std::holds_alternative<T>(t->v);
}

}  // namespace

std::string_view function_word(FunctionName f) { return f == FunctionName::DivExact ? "div_exact" : "ilog2"; }

size_t num_args(FunctionName f) { return 2 - enum_index(f); }

Result<FunctionName> function_name_from_op(SymExprOp op) {
  if (op == SymExprOp::DivExact) return FunctionName::DivExact;
  return err("no such function operator");
}

uint8_t left_binding_power(SymExprOp op) {
  switch (op) {
    case SymExprOp::Add: return 40;
    case SymExprOp::Mul:
    case SymExprOp::Div:
    case SymExprOp::DivExact: return 50;
    case SymExprOp::GreaterThan:
    case SymExprOp::GreaterThanOrEqual:
    case SymExprOp::LessThan:
    case SymExprOp::LessThanOrEqual:
    case SymExprOp::Equal: return 30;
    case SymExprOp::And: return 20;
    case SymExprOp::Or: return 10;
  }
  panic("internal error: entered unreachable code");
}

uint8_t right_binding_power(SymExprOp op) { return left_binding_power(op) + 1; }

std::string Token::debug_string() const {
  return std::visit(Overloaded{
                        [](const Expression& e) { return fmt::format("Expression({})", e.expr.debug_string()); },
                        [](const Op& o) { return fmt::format("Op({})", enum_name(o.op)); },
                        [](const FunctionName& f) { return fmt::format("FunctionName({})", enum_name(f.name)); },
                        [](const Comma&) { return std::string("Comma"); },
                        [](const OpeningParen&) { return std::string("OpeningParen"); },
                        [](const ClosingParen&) { return std::string("ClosingParen"); },
                    },
                    v);
}

std::optional<Token> Lexer::peek() {
  auto read = read_token(skip_white_space(current_));
  if (!read) {
    slot_.reset();
    return std::nullopt;
  }
  after_slot_ = read->second;
  slot_ = read->first;
  return std::move(read->first);
}

std::optional<Token> Lexer::next() {
  if (!slot_) peek();
  if (!slot_) return std::nullopt;
  std::optional<Token> t = std::move(slot_);
  slot_.reset();
  current_ = after_slot_;
  return t;
}

Result<SymExpr> parse_expr(Lexer& lexer, uint8_t min_power) {
  std::optional<Token> first = lexer.peek();
  if (!first) return err("a token is expected");
  lexer.next();
  SymExpr lhs;
  if (auto* e = std::get_if<Token::Expression>(&first->v)) {
    lhs = std::move(e->expr);
  } else if (std::holds_alternative<Token::OpeningParen>(first->v)) {
    lhs = KV_TRY(parse_expr(lexer, 0));
    if (!holds<Token::ClosingParen>(lexer.peek())) return err("closing parenthesis is expected");
    lexer.next();
  } else if (auto* f = std::get_if<Token::FunctionName>(&first->v)) {
    if (!holds<Token::OpeningParen>(lexer.peek())) return err("expected (");
    lexer.next();
    std::vector<SymExpr> args;
    while (!holds<Token::ClosingParen>(lexer.peek())) {
      args.push_back(KV_TRY(parse_expr(lexer, 0)));
      const std::optional<Token> t = lexer.peek();
      if (holds<Token::Comma>(t)) {
        lexer.next();
        continue;
      }
      if (holds<Token::ClosingParen>(t)) break;
      return err("expected , or )");
    }
    if (!holds<Token::ClosingParen>(lexer.next())) return err("expected )");
    if (args.size() != num_args(f->name))
      return err("func.num_args() ({}) != args.len() ({})", num_args(f->name), args.size());
    if (f->name == FunctionName::ILog2) return err("not yet implemented");
    lhs = SymExpr::node_as_given(SymExprOp::DivExact, std::move(args[0]), std::move(args[1]));
  } else {
    return err("unexpected token {}", first->debug_string());
  }

  while (true) {
    const std::optional<Token> t = lexer.peek();
    const auto* op = t ? std::get_if<Token::Op>(&t->v) : nullptr;
    if (op == nullptr || left_binding_power(op->op) < min_power) break;
    const SymExprOp o = op->op;
    lexer.next();
    SymExpr rhs = KV_TRY(parse_expr(lexer, right_binding_power(o)));
    // The node keeps the operands in the order written.
    lhs = SymExpr::node_as_given(o, std::move(lhs), std::move(rhs));
  }
  return lhs;
}

std::expected<SymExprParse, ParseFailure> parse_sym_expr(std::string_view text) {
  Lexer lexer(text);
  auto e = parse_expr(lexer, 0);
  if (!e) return std::unexpected(ParseFailure{text});
  return SymExprParse{lexer.rest(), std::move(*e)};
}

}  // namespace korvane
