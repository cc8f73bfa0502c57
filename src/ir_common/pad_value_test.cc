#include "ir_common/pad_value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir_common/element_type.h"
#include "serde/testing.h"

namespace korvane {
namespace {

using ET = ElementType;

using testkit::panic_text_if_any;

const PadValue ZERO{PadValue::Zero{}};
const PadValue MIN{PadValue::Min{}};
PadValue custom(uint64_t bits) { return PadValue{PadValue::Custom{bits}}; }
// A negative number as the unsigned pattern a caller passes.
PadValue custom_signed(int64_t v) { return custom(static_cast<uint64_t>(v)); }

QuantizationInfo interval(double min, double max) { return QuantizationInfo{{{min, max}}, {}}; }
ET with_zero_point(Result<ET> r) {
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return *r;
}

constexpr const char* N_BIT = "assertion failed: bits >> n == 0 || !bits >> (n - 1) == 0";
constexpr const char* I4_CODE = "assertion failed: &[0b11111000, 0b00000000].contains(&(n & 0b11111000))";
constexpr const char* I5_CODE = "assertion failed: &[0xf0, 0x00].contains(&(n & 0xf0))";
constexpr const char* I9_CODE = "assertion failed: &[0xff00, 0x0000].contains(&(n & 0xff00))";
constexpr const char* NO_WIDTH =
    "internal error: entered unreachable code: not implemented intentionally. use "
    "calculation/codegen_size_in_bits for these types.";

TEST(PadValue, FillWord) {
  struct Case {
    std::string name;
    ET et;
    PadValue pad;
    uint32_t word;      // expected when `stop` is empty
    std::string stop;   // the panic text otherwise
  };
  const ET int4_z3 = with_zero_point(ET::int4_from_scale(3, 1.0));
  const ET int8_zm5 = with_zero_point(ET::int8_from_scale(-5, 1.0));
  const ET di4_zm1 = with_zero_point(ET::double_int4_from_scale(-1, 1.0));
  const ET di4_z3 = with_zero_point(ET::double_int4_from_scale(3, 1.0));
  const std::vector<Case> cases = {
      // Floats.
      {"f32 zero", ET::Float32{}, ZERO, 0, ""},
      {"f32 min", ET::Float32{}, MIN, 0xFF800000, ""},
      {"f32 custom", ET::Float32{}, custom(0x7FC00000), 0x7FC00000, ""},
      {"f32 custom too wide", ET::Float32{}, custom(0x100000000), 0, "assertion failed: bits >> 32 == 0"},
      {"bf16 min", ET::Bfloat16{}, MIN, 0xFF80FF80, ""},
      {"bf16 custom", ET::Bfloat16{}, custom(0x7FC0), 0x7FC07FC0, ""},
      {"bf16 custom too wide", ET::Bfloat16{}, custom(0x10000), 0, "assertion failed: bits >> 16 == 0"},
      {"f16 min", ET::Float16{}, MIN, 0xFC00FC00, ""},
      {"f8e4 min", ET::Float8e4m3{}, MIN, 0xFEFEFEFE, ""},
      {"f8e4 custom too wide", ET::Float8e4m3{}, custom(256), 0, "assertion failed: bits >> 8 == 0"},
      {"f8e5 min", ET::Float8e5m2{}, MIN, 0xFCFCFCFC, ""},
      {"f4e2 min", ET::Float4e2m1{}, MIN, 0xFFFFFFFF, ""},
      {"f4e2 custom", ET::Float4e2m1{}, custom(3), 0x33333333, ""},
      {"f4e2 custom too wide", ET::Float4e2m1{}, custom(16), 0, "assertion failed: bits >> 4 == 0"},
      {"f4e2 decoded min", ET::Float4e2m1Decoded{}, MIN, 0x0F0F0F0F, ""},
      {"f64 zero", ET::Float64{}, ZERO, 0, ""},
      {"f64 min keeps the low word", ET::Float64{}, MIN, 0, ""},
      {"f64 custom keeps the low word", ET::Float64{}, custom(0x123456789), 0x23456789, ""},
      // Bool.
      {"bool min", ET::Bool{}, MIN, 0, ""},
      {"bool custom", ET::Bool{}, custom(1), 0x01010101, ""},
      {"bool custom too wide", ET::Bool{}, custom(2), 0, "assertion failed: bits >> 1 == 0"},
      // 4-bit integers.
      {"raw_i4 custom -1", ET::RawInt4{}, custom_signed(-1), 0xFFFFFFFF, ""},
      {"raw_i4 custom -8", ET::RawInt4{}, custom_signed(-8), 0x88888888, ""},
      {"i4 min", ET::Int4{interval(-1, 1)}, MIN, 0x88888888, ""},
      {"i4 zero point 3", int4_z3, ZERO, 0x33333333, ""},
      {"i4 custom 9 fails the code check", ET::Int4{interval(-1, 1)}, custom(9), 0, I4_CODE},
      {"i4 custom 16 fails the width check", ET::Int4{interval(-1, 1)}, custom(16), 0, N_BIT},
      {"i4 custom -9 fails the width check", ET::RawInt4{}, custom_signed(-9), 0, N_BIT},
      {"i4 decoded min", ET::Int4Decoded{interval(-1, 1)}, MIN, 0xF8F8F8F8, ""},
      {"i4 decoded custom -1", ET::Int4Decoded{interval(-1, 1)}, custom_signed(-1), 0xFFFFFFFF, ""},
      // 5- and 9-bit integers have no fill word.
      {"raw_i5 min", ET::RawInt5{}, MIN, 0, NO_WIDTH},
      {"raw_i5 custom 16 fails the code check first", ET::RawInt5{}, custom(16), 0, I5_CODE},
      {"raw_i5 custom 32", ET::RawInt5{}, custom(32), 0, N_BIT},
      {"raw_i9", ET::RawInt9{}, ZERO, 0, "element type(raw_i9) should be 1B"},
      // 8-bit integers.
      {"raw_i8 min", ET::RawInt8{}, MIN, 0x80808080, ""},
      {"raw_i8 custom -1", ET::RawInt8{}, custom_signed(-1), 0xFFFFFFFF, ""},
      {"raw_i8 custom 255", ET::RawInt8{}, custom(255), 0xFFFFFFFF, ""},
      {"raw_i8 custom -128", ET::RawInt8{}, custom_signed(-128), 0x80808080, ""},
      {"raw_i8 custom 256", ET::RawInt8{}, custom(256), 0, N_BIT},
      {"raw_i8 custom -129", ET::RawInt8{}, custom_signed(-129), 0, N_BIT},
      {"i8 zero point -5", int8_zm5, ZERO, 0xFBFBFBFB, ""},
      {"raw_u8 min", ET::RawUint8{}, MIN, 0, ""},
      {"raw_u8 custom 256", ET::RawUint8{}, custom(256), 0, "assertion failed: bits >> 8 == 0"},
      {"u8 zero point 128", ET::Uint8{interval(-1, 1)}, ZERO, 0x80808080, ""},
      {"u8 zero point outside the codes", ET::Uint8{interval(1, 2)}, ZERO, 0,
       "zero point -255 does not fit for u8"},
      {"u8 without parameters", ET::Uint8{QuantizationInfo{}}, ZERO, 0,
       "index out of bounds: the len is 0 but the index is 0"},
      // Pairs of 4-bit integers.
      {"di4 min", ET::DoubleInt4{interval(-1, 1)}, MIN, 0x88888888, ""},
      {"di4 zero point 0", ET::DoubleInt4{interval(-1, 1)}, ZERO, 0, ""},
      {"di4 zero point -1", di4_zm1, ZERO, 0xFFFFFFFF, ""},
      {"di4 zero point 3", di4_z3, ZERO, 0x33333333, ""},
      {"di4 custom byte kept", ET::DoubleInt4{interval(-1, 1)}, custom(0xF7), 0xF7F7F7F7, ""},
      {"di4 custom too wide", ET::DoubleInt4{interval(-1, 1)}, custom(0x100), 0, "assertion failed: bits >> 8 == 0"},
      // 16-, 32- and 64-bit integers.
      {"raw_i16 min", ET::RawInt16{}, MIN, 0x80008000, ""},
      {"raw_i16 custom -1", ET::RawInt16{}, custom_signed(-1), 0xFFFFFFFF, ""},
      {"raw_i16 custom 65535", ET::RawInt16{}, custom(65535), 0xFFFFFFFF, ""},
      {"raw_i16 custom 70000", ET::RawInt16{}, custom(70000), 0, N_BIT},
      {"raw_i32 custom -1", ET::RawInt32{}, custom_signed(-1), 0xFFFFFFFF, ""},
      {"raw_i32 custom 2^32", ET::RawInt32{}, custom(0x100000000), 0, N_BIT},
      {"i32 min", ET::Int32{interval(-1, 1)}, MIN, 0x80000000, ""},
      {"i32 zero", ET::Int32{interval(-1, 1)}, ZERO, 0, ""},
      {"raw_i64 min keeps the low word", ET::RawInt64{}, MIN, 0, ""},
      {"raw_i64 custom", ET::RawInt64{}, custom(0xAABBCCDD11223344), 0x11223344, ""},
      {"index", ET::Index{}, ZERO, 0, "element type(index) should be 8B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t word = 0;
    const std::optional<std::string> stop = panic_text_if_any([&] { word = pad_fill_word(c.et, c.pad); });
    if (c.stop.empty()) {
      EXPECT_EQ(stop, std::nullopt);
      EXPECT_EQ(word, c.word) << fmt::format("{:#x}", word);
    } else {
      EXPECT_EQ(stop, c.stop);
    }
  }
}

TEST(PadValue, ElementPatterns) {
  // Codes of the narrow integers come back as sign-extended bytes or words.
  EXPECT_EQ(pad_bits_1b(ET::RawInt4{}, MIN), 0xF8);
  EXPECT_EQ(pad_bits_1b(ET::RawInt5{}, MIN), 0xF0);
  EXPECT_EQ(pad_bits_1b(ET::RawInt5{}, custom_signed(-16)), 0xF0);
  EXPECT_EQ(pad_bits_1b(ET::RawInt5{}, custom(15)), 0x0F);
  EXPECT_EQ(pad_bits_1b(ET::RawInt5{}, ZERO), 0x00);
  EXPECT_EQ(pad_bits_2b(ET::RawInt9{}, MIN), 0xFF00);
  EXPECT_EQ(pad_bits_2b(ET::RawInt9{}, custom(0xFF00)), 0xFF00);
  EXPECT_EQ(pad_bits_2b(ET::RawInt9{}, custom(0xFF)), 0xFF);
  EXPECT_EQ(pad_bits_2b(ET::RawInt9{}, ZERO), 0);
  EXPECT_EQ(panic_text_if_any([] { pad_bits_2b(ET::RawInt9{}, custom(0x100)); }), I9_CODE);
  EXPECT_EQ(panic_text_if_any([] { pad_bits_2b(ET::RawInt9{}, custom(0x10000)); }), "assertion failed: bits >> 16 == 0");
  EXPECT_EQ(pad_bits_2b(ET::Float16{}, custom(0x7E00)), 0x7E00);
  EXPECT_EQ(pad_bits_4b(ET::Float32{}, MIN), 0xFF800000);

  struct Wrong {
    std::string name;
    std::function<void()> call;
    std::string stop;
  };
  const std::vector<Wrong> wrong = {
      {"f32 as 1B", [] { pad_bits_1b(ET::Float32{}, ZERO); }, "element type(f32) should be 1B"},
      {"raw_i9 as 1B", [] { pad_bits_1b(ET::RawInt9{}, ZERO); }, "element type(raw_i9) should be 1B"},
      {"index as 1B", [] { pad_bits_1b(ET::Index{}, ZERO); }, "element type(index) should be 1B"},
      {"raw_i8 as 2B", [] { pad_bits_2b(ET::RawInt8{}, MIN); }, "element type(raw_i8) should be 2B"},
      {"f16 as 4B", [] { pad_bits_4b(ET::Float16{}, custom(1)); }, "element type(f16) should be 4B"},
      {"f64 as 4B", [] { pad_bits_4b(ET::Float64{}, ZERO); }, "element type(f64) should be 4B"},
  };
  for (const Wrong& w : wrong) EXPECT_EQ(panic_text_if_any(w.call), w.stop) << w.name;
}

TEST(PadValue, NanPadValue) {
  const std::vector<std::pair<ET, uint64_t>> nans = {
      {ET::Float32{}, 0x7FC00000}, {ET::Bfloat16{}, 0x7FC0},  {ET::Float16{}, 0x7E00},
      {ET::Float8e4m3{}, 0x7F},    {ET::Float8e5m2{}, 0x7E},
  };
  for (const auto& [et, bits] : nans) {
    const Result<PadValue> r = nan_pad_value(et);
    ASSERT_TRUE(r.has_value()) << to_string(et);
    EXPECT_EQ(*r, custom(bits)) << to_string(et);
  }
  const std::vector<std::pair<ET, std::string>> errors = {
      {ET::Float4e2m1{}, "Float4e2m1 does not support NAN pad value"},
      {ET::Int8{interval(-1, 1)}, "NAN pad value for float type is supported only"},
      {ET::Index{}, "NAN pad value for float type is supported only"},
  };
  for (const auto& [et, text] : errors) {
    const Result<PadValue> r = nan_pad_value(et);
    ASSERT_FALSE(r.has_value()) << to_string(et);
    EXPECT_EQ(r.error().message(), text);
  }
  EXPECT_EQ(panic_text_if_any([] { (void)nan_pad_value(ET::Float64{}); }), "not yet implemented");
  EXPECT_EQ(panic_text_if_any([] { (void)nan_pad_value(ET::Float4e2m1Decoded{}); }), "not yet implemented");
}

TEST(PadValue, DisplayAndStoredForms) {
  struct Case {
    PadValue pad;
    std::string text;
    std::string json;
    std::vector<uint8_t> compact;
  };
  const std::vector<Case> cases = {
      {ZERO, "Zero", R"("Zero")", {0, 0, 0, 0}},
      {MIN, "Min", R"("Min")", {1, 0, 0, 0}},
      {custom(255), "Custom(0xff)", R"({"Custom":255})", {2, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
      {custom(0), "Custom(0x0)", R"({"Custom":0})", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {custom(0xFFF0000000000000), "Custom(0xfff0000000000000)", R"({"Custom":18442240474082181120})",
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_string(c.pad), c.text);
    EXPECT_EQ(fmt::format("{}", c.pad), c.text);
    EXPECT_EQ(to_json(c.pad), c.json);
    EXPECT_EQ(to_compact(c.pad), c.compact);
    serde_testing::expect_round_trips(c.pad);
  }
  const Result<PadValue> read = from_json<PadValue>(R"({"Custom":16})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, custom(16));
}

}  // namespace
}  // namespace korvane
