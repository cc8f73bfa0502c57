#include "serde/cbor.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/core.h>

#include "serde/float_bits.h"
#include "serde/text.h"

namespace korvane {

std::string CborError::message() const {
  switch (kind) {
    case CborErrorKind::Syntax:
      return offset ? fmt::format("{} at offset {}", text, *offset) : text;
    case CborErrorKind::RecursionLimit: return "recursion limit exceeded";
    default: return text;
  }
}

namespace {

using u128 = unsigned __int128;
using i128 = __int128;
using serde_text::elements;
using serde_text::qualified;

// Longest key or variant name the reader matches.
constexpr size_t KEY_LIMIT = 4096;

// ---------------------------------------------------------------------------
// Writer

class CborWriter final : public Writer {
 public:
  explicit CborWriter(std::vector<uint8_t>& out) : out_(out) {}
  Form form() const override { return Form::Cbor; }

  void write_bool(bool v) override { out_.push_back(v ? 0xF5 : 0xF4); }
  void write_uint(uint64_t v, IntType) override { head(0, v); }
  void write_int(int64_t v, IntType) override {
    if (v >= 0) head(0, static_cast<uint64_t>(v));
    else head(1, static_cast<uint64_t>(-(v + 1)));
  }
  void write_u128(u128 v) override {
    if (v <= std::numeric_limits<uint64_t>::max()) head(0, static_cast<uint64_t>(v));
    else bignum(2, v);
  }
  void write_i128(i128 v) override {
    if (v >= 0) return write_u128(static_cast<u128>(v));
    const u128 m = static_cast<u128>(-(v + 1));
    if (m <= std::numeric_limits<uint64_t>::max()) head(1, static_cast<uint64_t>(m));
    else bignum(3, m);
  }
  void write_f32(float v) override { write_float(static_cast<double>(v)); }
  void write_f64(double v) override { write_float(v); }
  void write_string(std::string_view v) override {
    head(3, v.size());
    out_.insert(out_.end(), v.begin(), v.end());
  }
  void write_bytes(std::span<const uint8_t> v) override {
    head(2, v.size());
    out_.insert(out_.end(), v.begin(), v.end());
  }
  void write_unit() override { out_.push_back(0xF6); }
  void write_none() override { out_.push_back(0xF6); }
  void begin_some() override {}
  void begin_seq(size_t n) override {
    enter();
    head(4, n);
  }
  void end_seq() override { --depth_; }
  void begin_tuple(size_t n) override {
    enter();
    head(4, n);
  }
  void end_tuple() override { --depth_; }
  void begin_map(size_t n) override {
    enter();
    head(5, n);
  }
  void map_key() override {}
  void map_value() override {}
  void end_map() override { --depth_; }
  void begin_record(const RecordDesc& d) override {
    enter();
    head(5, d.fields.size());
    stack_.push_back(&d);
  }
  void record_field(size_t i) override { write_string(stack_.back()->fields[i].name); }
  void end_record() override {
    stack_.pop_back();
    --depth_;
  }
  // The reader spends a level on every enumeration, unit variants included.
  void begin_variant(const VariantDesc& v) override {
    enter();
    if (v.kind != VariantKind::Unit) head(5, 1);
    write_string(v.name);
  }
  void end_variant() override { --depth_; }

 private:
  void head(uint8_t major, uint64_t arg) {
    const auto m = static_cast<uint8_t>(major << 5);
    if (arg < 24) {
      out_.push_back(static_cast<uint8_t>(m | arg));
    } else if (arg <= 0xFF) {
      out_.push_back(m | 24);
      out_.push_back(static_cast<uint8_t>(arg));
    } else if (arg <= 0xFFFF) {
      out_.push_back(m | 25);
      be(arg, 2);
    } else if (arg <= 0xFFFFFFFF) {
      out_.push_back(m | 26);
      be(arg, 4);
    } else {
      out_.push_back(m | 27);
      be(arg, 8);
    }
  }
  void be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void bignum(uint8_t tag, u128 m) {
    head(6, tag);
    std::vector<uint8_t> bytes;
    while (m != 0) {
      bytes.insert(bytes.begin(), static_cast<uint8_t>(m & 0xFF));
      m >>= 8;
    }
    write_bytes(bytes);
  }
  void write_float(double v) {
    uint16_t h;
    if (double_to_half_exact(v, h)) {
      out_.push_back(0xF9);
      be(h, 2);
      return;
    }
    const auto f = static_cast<float>(v);
    if (std::bit_cast<uint64_t>(static_cast<double>(f)) == std::bit_cast<uint64_t>(v)) {
      out_.push_back(0xFA);
      be(std::bit_cast<uint32_t>(f), 4);
      return;
    }
    out_.push_back(0xFB);
    be(std::bit_cast<uint64_t>(v), 8);
  }

