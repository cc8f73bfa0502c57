#include "config/config_yaml.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/float_text.h"
#include "config/config_file.h"
#include "config/editions.h"
#include "config/file_io.h"
#include "config/global.h"

namespace korvane {

namespace {

// ---- The field table ------------------------------------------------------

using U32Field = uint32_t ConfigFields::*;
using U64Field = uint64_t ConfigFields::*;
using VersionField = ConfigVersion ConfigFields::*;

struct FieldInfo {
  std::string_view name;
  std::variant<U32Field, U64Field, VersionField> member;
};

const std::array<FieldInfo, CONFIG_NUM_FIELDS> kFields = {{
#define KV_CONFIG_FIELD_INFO(type, name) FieldInfo{#name, &ConfigFields::name},
    KV_CONFIG_FIELDS(KV_CONFIG_FIELD_INFO)
#undef KV_CONFIG_FIELD_INFO
}};

int field_index(std::string_view name) {
  for (size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].name == name) return static_cast<int>(i);
  return -1;
}

// ---- Scalars --------------------------------------------------------------

// What a node reads as, for the readers and for "invalid type" texts.
struct Scalar {
  enum class Kind { Null, Bool, Int, Float, String, Sequence, Map } kind = Kind::Null;
  bool boolean = false;
  bool negative = false;   // Int: the sign
  uint64_t magnitude = 0;  // Int: the absolute value
  double number = 0;       // Float
  std::string text;        // String
};

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string int_text(const Scalar& s) {
  return fmt::format("{}{}", s.negative && s.magnitude != 0 ? "-" : "", s.magnitude);
}

// "integer `5`", "string \"a\"", "sequence", …
std::string unexpected_text(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::Null: return "unit";
    case Scalar::Kind::Bool: return fmt::format("boolean `{}`", s.boolean ? "true" : "false");
    case Scalar::Kind::Int: return fmt::format("integer `{}`", int_text(s));
    case Scalar::Kind::Float: {
      std::string t = float_display(s.number);
      if (std::isfinite(s.number) && t.find('.') == std::string::npos) t += ".0";
      return fmt::format("floating point `{}`", t);
    }
    case Scalar::Kind::String: return "string " + quote(s.text);
    case Scalar::Kind::Sequence: return "sequence";
    case Scalar::Kind::Map: return "map";
  }
  return "unit";
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }

// An integer numeral: decimal (no leading zero), 0x, 0o or 0b, each with an
// optional sign. Sets `fits` to false when the magnitude exceeds 64 bits.
bool parse_int(std::string_view s, Scalar& out, bool& fits) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
    if (!all_of(s, base == 16 ? is_hex : base == 8 ? is_oct : is_bin)) return false;
  } else {
    if (!all_of(s, is_dec)) return false;
    if (s.size() > 1 && s[0] == '0') return false;
  }
  unsigned __int128 v = 0;
  fits = true;
  for (char c : s) {
    const int d = is_dec(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * base + d;
    if (v > UINT64_MAX) {
      fits = false;
      break;
    }
  }
  const uint64_t magnitude = static_cast<uint64_t>(v);
  if (fits && negative && magnitude > uint64_t{1} << 63) fits = false;
  out.kind = Scalar::Kind::Int;
  out.negative = negative;
  out.magnitude = magnitude;
  return true;
}

