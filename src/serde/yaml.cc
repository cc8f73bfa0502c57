#include "serde/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include <fmt/core.h>

#include "base/float_text.h"
#include "serde/text.h"

namespace korvane {

using u128 = unsigned __int128;
using i128 = __int128;

// ---------------------------------------------------------------------------
// Node tree

YamlNode YamlNode::null() { return YamlNode(); }
YamlNode YamlNode::boolean(bool v) {
  YamlNode n;
  n.kind = Kind::Bool;
  n.boolean_value = v;
  return n;
}
YamlNode YamlNode::integer(int64_t v) {
  YamlNode n;
  n.kind = Kind::Int;
  n.int_value = v;
  return n;
}
YamlNode YamlNode::real(std::string text) {
  YamlNode n;
  n.kind = Kind::Real;
  n.text = std::move(text);
  return n;
}
YamlNode YamlNode::string(std::string text) {
  YamlNode n;
  n.kind = Kind::String;
  n.text = std::move(text);
  return n;
}
YamlNode YamlNode::seq(std::vector<YamlNode> items) {
  YamlNode n;
  n.kind = Kind::Seq;
  n.items = std::move(items);
  return n;
}
YamlNode YamlNode::map(std::vector<YamlEntry> entries) {
  YamlNode n;
  n.kind = Kind::Map;
  n.entries = std::move(entries);
  return n;
}

bool operator==(const YamlNode& a, const YamlNode& b) {
  return a.kind == b.kind && a.boolean_value == b.boolean_value && a.int_value == b.int_value && a.text == b.text &&
         a.items == b.items && a.entries == b.entries;
}
bool operator==(const YamlEntry& a, const YamlEntry& b) { return a.key == b.key && a.value == b.value; }

namespace {

// ---------------------------------------------------------------------------
// Plain scalars: what a plain scalar without a tag reads as

bool all_digits(std::string_view s, int radix) {
  if (s.empty()) return false;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || d >= radix) return false;
  }
  return true;
}

// An integer numeral: decimal without a leading zero, or 0x / 0o / 0b, each
// with an optional sign. False for anything else (and for "007").
bool parse_int(std::string_view s, YamlScalar& out, bool& overflow) {
  overflow = false;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int radix = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    radix = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return false;
  }
  if (!all_digits(s, radix)) return false;
  uint64_t mag;
  if (std::from_chars(s.data(), s.data() + s.size(), mag, radix).ec != std::errc()) {
    overflow = true;
    return false;
  }
  if (!negative) {
    out.kind = YamlScalar::Kind::UInt;
    out.u = mag;
    return true;
  }
  if (mag == 0) {
    out.kind = YamlScalar::Kind::UInt;
    out.u = 0;
    return true;
  }
  if (mag > uint64_t{1} << 63) {
    overflow = true;
    return false;
  }
  out.kind = YamlScalar::Kind::Int;
  out.i = mag == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  return true;
}

bool parse_float(std::string_view s, double& out) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    out = negative ? -INFINITY : INFINITY;
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = NAN;
    return true;
  }
  // [0-9]*(\.[0-9]*)?([eE][-+]?[0-9]+)? with at least one digit in the mantissa.
  size_t i = 0, mant_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mant_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mant_digits;
  }
  if (mant_digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t b = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    if (i == b) return false;
  }
  if (i != body.size()) return false;
  out = std::strtod(std::string(s).c_str(), nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// Emitter

// A string as error texts show it: in double quotes, with escapes for the
// quote, the backslash and the ASCII control characters.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        else out += c;
    }
  }
  return out + "\"";
}

// The code point at `i`, and its length in bytes; a byte that starts no
// valid UTF-8 sequence stands for itself, with the length 1 and `valid`
// false.
struct CodePoint {
  char32_t value;
  size_t size;
  bool valid;
};

CodePoint code_point_at(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  size_t n = 0;
  char32_t c = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) n = 2, c = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) n = 3, c = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) n = 4, c = b0 & 0x07, min = 0x10000;
  else return {b0, 1, false};
  if (i + n > s.size()) return {b0, 1, false};
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {b0, 1, false};
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {b0, 1, false};
  return {c, n, true};
}

// Characters that cannot stand unescaped in a scalar: the control characters
// (C0 but for tab, DEL, C1), the line breaks beyond LF and CR (NEL, U+2028,
// U+2029, which would read as line ends), the byte-order mark (dropped at
// the start of a line) and the non-characters U+FFFE and U+FFFF.
bool needs_escape(char32_t c) {
  return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
         c == 0xFFFE || c == 0xFFFF;
}

