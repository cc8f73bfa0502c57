#include "serde/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "base/float_text.h"
#include "serde/float_bits.h"
#include "serde/text.h"

namespace korvane {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

// ---------------------------------------------------------------------------
// Writer

class JsonWriter final : public Writer {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  Form form() const override { return Form::Json; }

  void write_bool(bool v) override { scalar(v ? "true" : "false"); }
  void write_uint(uint64_t v, IntType) override { scalar(fmt::format("{}", v)); }
  void write_int(int64_t v, IntType) override { scalar(fmt::format("{}", v)); }
  void write_u128(u128 v) override { scalar(serde_text::u128_text(v)); }
  void write_i128(i128 v) override { scalar(serde_text::i128_text(v)); }
  void write_f32(float v) override {
    finite(v);
    scalar(float_json(v));
  }
  void write_f64(double v) override {
    finite(v);
    scalar(float_json(v));
  }
  void write_string(std::string_view v) override {
    prefix();
    key_mode_ = false;
    quote(v);
  }
  void write_bytes(std::span<const uint8_t> v) override {
    begin_seq(v.size());
    for (uint8_t b : v) write_uint(b, IntType::U8);
    end_seq();
  }
  void write_unit() override { scalar("null"); }
  void write_none() override { scalar("null"); }
  void begin_some() override {}
  void begin_seq(size_t) override { open('[', Frame::List); }
  void end_seq() override { close(']'); }
  void begin_tuple(size_t) override { open('[', Frame::List); }
  void end_tuple() override { close(']'); }
  void begin_map(size_t) override { open('{', Frame::Map); }
  void map_key() override {
    Frame& f = stack_.back();
    if (!f.first) out_ += ',';
    f.first = false;
    key_mode_ = true;
  }
  void map_value() override {
    key_mode_ = false;
    out_ += ':';
  }
  void end_map() override { close('}'); }
  void begin_record(const RecordDesc& d) override {
    open('{', Frame::Record);
    stack_.back().record = &d;
  }
  void record_field(size_t i) override {
    Frame& f = stack_.back();
    if (!f.first) out_ += ',';
    f.first = false;
    quote(f.record->fields[i].name);
    out_ += ':';
  }
  void end_record() override { close('}'); }
  void begin_variant(const VariantDesc& v) override {
    if (v.kind == VariantKind::Unit) {
      write_string(v.name);
      stack_.push_back(Frame{Frame::UnitVariant});
      return;
    }
    open('{', Frame::Variant);
    quote(v.name);
    out_ += ':';
  }
  void end_variant() override {
    if (stack_.back().kind == Frame::UnitVariant) stack_.pop_back();
    else close('}');
  }

 private:
  struct Frame {
    enum Kind { List, Map, Record, Variant, UnitVariant } kind;
    bool first = true;
    const RecordDesc* record = nullptr;
  };

  // JSON numbers are finite, and a string in their place would not read back
  // as a number.
  static void finite(double v) {
    if (!std::isfinite(v)) throw WriteRefused(fmt::format("the float {} has no JSON form", float_display(v)));
  }

  // Before a value: the separator of a list element.
  void prefix() {
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (f.kind != Frame::List) return;
    if (!f.first) out_ += ',';
    f.first = false;
  }
  void scalar(std::string_view text) {
    prefix();
    if (key_mode_) {
      key_mode_ = false;
      quote(text);
    } else {
      out_ += text;
    }
  }
  void open(char c, Frame::Kind kind) {
    prefix();
    key_mode_ = false;
    out_ += c;
    stack_.push_back(Frame{kind});
    // What the parser would refuse is refused here, before the value's
    // walk goes deeper.
    if (++depth_ > JSON_NESTING_LIMIT)
      throw WriteRefused(fmt::format("the value nests deeper than {} levels, the JSON reader's recursion limit",
                                     JSON_NESTING_LIMIT));
  }
  void close(char c) {
    out_ += c;
    stack_.pop_back();
    --depth_;
  }
  void quote(std::string_view s) {
    out_ += '"';
    for (char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
          else out_ += c;
      }
    }
    out_ += '"';
  }

  std::string& out_;
  std::vector<Frame> stack_;
  int depth_ = 0;  // open brackets
  bool key_mode_ = false;
};

// ---------------------------------------------------------------------------
// Reader

using E = RecordReadError;
using Kind = ValueTree::Kind;

class JsonReader final : public Reader {
 public:
  explicit JsonReader(const ValueTree& v) : v_(v) {}
  Form form() const override { return Form::Json; }
  std::optional<RecordReadError>& error() { return err_; }

  bool read_bool(bool& out) override {
    if (v_.kind() != Kind::Bool) return set(E::invalid_value("bool"));
    out = v_.as_bool();
    return true;
  }

