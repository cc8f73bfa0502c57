#include "ir_common/tensor_shape/shape_parser.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "ir_common/shape/dram_shape.h"
#include "ir_common/shape/spm_shape.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/symbolic/parser.h"

namespace korvane {
namespace {

using K = TextParseErrorKind;

std::unexpected<TextParseFailure> fail(K kind, std::string_view input) {
  return std::unexpected(TextParseFailure{kind, input});
}

// The fatal failure of text nested too deeply, at the opening of the level
// that would pass the limit.
std::unexpected<TextParseFailure> too_deep(std::string_view input) {
  return std::unexpected(TextParseFailure{K::NestingLimit, input, true});
}

// A failed result whose failure is fatal.
template <class T>
bool is_fatal(const ParseResult<T>& r) {
  return !r && r.error().fatal;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
bool is_paren(char c) { return c == '(' || c == ')'; }

// The twelve punctuation characters a symbolic name may hold besides "_".
bool is_name_punct(char c) {
  switch (c) {
    case '.': case '*': case '?': case '+': case '[': case ']': case '(': case ')':
    case '|': case '^': case '$': case '\\': case ',':
      return true;
    default:
      return false;
  }
}

size_t count_while(std::string_view s, bool (*pred)(char)) {
  size_t n = 0;
  while (n < s.size() && pred(s[n])) ++n;
  return n;
}

// The literal token `t`, else "Tag" at the input.
ParseResult<std::monostate> token(std::string_view input, std::string_view t) {
  if (!input.starts_with(t)) return fail(K::Tag, input);
  return Parsed<std::monostate>{input.substr(t.size()), {}};
}

// Digits read as an unsigned value no larger than `max`.
ParseResult<uint64_t> unsigned_number(std::string_view input, uint64_t max) {
  const size_t n = count_while(input, is_digit);
  if (n == 0) return fail(K::Digit, input);
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t d = static_cast<uint64_t>(input[i] - '0');
    if (v > (max - d) / 10) return fail(K::Digit, input);
    v = v * 10 + d;
  }
  return Parsed<uint64_t>{input.substr(n), v};
}

// `ws "," ws`, the separator of bracketed lists.
std::optional<std::string_view> list_separator(std::string_view input) {
  std::string_view s = skip_shape_text_space(input);
  if (!s.starts_with(',')) return std::nullopt;
  return skip_shape_text_space(s.substr(1));
}

// `ws "|" ws`.
ParseResult<std::monostate> bar_separator(std::string_view input) {
  std::string_view s = skip_shape_text_space(input);
  auto t = token(s, "|");
  if (!t) return t;
  return Parsed<std::monostate>{skip_shape_text_space(t->rest), {}};
}

// `"[" ws (item (ws "," ws item)*)? ws "]"`: a failing item ends the list.
template <class T, class F>
ParseResult<std::vector<T>> bracketed_list(std::string_view input, F&& item) {
  auto open = token(input, "[");
  if (!open) return std::unexpected(open.error());
  std::string_view rest = skip_shape_text_space(open->rest);
  std::vector<T> out;
  auto first = item(rest);
  if (is_fatal(first)) return std::unexpected(first.error());
  if (first) {
    out.push_back(std::move(first->value));
    rest = first->rest;
    while (auto after_sep = list_separator(rest)) {
      auto next = item(*after_sep);
      if (is_fatal(next)) return std::unexpected(next.error());
      if (!next) break;
      out.push_back(std::move(next->value));
      rest = next->rest;
    }
  }
  auto close = token(skip_shape_text_space(rest), "]");
  if (!close) return std::unexpected(close.error());
  return Parsed<std::vector<T>>{close->rest, std::move(out)};
}

// Label form 1: alphanumerics "/" alphanumerics.
ParseResult<AxisTagLabel> slash_label(std::string_view input) {
  const size_t a = count_while(input, is_alnum);
  if (a == 0) return fail(K::AlphaNumeric, input);
  if (a >= input.size() || input[a] != '/') return fail(K::Tag, input.substr(a));
  const size_t b = count_while(input.substr(a + 1), is_alnum);
  if (b == 0) return fail(K::AlphaNumeric, input.substr(a + 1));
  const size_t n = a + 1 + b;
  return Parsed<AxisTagLabel>{input.substr(n), AxisTagLabel::owned(input.substr(0, n))};
}

// Label form 2: one or more runs of alphanumerics or of parentheses.
ParseResult<AxisTagLabel> run_label(std::string_view input) {
  size_t n = 0;
  while (n < input.size() && (is_alnum(input[n]) || is_paren(input[n]))) ++n;
  if (n == 0) return fail(K::Many1, input);
  return Parsed<AxisTagLabel>{input.substr(n), AxisTagLabel::owned(input.substr(0, n))};
}

ParseResult<AxisTag> axis_tag_at(std::string_view input, int depth);
ParseResult<AxisTagLabel> label_at(std::string_view input, int depth);
ParseResult<AxisTagSize> tagged_axis_at(std::string_view input, std::string_view separator, int depth);

// "{tag}:{size}", an item of the bracketed label form 4, its first tag
// already read.
ParseResult<std::string> tag_size_item_rest(Parsed<AxisTag> tag) {
  auto colon = token(tag.rest, ":");
  if (!colon) return std::unexpected(colon.error());
  auto size = parse_u32_number(colon->rest);
  if (!size) return std::unexpected(size.error());
  return Parsed<std::string>{size->rest, fmt::format("{}:{}", tag.value, size->value)};
}

// The bracketed label forms: "[" tags separated by "," "]" (form 3), else
// "[" items "{tag}:{size}" separated by "," "]" (form 4). Both begin with the
// same tag, which is read once; after it at most one of the forms can go on,
// so no part of the text is read twice.
ParseResult<AxisTagLabel> bracketed_label(std::string_view input, int depth) {
  auto open = token(input, "[");
  if (!open) return std::unexpected(open.error());
  if (depth >= MAX_SHAPE_TEXT_NESTING) return too_deep(input);
  auto first = axis_tag_at(open->rest, depth + 1);
  if (!first) return std::unexpected(first.error());
  const auto item_tag = [depth](std::string_view s) { return axis_tag_at(s, depth + 1); };

  // Form 3.
  {
    std::vector<AxisTag> tags;
    tags.push_back(first->value);
    std::string_view rest = first->rest;
    while (rest.starts_with(',')) {
      auto next = item_tag(rest.substr(1));
      if (is_fatal(next)) return std::unexpected(next.error());
      if (!next) break;
      tags.push_back(std::move(next->value));
      rest = next->rest;
    }
    if (auto close = token(rest, "]"))
      return Parsed<AxisTagLabel>{close->rest, AxisTagLabel(fmt::format("[{}]", fmt::join(tags, ",")))};
  }

  // Form 4.
  auto head = tag_size_item_rest(std::move(*first));
  if (!head) return std::unexpected(head.error());
  std::vector<std::string> items;
  items.push_back(std::move(head->value));
  std::string_view rest = head->rest;
  while (rest.starts_with(',')) {
    auto tag = item_tag(rest.substr(1));
    if (is_fatal(tag)) return std::unexpected(tag.error());
    if (!tag) break;
    auto item = tag_size_item_rest(std::move(*tag));
    if (!item) break;
    items.push_back(std::move(item->value));
    rest = item->rest;
  }
  auto close = token(rest, "]");
  if (!close) return std::unexpected(close.error());
  return Parsed<AxisTagLabel>{close->rest, AxisTagLabel(fmt::format("[{}]", fmt::join(items, ",")))};
}

ParseResult<AxisTagLabel> label_at(std::string_view input, int depth) {
  if (auto l = slash_label(input)) return l;
  if (auto l = run_label(input)) return l;
  return bracketed_label(input, depth);
}

// "_" followed by an unsigned number, if both are there.
std::optional<Parsed<uint64_t>> underscore_number(std::string_view input) {
  if (!input.starts_with('_')) return std::nullopt;
  auto n = parse_u32_number(input.substr(1));
  if (!n) return std::nullopt;
  return *n;
}

ParseResult<AxisTag> symbolic_tag(std::string_view input, int depth) {
  auto prefix = token(input, "sym_");
  if (!prefix) return std::unexpected(prefix.error());
  auto label = label_at(prefix->rest, depth);
  if (!label) return std::unexpected(label.error());
  std::string_view rest = label->rest;
  SymExpr stride = SymExpr::const_int(1);
  if (rest.starts_with('_')) {
    if (auto e = parse_sym_expr(rest.substr(1))) {
      stride = std::move(e->expr);
      rest = e->rest;
    }
  }
  return Parsed<AxisTag>{rest, AxisTag::label_symbolic_stride(std::move(label->value), std::move(stride))};
}

// The skew of alternative 5 after its label: "_" stride "(+%" axis ")".
// None when the text does not go on so; a fatal failure is passed on.
std::optional<ParseResult<AxisTag>> skew_after_label(const Parsed<AxisTagLabel>& label, int depth) {
  auto stride = underscore_number(label.rest);
  if (!stride) return std::nullopt;
  auto open = token(stride->rest, "(+%");
  if (!open) return std::nullopt;
  if (depth >= MAX_SHAPE_TEXT_NESTING) return too_deep(stride->rest);
  auto axis = tagged_axis_at(open->rest, "=", depth + 1);
  if (is_fatal(axis)) return std::unexpected(axis.error());
  if (!axis) return std::nullopt;
  auto close = token(axis->rest, ")");
  if (!close) return std::nullopt;
  return Parsed<AxisTag>{close->rest, AxisTag::mod_skewed(label.value, stride->value, std::move(axis->value))};
}

// The label that alternatives 5 and 6 cannot carry: their printed form
// "sym_{stride}" is a symbolic tag.
constexpr std::string_view kSymbolicPrefixLabel = "sym";

ParseResult<AxisTag> axis_tag_at(std::string_view input, int depth) {
  if (auto t = token(input, "None")) return Parsed<AxisTag>{t->rest, AxisTag::none()};
  if (auto t = token(input, "Dummy")) return Parsed<AxisTag>{t->rest, AxisTag::dummy()};
  if (auto t = token(input, "Broadcast")) return Parsed<AxisTag>{t->rest, AxisTag::broadcast()};
  if (auto t = symbolic_tag(input, depth); t || is_fatal(t)) return t;
  // Alternatives 5 and 6 both begin with the label; it is read once. When
  // it fails, both fail with its failure.
  auto label = label_at(input, depth);
  if (!label) return std::unexpected(label.error());
  if (label->value.text() == kSymbolicPrefixLabel) return fail(K::Verify, input);
  if (auto skewed = skew_after_label(*label, depth)) return std::move(*skewed);
  std::string_view rest = label->rest;
  uint64_t stride = 1;
  if (auto n = underscore_number(rest)) {
    stride = n->value;
    rest = n->rest;
  }
  return Parsed<AxisTag>{rest, AxisTag::label_stride(std::move(label->value), stride)};
}

ParseResult<AxisTagSize> tagged_axis_at(std::string_view input, std::string_view separator, int depth) {
  auto tag = axis_tag_at(input, depth);
  if (!tag) return std::unexpected(tag.error());
  auto sep = token(tag->rest, separator);
  if (!sep) return std::unexpected(sep.error());
  auto size = parse_u32_number(sep->rest);
  if (!size) return std::unexpected(size.error());
  return Parsed<AxisTagSize>{size->rest, AxisTagSize{std::move(tag->value), size->value}};
}

// The valid-size item of a split-DRAM text: label ws "=" ws number.
ParseResult<std::pair<AxisTagLabel, uint64_t>> valid_size_item(std::string_view input) {
  auto label = parse_label(input);
  if (!label) return std::unexpected(label.error());
  auto eq = token(skip_shape_text_space(label->rest), "=");
  if (!eq) return std::unexpected(eq.error());
  auto n = parse_u64_number(skip_shape_text_space(eq->rest));
  if (!n) return std::unexpected(n.error());
  return Parsed<std::pair<AxisTagLabel, uint64_t>>{n->rest, {std::move(label->value), n->value}};
}

}  // namespace

bool is_shape_text_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view skip_shape_text_space(std::string_view input) {
  size_t n = 0;
  while (n < input.size() && is_shape_text_space(input[n])) ++n;
  return input.substr(n);
}

ParseResult<uint64_t> parse_u32_number(std::string_view input) {
  return unsigned_number(input, std::numeric_limits<uint32_t>::max());
}

ParseResult<uint64_t> parse_u64_number(std::string_view input) {
  return unsigned_number(input, std::numeric_limits<uint64_t>::max());
}

ParseResult<int64_t> parse_i32_number(std::string_view input) {
  bool negative = false;
  std::string_view digits = input;
  if (input.starts_with('+') || input.starts_with('-')) {
    negative = input[0] == '-';
    digits = input.substr(1);
  }
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  auto n = unsigned_number(digits, limit);
  if (!n) return fail(K::Digit, input);
  const int64_t v = negative ? -static_cast<int64_t>(n->value) : static_cast<int64_t>(n->value);
  return Parsed<int64_t>{n->rest, v};
}

ParseResult<AxisTag> parse_axis_tag(std::string_view input) { return axis_tag_at(input, 0); }

ParseResult<AxisTagLabel> parse_label(std::string_view input) { return label_at(input, 0); }

ParseResult<AxisTagSize> parse_tagged_axis(std::string_view input, std::string_view separator) {
  return tagged_axis_at(input, separator, 0);
}

ParseResult<AxisTagSizeStride> parse_strided_axis(std::string_view input) {
  auto axis = parse_tagged_axis(input, "=");
  if (!axis) return std::unexpected(axis.error());
  auto colon = token(axis->rest, ":");
  if (!colon) return std::unexpected(colon.error());
  auto stride = parse_i32_number(colon->rest);
  if (!stride) return std::unexpected(stride.error());
  return Parsed<AxisTagSizeStride>{
      stride->rest, AxisTagSizeStride{std::move(axis->value.tag), axis->value.size, stride->value}};
}

ParseResult<TaggedShape> parse_tagged_shape(std::string_view input) {
  auto axes = bracketed_list<AxisTagSize>(input, [](std::string_view s) { return parse_tagged_axis(s, "="); });
  if (!axes) return std::unexpected(axes.error());
  return Parsed<TaggedShape>{axes->rest, TaggedShape(std::move(axes->value))};
}

ParseResult<std::vector<AxisTagSizeStride>> parse_strided_axis_list(std::string_view input) {
  return bracketed_list<AxisTagSizeStride>(input, parse_strided_axis);
}

ParseResult<StridedShape> parse_strided_shape(std::string_view input) {
  uint64_t offset = 0;
  std::string_view rest = input;
  if (auto n = parse_u32_number(input)) {
    if (auto colon = token(skip_shape_text_space(n->rest), ":")) {
      offset = n->value;
      rest = colon->rest;
    }
  }
  auto axes = parse_strided_axis_list(skip_shape_text_space(rest));
  if (!axes) return std::unexpected(axes.error());
  StridedShape shape;
  shape.axes = std::move(axes->value);
  shape.offset = offset;
  return Parsed<StridedShape>{axes->rest, std::move(shape)};
}

ParseResult<SpmShape> parse_spm_shape(std::string_view input) {
  SpmShape shape;
  TaggedShape* parts[] = {&shape.chip, &shape.cluster, &shape.pe, &shape.in_pe};
  std::string_view rest = input;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      auto bar = bar_separator(rest);
      if (!bar) return std::unexpected(bar.error());
      rest = bar->rest;
    }
    auto part = parse_tagged_shape(rest);
    if (!part) return std::unexpected(part.error());
    *parts[i] = std::move(part->value);
    rest = part->rest;
  }
  return Parsed<SpmShape>{rest, std::move(shape)};
}

