// The reader is a set of small rules. Each takes the unread text (a view that
// always runs to the end of the input) and returns the value with the unread
// rest, or a failure positioned where the failing rule was tried. A failure
// is a "no match" (an enclosing alternative goes on with its next choice) or
// a hard failure (the whole reading ends); a float exponent without digits
// is hard, and so are branches nested deeper than the reader's limit.
#include "ir/vector_ops/parser.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "ir_common/symbolic/parser.h"
#include "ir_common/tensor_shape/shape_parser.h"

namespace korvane::ir {
namespace {

struct Fail {
  std::string_view at;
  bool hard = false;
  // Set with `hard` when branches nest deeper than `MAX_BRANCH_NESTING`.
  bool too_deep = false;
};

template <class T>
struct Ok {
  T value;
  std::string_view rest;
};

template <class T>
using PR = std::expected<Ok<T>, Fail>;

std::unexpected<Fail> no_match(std::string_view at) { return std::unexpected(Fail{at, false}); }
std::unexpected<Fail> hard_failure(std::string_view at) { return std::unexpected(Fail{at, true}); }

// Branches nest through blocks, and each level costs the reader (and every
// later walk over the program) stack; the text may come from outside, so the
// depth is counted while reading and bounded.
thread_local size_t branch_depth = 0;

struct BranchDepthGuard {
  BranchDepthGuard() { ++branch_depth; }
  ~BranchDepthGuard() { --branch_depth; }
  BranchDepthGuard(const BranchDepthGuard&) = delete;
  BranchDepthGuard& operator=(const BranchDepthGuard&) = delete;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool starts_with(std::string_view text, std::string_view token) {
  return text.substr(0, token.size()) == token;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view token) {
  if (text.size() < token.size()) return false;
  for (size_t i = 0; i < token.size(); ++i)
    if (lower(text[i]) != token[i]) return false;
  return true;
}

std::string_view bl_star(std::string_view t) {
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  return t;
}
std::string_view ws_star(std::string_view t) {
  while (!t.empty() && is_ws(t.front())) t.remove_prefix(1);
  return t;
}
PR<std::monostate> bl_plus(std::string_view t) {
  if (t.empty() || !is_blank(t.front())) return no_match(t);
  return Ok<std::monostate>{{}, bl_star(t)};
}
PR<std::monostate> ws_plus(std::string_view t) {
  if (t.empty() || !is_ws(t.front())) return no_match(t);
  return Ok<std::monostate>{{}, ws_star(t)};
}
PR<std::monostate> token(std::string_view t, std::string_view tok) {
  if (!starts_with(t, tok)) return no_match(t);
  return Ok<std::monostate>{{}, t.substr(tok.size())};
}

// Propagates a failure of a rule, else yields its value and moves `rest`.
#define VO_READ(cursor, expr)                               \
  ({                                                        \
    auto vo_r_ = (expr);                                    \
    if (!vo_r_) return std::unexpected(vo_r_.error());      \
    (cursor) = vo_r_->rest;                                 \
    std::move(vo_r_->value);                                \
  })

// Optional "+" or "-", then digits; the value must fit 32 signed bits.
PR<int32_t> signed_number(std::string_view t) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  const size_t start = i;
  int64_t magnitude = 0;
  bool overflow = false;
  while (i < t.size() && is_digit(t[i])) {
    if (!overflow) {
      magnitude = magnitude * 10 + (t[i] - '0');
      if (magnitude > 2147483648LL) overflow = true;
    }
    ++i;
  }
  if (i == start || overflow) return no_match(t);
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return no_match(t);
  return Ok<int32_t>{static_cast<int32_t>(value), t.substr(i)};
}

PR<uint32_t> unsigned_number(std::string_view t) {
  auto n = parse_u32_number(t);
  if (!n) return no_match(t);
  return Ok<uint32_t>{static_cast<uint32_t>(n->value), n->rest};
}

PR<SymExpr> sym_expr(std::string_view t) {
  auto e = parse_sym_expr(t);
  if (!e) return no_match(t);
  return Ok<SymExpr>{std::move(e->expr), e->rest};
}

// A `DefId` from a signed number widened with its sign.
DefId def_id_from(int32_t n) { return DefId{static_cast<uint64_t>(static_cast<int64_t>(n))}; }

// The float text after "f".
PR<float> float_text(std::string_view t) {
  // (a) a decimal number with an optional exponent.
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const size_t int_start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  bool decimal = false;
  if (i > int_start) {
    decimal = true;
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && is_digit(t[i])) ++i;
    }
  } else if (i + 1 < t.size() && t[i] == '.' && is_digit(t[i + 1])) {
    decimal = true;
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (decimal) {
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      size_t j = i + 1;
      if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
      const size_t exp_start = j;
      while (j < t.size() && is_digit(t[j])) ++j;
      if (j == exp_start) return hard_failure(t);
      i = j;
    }
    const std::string text(t.substr(0, i));
    // glibc's strtof rounds to nearest and gives infinities on overflow.
    const float value = std::strtof(text.c_str(), nullptr);
    return Ok<float>{value, t.substr(i)};
  }
  // (b) "nan", (c) "inf", (d) "infinity", in any letter case.
  if (starts_with_nocase(t, "nan"))
    return Ok<float>{std::numeric_limits<float>::quiet_NaN(), t.substr(3)};
  if (starts_with_nocase(t, "inf"))
    return Ok<float>{std::numeric_limits<float>::infinity(), t.substr(3)};
  // (e) exactly "-inf".
  if (starts_with(t, "-inf")) return Ok<float>{-std::numeric_limits<float>::infinity(), t.substr(4)};
  return no_match(t);
}

