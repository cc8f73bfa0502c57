#include "tu/debug_render.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/float_text.h"

namespace korvane::tu {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

namespace debug_detail {

namespace {

class DebugWriter final : public Writer {
 public:
  Form form() const override { return Form::Json; }

  void write_bool(bool v) override { scalar(v ? "true" : "false"); }
  void write_uint(uint64_t v, IntType) override { scalar(fmt::format("{}", v)); }
  void write_int(int64_t v, IntType) override { scalar(fmt::format("{}", v)); }
  void write_u128(unsigned __int128 v) override { scalar(u128_text(v)); }
  void write_i128(__int128 v) override {
    scalar(v < 0 ? "-" + u128_text(-static_cast<unsigned __int128>(v)) : u128_text(static_cast<unsigned __int128>(v)));
  }
  void write_f32(float v) override { scalar(float_debug(v)); }
  void write_f64(double v) override { scalar(float_debug(v)); }
  void write_string(std::string_view v) override { scalar(debug_quoted(v)); }
  void write_bytes(std::span<const uint8_t> v) override { scalar(fmt::format("{}", v)); }
  void write_unit() override { scalar("()"); }
  void write_none() override { scalar("None"); }
  void begin_some() override {
    before_value();
    out_ += "Some(";
    stack_.push_back(Frame(Kind::Some));
  }
  void begin_seq(size_t) override { open(Kind::Seq, "["); }
  void end_seq() override { close("]"); }
  void begin_tuple(size_t) override { open(Kind::Tuple, "("); }
  void end_tuple() override { close(")"); }
  void begin_map(size_t) override { open(Kind::Map, "{"); }
  void map_key() override {
    out_ += indent(depth());
    stack_.back().in_key = true;
  }
  void map_value() override {
    out_ += ": ";
    stack_.back().in_key = false;
  }
  void end_map() override { close("}"); }
  void begin_record(const RecordDesc& d) override {
    const bool named_by_variant = !stack_.empty() && stack_.back().kind == Kind::Variant;
    before_value();
    out_ += named_by_variant ? std::string(" {") : d.name + " {";
    out_ += "\n";
    Frame f(Kind::Record);
    f.record = &d;
    stack_.push_back(f);
  }
  void record_field(size_t i) override {
    out_ += indent(depth());
    out_ += stack_.back().record->fields.at(i).name;
    out_ += ": ";
  }
  void end_record() override { close("}"); }
  void begin_variant(const VariantDesc& v) override {
    before_value();
    out_ += v.name;
    Frame f(Kind::Variant);
    if (v.kind == VariantKind::Newtype) {
      out_ += "(";
      f.closer = ")";
    }
    stack_.push_back(f);
  }
  void end_variant() override {
    const std::string closer = stack_.back().closer;
    stack_.pop_back();
    out_ += closer;
    after_value();
  }

  std::string take() { return std::move(out_); }

 private:
  enum class Kind { Record, Seq, Tuple, Map, Some, Variant };
  struct Frame {
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    const RecordDesc* record = nullptr;
    size_t items = 0;
    bool in_key = false;
    std::string closer;
  };

  static std::string u128_text(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string digits;
    while (v != 0) {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
      v /= 10;
    }
    return digits;
  }

  size_t depth() const {
    size_t d = 0;
    for (const Frame& f : stack_)
      if (f.kind == Kind::Record || f.kind == Kind::Seq || f.kind == Kind::Tuple || f.kind == Kind::Map) ++d;
    return d;
  }
  static std::string indent(size_t d) { return std::string(4 * d, ' '); }

  // An element of a list or tuple starts on its own line.
  void before_value() {
    if (stack_.empty()) return;
    const Kind k = stack_.back().kind;
    if (k == Kind::Seq || k == Kind::Tuple) out_ += indent(depth());
  }
  // A complete value ends its line in a container and closes the optionals
  // that held it.
  void after_value() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      switch (f.kind) {
        case Kind::Some:
          stack_.pop_back();
          out_ += ")";
          continue;
        case Kind::Variant:
          return;
        case Kind::Map:
          if (f.in_key) return;
          [[fallthrough]];
        default:
          out_ += ",\n";
          ++f.items;
          return;
      }
    }
  }
  void scalar(std::string_view text) {
    before_value();
    out_ += text;
    after_value();
  }
  void open(Kind kind, std::string_view opener) {
    before_value();
    out_ += opener;
    out_ += "\n";
    stack_.push_back(Frame(kind));
  }
  void close(std::string_view closer) {
    const size_t items = stack_.back().items;
    stack_.pop_back();
    if (items == 0) {
      out_.pop_back();  // the line break after the opener
    } else {
      out_ += indent(depth());
    }
    out_ += closer;
    after_value();
  }

  std::string out_;
  std::vector<Frame> stack_;
};

}  // namespace

std::string render(FunctionRef<void(Writer&)> write) {
  DebugWriter w;
  write(w);
  return w.take();
}

}  // namespace debug_detail
}  // namespace korvane::tu