bool parse_float(std::string_view s, double& out) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::nan("");
    return true;
  }
  // [0-9]*(\.[0-9]*)?([eE][-+]?[0-9]+)? with at least one digit before the exponent.
  size_t i = 0, digits = 0;
  while (i < body.size() && is_dec(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_dec(body[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    if (i >= body.size() || !is_dec(body[i])) return false;
    while (i < body.size() && is_dec(body[i])) ++i;
  }
  if (i != body.size()) return false;
  // Digits alone are an integer numeral or, with a leading zero, text.
  if (all_of(body, is_dec)) return false;
  const std::string copy(s);
  out = std::strtod(copy.c_str(), nullptr);
  return true;
}

// Resolves a scalar by the YAML core rules, or by its explicit core tag.
// Returns an error text for a core-tagged scalar whose text does not fit.
std::optional<std::string> classify(const YAML::Node& node, Scalar& out) {
  if (node.IsNull()) {
    out.kind = Scalar::Kind::Null;
    return std::nullopt;
  }
  if (node.IsSequence()) {
    out.kind = Scalar::Kind::Sequence;
    return std::nullopt;
  }
  if (node.IsMap()) {
    out.kind = Scalar::Kind::Map;
    return std::nullopt;
  }
  const std::string& text = node.Scalar();
  const std::string& tag = node.Tag();
  out.kind = Scalar::Kind::String;
  out.text = text;
  const std::string_view core = "tag:yaml.org,2002:";
  // Plain scalars carry the non-specific tag "?"; nodes built in memory none.
  const bool plain = tag == "?" || tag.empty();
  const bool core_tagged = tag.starts_with(core);
  if (!plain && !core_tagged) return std::nullopt;
  const std::string_view want = core_tagged ? std::string_view(tag).substr(core.size()) : "";
  if (core_tagged && want != "null" && want != "bool" && want != "int" && want != "float")
    return std::nullopt;

  auto fail = [&](const char* expected) {
    return fmt::format("invalid value: string {}, expected {}", quote(text), expected);
  };
  if (plain || want == "null") {
    if (text == "~" || text == "null") {
      out.kind = Scalar::Kind::Null;
      return std::nullopt;
    }
    if (want == "null") return fail("null");
  }
  if (plain || want == "bool") {
    if (text == "true" || text == "false") {
      out.kind = Scalar::Kind::Bool;
      out.boolean = text == "true";
      return std::nullopt;
    }
    if (want == "bool") return fail("a boolean");
  }
  if (plain || want == "int") {
    Scalar number;
    bool fits = false;
    if (parse_int(text, number, fits)) {
      if (fits) {
        out = number;
        return std::nullopt;
      }
      // A decimal numeral beyond 64 bits reads as a float.
      if (!text.empty() && all_of(std::string_view(text).substr(text[0] == '-' || text[0] == '+'), is_dec)) {
        out.kind = Scalar::Kind::Float;
        out.number = std::strtod(text.c_str(), nullptr);
        return std::nullopt;
      }
    }
    if (want == "int") return fail("an integer");
  }
  if (plain || want == "float") {
    double f;
    if (parse_float(text, f)) {
      out.kind = Scalar::Kind::Float;
      out.number = f;
      return std::nullopt;
    }
    if (want == "float") return fail("a float");
  }
  return std::nullopt;
}

// ---- The record reader ------------------------------------------------------

class Reader {
 public:
  explicit Reader(bool with_positions) : with_positions_(with_positions) {}

  Error error(const YAML::Node& node, std::string_view path, std::string_view text) const {
    std::string message;
    if (!path.empty()) message = fmt::format("{}: ", path);
    message += text;
    if (with_positions_) {
      const YAML::Mark mark = node.Mark();
      if (!mark.is_null()) message += fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
    }
    return Error(std::move(message));
  }

  Result<Scalar> scalar(const YAML::Node& node, std::string_view path) const {
    Scalar s;
    if (auto bad = classify(node, s)) return std::unexpected(error(node, path, *bad));
    return s;
  }

  Result<uint64_t> unsigned_value(const YAML::Node& node, std::string_view path, uint64_t max,
                                  std::string_view expected) const {
    const Scalar s = KV_TRY(scalar(node, path));
    if (s.kind != Scalar::Kind::Int)
      return std::unexpected(
          error(node, path, fmt::format("invalid type: {}, expected {}", unexpected_text(s), expected)));
    if ((s.negative && s.magnitude != 0) || s.magnitude > max)
      return std::unexpected(
          error(node, path, fmt::format("invalid value: {}, expected {}", unexpected_text(s), expected)));
    return s.magnitude;
  }

  Result<ConfigVersion> version(const YAML::Node& node, std::string_view path) const {
    constexpr std::string_view kExpected = "an array of length 3";
    if (!node.IsSequence()) {
      const Scalar s = KV_TRY(scalar(node, path));
      return std::unexpected(
          error(node, path, fmt::format("invalid type: {}, expected {}", unexpected_text(s), kExpected)));
    }
    uint32_t parts[3] = {0, 0, 0};
    const size_t n = node.size();
    for (size_t i = 0; i < std::min<size_t>(n, 3); ++i) {
      const std::string element_path = fmt::format("{}[{}]", path, i);
      parts[i] = static_cast<uint32_t>(KV_TRY(unsigned_value(node[i], element_path, UINT32_MAX, "u32")));
    }
    if (n < 3)
      return std::unexpected(error(node, path, fmt::format("invalid length {}, expected {}", n, kExpected)));
    if (n > 3)
      return std::unexpected(
          error(node, path, fmt::format("invalid length {}, expected fewer elements in sequence", n)));
    return ConfigVersion{parts[0], parts[1], parts[2]};
  }

  Result<void> field(size_t index, const YAML::Node& node, std::string_view path, ConfigFields& out) const {
    const FieldInfo& info = kFields[index];
    if (auto* m = std::get_if<U32Field>(&info.member)) {
      out.*(*m) = static_cast<uint32_t>(KV_TRY(unsigned_value(node, path, UINT32_MAX, "u32")));
    } else if (auto* m64 = std::get_if<U64Field>(&info.member)) {
      out.*(*m64) = KV_TRY(unsigned_value(node, path, UINT64_MAX, "u64"));
    } else {
      out.*std::get<VersionField>(info.member) = KV_TRY(version(node, path));
    }
    return {};
  }

  using Entries = std::vector<std::pair<YAML::Node, YAML::Node>>;

  // A record from the entries of `node`, a mapping (or, for merged trees, the
  // entries alone with a null `node`).
  Result<Config> mapping(const Entries& entries, const YAML::Node& node) const {
    ConfigFields fields;
    std::array<bool, CONFIG_NUM_FIELDS> seen{};
    for (const auto& [key, value] : entries) {
      if (!key.IsScalar()) {
        const Scalar k = KV_TRY(scalar(key, ""));
        return std::unexpected(
            error(key, "", fmt::format("invalid type: {}, expected field identifier", unexpected_text(k))));
      }
      const std::string& name = key.Scalar();
      const int index = field_index(name);
      if (index < 0) continue;
      if (seen[index]) return std::unexpected(error(key, "", fmt::format("duplicate field `{}`", name)));
      seen[index] = true;
      KV_TRY(field(static_cast<size_t>(index), value, name, fields));
    }
    for (int i = 0; i < CONFIG_NUM_REQUIRED_FIELDS; ++i)
      if (!seen[i]) return std::unexpected(error(node, "", fmt::format("missing field `{}`", kFields[i].name)));
    return Config(fields);
  }

  Result<Config> record(const YAML::Node& node) const {
    if (node.IsMap()) {
      Entries entries;
      for (auto it = node.begin(); it != node.end(); ++it) entries.emplace_back(it->first, it->second);
      return mapping(entries, node);
    }
    if (node.IsSequence()) {
      ConfigFields fields;
      const size_t n = node.size();
      for (size_t i = 0; i < std::min<size_t>(n, CONFIG_NUM_FIELDS); ++i)
        KV_TRY(field(i, node[i], fmt::format("[{}]", i), fields));
      if (n < static_cast<size_t>(CONFIG_NUM_REQUIRED_FIELDS))
        return std::unexpected(error(
            node, "",
            fmt::format("invalid length {}, expected struct Config with {} elements", n, CONFIG_NUM_FIELDS)));
      if (n > static_cast<size_t>(CONFIG_NUM_FIELDS))
        return std::unexpected(
            error(node, "", fmt::format("invalid length {}, expected fewer elements in sequence", n)));
      return Config(fields);
    }
    const Scalar s = KV_TRY(scalar(node, ""));
    return std::unexpected(
        error(node, "", fmt::format("invalid type: {}, expected struct Config", unexpected_text(s))));
  }

 private:
  bool with_positions_;
  // Null nodes have no mark; errors about them carry no position.
};

// Parses a text holding exactly one document.
Result<YAML::Node> parse_document(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    std::string message = e.msg;
    if (!e.mark.is_null()) message += fmt::format(" at line {} column {}", e.mark.line + 1, e.mark.column + 1);
    return err(std::move(message));
  }
  if (documents.empty()) return err("EOF while parsing a value");
  if (documents.size() > 1)
    return err("deserializing from YAML containing more than one document is not supported");
  return documents.front();
}

// ---- The writer -------------------------------------------------------------

// The record as mapping entries, every field in order, built fresh.
Reader::Entries to_entries(const Config& config) {
  Reader::Entries entries;
  const ConfigFields& f = config.fields();
  for (const FieldInfo& info : kFields) {
    YAML::Node key(std::string(info.name));
    if (auto* m = std::get_if<U32Field>(&info.member)) {
      entries.emplace_back(key, YAML::Node(fmt::format("{}", f.*(*m))));
    } else if (auto* m64 = std::get_if<U64Field>(&info.member)) {
      entries.emplace_back(key, YAML::Node(fmt::format("{}", f.*(*m64))));
    } else {
      const ConfigVersion& v = f.*std::get<VersionField>(info.member);
      YAML::Node seq(YAML::NodeType::Sequence);
      seq.push_back(YAML::Node(fmt::format("{}", v.major)));
      seq.push_back(YAML::Node(fmt::format("{}", v.minor)));
      seq.push_back(YAML::Node(fmt::format("{}", v.patch)));
      entries.emplace_back(key, seq);
    }
  }
  return entries;
}

}  // namespace

