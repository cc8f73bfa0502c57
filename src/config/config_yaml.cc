#include "config/config_yaml.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/editions.h"
#include "config/file_io.h"
#include "config/global.h"
#include "serde/yaml.h"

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

// ---- The record reader ------------------------------------------------------

using Node = YamlSourceNode;
using Scalar = YamlScalar;

class ConfigReader {
 public:
  explicit ConfigReader(const YamlDocument& doc, bool with_positions) : doc_(doc), with_positions_(with_positions) {}

  const Node& at(uint32_t index) const { return doc_[index]; }

  Error error(const Node& node, std::string_view path, std::string_view text) const {
    std::string message;
    if (!path.empty()) message = fmt::format("{}: ", path);
    message += text;
    if (with_positions_) message += fmt::format(" at line {} column {}", node.line, node.column);
    return Error(std::move(message));
  }

  Result<Scalar> scalar(const Node& node, std::string_view path) const {
    auto s = resolve_yaml_scalar(node);
    if (!s) return std::unexpected(error(node, path, s.error().message()));
    return *s;
  }

  std::unexpected<Error> type_error(const Node& node, std::string_view path, const Scalar& s,
                                    std::string_view expected) const {
    return std::unexpected(
        error(node, path, fmt::format("invalid type: {}, expected {}", yaml_found(s, node), expected)));
  }

  Result<uint64_t> unsigned_value(const Node& node, std::string_view path, uint64_t max,
                                  std::string_view expected) const {
    auto v = yaml_unsigned(KV_TRY(scalar(node, path)), node, max, expected);
    if (!v) return std::unexpected(error(node, path, v.error().message()));
    return *v;
  }

  Result<ConfigVersion> version(const Node& node, std::string_view path) const {
    constexpr std::string_view kExpected = "an array of length 3";
    if (node.kind != Node::Kind::Seq) return type_error(node, path, KV_TRY(scalar(node, path)), kExpected);
    uint32_t parts[3] = {0, 0, 0};
    const size_t n = node.children.size();
    for (size_t i = 0; i < std::min<size_t>(n, 3); ++i) {
      const std::string element_path = fmt::format("{}[{}]", path, i);
      parts[i] = static_cast<uint32_t>(KV_TRY(unsigned_value(at(node.children[i]), element_path, UINT32_MAX, "u32")));
    }
    if (n < 3)
      return std::unexpected(error(node, path, fmt::format("invalid length {}, expected {}", n, kExpected)));
    if (n > 3)
      return std::unexpected(
          error(node, path, fmt::format("invalid length {}, expected fewer elements in sequence", n)));
    return ConfigVersion{parts[0], parts[1], parts[2]};
  }

  Result<void> field(size_t index, const Node& node, std::string_view path, ConfigFields& out) const {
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

  Result<Config> record(const Node& node) const {
    if (node.kind == Node::Kind::Map) {
      ConfigFields fields;
      std::array<bool, CONFIG_NUM_FIELDS> seen{};
      for (size_t c = 0; c + 1 < node.children.size(); c += 2) {
        const Node& key = at(node.children[c]);
        // Collections and null are no field identifiers; other scalars are
        // names, and names of no field are skipped with their values.
        const Scalar k = KV_TRY(scalar(key, ""));
        if (k.kind == Scalar::Kind::Coll || k.kind == Scalar::Kind::Null)
          return type_error(key, "", k, "field identifier");
        const int index = field_index(key.text);
        if (index < 0) continue;
        if (seen[index]) return std::unexpected(error(key, "", fmt::format("duplicate field `{}`", key.text)));
        seen[index] = true;
        KV_TRY(field(static_cast<size_t>(index), at(node.children[c + 1]), key.text, fields));
      }
      for (int i = 0; i < CONFIG_NUM_REQUIRED_FIELDS; ++i)
        if (!seen[i]) return std::unexpected(error(node, "", fmt::format("missing field `{}`", kFields[i].name)));
      return Config(fields);
    }
    if (node.kind == Node::Kind::Seq) {
      ConfigFields fields;
      const size_t n = node.children.size();
      for (size_t i = 0; i < std::min<size_t>(n, CONFIG_NUM_FIELDS); ++i)
        KV_TRY(field(i, at(node.children[i]), fmt::format("[{}]", i), fields));
      if (n < static_cast<size_t>(CONFIG_NUM_REQUIRED_FIELDS))
        return std::unexpected(error(
            node, "",
            fmt::format("invalid length {}, expected struct Config with {} elements", n, CONFIG_NUM_FIELDS)));
      if (n > static_cast<size_t>(CONFIG_NUM_FIELDS))
        return std::unexpected(
            error(node, "", fmt::format("invalid length {}, expected fewer elements in sequence", n)));
      return Config(fields);
    }
    return type_error(node, "", KV_TRY(scalar(node, "")), "struct Config");
  }

 private:
  const YamlDocument& doc_;
  bool with_positions_;
};

}  // namespace

