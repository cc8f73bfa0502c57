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

// Levels of collections one document may enter at once.
inline constexpr int YAML_NESTING_BUDGET = 128;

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