PR<Operand> read_operand(std::string_view t) {
  std::string_view rest;
  // 1. "%" and a signed number.
  if (starts_with(t, "%")) {
    if (auto n = signed_number(t.substr(1))) return Ok<Operand>{{Operand::Tensor{def_id_from(n->value)}}, n->rest};
  }
  // 2. "i" and a signed number.
  if (starts_with(t, "i")) {
    if (auto n = signed_number(t.substr(1))) return Ok<Operand>{Operand::const_int(n->value), n->rest};
  }
  // 3. "0x" and hexadecimal digits, the first eight of them.
  if (starts_with(t, "0x")) {
    std::string_view h = t.substr(2);
    size_t n = 0;
    uint32_t bits = 0;
    while (n < h.size() && n < 8 && is_hex(h[n])) {
      const char c = lower(h[n]);
      bits = bits * 16 + static_cast<uint32_t>(is_digit(c) ? c - '0' : c - 'a' + 10);
      ++n;
    }
    if (n > 0) return Ok<Operand>{Operand::const_int(static_cast<int32_t>(bits)), h.substr(n)};
  }
  // 4. "f" and float text.
  if (starts_with(t, "f")) {
    auto f = float_text(t.substr(1));
    if (f) return Ok<Operand>{Operand::const_float(f->value), f->rest};
    if (f.error().hard) return std::unexpected(f.error());
  }
  // 5. "i" and a symbolic size.
  if (starts_with(t, "i")) {
    if (auto e = sym_expr(t.substr(1))) return Ok<Operand>{Operand::symbolic_int(std::move(e->value)), e->rest};
  }
  // 6. "f" and a symbolic size.
  if (!starts_with(t, "f")) return no_match(t);
  auto e = VO_READ(rest, sym_expr(t.substr(1)));
  return Ok<Operand>{Operand::symbolic_float(std::move(e)), rest};
}

template <class E>
PR<E> read_op(std::string_view t, std::span<const SpellingEntry> order) {
  for (const SpellingEntry& s : order)
    if (starts_with(t, s.text)) return Ok<E>{static_cast<E>(s.index), t.substr(s.text.size())};
  return no_match(t);
}

PR<Condition> read_condition(std::string_view t) {
  std::string_view rest = t;
  Condition c;
  c.lhs = VO_READ(rest, read_operand(rest));
  VO_READ(rest, bl_plus(rest));
  c.op = VO_READ(rest, read_op<CmpOp>(rest, cmp_op_trial_order()));
  VO_READ(rest, bl_plus(rest));
  c.rhs = VO_READ(rest, read_operand(rest));
  return Ok<Condition>{std::move(c), rest};
}

// A labelled axis tag; unlabelled tags are no match here.
PR<AxisTagLabel> read_labelled_tag(std::string_view t) {
  auto tag = parse_axis_tag(t);
  if (!tag) return no_match(t);
  const AxisTagLabel* label = tag->value.get_label();
  if (label == nullptr) return no_match(t);
  return Ok<AxisTagLabel>{*label, tag->rest};
}

