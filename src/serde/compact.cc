#include "serde/compact.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/core.h>

#include "serde/text.h"

namespace korvane {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

size_t int_width(IntType t) {
  switch (t) {
    case IntType::U8:
    case IntType::I8: return 1;
    case IntType::U16:
    case IntType::I16: return 2;
    case IntType::U32:
    case IntType::I32: return 4;
    default: return 8;
  }
}

class CompactWriter final : public Writer {
 public:
  CompactWriter(std::vector<uint8_t>* out, size_t* size) : out_(out), size_(size) {}
  Form form() const override { return Form::Compact; }

  void write_bool(bool v) override { le(v ? 1 : 0, 1); }
  void write_uint(uint64_t v, IntType t) override { le(v, int_width(t)); }
  void write_int(int64_t v, IntType t) override { le(static_cast<uint64_t>(v), int_width(t)); }
  void write_u128(u128 v) override {
    le(static_cast<uint64_t>(v), 8);
    le(static_cast<uint64_t>(v >> 64), 8);
  }
  void write_i128(i128 v) override { write_u128(static_cast<u128>(v)); }
  void write_f32(float v) override { le(std::bit_cast<uint32_t>(v), 4); }
  void write_f64(double v) override { le(std::bit_cast<uint64_t>(v), 8); }
  void write_string(std::string_view v) override {
    le(v.size(), 8);
    raw(reinterpret_cast<const uint8_t*>(v.data()), v.size());
  }
  void write_bytes(std::span<const uint8_t> v) override {
    le(v.size(), 8);
    raw(v.data(), v.size());
  }
  void write_unit() override {}
  void write_none() override { le(0, 1); }
  void begin_some() override { le(1, 1); }
  void begin_seq(size_t n) override { begin_counted(n); }
  void end_seq() override { end_counted(); }
  void begin_tuple(size_t) override {}
  void end_tuple() override {}
  void begin_map(size_t n) override { begin_counted(n); }
  void map_key() override {}
  void map_value() override {}
  void end_map() override { end_counted(); }
  void begin_record(const RecordDesc&) override {}
  void record_field(size_t) override {}
  void end_record() override {}
  void begin_variant(const VariantDesc& v) override {
    enter_nesting();
    le(v.index, 4);
  }
  void end_variant() override { leave_nesting(); }
  // What the reader would refuse is refused here, before the value's walk
  // goes deeper.
  void enter_nesting() override {
    if (++depth_ > COMPACT_NESTING_LIMIT)
      throw WriteRefused(fmt::format("the value nests deeper than {} levels, the compact reader's recursion limit",
                                     COMPACT_NESTING_LIMIT));
  }
  void leave_nesting() override { --depth_; }

 private:
  struct Counted {
    uint64_t n;
    size_t start;  // bytes written before the elements
  };

  void begin_counted(size_t n) {
    enter_nesting();
    le(n, 8);
    counted_.push_back(Counted{n, written_});
  }
  void end_counted() {
    const Counted c = counted_.back();
    counted_.pop_back();
    leave_nesting();
    if (c.n > COMPACT_EMPTY_ELEMENT_LIMIT && written_ == c.start)
      throw WriteRefused(fmt::format("{} elements without bytes exceed the compact reader's limit of {}", c.n,
                                     COMPACT_EMPTY_ELEMENT_LIMIT));
  }

  void le(uint64_t v, size_t n) {
    written_ += n;
    if (!out_) {
      *size_ += n;
      return;
    }
    for (size_t i = 0; i < n; ++i) out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void raw(const uint8_t* p, size_t n) {
    written_ += n;
    if (!out_) {
      *size_ += n;
      return;
    }
    out_->insert(out_->end(), p, p + n);
  }

  std::vector<uint8_t>* out_;
  size_t* size_;
  size_t written_ = 0;
  int depth_ = 0;
  std::vector<Counted> counted_;
};

class CompactReader final : public Reader {
 public:
  explicit CompactReader(CompactDecoder& in) : in_(in) {}
  Form form() const override { return Form::Compact; }
  const std::optional<Error>& error() const { return err_; }