ParseResult<SplitDramShape> parse_split_dram_shape(std::string_view input) {
  auto split = parse_strided_shape(input);
  if (!split) return std::unexpected(split.error());
  auto bar1 = bar_separator(split->rest);
  if (!bar1) return std::unexpected(bar1.error());
  auto inter = parse_tagged_shape(bar1->rest);
  if (!inter) return std::unexpected(inter.error());
  auto bar2 = bar_separator(inter->rest);
  if (!bar2) return std::unexpected(bar2.error());
  auto intra = parse_strided_shape(bar2->rest);
  if (!intra) return std::unexpected(intra.error());
  std::string_view rest = intra->rest;

  // The optional " @ [label=size, ...]"; when any step fails, nothing of it
  // is consumed.
  std::vector<std::pair<AxisTagLabel, uint64_t>> valid_sizes;
  std::optional<TextParseFailure> fatal;
  [&] {
    auto at = token(skip_shape_text_space(rest), "@");
    if (!at) return;
    auto open = token(skip_shape_text_space(at->rest), "[");
    if (!open) return;
    std::vector<std::pair<AxisTagLabel, uint64_t>> items;
    std::string_view r = open->rest;
    auto first = valid_size_item(r);
    if (is_fatal(first)) fatal = first.error();
    if (first) {
      items.push_back(std::move(first->value));
      r = first->rest;
      while (auto after_sep = list_separator(r)) {
        auto next = valid_size_item(*after_sep);
        if (is_fatal(next)) fatal = next.error();
        if (!next) break;
        items.push_back(std::move(next->value));
        r = next->rest;
      }
    }
    auto close = token(r, "]");
    if (!close) return;
    valid_sizes = std::move(items);
    rest = close->rest;
  }();
  if (fatal) return std::unexpected(*fatal);

  DramShape inner{std::move(inter->value), std::move(intra->value)};
  auto shape = SplitDramShape::create(std::move(split->value), std::move(inner), std::move(valid_sizes));
  if (!shape) return fail(K::Fail, rest);
  return Parsed<SplitDramShape>{rest, std::move(*shape)};
}