PR<ReduceAxes> read_reduce_axes(std::string_view t) {
  // 1. "p[" positions "]".
  {
    std::string_view rest = bl_star(t);
    if (auto open = token(rest, "p[")) {
      rest = bl_star(open->rest);
      if (auto first = unsigned_number(rest)) {
        ReduceAxes::Position p;
        p.positions.push_back(first->value);
        rest = first->rest;
        while (true) {
          auto sep = bl_plus(rest);
          if (!sep) break;
          auto next = unsigned_number(sep->rest);
          if (!next) break;
          p.positions.push_back(next->value);
          rest = next->rest;
        }
        rest = bl_star(rest);
        if (auto close = token(rest, "]"))
          return Ok<ReduceAxes>{ReduceAxes{std::move(p)}, bl_star(close->rest)};
      }
    }
  }
  // 2. "t[" labelled axis tags "]".
  std::string_view rest = bl_star(t);
  VO_READ(rest, token(rest, "t["));
  rest = bl_star(rest);
  ReduceAxes::Tag tags;
  tags.labels.push_back(VO_READ(rest, read_labelled_tag(rest)));
  while (true) {
    auto sep = bl_plus(rest);
    if (!sep) break;
    auto next = read_labelled_tag(sep->rest);
    if (!next) break;
    tags.labels.push_back(std::move(next->value));
    rest = next->rest;
  }
  rest = bl_star(rest);
  VO_READ(rest, token(rest, "]"));
  return Ok<ReduceAxes>{ReduceAxes{std::move(tags)}, bl_star(rest)};
}

PR<FilterMaxSize> read_size(std::string_view t) {
  if (auto n = unsigned_number(t)) return Ok<FilterMaxSize>{{FilterMaxSize::Static{n->value}}, n->rest};
  std::string_view rest;
  auto e = VO_READ(rest, sym_expr(t));
  return Ok<FilterMaxSize>{{FilterMaxSize::Dynamic{std::move(e)}}, rest};
}

struct MaxSize {
  FilterMaxSize size;
  std::optional<AxisTagLabel> label;
};

PR<MaxSize> read_max_size(std::string_view t) {
  // 1. A labelled tag, "=", a size.
  if (auto label = read_labelled_tag(t)) {
    std::string_view rest = ws_star(label->rest);
    if (auto eq = token(rest, "=")) {
      if (auto size = read_size(ws_star(eq->rest)))
        return Ok<MaxSize>{{std::move(size->value), std::move(label->value)}, size->rest};
    }
  }
  // 2. An unsigned number.
  if (auto n = unsigned_number(t)) return Ok<MaxSize>{{{FilterMaxSize::Static{n->value}}, std::nullopt}, n->rest};
  // 3. A symbolic size.
  std::string_view rest;
  auto e = VO_READ(rest, sym_expr(t));
  return Ok<MaxSize>{{{FilterMaxSize::Dynamic{std::move(e)}}, std::nullopt}, rest};
}

PR<Expression> read_expression(std::string_view t);
PR<Instruction> read_inst(std::string_view t);

PR<std::vector<Instruction>> read_inst_list(std::string_view t) {
  std::vector<Instruction> insts;
  auto first = read_inst(t);
  if (!first) {
    if (first.error().hard) return std::unexpected(first.error());
    return Ok<std::vector<Instruction>>{std::move(insts), t};
  }
  insts.push_back(std::move(first->value));
  std::string_view rest = first->rest;
  while (true) {
    auto sep = ws_plus(rest);
    if (!sep) break;
    auto next = read_inst(sep->rest);
    if (!next) {
      if (next.error().hard) return std::unexpected(next.error());
      break;
    }
    insts.push_back(std::move(next->value));
    rest = next->rest;
  }
  return Ok<std::vector<Instruction>>{std::move(insts), rest};
}

PR<BranchInsts> read_block(std::string_view t) {
  std::string_view rest = t;
  auto insts = VO_READ(rest, read_inst_list(rest));
  rest = ws_star(rest);
  auto expr = VO_READ(rest, read_expression(rest));
  return Ok<BranchInsts>{BranchInsts(std::move(expr), std::move(insts)), rest};
}

PR<Expression> read_filter_compaction(std::string_view t) {
  std::string_view rest = t;
  VO_READ(rest, token(rest, "filter_compaction"));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, "("));
  rest = ws_star(rest);
  Expression::FilterCompaction f;
  f.condition = VO_READ(rest, read_condition(rest));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, ","));
  rest = ws_star(rest);
  f.axes = VO_READ(rest, read_reduce_axes(rest));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, ","));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, "max_size"));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, ":"));
  rest = ws_star(rest);
  MaxSize m = VO_READ(rest, read_max_size(rest));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, ")"));
  rest = ws_star(rest);
  f.operand = VO_READ(rest, read_operand(rest));
  f.max_size = std::move(m.size);
  if (m.label) {
    f.compacted_label = std::move(m.label);
  } else if (const auto* d = std::get_if<FilterMaxSize::Dynamic>(&f.max_size.value);
             d != nullptr && d->size.is_var()) {
    f.compacted_label = AxisTagLabel(d->size.to_string());
  }
  return Ok<Expression>{std::move(f), rest};
}