// Whether a string must be quoted to read back as the same string: a plain
// scalar is refused where it would read as another kind (null, a boolean, a
// number, also by the YAML 1.1 words), start with an indicator or white
// space, end in white space, hold a comment or a mapping value, mark the end
// of a document, or hold a character that needs an escape. Inside a flow
// collection the flow indicators and ':' are quoted as well.
bool needs_quotes(std::string_view s, bool in_flow) {
  if (s.empty()) return true;
  if (resolve_yaml_plain(s).kind != YamlScalar::Kind::Str) return true;
  static constexpr std::string_view words[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",    "No",
                                               "NO", "on", "On",  "ON",  "off", "Off", "OFF", "Null",  "NULL",
                                               "True", "TRUE", "False", "FALSE", "~"};
  for (std::string_view w : words)
    if (s == w) return true;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return true;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  if (s.starts_with("...")) return true;
  if (in_flow && s.find_first_of(",[]{}:") != std::string_view::npos) return true;
  for (size_t i = 0; i < s.size();) {
    const CodePoint c = code_point_at(s, i);
    if (!c.valid || c.value == '\t' || needs_escape(c.value)) return true;
    i += c.size;
  }
  return false;
}

// A double-quoted scalar with the escapes YAML defines.
std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const CodePoint c = code_point_at(s, i);
    const std::string_view raw = s.substr(i, c.size);
    i += c.size;
    if (!c.valid) {
      out += raw;
      continue;
    }
    switch (c.value) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\0': out += "\\0"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (!needs_escape(c.value)) out += raw;
    else if (c.value <= 0xFF) out += fmt::format("\\x{:02x}", static_cast<unsigned>(c.value));
    else out += fmt::format("\\u{:04x}", static_cast<unsigned>(c.value));
  }
  return out + "\"";
}

bool is_block(const YamlNode& n) {
  return (n.kind == YamlNode::Kind::Seq && !n.items.empty()) || (n.kind == YamlNode::Kind::Map && !n.entries.empty());
}

// The parser takes a key written without "?" only when its ':' follows
// within 1024 characters; a longer key is written after "? ".
constexpr size_t IMPLICIT_KEY_LIMIT = 1024;

