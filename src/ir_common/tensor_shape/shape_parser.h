// The shape text syntax: small parser functions for axis tags, tagged and
// strided axes, tagged, strided, scratchpad and split-DRAM shapes and
// symbolic atoms, and the whole-input reader `parse_complete` that the other
// text readers of the compiler share.
//
// Each parser takes the remaining input and returns the rest with a value, or
// a recoverable failure carrying a failure kind and the input at the failure
// point (an enclosing alternative then tries its next branch, a repetition
// ends). Alternatives are tried in order; when all fail, the failure of the
// last one is reported. Nothing here reads past what it needs and nothing
// asks for more input: the end of the text is an ordinary failure.
//
// Labels and skewing axes nest. Text nested deeper than
// `MAX_SHAPE_TEXT_NESTING` levels gives the one fatal failure, of the kind
// "NestingLimit": it ends every enclosing alternative and repetition and is
// reported as it stands, so hostile input fails fast and says why.
//
// Whitespace ("ws") is exactly space, tab, line feed and carriage return.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "serde/enum.h"

namespace korvane {

template <class S>
struct GenericTaggedShape;
using TaggedShape = GenericTaggedShape<uint64_t>;
struct StridedShape;
struct SpmShape;
struct SplitDramShape;

// The failure kinds; the names are what the messages of `parse_complete`
// show.
KV_ENUM(TextParseErrorKind, Tag, Char, Digit, AlphaNumeric, TakeWhile1, MultiSpace, SeparatedList,
        Many0, Many1, Verify, Satisfy, Fail, NestingLimit);

// How deep bracketed labels and skewing axes may nest inside one another.
inline constexpr int MAX_SHAPE_TEXT_NESTING = 64;

struct TextParseFailure {
  TextParseErrorKind kind = TextParseErrorKind::Fail;
  // The input remaining at the failure point (a view into the parsed text).
  std::string_view input;
  // No alternative is tried after a fatal failure (the nesting limit).
  bool fatal = false;

  friend bool operator==(const TextParseFailure&, const TextParseFailure&) = default;
};

template <class T>
struct Parsed {
  std::string_view rest;
  T value;
};

template <class T>
using ParseResult = std::expected<Parsed<T>, TextParseFailure>;

// A symbolic atom: an unsigned 32-bit integer or a name.
struct SymAtom {
  struct Integer {
    uint32_t value = 0;
    friend bool operator==(const Integer&, const Integer&) = default;
  };
  struct Name {
    std::string text;
    friend bool operator==(const Name&, const Name&) = default;
  };
  std::variant<Integer, Name> value;

  // The whole text as one atom (see parse_complete).
  static Result<SymAtom> from_str(std::string_view text);

  friend bool operator==(const SymAtom&, const SymAtom&) = default;
};

// --- Lexical elements ---

bool is_shape_text_space(char c);
// The input without its leading whitespace.
std::string_view skip_shape_text_space(std::string_view input);

// One or more decimal digits whose value fits in 32 bits (widened to 64);
// "Digit" at the start otherwise.
ParseResult<uint64_t> parse_u32_number(std::string_view input);
// One or more decimal digits whose value fits in 64 bits.
ParseResult<uint64_t> parse_u64_number(std::string_view input);
// An optional "+" or "-", then digits; the value must fit in 32 signed bits.
// "Digit" at the sign (or the first digit) otherwise.
ParseResult<int64_t> parse_i32_number(std::string_view input);

// --- Grammar ---

// "None", "Dummy", "Broadcast", "sym_{label}[_{expr}]",
// "{label}_{stride}(+%{tagged axis})" or "{label}[_{stride}]". The label
// "sym" is refused ("Verify") in the last two forms: printed with its stride
// it would read back as a symbolic tag.
ParseResult<AxisTag> parse_axis_tag(std::string_view input);
// "a/b", runs of alphanumerics and parentheses ("anonym3(64)"), "[tag,tag]"
// or "[tag:size,tag:size]" (the bracketed forms store the printed tags).
ParseResult<AxisTagLabel> parse_label(std::string_view input);
// "{tag}{separator}{size}".
ParseResult<AxisTagSize> parse_tagged_axis(std::string_view input, std::string_view separator = "=");
// "{tag}={size}:{signed stride}".
ParseResult<AxisTagSizeStride> parse_strided_axis(std::string_view input);
// "[" ws items separated by ws "," ws ws "]"; trailing whitespace is left.
ParseResult<TaggedShape> parse_tagged_shape(std::string_view input);
ParseResult<std::vector<AxisTagSizeStride>> parse_strided_axis_list(std::string_view input);
// An optional "{offset} ws :" then ws and a strided axis list.
ParseResult<StridedShape> parse_strided_shape(std::string_view input);
// Four tagged shapes (chip, cluster, pe, in_pe) separated by ws "|" ws.
ParseResult<SpmShape> parse_spm_shape(std::string_view input);
// "{split}|{inter-chip}|{intra-chip}" with an optional
// " @ [label=size, ...]"; the shape must pass the split-DRAM construction
// check, else "Fail" after the text read.
ParseResult<SplitDramShape> parse_split_dram_shape(std::string_view input);
// An unsigned 32-bit integer, or a name.
ParseResult<SymAtom> parse_sym_atom(std::string_view input);

// --- Whole-input reading ---

// "{kind}: `{remaining}`"; for the nesting limit "nesting limit exceeded:
// shape text nests deeper than {MAX_SHAPE_TEXT_NESTING} levels at
// `{remaining}`".
Error parse_failure_error(const TextParseFailure& failure);
// "failed to parse input(input: {}, remaining: {})".
Error trailing_text_error(std::string_view input, std::string_view remaining);

// Skips leading whitespace, runs the grammar, skips trailing whitespace and
// requires the end of the text.
template <class G>
auto parse_complete(std::string_view text, G&& grammar)
    -> Result<decltype(std::forward<G>(grammar)(text)->value)> {
  auto parsed = std::forward<G>(grammar)(skip_shape_text_space(text));
  if (!parsed) return std::unexpected(parse_failure_error(parsed.error()));
  const std::string_view rest = skip_shape_text_space(parsed->rest);
  if (!rest.empty()) return std::unexpected(trailing_text_error(text, rest));
  return std::move(parsed->value);
}

// The tagged-shape reader (`TaggedShape::from_str`).
Result<TaggedShape> tagged_shape_from_str(std::string_view text);

}  // namespace korvane

// The printed form: the integer in decimal, or the name.
template <>
struct fmt::formatter<korvane::SymAtom> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::SymAtom& a, fmt::format_context& ctx) const;
};
