// The one debug form of the code base: a value is first built into a `Node`
// tree (records, tuples, lists and maps with their field names), then laid
// out compactly on one line or pretty, one entry per line:
//
//   compact: LabelStride { label: AxisTagLabel { inner: "C" }, stride: 1 }
//   pretty:  LabelStride {
//                label: AxisTagLabel {
//                    inner: "C",
//                },
//                stride: 1,
//            }
//
// Naming rule for printing (the same everywhere): `display(x)` or a
// fmt::formatter gives the user-facing text; `debug(x)` gives this debug form
// (compact unless asked pretty); `debug_node(x)` gives the tree for embedding
// into a larger one; `to_text(x)` is reserved for a text syntax that reads
// back (shapes, symbolic sizes, vector-ops programs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::debug {

// How integers of `Unsigned`/`Signed` leaves are written: decimal, or
// hexadecimal digits in lower or upper case (no prefix; a negative value
// shows its two's complement bits).
enum class Hex { Off, Lower, Upper };

struct Options {
  bool pretty = false;
  Hex hex = Hex::Off;
};

// One value of the form, before it is laid out.
struct Node {
  enum class Kind { Leaf, Unsigned, Signed, Record, Tuple, List, Map };
  Kind kind = Kind::Leaf;
  // The leaf text, or the record or tuple name.
  std::string text;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  // Field names of a record (empty for the other kinds).
  std::vector<std::string> names;
  // Field values, tuple values, list entries, or map keys and values
  // alternating.
  std::vector<Node> children;

  // A leaf printed as it stands.
  static Node leaf(std::string text);
  // A string in its quoted debug form (see `quote`).
  static Node quoted(std::string_view text);
  static Node unsigned_int(uint64_t value);
  static Node signed_int(int64_t value);
  // A record; one without fields is its bare name.
  static Node record(std::string name, std::vector<std::pair<std::string, Node>> fields);
  // A tuple record or tuple variant; one without values is its bare name.
  static Node tuple(std::string name, std::vector<Node> values);
  static Node list(std::vector<Node> entries);
  static Node map(std::vector<std::pair<Node, Node>> entries);
};

// The node laid out as the options say.
std::string render(const Node& node, Options options = {});
// The pretty layout (one entry per line, four blanks per level).
std::string render_pretty(const Node& node);

// The quoted debug form of a string: in double quotes, with `"` and `\`
// escaped, \t \r \n \0 as such, and every other control or invisible
// character (C0, DEL, C1, line and paragraph separators, format characters
// such as the byte-order mark, unassigned code points, invalid UTF-8 bytes)
// as \u{HEX}. One function for every message that quotes a string.
std::string quote(std::string_view text);

}  // namespace korvane::debug