Result<Config> config_from_yaml(std::string_view text) {
  const YAML::Node root = KV_TRY(parse_document(text));
  return Reader(/*with_positions=*/true).record(root);
}

std::string config_to_yaml(const Config& config) {
  std::string out;
  auto it = std::back_inserter(out);
  const ConfigFields& f = config.fields();
  for (const FieldInfo& info : kFields) {
    if (auto* m = std::get_if<U32Field>(&info.member)) {
      fmt::format_to(it, "{}: {}\n", info.name, f.*(*m));
    } else if (auto* m64 = std::get_if<U64Field>(&info.member)) {
      fmt::format_to(it, "{}: {}\n", info.name, f.*(*m64));
    } else {
      const ConfigVersion& v = f.*std::get<VersionField>(info.member);
      fmt::format_to(it, "{}:\n- {}\n- {}\n- {}\n", info.name, v.major, v.minor, v.patch);
    }
  }
  return out;
}

namespace config_detail {

namespace {

FileLoadError plain(Error e) { return FileLoadError{std::move(e), false}; }

}  // namespace

Result<Config, FileLoadError> load_config_file(const std::string& path) {
  auto text = config::read_text_file(path);
  if (!text) return std::unexpected(plain(std::move(text).error()));
  auto parsed = parse_document(*text);
  if (!parsed) return std::unexpected(plain(std::move(parsed).error()));
  const YAML::Node root = *parsed;
  const Reader reader(/*with_positions=*/true);

  // The file is a mapping from text keys to values, taken in key order.
  if (!root.IsMap()) {
    auto s = reader.scalar(root, "");
    if (!s) return std::unexpected(plain(std::move(s).error()));
    return std::unexpected(plain(
        reader.error(root, "", fmt::format("invalid type: {}, expected a map", unexpected_text(*s)))));
  }
  std::vector<std::pair<std::string, YAML::Node>> entries;
  for (auto it = root.begin(); it != root.end(); ++it) {
    auto key = reader.scalar(it->first, "");
    if (!key) return std::unexpected(plain(std::move(key).error()));
    if (key->kind != Scalar::Kind::String)
      return std::unexpected(plain(reader.error(
          it->first, "", fmt::format("invalid type: {}, expected a string", unexpected_text(*key)))));
    for (const auto& [name, value] : entries)
      if (name == key->text)
        return std::unexpected(
            plain(reader.error(it->first, "", fmt::format("duplicate field `{}`", name))));
    entries.emplace_back(key->text, it->second);
  }

  auto find = [&](std::string_view name) -> const YAML::Node* {
    for (const auto& [k, v] : entries)
      if (k == name) return &v;
    return nullptr;
  };

  ConfigVersion version{1, 0, 0};
  if (const YAML::Node* v = find("version")) {
    auto read = reader.version(*v, "version");
    if (!read) return std::unexpected(plain(std::move(read).error()));
    version = *read;
  }
  if (auto ok = config::check_version_compatibility(version); !ok)
    return std::unexpected(FileLoadError{std::move(ok).error(), true});

  // The default edition's full mapping, overlaid with the file's entries in
  // key order. YAML::Node assignment rebinds shared node data, so nodes are
  // only ever copy-constructed here and the overlay works on pointers.
  const Reader::Entries base = to_entries(config::editions::tessarin_s());
  YAML::Node default_version(YAML::NodeType::Sequence);
  for (const char* part : {"1", "0", "0"}) default_version.push_back(YAML::Node(part));
  const YAML::Node default_valid_length("184");

  std::vector<std::pair<std::string, const YAML::Node*>> merged;
  for (const auto& [key, value] : base) merged.emplace_back(key.Scalar(), &value);
  auto put = [&](const std::string& name, const YAML::Node* value) {
    for (auto& [key, old] : merged) {
      if (key == name) {
        old = value;
        return;
      }
    }
    merged.emplace_back(name, value);
  };
  if (!find("version")) put("version", &default_version);
  if (!find("valid_length")) put("valid_length", &default_valid_length);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entries[a].first < entries[b].first; });
  for (size_t i : order) put(entries[i].first, &entries[i].second);

  Reader::Entries merged_entries;
  merged_entries.reserve(merged.size());
  for (const auto& [name, value] : merged) merged_entries.emplace_back(YAML::Node(name), *value);

  auto config = Reader(/*with_positions=*/false).mapping(merged_entries, YAML::Node());
  if (!config) return std::unexpected(plain(std::move(config).error()));
  return *config;
}

}  // namespace config_detail

}  // namespace korvane