  bool read_bool(bool& out) override {
    uint64_t b;
    if (!le(b, 1)) return false;
    if (b > 1) return fail(fmt::format("invalid bool encoding: {}", b));
    out = b == 1;
    return true;
  }
  bool read_uint(uint64_t& out, IntType t) override { return le(out, int_width(t)); }
  bool read_int(int64_t& out, IntType t) override {
    uint64_t v;
    const size_t n = int_width(t);
    if (!le(v, n)) return false;
    if (n < 8) {
      const uint64_t sign = uint64_t{1} << (8 * n - 1);
      v = (v ^ sign) - sign;  // sign extension
    }
    out = static_cast<int64_t>(v);
    return true;
  }
  bool read_u128(u128& out) override {
    uint64_t lo, hi;
    if (!le(lo, 8) || !le(hi, 8)) return false;
    out = (static_cast<u128>(hi) << 64) | lo;
    return true;
  }
  bool read_i128(i128& out) override {
    u128 v;
    if (!read_u128(v)) return false;
    out = static_cast<i128>(v);
    return true;
  }
  bool read_f32(float& out) override {
    uint64_t v;
    if (!le(v, 4)) return false;
    out = std::bit_cast<float>(static_cast<uint32_t>(v));
    return true;
  }
  bool read_f64(double& out) override {
    uint64_t v;
    if (!le(v, 8)) return false;
    out = std::bit_cast<double>(v);
    return true;
  }
  bool read_string(std::string& out) override {
    std::span<const uint8_t> run;
    if (!read_run(run)) return false;
    out.assign(reinterpret_cast<const char*>(run.data()), run.size());
    if (!serde_text::valid_utf8(out)) return fail("invalid UTF-8 in text");
    return true;
  }
  bool read_bytes(std::vector<uint8_t>& out) override {
    std::span<const uint8_t> run;
    if (!read_run(run)) return false;
    out.assign(run.begin(), run.end());
    return true;
  }
  bool read_unit() override { return true; }
  bool read_option(bool& present) override {
    uint64_t tag;
    if (!le(tag, 1)) return false;
    if (tag > 1) return fail(fmt::format("invalid tag encoding: {}", tag));
    present = tag == 1;
    return true;
  }
  bool read_seq(FunctionRef<void(size_t)> reserve, FunctionRef<bool(Reader&)> element) override {
    uint64_t n;
    if (!le(n, 8)) return false;
    if (!enter_nesting()) return false;
    const Level level(this);
    reserve(static_cast<size_t>(std::min<uint64_t>(n, in_.remaining())));
    return counted(n, [&] { return element(*this); });
  }
  bool read_tuple(const TupleDesc& d, FunctionRef<bool(Reader&, size_t)> element) override {
    for (size_t i = 0; i < d.size; ++i)
      if (!element(*this, i)) return false;
    return true;
  }
  bool read_map(FunctionRef<bool(Reader&)> key, FunctionRef<bool(Reader&)> value) override {
    uint64_t n;
    if (!le(n, 8)) return false;
    if (!enter_nesting()) return false;
    const Level level(this);
    return counted(n, [&] { return key(*this) && value(*this); });
  }
  bool read_record(const RecordDesc& d, const VariantDesc*, FunctionRef<bool(Reader&, size_t)> field,
                   FunctionRef<void(size_t)>) override {
    for (size_t i = 0; i < d.fields.size(); ++i)
      if (!field(*this, i)) return false;
    return true;
  }
  bool read_enum(const EnumDesc& d, FunctionRef<bool(Reader&, size_t)> payload) override {
    uint64_t i;
    if (!le(i, 4)) return false;
    if (i >= d.variants.size())
      return fail(
          fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", i, d.variants.size()));
    if (!enter_nesting()) return false;
    const Level level(this);
    return payload(*this, static_cast<size_t>(i));
  }
  bool fail(std::string message) override {
    if (!err_) err_ = Error(std::move(message));
    return false;
  }
  bool enter_nesting() override {
    if (depth_ >= COMPACT_NESTING_LIMIT) return fail("recursion limit exceeded");
    ++depth_;
    return true;
  }
  void leave_nesting() override { --depth_; }

 private:
  struct Level {
    explicit Level(CompactReader* r) : r_(r) {}
    ~Level() { r_->leave_nesting(); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    CompactReader* r_;
  };

  // Reads `n` elements. Each element that takes bytes takes at least one,
  // so a count beyond the remaining bytes is refused once the first element
  // shows that it does; elements that take none are bounded by count.
  bool counted(uint64_t n, FunctionRef<bool()> element) {
    if (n == 0) return true;
    const size_t before = in_.position();
    if (!element()) return false;
    const size_t used = in_.position() - before;
    if (used == 0 && n > COMPACT_EMPTY_ELEMENT_LIMIT)
      return fail(fmt::format("{} elements without bytes exceed the limit of {}", n, COMPACT_EMPTY_ELEMENT_LIMIT));
    if (used != 0 && n - 1 > in_.remaining()) return end_of_input();
    for (uint64_t i = 1; i < n; ++i)
      if (!element()) return false;
    return true;
  }

  bool end_of_input() { return fail("unexpected end of input"); }

  bool le(uint64_t& v, size_t n) {
    if (in_.remaining() < n) return end_of_input();
    const uint8_t* p = in_.input().data() + in_.position();
    v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    in_.advance(n);
    return true;
  }
  bool read_run(std::span<const uint8_t>& run) {
    uint64_t n;
    if (!le(n, 8)) return false;
    if (in_.remaining() < n) return end_of_input();
    run = in_.input().subspan(in_.position(), static_cast<size_t>(n));
    in_.advance(static_cast<size_t>(n));
    return true;
  }

  CompactDecoder& in_;
  std::optional<Error> err_;
  int depth_ = 0;
};

}  // namespace

namespace serde_detail {

void compact_write(std::vector<uint8_t>* out, size_t* size, FunctionRef<void(Writer&)> write) {
  CompactWriter w(out, size);
  write(w);
}

std::optional<Error> compact_read(CompactDecoder& in, FunctionRef<bool(Reader&)> read) {
  CompactReader r(in);
  if (read(r)) return std::nullopt;
  return r.error() ? *r.error() : Error("invalid value");
}

}  // namespace serde_detail
}  // namespace korvane