  // The levels the reader counts against its budget; what it would refuse is
  // refused here, before the value's walk goes deeper.
  void enter() {
    if (++depth_ > CBOR_NESTING_BUDGET)
      throw WriteRefused(fmt::format("the value nests deeper than {} levels, the CBOR reader's recursion limit",
                                     CBOR_NESTING_BUDGET));
  }

  std::vector<uint8_t>& out_;
  std::vector<const RecordDesc*> stack_;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Reader

struct Head {
  uint8_t major = 0;
  uint8_t info = 0;
  uint64_t arg = 0;
  bool indefinite = false;
  size_t offset = 0;
  double f = 0;

  bool is_break() const { return major == 7 && info == 31; }
  bool is_float() const { return major == 7 && info >= 25 && info <= 27; }
};

// An integer as read: `negative` means the value is -1 - m.
struct BigInt {
  bool negative = false;
  u128 m = 0;
};

class CborReader final : public Reader {
 public:
  CborReader(std::span<const uint8_t> in, int budget, const RecordOptions* opts)
      : in_(in), budget_(budget), opts_(opts) {}

  Form form() const override { return Form::Cbor; }
  const std::optional<CborError>& error() const { return err_; }
  size_t position() const { return pos_; }
  bool at_end() const { return !pushed_ && pos_ == in_.size(); }

  bool read_bool(bool& out) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    if (h.major == 7 && (h.info == 20 || h.info == 21)) {
      out = h.info == 21;
      return true;
    }
    return fail_with(CborErrorKind::Semantic, "expected bool", h.offset);
  }

  bool read_uint(uint64_t& out, IntType t) override {
    BigInt x;
    if (!read_integer(x)) return false;
    if (x.negative) return semantic("unexpected negative integer");
    if (x.m > std::numeric_limits<uint64_t>::max() && !wide()) return semantic("integer too large");
    if (x.m > uint_max(t))
      return semantic(fmt::format("invalid value: integer `{}`, expected {}", serde_text::u128_text(x.m),
                                  int_type_name(t)));
    out = static_cast<uint64_t>(x.m);
    return true;
  }

  bool read_int(int64_t& out, IntType t) override {
    BigInt x;
    if (!read_integer(x)) return false;
    i128 v;
    if (!to_i128(x, v)) return semantic("integer too large");
    if ((v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) && !wide())
      return semantic("integer too large");
    const auto [lo, hi] = int_range(t);
    if (v < lo || v > hi)
      return semantic(
          fmt::format("invalid value: integer `{}`, expected {}", serde_text::i128_text(v), int_type_name(t)));
    out = static_cast<int64_t>(v);
    return true;
  }

  bool read_u128(u128& out) override {
    BigInt x;
    if (!read_integer(x)) return false;
    if (x.negative) return semantic("unexpected negative integer");
    out = x.m;
    return true;
  }

  bool read_i128(i128& out) override {
    BigInt x;
    if (!read_integer(x)) return false;
    if (!to_i128(x, out)) return semantic("integer too large");
    return true;
  }

  bool read_f64(double& out) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    if (!h.is_float()) return type_error(h, "float");
    out = h.f;
    return true;
  }

  bool read_f32(float& out) override {
    double d = 0;
    if (!read_f64(d)) return false;
    if (!fits_f32(d))
      return semantic(fmt::format("invalid value: floating point `{}`, expected f32", serde_text::float_found(d)));
    out = static_cast<float>(d);
    return true;
  }

  bool read_string(std::string& out) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    if (h.major != 3) return type_error(h, "string");
    return read_text_payload(h, out);
  }