std::string flow(const YamlNode& n, bool in_flow) {
  switch (n.kind) {
    case YamlNode::Kind::Null: return "~";
    case YamlNode::Kind::Bool: return n.boolean_value ? "true" : "false";
    case YamlNode::Kind::Int: return fmt::format("{}", n.int_value);
    case YamlNode::Kind::Real: return n.text;
    case YamlNode::Kind::String: return needs_quotes(n.text, in_flow) ? double_quoted(n.text) : n.text;
    case YamlNode::Kind::Seq: {
      std::string out = "[";
      for (size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + flow(n.items[i], true);
      return out + "]";
    }
    case YamlNode::Kind::Map: {
      std::string out = "{";
      for (size_t i = 0; i < n.entries.size(); ++i) {
        const std::string key = flow(n.entries[i].key, true);
        out += i ? ", " : "";
        if (key.size() > IMPLICIT_KEY_LIMIT) out += "? ";
        out += key + ": " + flow(n.entries[i].value, true);
      }
      return out + "}";
    }
  }
  return {};
}

// Writes a non-empty collection, one line per entry or item at `indent`; the
// first line's indentation is already written when `inline_first`.
void block(std::string& out, const YamlNode& n, size_t indent, bool inline_first) {
  bool first = true;
  auto line_start = [&] {
    if (!(first && inline_first)) out.append(indent, ' ');
    first = false;
  };
  if (n.kind == YamlNode::Kind::Map) {
    for (const YamlEntry& e : n.entries) {
      line_start();
      const std::string key = flow(e.key, false);
      if (key.size() > IMPLICIT_KEY_LIMIT) {
        out += "? ";
        out += key;
        out += '\n';
        out.append(indent, ' ');
      } else {
        out += key;
      }
      out += ':';
      if (is_block(e.value)) {
        out += '\n';
        block(out, e.value, indent + 2, false);
      } else {
        out += ' ';
        out += flow(e.value, false);
        out += '\n';
      }
    }
    return;
  }
  for (const YamlNode& item : n.items) {
    line_start();
    out += "- ";
    if (is_block(item)) {
      block(out, item, indent + 2, true);
    } else {
      out += flow(item, false);
      out += '\n';
    }
  }
}

// ---------------------------------------------------------------------------
// Tree builder

class YamlBuilder final : public Writer {
 public:
  Form form() const override { return Form::Yaml; }
  YamlNode& root() { return root_; }

  void write_bool(bool v) override { emit(YamlNode::boolean(v)); }
  void write_uint(uint64_t v, IntType) override {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) emit(YamlNode::real(fmt::format("{}", v)));
    else emit(YamlNode::integer(static_cast<int64_t>(v)));
  }
  void write_int(int64_t v, IntType) override { emit(YamlNode::integer(v)); }
  void write_u128(u128 v) override {
    if (v <= static_cast<u128>(std::numeric_limits<int64_t>::max())) emit(YamlNode::integer(static_cast<int64_t>(v)));
    else emit(YamlNode::real(serde_text::u128_text(v)));
  }
  void write_i128(i128 v) override {
    if (v >= 0 && v <= std::numeric_limits<int64_t>::max()) emit(YamlNode::integer(static_cast<int64_t>(v)));
    else emit(YamlNode::real(serde_text::i128_text(v)));
  }
  void write_f32(float v) override { emit(YamlNode::real(float_yaml(v))); }
  void write_f64(double v) override { emit(YamlNode::real(float_yaml(v))); }
  void write_string(std::string_view v) override { emit(YamlNode::string(std::string(v))); }
  void write_bytes(std::span<const uint8_t> v) override {
    enter(true);
    std::vector<YamlNode> items;
    for (uint8_t b : v) items.push_back(YamlNode::integer(b));
    emit(YamlNode::seq(std::move(items)));
  }
  void write_unit() override { emit(YamlNode::null()); }
  void write_none() override { emit(YamlNode::null()); }
  void begin_some() override {}
  void begin_seq(size_t) override { push(YamlNode::Kind::Seq, true); }
  void end_seq() override { pop(); }
  void begin_tuple(size_t) override { push(YamlNode::Kind::Seq, true); }
  void end_tuple() override { pop(); }
  void begin_map(size_t) override { push(YamlNode::Kind::Map, true); }
  void map_key() override { stack_.back().expect_key = true; }
  void map_value() override {}
  void end_map() override { pop(); }
  void begin_record(const RecordDesc& d) override {
    push(YamlNode::Kind::Map, true);
    stack_.back().record = &d;
  }
  void record_field(size_t i) override {
    Frame& f = stack_.back();
    f.key = YamlNode::string(std::string(f.record->fields[i].name));
  }
  void end_record() override { pop(); }
  void begin_variant(const VariantDesc& v) override {
    if (v.kind == VariantKind::Unit) {
      emit(YamlNode::string(std::string(v.name)));
      Frame f;
      f.unit_variant = true;
      stack_.push_back(std::move(f));
      return;
    }
    push(YamlNode::Kind::Map, false);
    stack_.back().key = YamlNode::string(std::string(v.name));
  }
  void end_variant() override {
    if (stack_.back().unit_variant) stack_.pop_back();
    else pop();
  }

 private:
  struct Frame {
    YamlNode node;
    bool unit_variant = false;
    bool spends = false;  // of the reading budget
    bool expect_key = false;
    YamlNode key;
    const RecordDesc* record = nullptr;
  };

  // What is written must read back: a collection one level deeper than the
  // reader's limits is refused before it is built.
  void enter(bool spends) const {
    if (levels_ >= static_cast<size_t>(YAML_MAX_NESTING))
      KV_PANIC("recursion limit exceeded: YAML text nests at most {} collections", YAML_MAX_NESTING);
    if (spends && budget_ >= static_cast<size_t>(YAML_NESTING_BUDGET))
      KV_PANIC("recursion limit exceeded: YAML is read at most {} sequences, maps and records deep",
               YAML_NESTING_BUDGET);
  }
  void push(YamlNode::Kind kind, bool spends) {
    enter(spends);
    Frame f;
    f.node.kind = kind;
    f.spends = spends;
    stack_.push_back(std::move(f));
    ++levels_;
    if (spends) ++budget_;
  }
  void pop() {
    YamlNode n = std::move(stack_.back().node);
    --levels_;
    if (stack_.back().spends) --budget_;
    stack_.pop_back();
    emit(std::move(n));
  }
  void emit(YamlNode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return;
    }
    Frame& f = stack_.back();
    if (f.node.kind == YamlNode::Kind::Seq) {
      f.node.items.push_back(std::move(n));
    } else if (f.expect_key) {
      f.key = std::move(n);
      f.expect_key = false;
    } else {
      f.node.entries.push_back(YamlEntry{std::move(f.key), std::move(n)});
    }
  }

  std::vector<Frame> stack_;
  size_t levels_ = 0, budget_ = 0;  // collections open, and those of them that spend the reading budget
  YamlNode root_;
};

// ---------------------------------------------------------------------------
// Parsed document

