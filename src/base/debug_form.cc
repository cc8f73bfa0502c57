#include "base/debug_form.h"

#include <fmt/core.h>

namespace korvane::debug {

Node Node::leaf(std::string text) {
  Node n;
  n.text = std::move(text);
  return n;
}

Node Node::quoted(std::string_view text) { return leaf(quote(text)); }

Node Node::unsigned_int(uint64_t value) {
  Node n;
  n.kind = Kind::Unsigned;
  n.unsigned_value = value;
  return n;
}

Node Node::signed_int(int64_t value) {
  Node n;
  n.kind = Kind::Signed;
  n.signed_value = value;
  return n;
}

Node Node::record(std::string name, std::vector<std::pair<std::string, Node>> fields) {
  Node n;
  n.kind = Kind::Record;
  n.text = std::move(name);
  n.names.reserve(fields.size());
  n.children.reserve(fields.size());
  for (auto& [field, value] : fields) {
    n.names.push_back(std::move(field));
    n.children.push_back(std::move(value));
  }
  return n;
}

Node Node::tuple(std::string name, std::vector<Node> values) {
  Node n;
  n.kind = Kind::Tuple;
  n.text = std::move(name);
  n.children = std::move(values);
  return n;
}

Node Node::list(std::vector<Node> entries) {
  Node n;
  n.kind = Kind::List;
  n.children = std::move(entries);
  return n;
}

Node Node::map(std::vector<std::pair<Node, Node>> entries) {
  Node n;
  n.kind = Kind::Map;
  n.children.reserve(entries.size() * 2);
  for (auto& [k, v] : entries) {
    n.children.push_back(std::move(k));
    n.children.push_back(std::move(v));
  }
  return n;
}

namespace {

std::string integer_text(uint64_t v, Hex hex) {
  switch (hex) {
    case Hex::Lower: return fmt::format("{:x}", v);
    case Hex::Upper: return fmt::format("{:X}", v);
    case Hex::Off: break;
  }
  return fmt::format("{}", v);
}

std::string integer_text(int64_t v, Hex hex) {
  if (hex == Hex::Off) return fmt::format("{}", v);
  return integer_text(static_cast<uint64_t>(v), hex);
}

void render_into(const Node& n, const Options& options, size_t depth, std::string& out);

// The entries of a record, tuple, list or map between `open` and `close`.
void render_entries(const Node& n, const Options& options, size_t depth, std::string_view open,
                    std::string_view close, std::string& out) {
  const bool named = n.kind == Node::Kind::Record;
  const bool map = n.kind == Node::Kind::Map;
  const size_t step = map ? 2 : 1;
  auto entry = [&](size_t i) {
    if (named) {
      out += n.names[i];
      out += ": ";
    }
    render_into(n.children[i], options, depth + 1, out);
    if (map) {
      out += ": ";
      render_into(n.children[i + 1], options, depth + 1, out);
    }
  };
  if (!options.pretty) {
    // Records are spaced inside their braces ("R { a: 1 }"), maps are not
    // ("{k: v}").
    const bool spaced = named;
    out += open;
    if (spaced) out += ' ';
    for (size_t i = 0; i + step - 1 < n.children.size(); i += step) {
      if (i != 0) out += ", ";
      entry(i);
    }
    if (spaced) out += ' ';
    out += close;
    return;
  }
  const std::string pad((depth + 1) * 4, ' ');
  out += open;
  out += '\n';
  for (size_t i = 0; i + step - 1 < n.children.size(); i += step) {
    out += pad;
    entry(i);
    out += ",\n";
  }
  out.append(depth * 4, ' ');
  out += close;
}

void render_into(const Node& n, const Options& options, size_t depth, std::string& out) {
  switch (n.kind) {
    case Node::Kind::Leaf: out += n.text; return;
    case Node::Kind::Unsigned: out += integer_text(n.unsigned_value, options.hex); return;
    case Node::Kind::Signed: out += integer_text(n.signed_value, options.hex); return;
    case Node::Kind::Record:
      out += n.text;
      if (n.children.empty()) return;
      out += ' ';
      render_entries(n, options, depth, "{", "}", out);
      return;
    case Node::Kind::Tuple:
      out += n.text;
      if (n.children.empty()) return;
      render_entries(n, options, depth, "(", ")", out);
      return;
    case Node::Kind::List:
      if (n.children.empty()) {
        out += "[]";
        return;
      }
      render_entries(n, options, depth, "[", "]", out);
      return;
    case Node::Kind::Map:
      if (n.children.empty()) {
        out += "{}";
        return;
      }
      render_entries(n, options, depth, "{", "}", out);
      return;
  }
}

}  // namespace

std::string render(const Node& node, Options options) {
  std::string out;
  render_into(node, options, 0, out);
  return out;
}

std::string render_pretty(const Node& node) { return render(node, Options{.pretty = true}); }

}  // namespace korvane::debug

namespace korvane::debug {
namespace {

// The code point starting at `s[i]` and its length; an invalid sequence is
// one byte with no code point.
struct Decoded {
  int32_t cp;  // -1 for an invalid byte
  size_t len;
};

Decoded decode(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return {-1, 1};
  int32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr int32_t min_of_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_of_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

// Characters that would be invisible or change the layout of a message.
bool escaped(int32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    switch (d.cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      case -1: out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i])); break;
      default:
        if (escaped(d.cp)) out += fmt::format("\\u{{{:x}}}", d.cp);
        else out.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  out += '"';
  return out;
}

}  // namespace korvane::debug