  bool read_byte_list(std::vector<uint8_t>& out) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    pushed_ = h;
    if (h.major != 4) return read_bytes(out);
    out.clear();
    return read_seq([&](size_t n) { out.reserve(std::min<size_t>(n, 1 << 20)); },
                    [&](Reader& r) {
                      uint64_t b = 0;
                      if (!r.read_uint(b, IntType::U8)) return false;
                      out.push_back(static_cast<uint8_t>(b));
                      return true;
                    });
  }

  bool read_bytes(std::vector<uint8_t>& out) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    if (h.major != 2) return type_error(h, "byte buffer");
    std::string s;
    if (!read_payload(h, s)) return false;
    out.assign(s.begin(), s.end());
    return true;
  }

  bool read_unit() override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    if (h.major == 7 && (h.info == 22 || h.info == 23)) return true;
    return type_error(h, "unit");
  }

  bool read_option(bool& present) override {
    Head h;
    if (!pull(h)) return false;
    present = !(h.major == 7 && (h.info == 22 || h.info == 23));
    if (present) pushed_ = h;
    return true;
  }

  bool read_seq(FunctionRef<void(size_t)> reserve, FunctionRef<bool(Reader&)> element) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    if (h.major == 2) {
      std::string bytes;
      if (!read_payload(h, bytes)) return false;
      reserve(bytes.size());
      for (char c : bytes)
        if (!byte_element(static_cast<uint8_t>(c), [&](Reader& r) { return element(r); })) return false;
      return true;
    }
    if (h.major != 4) return type_error(h, "array");
    if (!enter()) return false;
    Level level(this);
    if (!h.indefinite) reserve(h.arg);
    for (uint64_t i = 0;; ++i) {
      if (!h.indefinite && i == h.arg) break;
      if (h.indefinite) {
        bool end;
        if (!next_is_break(end)) return false;
        if (end) break;
      }
      if (!element(*this)) return false;
    }
    return true;
  }

  bool read_tuple(const TupleDesc& d, FunctionRef<bool(Reader&, size_t)> element) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    const std::string short_text = serde_text::tuple_length_expectation(d);
    if (h.major == 2) {
      std::string bytes;
      if (!read_payload(h, bytes)) return false;
      for (size_t i = 0; i < d.size; ++i) {
        if (i == bytes.size()) return semantic(fmt::format("invalid length {}, expected {}", i, short_text));
        if (!byte_element(static_cast<uint8_t>(bytes[i]), [&](Reader& r) { return element(r, i); })) return false;
      }
      if (bytes.size() > d.size)
        return semantic(fmt::format("invalid length {}, expected {}", bytes.size(), short_text));
      return true;
    }
    if (h.major != 4) {
      const bool type_named = d.kind == TupleKind::TupleStruct && d.cbor_expect == CborExpect::TypeName;
      return type_error(h, type_named ? serde_text::tuple_expectation(d, true) : std::string("array"));
    }
    if (!enter()) return false;
    Level level(this);
    for (size_t i = 0; i < d.size; ++i) {
      bool end = false;
      if (h.indefinite) {
        if (!next_is_break(end)) return false;
      } else {
        end = i == h.arg;
      }
      if (end) return semantic(fmt::format("invalid length {}, expected {}", i, short_text));
      if (!element(*this, i)) return false;
    }
    return refuse_surplus(h, d.size, short_text);
  }

  bool read_map(FunctionRef<bool(Reader&)> key, FunctionRef<bool(Reader&)> value) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    if (h.major != 5) return type_error(h, "map");
    if (!enter()) return false;
    Level level(this);
    for (uint64_t i = 0;; ++i) {
      if (!h.indefinite && i == h.arg) break;
      if (h.indefinite) {
        bool end;
        if (!next_is_break(end)) return false;
        if (end) break;
      }
      if (!key(*this) || !value(*this)) return false;
    }
    return true;
  }

  bool read_record(const RecordDesc& d, const VariantDesc* variant, FunctionRef<bool(Reader&, size_t)> field,
                   FunctionRef<void(size_t)> absent) override {
    const RecordOptions* saved = opts_;
    opts_ = &d.options;
    const bool ok = read_record_in(d, variant, field, absent);
    opts_ = saved;
    return ok;
  }

  bool read_enum(const EnumDesc& d, FunctionRef<bool(Reader&, size_t)> payload) override {
    Head h;
    if (!pull_skip_tags(h)) return false;
    const bool map_form = h.major == 5 && !h.indefinite && h.arg == 1;
    if (h.major != 3 && !map_form)
      return type_error(h, d.options.cbor_expect == CborExpect::TypeName ? "enum " + d.name : std::string("enum"));
    if (!enter()) return false;
    Level level(this);
    std::string name;
    if (map_form ? !read_identifier(name) : !read_identifier_from(h, name)) return false;
    const int v = d.find(name);
    if (v < 0) return semantic(serde_text::unknown_variant(name, d));
    if (!payload(*this, static_cast<size_t>(v))) return false;
    // A unit variant in the one-entry map form: its value is read and dropped.
    if (map_form && d.variants[static_cast<size_t>(v)].kind == VariantKind::Unit) return skip_value();
    return true;
  }

  bool fail(std::string message) override { return semantic(std::move(message)); }

  bool syntax_error(std::string text, size_t offset) { return fail_with(CborErrorKind::Syntax, std::move(text), offset); }

 private:
  struct Level {
    explicit Level(CborReader* r) : r_(r) {}
    ~Level() { ++r_->budget_; }
    CborReader* r_;
  };

  bool wide() const { return opts_ != nullptr && opts_->cbor_int_range == IntRange::Bits128; }

  static u128 uint_max(IntType t) {
    switch (t) {
      case IntType::U8: return 0xFF;
      case IntType::U16: return 0xFFFF;
      case IntType::U32: return 0xFFFFFFFF;
      default: return std::numeric_limits<uint64_t>::max();
    }
  }
  static std::pair<i128, i128> int_range(IntType t) {
    switch (t) {
      case IntType::I8: return {-128, 127};
      case IntType::I16: return {-32768, 32767};
      case IntType::I32: return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
      default: return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    }
  }
  static bool to_i128(const BigInt& x, i128& out) {
    const u128 max = static_cast<u128>(std::numeric_limits<i128>::max());
    if (x.m > max) return false;
    out = x.negative ? -1 - static_cast<i128>(x.m) : static_cast<i128>(x.m);
    return true;
  }

  bool fail_with(CborErrorKind kind, std::string text, std::optional<size_t> offset) {
    if (!err_) err_ = CborError{kind, std::move(text), offset};
    return false;
  }
  bool semantic(std::string text) { return fail_with(CborErrorKind::Semantic, std::move(text), std::nullopt); }
  bool input_error() { return fail_with(CborErrorKind::Input, "failed to fill whole buffer", std::nullopt); }

  bool enter() {
    if (budget_ <= 0) return fail_with(CborErrorKind::RecursionLimit, "recursion limit exceeded", std::nullopt);
    --budget_;
    return true;
  }

  std::string describe(const Head& h) const {
    switch (h.major) {
      case 0: return fmt::format("integer `{}`", h.arg);
      case 1: return fmt::format("integer `{}`", serde_text::i128_text(-1 - static_cast<i128>(h.arg)));
      case 2: return "bytes";
      case 3: return "string";
      case 4: return "sequence";
      case 5: return "map";
      case 6: return "tag";
      default: break;
    }
    if (h.is_float()) return fmt::format("floating point `{}`", serde_text::float_found(h.f));
    if (h.is_break()) return "break";
    switch (h.info) {
      case 20: return "boolean `false`";
      case 21: return "boolean `true`";
      case 22: return "null";
      case 23: return "undefined";
      default: return "simple";
    }
  }

  bool type_error(const Head& h, std::string_view expected) {
    return semantic(fmt::format("invalid type: {}, expected {}", describe(h), expected));
  }

  bool take(size_t n, const uint8_t*& p) {
    if (in_.size() - pos_ < n) {
      pos_ = in_.size();
      return input_error();
    }
    p = in_.data() + pos_;
    pos_ += n;
    return true;
  }

  bool pull(Head& h) {
    if (pushed_) {
      h = *pushed_;
      pushed_.reset();
      return true;
    }
    h = Head{};
    h.offset = pos_;
    const uint8_t* p = nullptr;
    if (!take(1, p)) return false;
    h.major = static_cast<uint8_t>(*p >> 5);
    h.info = static_cast<uint8_t>(*p & 31);
    if (h.info < 24) {
      h.arg = h.info;
    } else if (h.info <= 27) {
      const size_t n = size_t{1} << (h.info - 24);
      if (!take(n, p)) return false;
      for (size_t i = 0; i < n; ++i) h.arg = (h.arg << 8) | p[i];
    } else if (h.info == 31 && (h.major == 2 || h.major == 3 || h.major == 4 || h.major == 5)) {
      h.indefinite = true;
    } else if (!(h.info == 31 && h.major == 7)) {
      return syntax_error("malformed item head", h.offset);
    }
    if (h.major == 7) {
      if (h.info == 25) h.f = half_to_double(static_cast<uint16_t>(h.arg));
      if (h.info == 26) h.f = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(h.arg)));
      if (h.info == 27) h.f = std::bit_cast<double>(h.arg);
      if (h.info == 24) h.info = h.arg < 32 ? 0 : 24;  // two-byte simple values are "simple"
    }
    return true;
  }

  bool pull_skip_tags(Head& h) {
    do {
      if (!pull(h)) return false;
    } while (h.major == 6);
    return true;
  }

  bool next_is_break(bool& end) {
    Head h;
    if (!pull(h)) return false;
    end = h.is_break();
    if (!end) pushed_ = h;
    return true;
  }

  // The bytes of a byte or text string whose head is `h`.
  bool read_payload(const Head& h, std::string& out) {
    out.clear();
    if (!h.indefinite) {
      const uint8_t* p = nullptr;
      if (in_.size() - pos_ < h.arg) {
        pos_ = in_.size();
        return input_error();
      }
      if (!take(static_cast<size_t>(h.arg), p)) return false;
      out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(h.arg));
      return true;
    }
    for (;;) {
      Head c;
      if (!pull(c)) return false;
      if (c.is_break()) return true;
      if (c.major != h.major || c.indefinite) return syntax_error("malformed string chunk", c.offset);
      std::string chunk;
      if (!read_payload(c, chunk)) return false;
      out += chunk;
    }
  }

  bool read_text_payload(const Head& h, std::string& out) {
    if (!read_payload(h, out)) return false;
    if (!serde_text::valid_utf8(out)) return syntax_error("invalid UTF-8", h.offset);
    return true;
  }

  bool read_identifier_from(const Head& h, std::string& out) {
    if ((h.major != 2 && h.major != 3) || h.indefinite || h.arg > KEY_LIMIT) return type_error(h, "str or bytes");
    if (!read_payload(h, out)) return false;
    if (!serde_text::valid_utf8(out)) return syntax_error("invalid UTF-8", h.offset);
    return true;
  }

  bool read_identifier(std::string& out) {
    Head h;
    if (!pull_skip_tags(h)) return false;
    return read_identifier_from(h, out);
  }

  bool read_integer(BigInt& x) {
    Head h;
    for (;;) {
      if (!pull(h)) return false;
      if (h.major != 6) break;
      if (h.arg == 2 || h.arg == 3) return read_bignum(h.arg == 3, x);
    }
    if (h.major == 0 || h.major == 1) {
      x.negative = h.major == 1;
      x.m = h.arg;
      return true;
    }
    return type_error(h, "integer");
  }

  bool read_bignum(bool negative, BigInt& x) {
    Head b;
    if (!pull(b)) return false;
    if (b.major != 2) return type_error(b, "bytes");
    std::string bytes;
    if (!read_payload(b, bytes)) return false;
    size_t first = 0;
    while (first < bytes.size() && bytes[first] == 0) ++first;
    if (bytes.size() - first > 16) return semantic("bigint too large");
    x.negative = negative;
    x.m = 0;
    for (size_t i = first; i < bytes.size(); ++i) x.m = (x.m << 8) | static_cast<uint8_t>(bytes[i]);
    return true;
  }

  // Offers one byte of a byte string to an element reader as the unsigned
  // integer it holds.
  bool byte_element(uint8_t b, FunctionRef<bool(Reader&)> element) {
    const uint8_t enc[2] = {static_cast<uint8_t>(b < 24 ? b : 0x18), b};
    CborReader sub(std::span<const uint8_t>(enc, b < 24 ? 1 : 2), budget_, opts_);
    if (element(sub)) return true;
    err_ = sub.err_;
    return false;
  }

  bool refuse_surplus(const Head& h, size_t expected, const std::string& text) {
    uint64_t total = expected;
    if (!h.indefinite) {
      if (h.arg == expected) return true;
      total = h.arg;
      return semantic(fmt::format("invalid length {}, expected {}", total, text));
    }
    bool end;
    if (!next_is_break(end)) return false;
    if (end) return true;
    for (;;) {
      if (!skip_value()) return false;
      ++total;
      if (!next_is_break(end)) return false;
      if (end) break;
    }
    return semantic(fmt::format("invalid length {}, expected {}", total, text));
  }

  bool read_record_in(const RecordDesc& d, const VariantDesc* variant, FunctionRef<bool(Reader&, size_t)> field,
                      FunctionRef<void(size_t)> absent) {
    Head h;
    if (!pull_skip_tags(h)) return false;
    const bool type_named = d.options.cbor_expect == CborExpect::TypeName;
    const std::string name = variant ? "struct variant " + qualified(*variant) : "struct " + d.name;
    if (h.major == 4 && d.options.positional) return read_positional(h, d, name, field);
    if (h.major != 5) return type_error(h, type_named ? name : std::string("map"));
    if (!enter()) return false;
    Level level(this);
    std::vector<bool> seen(d.fields.size(), false);
    std::string key;
    for (uint64_t n = 0;; ++n) {
      if (!h.indefinite && n == h.arg) break;
      if (h.indefinite) {
        bool end;
        if (!next_is_break(end)) return false;
        if (end) break;
      }
      if (!read_identifier(key)) return false;
      const int i = d.find(key);
      if (i < 0) {
        if (d.options.deny_unknown_fields) return semantic(serde_text::unknown_field(key, d));
        if (!skip_value()) return false;
        continue;
      }
      if (seen[static_cast<size_t>(i)]) return semantic(fmt::format("duplicate field `{}`", key));
      seen[static_cast<size_t>(i)] = true;
      if (!field(*this, static_cast<size_t>(i))) return false;
    }
    for (size_t i = 0; i < d.fields.size(); ++i) {
      if (seen[i] || d.fields[i].has_default) continue;
      if (!d.fields[i].optional) return semantic(fmt::format("missing field `{}`", d.fields[i].name));
      absent(i);
    }
    return true;
  }

  bool read_positional(const Head& h, const RecordDesc& d, const std::string& name,
                       FunctionRef<bool(Reader&, size_t)> field) {
    if (!enter()) return false;
    Level level(this);
    const std::string text = fmt::format("{} with {}", name, elements(d.fields.size()));
    for (size_t i = 0; i < d.fields.size(); ++i) {
      bool end = false;
      if (h.indefinite) {
        if (!next_is_break(end)) return false;
      } else {
        end = i == h.arg;
      }
      if (end) return semantic(fmt::format("invalid length {}, expected {}", i, text));
      if (!field(*this, i)) return false;
    }
    return refuse_surplus(h, d.fields.size(), text);
  }

 public:
  // Reads and drops one well-formed item of any depth within the budget.
  bool skip_value() {
    Head h;
    if (!pull(h)) return false;
    switch (h.major) {
      case 0:
      case 1: return true;
      case 2: {
        std::string s;
        return read_payload(h, s);
      }
      case 3: {
        std::string s;
        return read_text_payload(h, s);
      }
      case 4:
      case 5: {
        if (!enter()) return false;
        Level level(this);
        const int per_entry = h.major == 5 ? 2 : 1;
        for (uint64_t n = 0;; ++n) {
          if (!h.indefinite && n == h.arg) break;
          if (h.indefinite) {
            bool end;
            if (!next_is_break(end)) return false;
            if (end) break;
          }
          for (int k = 0; k < per_entry; ++k)
            if (!skip_value()) return false;
        }
        return true;
      }
      case 6: {
        if (h.arg == 2 || h.arg == 3) {
          Head b;
          if (!pull(b)) return false;
          if (b.major != 2) return type_error(b, "bytes");
          std::string s;
          return read_payload(b, s);
        }
        if (!enter()) return false;
        Level level(this);
        return skip_value();
      }
      default: break;
    }
    if (h.is_float()) return true;
    if (h.is_break()) return type_error(h, "non-break");
    if (h.info >= 20 && h.info <= 23) return true;
    return type_error(h, "known simple value");
  }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  int budget_;
  const RecordOptions* opts_;
  std::optional<Head> pushed_;
  std::optional<CborError> err_;
};

}  // namespace

namespace serde_detail {

void cbor_write(std::vector<uint8_t>& out, FunctionRef<void(Writer&)> write) {
  CborWriter w(out);
  write(w);
}

std::optional<CborError> cbor_read(std::span<const uint8_t> in, FunctionRef<bool(Reader&)> read) {
  CborReader r(in, CBOR_NESTING_BUDGET, nullptr);
  if (!read(r)) {
    if (r.error()) return r.error();
    return CborError{CborErrorKind::Semantic, "invalid value", std::nullopt};
  }
  if (!r.at_end()) return CborError{CborErrorKind::Syntax, "trailing data", r.position()};
  return std::nullopt;
}

}  // namespace serde_detail
}  // namespace korvane