class YamlParser {
 public:
  explicit YamlParser(std::string_view text) {
    yaml_parser_initialize(&p_);
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~YamlParser() { yaml_parser_delete(&p_); }

  Result<YamlDocument> parse() {
    YamlDocument doc;
    std::map<std::string, uint32_t> anchors;
    std::vector<uint32_t> open;   // collections being filled
    std::vector<Extent> extents;  // by node
    uint64_t alias_nodes = 0, alias_text = 0;
    int documents = 0;
    bool have_root = false;
    for (;;) {
      yaml_event_t e;
      if (!yaml_parser_parse(&p_, &e)) return syntax_error();
      const yaml_event_type_t type = e.type;
      const size_t line = e.start_mark.line + 1, column = e.start_mark.column + 1;
      std::optional<uint32_t> finished;
      std::string anchor;
      std::optional<Error> failure;
      switch (type) {
        case YAML_DOCUMENT_START_EVENT:
          ++documents;
          anchors.clear();
          break;
        case YAML_SCALAR_EVENT: {
          YamlSourceNode n = node_at(YamlSourceNode::Kind::Scalar, e, e.data.scalar.tag);
          n.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
          n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
          if (e.data.scalar.anchor) anchor = reinterpret_cast<const char*>(e.data.scalar.anchor);
          extents.push_back(Extent{0, 1, n.text.size()});
          doc.nodes.push_back(std::move(n));
          finished = static_cast<uint32_t>(doc.nodes.size() - 1);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          // Refused before the parser reads further: its cost per event
          // grows with the flow nesting.
          if (open.size() >= static_cast<size_t>(YAML_MAX_NESTING)) {
            failure = Error(fmt::format("recursion limit exceeded at line {} column {}", line, column));
            break;
          }
          const bool seq = type == YAML_SEQUENCE_START_EVENT;
          YamlSourceNode n = node_at(seq ? YamlSourceNode::Kind::Seq : YamlSourceNode::Kind::Map, e, nullptr);
          const yaml_char_t* a = seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
          if (a) n.text = reinterpret_cast<const char*>(a);  // the anchor, until the end event
          extents.emplace_back();
          doc.nodes.push_back(std::move(n));
          open.push_back(static_cast<uint32_t>(doc.nodes.size() - 1));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          finished = open.back();
          open.pop_back();
          YamlSourceNode& n = doc.nodes[*finished];
          anchor = std::move(n.text);
          n.text.clear();
          Extent x{1, 1, 0};
          for (uint32_t c : n.children) {
            x.levels = std::max(x.levels, extents[c].levels + 1);
            x.nodes += extents[c].nodes;
            x.text += extents[c].text;
          }
          extents[*finished] = x;
          break;
        }
        case YAML_ALIAS_EVENT: {
          const std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
          auto it = anchors.find(name);
          if (it == anchors.end()) {
            failure = Error(fmt::format("unknown anchor `{}` at line {} column {}", name, line, column));
            break;
          }
          // An alias stands for a copy of its node: it nests that node's
          // levels here, and what all aliases stand for is bounded, so that
          // a short text cannot stand for an enormous value.
          const Extent& x = extents[it->second];
          alias_nodes += x.nodes;
          alias_text += x.text;
          if (open.size() + x.levels > static_cast<size_t>(YAML_MAX_NESTING))
            failure = Error(fmt::format("recursion limit exceeded at line {} column {}", line, column));
          else if (alias_nodes > YAML_ALIAS_NODE_LIMIT)
            failure = Error(
                fmt::format("alias expansion limit exceeded: aliases stand for more than {} nodes at line {} column {}",
                            YAML_ALIAS_NODE_LIMIT, line, column));
          else if (alias_text > YAML_ALIAS_TEXT_LIMIT)
            failure = Error(fmt::format(
                "alias expansion limit exceeded: aliases stand for more than {} bytes of text at line {} column {}",
                YAML_ALIAS_TEXT_LIMIT, line, column));
          finished = it->second;
          break;
        }
        default: break;
      }
      yaml_event_delete(&e);
      if (failure) return std::unexpected(std::move(*failure));
      if (finished) {
        if (!anchor.empty()) anchors[anchor] = *finished;
        if (open.empty()) {
          if (!have_root) doc.root = *finished;
          have_root = true;
        } else {
          doc.nodes[open.back()].children.push_back(*finished);
        }
      }
      if (type == YAML_STREAM_END_EVENT) break;
    }
    if (documents > 1) return err("deserializing from YAML containing more than one document is not supported");
    if (!have_root) return err("EOF while parsing a value");
    return doc;
  }

 private:
  // What a node stands for: the levels of collections it spans (none for a
  // scalar), its nodes and the bytes of its scalars, aliases expanded.
  struct Extent {
    size_t levels = 0;
    uint64_t nodes = 0;
    uint64_t text = 0;
  };

  static YamlSourceNode node_at(YamlSourceNode::Kind kind, const yaml_event_t& e, const yaml_char_t* scalar_tag) {
    YamlSourceNode n;
    n.kind = kind;
    n.line = e.start_mark.line + 1;
    n.column = e.start_mark.column + 1;
    if (scalar_tag) n.tag = reinterpret_cast<const char*>(scalar_tag);
    return n;
  }

  std::unexpected<Error> syntax_error() {
    const char* problem = p_.problem ? p_.problem : "invalid YAML";
    return err("{} at line {} column {}", problem, p_.problem_mark.line + 1, p_.problem_mark.column + 1);
  }

  yaml_parser_t p_;
};

// ---------------------------------------------------------------------------
// Reader

constexpr std::string_view CORE = "tag:yaml.org,2002:";

struct ReadState {
  const YamlDocument* doc;
  int budget = YAML_NESTING_BUDGET;
  std::optional<Error> error;
};

class YamlReader final : public Reader {
 public:
  YamlReader(ReadState& st, uint32_t node, const YamlReader* parent, std::string segment, bool force_text = false)
      : st_(st), node_(node), parent_(parent), segment_(std::move(segment)), force_text_(force_text) {}

  Form form() const override { return Form::Yaml; }

  bool read_bool(bool& out) override {
    YamlScalar s;
    if (!scalar(s)) return false;
    if (s.kind != YamlScalar::Kind::Bool) return type_error(s, "a boolean");
    out = s.b;
    return true;
  }