  bool read_uint(uint64_t& out, IntType t) override {
    uint64_t max = std::numeric_limits<uint64_t>::max();
    if (t == IntType::U8) max = 0xFF;
    if (t == IntType::U16) max = 0xFFFF;
    if (t == IntType::U32) max = 0xFFFFFFFF;
    switch (v_.kind()) {
      case Kind::Unsigned: out = v_.as_unsigned(); break;
      case Kind::Signed:
        if (v_.as_signed() < 0) return set(E::out_of_bounds());
        out = static_cast<uint64_t>(v_.as_signed());
        break;
      case Kind::Float: return set(E::unsupported_conversion());
      default: return set(E::invalid_value("unsigned integer"));
    }
    if (out > max) return set(E::out_of_bounds());
    return true;
  }

  bool read_int(int64_t& out, IntType t) override {
    int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    if (t == IntType::I8) lo = -128, hi = 127;
    if (t == IntType::I16) lo = -32768, hi = 32767;
    if (t == IntType::I32) lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    switch (v_.kind()) {
      case Kind::Unsigned:
        if (v_.as_unsigned() > static_cast<uint64_t>(hi)) return set(E::out_of_bounds());
        out = static_cast<int64_t>(v_.as_unsigned());
        return true;
      case Kind::Signed:
        if (v_.as_signed() < lo || v_.as_signed() > hi) return set(E::out_of_bounds());
        out = v_.as_signed();
        return true;
      case Kind::Float: return set(E::unsupported_conversion());
      default: return set(E::invalid_value("integer"));
    }
  }

  bool read_u128(u128& out) override {
    uint64_t v;
    if (!read_uint(v, IntType::U64)) return false;
    out = v;
    return true;
  }

  bool read_i128(i128& out) override {
    if (v_.kind() == Kind::Unsigned) {
      out = v_.as_unsigned();
      return true;
    }
    int64_t v;
    if (!read_int(v, IntType::I64)) return false;
    out = v;
    return true;
  }

  bool read_f64(double& out) override {
    switch (v_.kind()) {
      case Kind::Unsigned: out = static_cast<double>(v_.as_unsigned()); return true;
      case Kind::Signed: out = static_cast<double>(v_.as_signed()); return true;
      case Kind::Float: out = v_.as_float(); return true;
      default: return set(E::invalid_value("number"));
    }
  }

  bool read_f32(float& out) override {
    double d;
    if (!read_f64(d)) return false;
    if (!fits_f32(d)) return set(E::out_of_bounds());
    out = static_cast<float>(d);
    return true;
  }

  bool read_string(std::string& out) override {
    if (v_.kind() != Kind::String) return set(E::invalid_value("string"));
    out = v_.as_string();
    return true;
  }

  bool read_bytes(std::vector<uint8_t>& out) override {
    if (v_.kind() != Kind::Array) return set(E::invalid_value("array"));
    out.clear();
    for (const ValueTree& item : v_.items()) {
      JsonReader r(item);
      uint64_t b;
      if (!r.read_uint(b, IntType::U8)) return take(r);
      out.push_back(static_cast<uint8_t>(b));
    }
    return true;
  }

  bool read_unit() override { return true; }

  bool read_option(bool& present) override {
    present = v_.kind() != Kind::Null;
    return true;
  }

  bool read_seq(FunctionRef<void(size_t)> reserve, FunctionRef<bool(Reader&)> element) override {
    if (v_.kind() != Kind::Array) return set(E::invalid_value("array"));
    reserve(v_.items().size());
    for (const ValueTree& item : v_.items()) {
      JsonReader r(item);
      if (!element(r)) return take(r);
    }
    return true;
  }

  bool read_tuple(const TupleDesc& d, FunctionRef<bool(Reader&, size_t)> element) override {
    if (d.kind == TupleKind::TupleVariant) {
      if (v_.kind() != Kind::Array) return set(E::invalid_value("array"));
      if (v_.items().size() < d.size) return set(E::invalid_value(fmt::format("array of length {}", d.size)));
      std::vector<UnnamedFieldError> errors;
      for (size_t i = 0; i < d.size; ++i) {
        JsonReader r(v_.items()[i]);
        if (!element(r, i)) errors.push_back(UnnamedFieldError{i, r.take_error()});
      }
      if (!errors.empty()) return set(E::unnamed_field_errors(std::move(errors)));
      return true;
    }
    if (v_.kind() != Kind::Array || v_.items().size() < d.size)
      return set(E::invalid_value(fmt::format("an array of length {}", d.size)));
    for (size_t i = 0; i < d.size; ++i) {
      JsonReader r(v_.items()[i]);
      if (!element(r, i)) return take(r);
    }
    return true;
  }

  bool read_map(FunctionRef<bool(Reader&)> key, FunctionRef<bool(Reader&)> value) override {
    if (v_.kind() != Kind::Object) return set(E::invalid_value("map"));
    for (const ValueMember& m : v_.members()) {
      if (!read_key(m.key, key)) return false;
      JsonReader r(m.value);
      if (!value(r)) return take(r);
    }
    return true;
  }