ParseResult<SymAtom> parse_sym_atom(std::string_view input) {
  if (auto n = parse_u32_number(input))
    return Parsed<SymAtom>{n->rest, SymAtom{SymAtom::Integer{static_cast<uint32_t>(n->value)}}};
  auto first = [](char c) { return is_letter(c) || c == '_' || is_name_punct(c); };
  if (input.empty() || !first(input[0])) return fail(K::TakeWhile1, input);
  size_t n = 1;
  while (n < input.size() && (first(input[n]) || is_digit(input[n]))) ++n;
  return Parsed<SymAtom>{input.substr(n), SymAtom{SymAtom::Name{std::string(input.substr(0, n))}}};
}

Error parse_failure_error(const TextParseFailure& failure) {
  if (failure.kind == K::NestingLimit)
    return Error(fmt::format("nesting limit exceeded: shape text nests deeper than {} levels at `{}`",
                             MAX_SHAPE_TEXT_NESTING, failure.input));
  return Error(fmt::format("{}: `{}`", enum_name(failure.kind), failure.input));
}

Error trailing_text_error(std::string_view input, std::string_view remaining) {
  return Error(fmt::format("failed to parse input(input: {}, remaining: {})", input, remaining));
}

Result<TaggedShape> tagged_shape_from_str(std::string_view text) {
  return parse_complete(text, parse_tagged_shape);
}

Result<SymAtom> SymAtom::from_str(std::string_view text) {
  return parse_complete(text, parse_sym_atom);
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::SymAtom>::format(const korvane::SymAtom& a,
                                                                       fmt::format_context& ctx) const {
  if (const auto* i = std::get_if<korvane::SymAtom::Integer>(&a.value))
    return fmt::format_to(ctx.out(), "{}", i->value);
  return fmt::formatter<std::string_view>::format(std::get<korvane::SymAtom::Name>(a.value).text, ctx);
}