  bool read_uint(uint64_t& out, IntType t) override {
    YamlScalar s;
    if (!scalar(s)) return false;
    uint64_t max = std::numeric_limits<uint64_t>::max();
    if (t == IntType::U8) max = 0xFF;
    if (t == IntType::U16) max = 0xFFFF;
    if (t == IntType::U32) max = 0xFFFFFFFF;
    auto v = yaml_unsigned(s, node(), max, int_type_name(t));
    if (!v) return fail_here(v.error().message());
    out = *v;
    return true;
  }

  bool read_int(int64_t& out, IntType t) override {
    YamlScalar s;
    if (!scalar(s)) return false;
    const std::string_view name = int_type_name(t);
    int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    if (t == IntType::I8) lo = -128, hi = 127;
    if (t == IntType::I16) lo = -32768, hi = 32767;
    if (t == IntType::I32) lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    if (s.kind == YamlScalar::Kind::UInt) {
      if (s.u > static_cast<uint64_t>(hi))
        return fail_here(fmt::format("invalid value: integer `{}`, expected {}", s.u, name));
      out = static_cast<int64_t>(s.u);
      return true;
    }
    if (s.kind != YamlScalar::Kind::Int) return type_error(s, name);
    if (s.i < lo || s.i > hi) return fail_here(fmt::format("invalid value: integer `{}`, expected {}", s.i, name));
    out = s.i;
    return true;
  }

  bool read_u128(u128& out) override {
    i128 v;
    if (!read_wide(v, "u128", true)) return false;
    out = static_cast<u128>(v);
    return true;
  }

  bool read_i128(i128& out) override { return read_wide(out, "i128", false); }

  bool read_f64(double& out) override {
    YamlScalar s;
    if (!scalar(s)) return false;
    return to_float(s, out, "f64");
  }

  bool read_f32(float& out) override {
    YamlScalar s;
    double d = 0;
    if (!scalar(s) || !to_float(s, d, "f32")) return false;
    out = static_cast<float>(d);
    return true;
  }

  bool read_string(std::string& out) override {
    YamlScalar s;
    if (!scalar(s)) return false;
    if (s.kind != YamlScalar::Kind::Str) return type_error(s, "a string");
    out = node().text;
    return true;
  }

  bool read_bytes(std::vector<uint8_t>& out) override {
    out.clear();
    return read_seq([&](size_t n) { out.reserve(n); },
                    [&](Reader& r) {
                      uint64_t b;
                      if (!r.read_uint(b, IntType::U8)) return false;
                      out.push_back(static_cast<uint8_t>(b));
                      return true;
                    });
  }

  bool read_unit() override {
    YamlScalar s;
    if (!scalar(s)) return false;
    if (s.kind != YamlScalar::Kind::Null) return type_error(s, "unit");
    return true;
  }

  bool read_option(bool& present) override {
    const YamlSourceNode& n = node();
    present = true;
    if (n.kind != YamlSourceNode::Kind::Scalar || force_text_) return true;
    const bool null_text = n.text == "~" || n.text == "null";
    if (n.tag.empty()) {
      present = !(n.plain && null_text);
      return true;
    }
    if (n.tag == std::string(CORE) + "null" && n.plain) {
      if (!null_text) return fail_here(fmt::format("invalid value: string {}, expected null", quoted(n.text)));
      present = false;
    }
    return true;
  }

  bool read_seq(FunctionRef<void(size_t)> reserve, FunctionRef<bool(Reader&)> element) override {
    const YamlSourceNode& n = node();
    if (n.kind != YamlSourceNode::Kind::Seq) return type_error_node("a sequence");
    if (!enter()) return false;
    Level level(st_);
    reserve(n.children.size());
    for (size_t i = 0; i < n.children.size(); ++i) {
      YamlReader r(st_, n.children[i], this, fmt::format("[{}]", i));
      if (!element(r)) return false;
    }
    return true;
  }

  bool read_tuple(const TupleDesc& d, FunctionRef<bool(Reader&, size_t)> element) override {
    const YamlSourceNode& n = node();
    if (n.kind != YamlSourceNode::Kind::Seq) return type_error_node(serde_text::tuple_expectation(d, true));
    if (!enter()) return false;
    Level level(st_);
    const size_t count = n.children.size();
    for (size_t i = 0; i < d.size && i < count; ++i) {
      YamlReader r(st_, n.children[i], this, fmt::format("[{}]", i));
      if (!element(r, i)) return false;
    }
    if (count < d.size)
      return fail_here(fmt::format("invalid length {}, expected {}", count, serde_text::tuple_length_expectation(d)));
    if (count > d.size)
      return fail_here(fmt::format("invalid length {}, expected sequence of {}", count, serde_text::elements(d.size)));
    return true;
  }