Result<Config> config_from_yaml(std::string_view text) {
  const YamlDocument doc = KV_TRY(parse_yaml_document(text));
  return ConfigReader(doc, /*with_positions=*/true).record(doc[doc.root]);
}

Result<Config> overlay_config_yaml(const Config& base, std::string_view text) {
  const YamlDocument doc = KV_TRY(parse_yaml_document(text));
  const Node& root = doc[doc.root];
  const ConfigReader reader(doc, /*with_positions=*/true);
  if (root.kind != Node::Kind::Map) return reader.type_error(root, "", KV_TRY(reader.scalar(root, "")), "a map");
  ConfigFields fields = base.fields();
  std::array<bool, CONFIG_NUM_FIELDS> seen{};
  for (size_t c = 0; c + 1 < root.children.size(); c += 2) {
    const Node& key = doc[root.children[c]];
    const Scalar k = KV_TRY(reader.scalar(key, ""));
    if (k.kind != Scalar::Kind::Str) return reader.type_error(key, "", k, "field identifier");
    const int index = field_index(key.text);
    if (index < 0) return std::unexpected(reader.error(key, "", fmt::format("unknown field `{}`", key.text)));
    if (seen[index]) return std::unexpected(reader.error(key, "", fmt::format("duplicate field `{}`", key.text)));
    seen[index] = true;
    KV_TRY(reader.field(static_cast<size_t>(index), doc[root.children[c + 1]], key.text, fields));
  }
  return Config(fields);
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
  auto parsed = parse_yaml_document(*text);
  if (!parsed) return std::unexpected(plain(std::move(parsed).error()));
  const YamlDocument& doc = *parsed;
  const Node& root = doc[doc.root];
  const ConfigReader reader(doc, /*with_positions=*/true);

  // The file is a mapping from text keys to values.
  if (root.kind != Node::Kind::Map) {
    auto s = reader.scalar(root, "");
    if (!s) return std::unexpected(plain(std::move(s).error()));
    return std::unexpected(plain(reader.type_error(root, "", *s, "a map").error()));
  }
  // The value of each field the file gives, by field index.
  std::array<const Node*, CONFIG_NUM_FIELDS> given{};
  // The keys seen so far: a search tree, so that neither many keys nor keys
  // chosen to collide make the check slower than n log n.
  std::set<std::string_view> names;
  for (size_t c = 0; c + 1 < root.children.size(); c += 2) {
    const Node& key = doc[root.children[c]];
    auto k = reader.scalar(key, "");
    if (!k) return std::unexpected(plain(std::move(k).error()));
    if (k->kind != Scalar::Kind::Str) return std::unexpected(plain(reader.type_error(key, "", *k, "a string").error()));
    if (!names.insert(key.text).second)
      return std::unexpected(plain(reader.error(key, "", fmt::format("duplicate field `{}`", key.text))));
    if (const int index = field_index(key.text); index >= 0) given[index] = &doc[root.children[c + 1]];
  }

  const size_t version_index = static_cast<size_t>(field_index("version"));
  ConfigVersion version{1, 0, 0};
  if (const Node* v = given[version_index]) {
    auto read = reader.version(*v, "version");
    if (!read) return std::unexpected(plain(std::move(read).error()));
    version = *read;
  }
  if (auto ok = config::check_version_compatibility(version); !ok)
    return std::unexpected(FileLoadError{std::move(ok).error(), true});

  // The default edition with the version and valid length a file without
  // them stands for, overlaid field by field, in field order, with the
  // file's values. Errors here name the key but no position.
  ConfigFields fields = config::editions::tessarin_s().fields();
  fields.version = ConfigVersion{1, 0, 0};
  fields.valid_length = 184;
  const ConfigReader overlay(doc, /*with_positions=*/false);
  for (size_t i = 0; i < CONFIG_NUM_FIELDS; ++i) {
    if (!given[i]) continue;
    if (auto ok = overlay.field(i, *given[i], kFields[i].name, fields); !ok)
      return std::unexpected(plain(std::move(ok).error()));
  }
  return Config(fields);
}

}  // namespace config_detail

}  // namespace korvane
