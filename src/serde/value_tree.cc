#include "serde/value_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include <fmt/core.h>

#include "serde/text.h"

namespace korvane {

// ---------------------------------------------------------------------------
// ValueTree

ValueTree ValueTree::null() { return ValueTree(); }

ValueTree ValueTree::boolean(bool v) {
  ValueTree t;
  t.kind_ = Kind::Bool;
  t.b_ = v;
  return t;
}

ValueTree ValueTree::unsigned_int(uint64_t v) {
  ValueTree t;
  t.kind_ = Kind::Unsigned;
  t.u_ = v;
  return t;
}

ValueTree ValueTree::signed_int(int64_t v) {
  ValueTree t;
  t.kind_ = Kind::Signed;
  t.i_ = v;
  return t;
}

ValueTree ValueTree::floating(double v) {
  ValueTree t;
  t.kind_ = Kind::Float;
  t.f_ = v;
  return t;
}

ValueTree ValueTree::string(std::string v) {
  ValueTree t;
  t.kind_ = Kind::String;
  t.s_ = std::move(v);
  return t;
}

void ValueTree::set_depth(int child_depth) {
  if (child_depth >= JSON_NESTING_LIMIT)
    panic(fmt::format("a value tree nests at most {} levels of arrays and objects", JSON_NESTING_LIMIT));
  depth_ = static_cast<uint8_t>(child_depth + 1);
}

ValueTree ValueTree::array(std::vector<ValueTree> items) {
  ValueTree t;
  t.kind_ = Kind::Array;
  int child_depth = 0;
  for (const ValueTree& item : items) child_depth = std::max(child_depth, item.depth());
  t.set_depth(child_depth);
  t.items_ = std::move(items);
  return t;
}

ValueTree ValueTree::object(std::vector<ValueMember> members) {
  ValueTree t;
  t.kind_ = Kind::Object;
  int child_depth = 0;
  for (const ValueMember& m : members) child_depth = std::max(child_depth, m.value.depth());
  t.set_depth(child_depth);
  // Merge repeated keys: first position, last value.
  std::unordered_map<std::string, size_t> seen;
  for (ValueMember& m : members) {
    auto [it, fresh] = seen.emplace(m.key, t.members_.size());
    if (fresh) t.members_.push_back(std::move(m));
    else t.members_[it->second].value = std::move(m.value);
  }
  t.index_members();
  return t;
}

void ValueTree::index_members() {
  sorted_.clear();
  if (members_.size() <= 8) return;
  sorted_.resize(members_.size());
  for (uint32_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
  std::sort(sorted_.begin(), sorted_.end(), [&](uint32_t a, uint32_t b) { return members_[a].key < members_[b].key; });
}

const ValueTree* ValueTree::get(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  if (sorted_.empty()) {
    for (const ValueMember& m : members_)
      if (m.key == key) return &m.value;
    return nullptr;
  }
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                             [&](uint32_t i, std::string_view k) { return std::string_view(members_[i].key) < k; });
  if (it != sorted_.end() && members_[*it].key == key) return &members_[*it].value;
  return nullptr;
}

bool operator==(const ValueTree& a, const ValueTree& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case ValueTree::Kind::Null: return true;
    case ValueTree::Kind::Bool: return a.b_ == b.b_;
    case ValueTree::Kind::Unsigned: return a.u_ == b.u_;
    case ValueTree::Kind::Signed: return a.i_ == b.i_;
    case ValueTree::Kind::Float: return a.f_ == b.f_;
    case ValueTree::Kind::String: return a.s_ == b.s_;
    case ValueTree::Kind::Array: return a.items_ == b.items_;
    case ValueTree::Kind::Object: return a.members_ == b.members_;
  }
  return false;
}

// ---------------------------------------------------------------------------
// RecordReadError

RecordReadError::RecordReadError(Kind kind) : kind_(kind) {}
RecordReadError RecordReadError::out_of_bounds() { return RecordReadError(Kind::OutOfBounds); }
RecordReadError RecordReadError::unsupported_conversion() { return RecordReadError(Kind::UnsupportedConversion); }
RecordReadError RecordReadError::missing_field() { return RecordReadError(Kind::MissingField); }
RecordReadError RecordReadError::unknown_enum_variant() { return RecordReadError(Kind::UnknownEnumVariant); }
RecordReadError RecordReadError::missing_enum_variant_content() {
  return RecordReadError(Kind::MissingEnumVariantContent);
}

RecordReadError RecordReadError::invalid_value(std::string expected) {
  RecordReadError e(Kind::InvalidValue);
  e.text_ = std::move(expected);
  return e;
}

RecordReadError RecordReadError::named_field_errors(std::vector<NamedFieldError> errors) {
  RecordReadError e(Kind::NamedFieldErrors);
  e.named_ = std::move(errors);
  return e;
}

RecordReadError RecordReadError::unnamed_field_errors(std::vector<UnnamedFieldError> errors) {
  RecordReadError e(Kind::UnnamedFieldErrors);
  e.unnamed_ = std::move(errors);
  return e;
}

RecordReadError RecordReadError::custom(std::string message) {
  RecordReadError e(Kind::Custom);
  e.text_ = std::move(message);
  return e;
}