  bool read_record(const RecordDesc& d, const VariantDesc*, FunctionRef<bool(Reader&, size_t)> field,
                   FunctionRef<void(size_t)>) override {
    const bool positional = d.options.positional && v_.kind() == Kind::Array;
    if (v_.kind() != Kind::Object && !positional) return set(E::invalid_value("object"));
    std::vector<NamedFieldError> errors;
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const FieldDesc& f = d.fields[i];
      const ValueTree* value = positional ? (i < v_.items().size() ? &v_.items()[i] : nullptr) : v_.get(f.name);
      if (!value) {
        if (!(f.has_default && d.options.defaults_in_json))
          errors.push_back(NamedFieldError{std::string(f.name), E::missing_field()});
        continue;
      }
      JsonReader r(*value);
      if (!field(r, i)) errors.push_back(NamedFieldError{std::string(f.name), r.take_error()});
    }
    if (!errors.empty()) return set(E::named_field_errors(std::move(errors)));
    return true;
  }

  bool read_enum(const EnumDesc& d, FunctionRef<bool(Reader&, size_t)> payload) override {
    if (v_.kind() == Kind::String) {
      const int i = d.find(v_.as_string());
      if (i < 0) return set(E::unknown_enum_variant());
      if (d.variants[static_cast<size_t>(i)].kind != VariantKind::Unit)
        return set(E::missing_enum_variant_content());
      return payload(*this, static_cast<size_t>(i));
    }
    if (v_.kind() != Kind::Object) return set(E::invalid_value("enum variant"));
    for (size_t i = 0; i < d.variants.size(); ++i) {
      const ValueTree* content = v_.get(d.variants[i].name);
      if (!content) continue;
      JsonReader r(*content);
      if (!payload(r, i)) return take(r);
      return true;
    }
    return set(E::unknown_enum_variant());
  }

  bool fail(std::string message) override { return set(E::custom(std::move(message))); }

  RecordReadError take_error() {
    if (!err_) return E::custom("invalid value");
    RecordReadError e = std::move(*err_);
    err_.reset();
    return e;
  }

 private:
  bool set(RecordReadError e) {
    if (!err_) err_ = std::move(e);
    return false;
  }
  bool take(JsonReader& child) { return set(child.take_error()); }

  // A key text offered as a string, then as an unsigned, a signed and a
  // floating-point number, until the key type takes one. A key that none
  // gives is the key type's error for the text, or, for a key of decimal
  // digits that an unsigned key type takes as a number but not as this one
  // (beyond a narrow key's range), the error of that number.
  bool read_key(const std::string& text, FunctionRef<bool(Reader&)> key) {
    std::vector<ValueTree> candidates;
    candidates.push_back(ValueTree::string(text));
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    uint64_t u;
    const bool is_unsigned = !digits.empty() && digits[0] != '-' &&
                             std::from_chars(digits.data(), digits.data() + digits.size(), u) ==
                                 std::from_chars_result{digits.data() + digits.size(), std::errc()};
    if (is_unsigned) candidates.push_back(ValueTree::unsigned_int(u));
    int64_t s;
    if (!digits.empty() && std::from_chars(digits.data(), digits.data() + digits.size(), s) ==
                               std::from_chars_result{digits.data() + digits.size(), std::errc()})
      candidates.push_back(ValueTree::signed_int(s));
    double f;
    const bool numeric_start = !digits.empty() && (digits[0] == '-' || digits[0] == '.' ||
                                                   (digits[0] >= '0' && digits[0] <= '9'));
    if (numeric_start && std::from_chars(digits.data(), digits.data() + digits.size(), f) ==
                             std::from_chars_result{digits.data() + digits.size(), std::errc()})
      candidates.push_back(ValueTree::floating(f));
    std::optional<RecordReadError> as_text, as_unsigned;
    for (size_t i = 0; i < candidates.size(); ++i) {
      JsonReader r(candidates[i]);
      if (key(r)) return true;
      if (i == 0) as_text = r.take_error();
      if (i == 1 && is_unsigned) as_unsigned = r.take_error();
    }
    // A number error (out of bounds) says more than the text's "unsigned
    // integer expected"; any other failure of the number is the text's.
    if (as_unsigned && as_unsigned->kind() == RecordReadError::Kind::OutOfBounds) return set(*as_unsigned);
    return set(std::move(*as_text));
  }

  const ValueTree& v_;
  std::optional<RecordReadError> err_;
};

}  // namespace

namespace serde_detail {

void json_write(std::string& out, FunctionRef<void(Writer&)> write) {
  JsonWriter w(out);
  write(w);
}

std::optional<RecordReadError> json_read(const ValueTree& v, FunctionRef<bool(Reader&)> read) {
  JsonReader r(v);
  if (read(r)) return std::nullopt;
  return r.take_error();
}

}  // namespace serde_detail
}  // namespace korvane
