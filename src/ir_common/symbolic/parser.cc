#include "ir_common/symbolic/parser.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "base/utf8.h"

namespace korvane {
namespace {

// A character of a word: alphanumeric in the Unicode sense, or "_".
bool is_word_code_point(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return is_unicode_alphanumeric(c);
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
    const auto c = decode_utf8(s.substr(end));
    if (!c || !is_word_code_point(c->code_point)) break;
    end += c->length;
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

namespace {

// An expression read so far with its depth (levels from the root to the
// deepest leaf) and its number of nodes.
struct Operand {
  SymExpr expr;
  size_t depth;
  size_t nodes;
};

std::unexpected<Error> too_deep() {
  return err("symbolic expression nested deeper than the limit of {} levels", MAX_SYM_EXPR_DEPTH);
}

// The operator node over two operands, within the limits of size and depth.
Result<Operand> join(SymExprOp op, Operand lhs, Operand rhs) {
  const size_t depth = 1 + std::max(lhs.depth, rhs.depth);
  if (depth > MAX_SYM_EXPR_DEPTH) return too_deep();
  const size_t nodes = 1 + lhs.nodes + rhs.nodes;
  if (nodes > MAX_SYM_EXPR_NODES)
    return err("symbolic expression larger than the limit of {} nodes", MAX_SYM_EXPR_NODES);
  // The node keeps the operands in the order written.
  return Operand{SymExpr::node_as_given(op, std::move(lhs.expr), std::move(rhs.expr)), depth, nodes};
}

// The precedence parser, `nesting` calls deep. Both the calls and the tree
// they build stay within the limits of expressions: the first bounds this
// reader's stack, the second every later walk of the expression.
Result<Operand> parse_operand(Lexer& lexer, uint8_t min_power, size_t nesting) {
  if (nesting > MAX_SYM_EXPR_DEPTH) return too_deep();
  std::optional<Token> first = lexer.peek();
  if (!first) return err("a token is expected");
  lexer.next();
  Operand lhs{SymExpr(), 1, 1};
  if (auto* e = std::get_if<Token::Expression>(&first->v)) {
    lhs.expr = std::move(e->expr);
  } else if (std::holds_alternative<Token::OpeningParen>(first->v)) {
    lhs = KV_TRY(parse_operand(lexer, 0, nesting + 1));
    if (!holds<Token::ClosingParen>(lexer.peek())) return err("closing parenthesis is expected");
    lexer.next();
  } else if (auto* f = std::get_if<Token::FunctionName>(&first->v)) {
    if (!holds<Token::OpeningParen>(lexer.peek())) return err("expected (");
    lexer.next();
    std::vector<Operand> args;
    while (!holds<Token::ClosingParen>(lexer.peek())) {
      args.push_back(KV_TRY(parse_operand(lexer, 0, nesting + 1)));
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
    lhs = KV_TRY(join(SymExprOp::DivExact, std::move(args[0]), std::move(args[1])));
  } else {
    return err("unexpected token {}", first->debug_string());
  }

  while (true) {
    const std::optional<Token> t = lexer.peek();
    const auto* op = t ? std::get_if<Token::Op>(&t->v) : nullptr;
    if (op == nullptr || left_binding_power(op->op) < min_power) break;
    const SymExprOp o = op->op;
    lexer.next();
    Operand rhs = KV_TRY(parse_operand(lexer, right_binding_power(o), nesting + 1));
    lhs = KV_TRY(join(o, std::move(lhs), std::move(rhs)));
  }
  return lhs;
}

}  // namespace

Result<SymExpr> parse_expr(Lexer& lexer, uint8_t min_power) {
  Operand e = KV_TRY(parse_operand(lexer, min_power, 1));
  return std::move(e.expr);
}

std::expected<SymExprParse, ParseFailure> parse_sym_expr(std::string_view text) {
  Lexer lexer(text);
  auto e = parse_expr(lexer, 0);
  if (!e) return std::unexpected(ParseFailure{text});
  return SymExprParse{lexer.rest(), std::move(*e)};
}

}  // namespace korvane