PR<Expression> read_reduce(std::string_view t) {
  std::string_view rest = t;
  Expression::Reduce r;
  r.op = VO_READ(rest, read_op<LocalReduceOp>(rest, reduce_op_trial_order()));
  r.axes = VO_READ(rest, read_reduce_axes(rest));
  r.operand = VO_READ(rest, read_operand(rest));
  return Ok<Expression>{std::move(r), rest};
}

PR<Expression> read_binary(std::string_view t) {
  std::string_view rest = t;
  Expression::Binary b;
  b.lhs = VO_READ(rest, read_operand(rest));
  VO_READ(rest, bl_plus(rest));
  b.op = VO_READ(rest, read_op<BinOp>(rest, binary_op_trial_order()));
  VO_READ(rest, bl_plus(rest));
  b.rhs = VO_READ(rest, read_operand(rest));
  return Ok<Expression>{std::move(b), rest};
}

PR<Expression> read_unary(std::string_view t) {
  std::string_view rest = t;
  Expression::Unary u;
  u.op = VO_READ(rest, read_op<UnOp>(rest, unary_op_trial_order()));
  VO_READ(rest, bl_plus(rest));
  u.operand = VO_READ(rest, read_operand(rest));
  return Ok<Expression>{std::move(u), rest};
}

PR<Expression> read_branch(std::string_view t) {
  std::string_view rest = t;
  Expression::Branch b;
  VO_READ(rest, token(rest, "if"));
  VO_READ(rest, bl_plus(rest));
  if (branch_depth >= MAX_BRANCH_NESTING) return std::unexpected(Fail{t, true, true});
  const BranchDepthGuard guard;
  b.condition = VO_READ(rest, read_condition(rest));
  VO_READ(rest, ws_plus(rest));
  VO_READ(rest, token(rest, "{"));
  VO_READ(rest, ws_plus(rest));
  b.true_branch = VO_READ(rest, read_block(rest));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, "}"));
  VO_READ(rest, ws_plus(rest));
  VO_READ(rest, token(rest, "else"));
  VO_READ(rest, ws_plus(rest));
  VO_READ(rest, token(rest, "{"));
  VO_READ(rest, ws_plus(rest));
  b.false_branch = VO_READ(rest, read_block(rest));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, "}"));
  return Ok<Expression>{std::move(b), rest};
}

// An operand, blanks, then a suffix read by `suffix`.
template <class Suffix>
PR<Expression> read_postfix(std::string_view t, Suffix suffix) {
  std::string_view rest = t;
  Operand operand = VO_READ(rest, read_operand(rest));
  VO_READ(rest, bl_plus(rest));
  return suffix(std::move(operand), rest);
}

PR<Expression> read_conversion(std::string_view t) {
  return read_postfix(t, [](Operand operand, std::string_view rest) -> PR<Expression> {
    if (auto f = token(rest, "to_f")) {
      if (auto n = unsigned_number(f->rest))
        return Ok<Expression>{
            Expression::Conversion{Conversion{Conversion::FxpToFp{n->value}}, std::move(operand)},
            n->rest};
    }
    std::string_view r = rest;
    VO_READ(r, token(r, "to_i"));
    const uint32_t width = VO_READ(r, unsigned_number(r));
    return Ok<Expression>{
        Expression::Conversion{Conversion{Conversion::FpToFxp{width}}, std::move(operand)}, r};
  });
}

PR<Expression> read_bit_cast(std::string_view t) {
  return read_postfix(t, [](Operand operand, std::string_view rest) -> PR<Expression> {
    if (starts_with(rest, "as_f"))
      return Ok<Expression>{Expression::BitCast{BitCast::AsFloat, std::move(operand)}, rest.substr(4)};
    if (starts_with(rest, "as_i"))
      return Ok<Expression>{Expression::BitCast{BitCast::AsInt, std::move(operand)}, rest.substr(4)};
    return no_match(rest);
  });
}

PR<Expression> read_mock_cast(std::string_view t) {
  return read_postfix(t, [](Operand operand, std::string_view rest) -> PR<Expression> {
    constexpr std::string_view kToBf16 = "f32_to_bf16(mock)";
    constexpr std::string_view kToF32 = "bf16_to_f32(mock)";
    if (starts_with(rest, kToBf16))
      return Ok<Expression>{Expression::MockCast{MockCast::F32ToBf16, std::move(operand)},
                            rest.substr(kToBf16.size())};
    if (starts_with(rest, kToF32))
      return Ok<Expression>{Expression::MockCast{MockCast::Bf16ToF32, std::move(operand)},
                            rest.substr(kToF32.size())};
    return no_match(rest);
  });
}