std::string RecordReadError::message() const {
  switch (kind_) {
    case Kind::OutOfBounds: return "value is out of bounds";
    case Kind::UnsupportedConversion: return "conversion not supported";
    case Kind::MissingField: return "missing field";
    case Kind::UnknownEnumVariant: return "unknown enum variant";
    case Kind::MissingEnumVariantContent: return "missing enum variant content";
    case Kind::InvalidValue: return fmt::format("invalid value ({} expected)", text_);
    case Kind::NamedFieldErrors: {
      std::string out = "field errors (";
      for (size_t i = 0; i < named_.size(); ++i) {
        if (i) out += ", ";
        out += named_[i].field + ": " + named_[i].error.message();
      }
      return out + ")";
    }
    case Kind::UnnamedFieldErrors: {
      std::string out = "field errors (";
      for (size_t i = 0; i < unnamed_.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("{}: {}", unnamed_[i].index, unnamed_[i].error.message());
      }
      return out + ")";
    }
    case Kind::Custom: return text_;
  }
  return {};
}

bool operator==(const RecordReadError& a, const RecordReadError& b) {
  return a.kind_ == b.kind_ && a.text_ == b.text_ && a.named_ == b.named_ && a.unnamed_ == b.unnamed_;
}

// ---------------------------------------------------------------------------
// JSON text

namespace {

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  Result<ValueTree> parse() {
    if (!serde_text::valid_utf8(s_)) return err("invalid UTF-8 in JSON text");
    skip_ws();
    ValueTree v;
    if (!value(v, 0)) return std::unexpected(error_);
    skip_ws();
    if (i_ != s_.size()) return fail_here("trailing characters");
    return v;
  }

 private:
  std::unexpected<Error> fail_here(std::string_view what) {
    fail(what);
    return std::unexpected(error_);
  }

  bool fail(std::string_view what) {
    size_t line = 1, col = 0;
    const size_t end = std::min(i_ + 1, s_.size());
    for (size_t k = 0; k < end; ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    error_ = Error(fmt::format("{} at line {} column {}", what, line, col));
    return false;
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return fail("expected value");
    i_ += word.size();
    return true;
  }

  bool value(ValueTree& out, int depth) {
    if (i_ >= s_.size()) return fail("EOF while parsing a value");
    const char c = s_[i_];
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        out = ValueTree::null();
        return true;
      case 't':
        if (!literal("true")) return false;
        out = ValueTree::boolean(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = ValueTree::boolean(false);
        return true;
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = ValueTree::string(std::move(str));
        return true;
      }
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail("expected value");
    }
  }

  bool array(ValueTree& out, int depth) {
    if (depth > JSON_NESTING_LIMIT) return fail("recursion limit exceeded");
    ++i_;
    std::vector<ValueTree> items;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      out = ValueTree::array(std::move(items));
      return true;
    }
    for (;;) {
      skip_ws();
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing a list");
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        break;
      }
      return fail("expected `,` or `]`");
    }
    out = ValueTree::array(std::move(items));
    return true;
  }

  bool object(ValueTree& out, int depth) {
    if (depth > JSON_NESTING_LIMIT) return fail("recursion limit exceeded");
    ++i_;
    std::vector<ValueMember> members;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out = ValueTree::object(std::move(members));
      return true;
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing an object");
      if (s_[i_] != '"') return fail("key must be a string");
      ValueMember m;
      if (!string(m.key)) return false;
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing an object");
      if (s_[i_] != ':') return fail("expected `:`");
      ++i_;
      skip_ws();
      if (!value(m.value, depth)) return false;
      members.push_back(std::move(m));
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing an object");
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        break;
      }
      return fail("expected `,` or `}`");
    }
    out = ValueTree::object(std::move(members));
    return true;
  }

  bool hex4(uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail("EOF while parsing a string");
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return fail("invalid escape");
    }
    return true;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool string(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      if (i_ >= s_.size()) return fail("EOF while parsing a string");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return fail("EOF while parsing a string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(i_, 2) != "\\u") return fail("unexpected end of hex escape");
            i_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  bool number(ValueTree& out) {
    const size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    auto digits = [&] {
      const size_t b = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - b;
    };
    if (i_ >= s_.size()) return fail("EOF while parsing a value");
    if (s_[i_] == '0') {
      ++i_;
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      integral = false;
      if (digits() == 0) return fail("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      integral = false;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) return fail("invalid number");
    }
    const std::string_view text = s_.substr(start, i_ - start);
    if (integral && text != "-0") {
      if (!negative) {
        uint64_t u;
        auto r = std::from_chars(text.data(), text.data() + text.size(), u);
        if (r.ec == std::errc()) {
          out = ValueTree::unsigned_int(u);
          return true;
        }
      } else {
        int64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          out = ValueTree::signed_int(v);
          return true;
        }
      }
    }
    // Underflow gives zero; overflow is refused.
    const double d = std::strtod(std::string(text).c_str(), nullptr);
    if (!std::isfinite(d)) return fail("number out of range");
    out = ValueTree::floating(d);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  Error error_;
};

}  // namespace

Result<ValueTree> parse_json(std::string_view text) { return JsonParser(text).parse(); }

}  // namespace korvane
