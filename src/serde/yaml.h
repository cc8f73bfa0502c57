// YAML form of every declared type: a node tree built from the value and
// emitted as block-style text; reading from YAML text with the position of
// the offending node (and the path of keys to it) in every error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "serde/serde.h"

namespace korvane {

struct YamlEntry;

// A node of the YAML value tree. A real node holds its text: a float's
// shortest digits, ".inf", "-.inf", ".nan", or the decimal digits of an
// integer beyond the signed 64-bit range.
struct YamlNode {
  enum class Kind : uint8_t { Null, Bool, Int, Real, String, Seq, Map };

  static YamlNode null();
  static YamlNode boolean(bool v);
  static YamlNode integer(int64_t v);
  static YamlNode real(std::string text);
  static YamlNode string(std::string text);
  static YamlNode seq(std::vector<YamlNode> items);
  static YamlNode map(std::vector<YamlEntry> entries);

  Kind kind = Kind::Null;
  bool boolean_value = false;
  int64_t int_value = 0;
  std::string text;
  std::vector<YamlNode> items;
  std::vector<YamlEntry> entries;  // mappings keep insertion order
};

struct YamlEntry {
  YamlNode key;
  YamlNode value;
};

bool operator==(const YamlNode& a, const YamlNode& b);
bool operator==(const YamlEntry& a, const YamlEntry& b);

// One document: "---", block collections indented by two, one newline at the
// end.
std::string emit_yaml(const YamlNode& root);

// A parsed document: its nodes as written, scalars not yet resolved, each
// with the position where it starts. An alias is the index of the node it
// names, so one node may be the child of several.
struct YamlSourceNode {
  enum class Kind : uint8_t { Scalar, Seq, Map };

  Kind kind = Kind::Scalar;
  bool plain = true;               // a scalar written without quotes or block style
  std::string text;                // a scalar's text
  std::string tag;                 // a scalar's full tag ("tag:yaml.org,2002:int"); empty when untagged
  size_t line = 0, column = 0;     // from 1
  std::vector<uint32_t> children;  // items; or key, value, key, value, ...
};

struct YamlDocument {
  std::vector<YamlSourceNode> nodes;
  uint32_t root = 0;

  const YamlSourceNode& operator[](uint32_t i) const { return nodes[i]; }
};

// Parses a text holding exactly one document. Syntax errors, and text beyond
// the nesting and alias limits below, end with " at line L column C".
Result<YamlDocument> parse_yaml_document(std::string_view text);

// What a node reads as by the YAML core rules. `Coll` stands for a sequence
// or mapping.
struct YamlScalar {
  enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, Str, Coll };

  Kind kind = Kind::Str;
  bool b = false;
  uint64_t u = 0;  // UInt: zero and above
  int64_t i = 0;   // Int: below zero
  double f = 0;
};

// A plain untagged scalar: "~" and "null", "true" and "false", integer
// numerals (decimal without a leading zero, 0x, 0o, 0b) within 64 bits, floats
// (".inf", ".nan", decimal numerals beyond 64 bits); anything else is text.
YamlScalar resolve_yaml_plain(std::string_view text);

// A node: plain untagged scalars as above, scalars with a core tag by that
// tag (failing with "invalid value: string \"x\", expected an integer" when the
// text does not fit it), every other scalar as text.
Result<YamlScalar> resolve_yaml_scalar(const YamlSourceNode& node);

// What a reader found, for "invalid type" texts: "unit", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string yaml_found(const YamlScalar& s, const YamlSourceNode& node);

// An unsigned integer no larger than `max`; `expected` names the type
// ("u32"). Fails with "invalid value: integer `-1`, expected u32" for an
// integer out of range and "invalid type: …, expected u32" for anything else.
Result<uint64_t> yaml_unsigned(const YamlScalar& s, const YamlSourceNode& node, uint64_t max,
                               std::string_view expected);

// Levels of sequences and mappings a reader may enter at once while it reads
// them as lists, maps, tuples, arrays and records (the one-entry mappings
// that name enumeration variants spend none). A reader that would enter one
// more fails with "recursion limit exceeded".
inline constexpr int YAML_NESTING_BUDGET = 128;

// Levels of collections a document may nest at all, variant mappings and
// what aliases stand for included: twice the reading budget. Deeper text is
// refused with "recursion limit exceeded" while it is parsed, before it is
// read further.
inline constexpr int YAML_MAX_NESTING = 2 * YAML_NESTING_BUDGET;

// What the aliases of one document may stand for in all, each alias counted
// as a full copy of its node: nodes, and bytes of scalar text. More is
// refused with "alias expansion limit exceeded".
inline constexpr uint64_t YAML_ALIAS_NODE_LIMIT = 1'000'000;
inline constexpr uint64_t YAML_ALIAS_TEXT_LIMIT = uint64_t{64} << 20;

namespace serde_detail {
YamlNode yaml_build(FunctionRef<void(Writer&)> write);
std::optional<Error> yaml_read(std::string_view text, FunctionRef<bool(Reader&)> read);
}  // namespace serde_detail

template <class T>
YamlNode to_yaml_node(const T& v) {
  return serde_detail::yaml_build([&](Writer& w) { write_value(w, v); });
}

template <class T>
std::string to_yaml(const T& v) {
  return emit_yaml(to_yaml_node(v));
}

// Reads a text holding exactly one document.
template <class T>
Result<T> from_yaml(std::string_view text) {
  T v{};
  if (auto e = serde_detail::yaml_read(text, [&](Reader& r) { return read_value(r, v); })) return std::unexpected(*e);
  return v;
}

}  // namespace korvane