PR<Expression> read_identity(std::string_view t) {
  std::string_view rest = t;
  Operand operand = VO_READ(rest, read_operand(rest));
  return Ok<Expression>{Expression::Identity{std::move(operand)}, rest};
}

PR<Expression> read_cumsum(std::string_view t) {
  std::string_view rest = t;
  VO_READ(rest, token(rest, "cumsum"));
  Expression::CumulativeSum c;
  c.axes = VO_READ(rest, read_reduce_axes(rest));
  c.operand = VO_READ(rest, read_operand(rest));
  return Ok<Expression>{std::move(c), rest};
}

PR<Expression> read_expression(std::string_view t) {
  // One final line feed of the text is never read.
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  using Rule = PR<Expression> (*)(std::string_view);
  static constexpr Rule kAlternatives[] = {
      read_filter_compaction, read_reduce,    read_binary,    read_unary,    read_branch,
      read_conversion,        read_bit_cast,  read_mock_cast, read_identity, read_cumsum};
  std::optional<Fail> last;
  for (Rule rule : kAlternatives) {
    auto r = rule(t);
    if (r) return r;
    if (r.error().hard) return r;
    last = r.error();
  }
  return std::unexpected(*last);
}

PR<Instruction> read_inst(std::string_view t) {
  std::string_view rest = t;
  Instruction inst;
  VO_READ(rest, token(rest, "%"));
  inst.def = def_id_from(VO_READ(rest, signed_number(rest)));
  VO_READ(rest, bl_plus(rest));
  VO_READ(rest, token(rest, "="));
  VO_READ(rest, bl_plus(rest));
  inst.expr = VO_READ(rest, read_expression(rest));
  return Ok<Instruction>{std::move(inst), rest};
}

PR<std::vector<DefId>> read_input_list(std::string_view t) {
  std::string_view rest = t;
  std::vector<DefId> inputs;
  VO_READ(rest, token(rest, "%"));
  inputs.push_back(def_id_from(VO_READ(rest, signed_number(rest))));
  while (true) {
    auto comma = token(rest, ",");
    if (!comma) break;
    auto percent = token(bl_star(comma->rest), "%");
    if (!percent) break;
    auto n = signed_number(percent->rest);
    if (!n) break;
    inputs.push_back(def_id_from(n->value));
    rest = n->rest;
  }
  return Ok<std::vector<DefId>>{std::move(inputs), rest};
}

PR<VectorOps> read_program(std::string_view t) {
  std::string_view rest = t;
  VectorOps program;
  VO_READ(rest, token(rest, "inputs:"));
  rest = ws_star(rest);
  VO_READ(rest, token(rest, "["));
  rest = bl_star(rest);
  program.inputs = VO_READ(rest, read_input_list(rest));
  rest = bl_star(rest);
  VO_READ(rest, token(rest, "]"));
  rest = ws_star(rest);
  program.insts = VO_READ(rest, read_inst_list(rest));
  return Ok<VectorOps>{std::move(program), rest};
}

// Runs a rule over the whole text: leading whitespace skipped, a failure's
// message is the text from its position on, and anything but whitespace
// left after the value is refused with `leftover`.
template <class T, class Rule>
Result<T> parse_whole(std::string_view text, Rule rule, std::string_view leftover) {
  auto r = rule(ws_star(text));
  if (!r && r.error().too_deep)
    return std::unexpected(Error(fmt::format(
        "vector-ops nesting limit exceeded: branches nested more than {} deep", MAX_BRANCH_NESTING)));
  if (!r) return std::unexpected(Error(std::string(r.error().at)));
  const std::string_view rest = ws_star(r->rest);
  if (!rest.empty()) return std::unexpected(Error(fmt::format(fmt::runtime(leftover), text, rest)));
  return std::move(r->value);
}

}  // namespace

Result<Instruction> parse_inst(std::string_view text) {
  return parse_whole<Instruction>(text, read_inst,
                                  "failed to parse vector-ops inst(input: {}, remaining: {})");
}

Result<std::vector<Instruction>> parse_insts(std::string_view text) {
  return parse_whole<std::vector<Instruction>>(
      text, read_inst_list, "failed to parse vector-ops insts(input: {}, remaining: {})");
}

Result<VectorOps> parse_vector_ops(std::string_view text) {
  return parse_whole<VectorOps>(text, read_program,
                                "failed to parse vector-ops(input: {}, remaining: {})");
}

}  // namespace korvane::ir