  bool read_map(FunctionRef<bool(Reader&)> key, FunctionRef<bool(Reader&)> value) override {
    const YamlSourceNode& n = node();
    if (n.kind != YamlSourceNode::Kind::Map) return type_error_node("a map");
    if (!enter()) return false;
    Level level(st_);
    for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
      const YamlSourceNode& k = st_.doc->nodes[n.children[i]];
      const std::string segment = k.kind == YamlSourceNode::Kind::Scalar ? k.text : "?";
      YamlReader kr(st_, n.children[i], this, segment);
      if (!key(kr)) return false;
      YamlReader vr(st_, n.children[i + 1], this, segment);
      if (!value(vr)) return false;
    }
    return true;
  }

  bool read_record(const RecordDesc& d, const VariantDesc* variant, FunctionRef<bool(Reader&, size_t)> field,
                   FunctionRef<void(size_t)> absent) override {
    const YamlSourceNode& n = node();
    const std::string expect = variant ? "struct variant " + serde_text::qualified(*variant) : "struct " + d.name;
    if (n.kind == YamlSourceNode::Kind::Seq) return read_positional(d, expect, field);
    if (n.kind != YamlSourceNode::Kind::Map || force_text_) return type_error_node(expect);
    if (!enter()) return false;
    Level level(st_);
    std::vector<bool> seen(d.fields.size(), false);
    for (size_t c = 0; c + 1 < n.children.size(); c += 2) {
      const YamlSourceNode& k = st_.doc->nodes[n.children[c]];
      const int i = k.kind == YamlSourceNode::Kind::Scalar ? d.find(k.text) : -1;
      if (i < 0) {
        if (d.options.deny_unknown_fields && k.kind == YamlSourceNode::Kind::Scalar) {
          YamlReader kr(st_, n.children[c], this, k.text);
          return kr.fail_here(serde_text::unknown_field(k.text, d));
        }
        continue;
      }
      if (seen[static_cast<size_t>(i)]) {
        YamlReader kr(st_, n.children[c], this, k.text);
        return kr.fail_here(fmt::format("duplicate field `{}`", k.text));
      }
      seen[static_cast<size_t>(i)] = true;
      YamlReader vr(st_, n.children[c + 1], this, k.text);
      if (!field(vr, static_cast<size_t>(i))) return false;
    }
    for (size_t i = 0; i < d.fields.size(); ++i) {
      if (seen[i] || d.fields[i].has_default) continue;
      if (!d.fields[i].optional) return fail_here(fmt::format("missing field `{}`", d.fields[i].name));
      absent(i);
    }
    return true;
  }

  bool read_enum(const EnumDesc& d, FunctionRef<bool(Reader&, size_t)> payload) override {
    const YamlSourceNode& n = node();
    if (n.kind == YamlSourceNode::Kind::Seq) return type_error_node("string or singleton map");
    if (n.kind == YamlSourceNode::Kind::Scalar) {
      if (n.tag.size() > 1 && n.tag[0] == '!' && !force_text_) {
        const int v = d.find(std::string_view(n.tag).substr(1));
        if (v >= 0) {
          YamlReader r(st_, node_, parent_, segment_, true);
          return payload(r, static_cast<size_t>(v));
        }
      }
      const int v = d.find(n.text);
      if (v < 0) return fail_here(serde_text::unknown_variant(n.text, d));
      switch (d.variants[static_cast<size_t>(v)].kind) {
        case VariantKind::Unit: return payload(*this, static_cast<size_t>(v));
        case VariantKind::Newtype: return fail_here("invalid type: unit variant, expected newtype variant");
        case VariantKind::Tuple: return fail_here("invalid type: unit variant, expected tuple variant");
        case VariantKind::Struct: return fail_here("invalid type: unit variant, expected struct variant");
      }
      return false;
    }
    if (n.children.empty()) return fail_here("invalid length 0, expected map containing 1 entry");
    const YamlSourceNode& k = st_.doc->nodes[n.children[0]];
    YamlReader kr(st_, n.children[0], this, "");
    if (k.kind != YamlSourceNode::Kind::Scalar) {
      YamlScalar dummy;
      return kr.type_error(dummy, fmt::format("variant of enum `{}`", d.name));
    }
    const int v = d.find(k.text);
    if (v < 0) return kr.fail_here(serde_text::unknown_variant(k.text, d));
    YamlReader vr(st_, n.children[1], this, k.text);
    if (d.variants[static_cast<size_t>(v)].kind == VariantKind::Unit) {
      bool present = true;
      if (!vr.read_option(present)) return false;
      if (present) {
        YamlScalar s;
        if (vr.node().kind == YamlSourceNode::Kind::Scalar && !vr.scalar(s)) return false;
        return vr.type_error(s, "unit");
      }
    }
    if (!payload(vr, static_cast<size_t>(v))) return false;
    if (n.children.size() > 2)
      return fail_here(fmt::format("invalid length {}, expected map containing 1 entry", n.children.size() / 2));
    return true;
  }

  bool fail(std::string message) override { return fail_here(message); }

