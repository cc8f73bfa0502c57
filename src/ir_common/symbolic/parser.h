// The text syntax of symbolic sizes: a tokenizer and an operator-precedence
// parser, offered to the other text languages as one parser function that
// they embed wherever a size or stride may be symbolic.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/enum.h"

namespace korvane {

// The reserved function words: "div_exact" (2 arguments) and "ilog2" (1).
KV_ENUM(FunctionName, DivExact, ILog2);

std::string_view function_word(FunctionName f);
// 2 minus the variant index.
size_t num_args(FunctionName f);
// Only `DivExact` has a function form; others fail with "no such function operator".
Result<FunctionName> function_name_from_op(SymExprOp op);

// Binding powers of the operators; the right power is the left one plus 1,
// which makes every operator left-associative.
uint8_t left_binding_power(SymExprOp op);
uint8_t right_binding_power(SymExprOp op);

struct Token {
  struct Expression {
    SymExpr expr;
  };
  struct Op {
    SymExprOp op;
  };
  struct FunctionName {
    korvane::FunctionName name;
  };
  struct Comma {};
  struct OpeningParen {};
  struct ClosingParen {};
  std::variant<Expression, Op, FunctionName, Comma, OpeningParen, ClosingParen> v;

  // "Comma", "Op(Mul)", "FunctionName(DivExact)", "Expression(Var(\"x\"))".
  std::string debug_string() const;
};

// The tokenizer state over a borrowed text, with one token of look-ahead.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : current_(text) {}

  // The next token without consuming it; none at the end of the text or at
  // a character that starts no token.
  std::optional<Token> peek();
  // Consumes the next token.
  std::optional<Token> next();
  // The text not yet consumed.
  std::string_view rest() const { return current_; }

 private:
  std::string_view current_;
  std::string_view after_slot_;
  std::optional<Token> slot_;
};

// The precedence parser: an expression whose operators bind at least as
// tightly as `min_power`. Nodes are built as written, nothing simplified.
// Text that nests deeper than MAX_SYM_EXPR_DEPTH (parentheses, function
// arguments, operands), or builds a deeper expression (a chain of more than
// that many operands) or one of more than MAX_SYM_EXPR_NODES nodes, is an
// error naming the limit.
Result<SymExpr> parse_expr(Lexer& lexer, uint8_t min_power);

// A successful parse: the text after the last consumed token, and the
// expression.
struct SymExprParse {
  std::string_view rest;
  SymExpr expr;
};

// A recoverable failure, positioned at the start of the input, so that an
// enclosing alternative can try its next choice.
struct ParseFailure {
  std::string_view input;
};

std::expected<SymExprParse, ParseFailure> parse_sym_expr(std::string_view text);

}  // namespace korvane
