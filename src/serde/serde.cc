#include "serde/serde.h"

#include "base/error.h"
#include "serde/text.h"

namespace korvane {

std::string_view int_type_name(IntType t) {
  switch (t) {
    case IntType::U8: return "u8";
    case IntType::U16: return "u16";
    case IntType::U32: return "u32";
    case IntType::U64: return "u64";
    case IntType::I8: return "i8";
    case IntType::I16: return "i16";
    case IntType::I32: return "i32";
    case IntType::I64: return "i64";
  }
  return "?";
}

int RecordDesc::find(std::string_view key) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == key) return static_cast<int>(i);
  return -1;
}

int EnumDesc::find(std::string_view key) const {
  for (size_t i = 0; i < variants.size(); ++i)
    if (variants[i].name == key) return static_cast<int>(i);
  return -1;
}

namespace serde_detail {

std::vector<std::string_view> split_list(std::string_view list) {
  std::vector<std::string_view> out;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  if (trim(list).empty()) return out;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',') {
      std::string_view item = trim(list.substr(start, i - start));
      if (!item.empty()) out.push_back(item);
      start = i + 1;
    }
  }
  return out;
}

RecordDesc make_record_desc(std::string_view name, std::string_view field_list, std::span<const bool> optional,
                            const RecordOptions& options) {
  RecordDesc d;
  d.name = std::string(options.name.empty() ? name : options.name);
  d.options = options;
  const std::vector<std::string_view> names = split_list(field_list);
  KV_CHECK(names.size() == optional.size(), "field list matches the members");
  const std::vector<std::string_view> defaults = split_list(options.defaults);
  const bool all_default = defaults.size() == 1 && defaults[0] == "*";
  for (size_t i = 0; i < names.size(); ++i) {
    FieldDesc f;
    f.name = names[i];
    f.optional = optional[i];
    for (std::string_view n : defaults)
      if (n == names[i]) f.has_default = true;
    f.has_default = f.has_default || all_default;
    d.fields.push_back(f);
  }
  for (std::string_view n : defaults)
    KV_CHECK(all_default || d.find(n) >= 0, "every default names a field");
  return d;
}

std::unique_ptr<EnumDesc> make_enum_desc(std::string_view name, std::span<const std::string_view> names,
                                         std::span<const VariantKind> kinds, std::span<const size_t> arities,
                                         std::span<const RecordDesc* const> records, const EnumOptions& options) {
  KV_CHECK(names.size() == kinds.size(), "variant names match the alternatives");
  auto d = std::make_unique<EnumDesc>();
  d->name = std::string(name);
  d->options = options;
  for (size_t i = 0; i < names.size(); ++i) {
    VariantDesc v;
    v.name = names[i];
    v.index = static_cast<uint32_t>(i);
    v.kind = kinds[i];
    v.arity = arities[i];
    v.record = records[i];
    v.owner = d.get();
    d->variants.push_back(v);
  }
  return d;
}

void null_shared_pointer() { panic("cannot serialise a null shared pointer"); }

}  // namespace serde_detail

// ---------------------------------------------------------------------------
// Texts shared by the readers

namespace serde_text {

std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view name, const EnumDesc& d) {
  if (d.variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  std::vector<std::string_view> names;
  for (const VariantDesc& v : d.variants) names.push_back(v.name);
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(names));
}

std::string unknown_field(std::string_view key, const RecordDesc& d) {
  if (d.fields.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  std::vector<std::string_view> names;
  for (const FieldDesc& f : d.fields) names.push_back(f.name);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(names));
}

std::string elements(size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

std::string qualified(const VariantDesc& v) { return fmt::format("{}::{}", v.owner->name, v.name); }

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

std::string i128_text(__int128 v) {
  if (v >= 0) return u128_text(static_cast<unsigned __int128>(v));
  std::string s = "-";
  s += u128_text(static_cast<unsigned __int128>(-(v + 1)) + 1);
  return s;
}

std::string tuple_expectation(const TupleDesc& d, bool type_named) {
  switch (d.kind) {
    case TupleKind::Tuple: return fmt::format("a tuple of size {}", d.size);
    case TupleKind::Array: return fmt::format("an array of length {}", d.size);
    case TupleKind::TupleStruct:
      if (type_named) return fmt::format("tuple struct {}", d.name);
      return fmt::format("tuple struct {} with {}", d.name, elements(d.size));
    case TupleKind::TupleVariant:
      return fmt::format("tuple variant {} with {}", qualified(*d.variant), elements(d.size));
  }
  return {};
}

std::string tuple_length_expectation(const TupleDesc& d) {
  if (d.kind == TupleKind::TupleStruct) return fmt::format("tuple struct {} with {}", d.name, elements(d.size));
  return tuple_expectation(d, false);
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace serde_text
}  // namespace korvane

#include "base/float_text.h"

namespace korvane::serde_text {

std::string float_found(double v) {
  std::string s = float_display(v);
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

}  // namespace korvane::serde_text