  bool fail_here(std::string_view message) {
    if (st_.error) return false;
    const YamlSourceNode& n = node();
    const std::string path = this->path();
    std::string text = path.empty() ? std::string(message) : fmt::format("{}: {}", path, message);
    st_.error = Error(fmt::format("{} at line {} column {}", text, n.line, n.column));
    return false;
  }

 private:
  struct Level {
    explicit Level(ReadState& st) : st_(st) {}
    ~Level() { ++st_.budget; }
    ReadState& st_;
  };

  const YamlSourceNode& node() const { return st_.doc->nodes[node_]; }

  std::string path() const {
    std::vector<const std::string*> parts;
    for (const YamlReader* r = this; r; r = r->parent_)
      if (!r->segment_.empty()) parts.push_back(&r->segment_);
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (!out.empty() && (*it)->front() != '[') out += '.';
      out += **it;
    }
    return out;
  }

  bool enter() {
    if (st_.budget <= 0) return fail_here("recursion limit exceeded");
    --st_.budget;
    return true;
  }

  // What a scalar node reads as; collections fail here with their kind.
  bool scalar(YamlScalar& out) {
    const YamlSourceNode& n = node();
    out = YamlScalar{};
    if (n.kind != YamlSourceNode::Kind::Scalar) {
      out.kind = YamlScalar::Kind::Coll;  // callers report the collection through type_error
      return true;
    }
    if (force_text_) return true;
    auto r = resolve_yaml_scalar(n);
    if (!r) return fail_here(r.error().message());
    out = *r;
    return true;
  }

  bool type_error(const YamlScalar& s, std::string_view expected) {
    return fail_here(fmt::format("invalid type: {}, expected {}", yaml_found(s, node()), expected));
  }

  bool type_error_node(std::string_view expected) {
    YamlScalar s;
    if (node().kind == YamlSourceNode::Kind::Scalar && !scalar(s)) return false;
    return type_error(s, expected);
  }

  bool to_float(const YamlScalar& s, double& out, std::string_view name) {
    switch (s.kind) {
      case YamlScalar::Kind::Float: out = s.f; return true;
      case YamlScalar::Kind::UInt: out = static_cast<double>(s.u); return true;
      case YamlScalar::Kind::Int: out = static_cast<double>(s.i); return true;
      default: return type_error(s, name);
    }
  }

  // 128-bit integers: plain decimal text of any size up to the 128-bit range.
  bool read_wide(i128& out, std::string_view name, bool is_unsigned) {
    const YamlSourceNode& n = node();
    YamlScalar s;
    if (!scalar(s)) return false;
    if (n.kind == YamlSourceNode::Kind::Scalar && n.plain && n.tag.empty() && (s.kind == YamlScalar::Kind::UInt || s.kind == YamlScalar::Kind::Int || s.kind == YamlScalar::Kind::Float)) {
      std::string_view t = n.text;
      const bool negative = !t.empty() && t[0] == '-';
      if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
      if (all_digits(t, 10)) {
        u128 m = 0;
        bool overflow = false;
        for (char c : t) {
          const u128 next = m * 10 + static_cast<unsigned>(c - '0');
          if (next / 10 != m) overflow = true;
          m = next;
        }
        const u128 limit = is_unsigned ? ~u128{0} : static_cast<u128>(std::numeric_limits<i128>::max()) + (negative ? 1 : 0);
        if (overflow || m > limit || (negative && is_unsigned && m != 0))
          return fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.text, name));
        out = negative ? -static_cast<i128>(m - 1) - 1 : static_cast<i128>(m);
        if (is_unsigned) out = static_cast<i128>(m);
        return true;
      }
    }
    return type_error(s, name);
  }

  bool read_positional(const RecordDesc& d, const std::string& expect, FunctionRef<bool(Reader&, size_t)> field) {
    const YamlSourceNode& n = node();
    if (!enter()) return false;
    Level level(st_);
    const size_t count = n.children.size();
    for (size_t i = 0; i < d.fields.size() && i < count; ++i) {
      YamlReader r(st_, n.children[i], this, fmt::format("[{}]", i));
      if (!field(r, i)) return false;
    }
    if (count < d.fields.size()) {
      for (size_t i = count; i < d.fields.size(); ++i)
        if (!d.fields[i].has_default)
          return fail_here(fmt::format("invalid length {}, expected {} with {}", count, expect,
                                       serde_text::elements(d.fields.size())));
    }
    if (count > d.fields.size())
      return fail_here(
          fmt::format("invalid length {}, expected sequence of {}", count, serde_text::elements(d.fields.size())));
    return true;
  }

  ReadState& st_;
  uint32_t node_;
  const YamlReader* parent_;
  std::string segment_;
  bool force_text_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Parsing and scalar resolution

Result<YamlDocument> parse_yaml_document(std::string_view text) { return YamlParser(text).parse(); }

YamlScalar resolve_yaml_plain(std::string_view s) {
  YamlScalar r;
  if (s == "~" || s == "null") {
    r.kind = YamlScalar::Kind::Null;
    return r;
  }
  if (s == "true" || s == "false") {
    r.kind = YamlScalar::Kind::Bool;
    r.b = s == "true";
    return r;
  }
  bool overflow = false;
  if (parse_int(s, r, overflow)) return r;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const bool leading_zero_int = body.size() > 1 && body[0] == '0' && all_digits(body, 10);
  if (!leading_zero_int && !(overflow && body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b'))) {
    double f;
    if (parse_float(s, f)) {
      r.kind = YamlScalar::Kind::Float;
      r.f = f;
      return r;
    }
  }
  r.kind = YamlScalar::Kind::Str;
  return r;
}

Result<YamlScalar> resolve_yaml_scalar(const YamlSourceNode& n) {
  YamlScalar out;
  if (n.kind != YamlSourceNode::Kind::Scalar) {
    out.kind = YamlScalar::Kind::Coll;
    return out;
  }
  if (n.tag.empty()) {
    if (n.plain) out = resolve_yaml_plain(n.text);
    return out;
  }
  if (n.tag.rfind(CORE, 0) != 0) return out;
  const std::string_view kind = std::string_view(n.tag).substr(CORE.size());
  const YamlScalar r = resolve_yaml_plain(n.text);
  auto unfit = [&](std::string_view expected) {
    return err("invalid value: string {}, expected {}", quoted(n.text), expected);
  };
  if (kind == "null") {
    if (r.kind != YamlScalar::Kind::Null) return unfit("null");
    out = r;
  } else if (kind == "bool") {
    if (r.kind != YamlScalar::Kind::Bool) return unfit("a boolean");
    out = r;
  } else if (kind == "int") {
    if (r.kind != YamlScalar::Kind::UInt && r.kind != YamlScalar::Kind::Int) return unfit("an integer");
    out = r;
  } else if (kind == "float") {
    double f;
    if (r.kind == YamlScalar::Kind::UInt || r.kind == YamlScalar::Kind::Int || r.kind == YamlScalar::Kind::Float) {
      out = r;
    } else if (parse_float(n.text, f)) {
      out.kind = YamlScalar::Kind::Float;
      out.f = f;
    } else {
      return unfit("a float");
    }
  }
  return out;
}

std::string yaml_found(const YamlScalar& s, const YamlSourceNode& n) {
  if (n.kind == YamlSourceNode::Kind::Seq) return "sequence";
  if (n.kind == YamlSourceNode::Kind::Map) return "map";
  switch (s.kind) {
    case YamlScalar::Kind::Null: return "unit";
    case YamlScalar::Kind::Bool: return fmt::format("boolean `{}`", s.b);
    case YamlScalar::Kind::UInt: return fmt::format("integer `{}`", s.u);
    case YamlScalar::Kind::Int: return fmt::format("integer `{}`", s.i);
    case YamlScalar::Kind::Float: return fmt::format("floating point `{}`", serde_text::float_found(s.f));
    case YamlScalar::Kind::Str: return "string " + quoted(n.text);
    case YamlScalar::Kind::Coll: break;
  }
  return {};
}

Result<uint64_t> yaml_unsigned(const YamlScalar& s, const YamlSourceNode& node, uint64_t max,
                               std::string_view expected) {
  if (s.kind == YamlScalar::Kind::Int || (s.kind == YamlScalar::Kind::UInt && s.u > max))
    return err("invalid value: {}, expected {}", yaml_found(s, node), expected);
  if (s.kind != YamlScalar::Kind::UInt) return err("invalid type: {}, expected {}", yaml_found(s, node), expected);
  return s.u;
}

std::string emit_yaml(const YamlNode& root) {
  // A tree built by hand may nest deeper than the tree builder allows; it is
  // measured without recursion before the recursive writing.
  std::vector<std::pair<const YamlNode*, size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [n, level] = pending.back();
    pending.pop_back();
    if (n->kind != YamlNode::Kind::Seq && n->kind != YamlNode::Kind::Map) continue;
    if (level >= static_cast<size_t>(YAML_MAX_NESTING))
      KV_PANIC("recursion limit exceeded: YAML text nests at most {} collections", YAML_MAX_NESTING);
    for (const YamlNode& item : n->items) pending.emplace_back(&item, level + 1);
    for (const YamlEntry& e : n->entries) {
      pending.emplace_back(&e.key, level + 1);
      pending.emplace_back(&e.value, level + 1);
    }
  }
  std::string out = "---\n";
  if (is_block(root)) block(out, root, 0, false);
  else out += flow(root, false) + "\n";
  return out;
}

namespace serde_detail {

YamlNode yaml_build(FunctionRef<void(Writer&)> write) {
  YamlBuilder b;
  write(b);
  return std::move(b.root());
}

std::optional<Error> yaml_read(std::string_view text, FunctionRef<bool(Reader&)> read) {
  auto doc = parse_yaml_document(text);
  if (!doc) return doc.error();
  ReadState st;
  st.doc = &*doc;
  YamlReader r(st, doc->root, nullptr, "");
  if (read(r)) return std::nullopt;
  return st.error ? *st.error : Error("invalid value");
}

}  // namespace serde_detail
}  // namespace korvane
