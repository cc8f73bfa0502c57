#include "ir_common/element_type.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "base/panic_text.h"

namespace korvane {
namespace {

using ET = ElementType;

using testkit::panic_text_if_any;

QuantizationInfo unit_info() { return QuantizationInfo{{{-1.0, 1.0}}, {}}; }

// One element type of every kind, in declaration order; the quantized kinds
// carry the parameter (-1, 1).
ET sample(ElementKind k) {
  switch (k) {
    case ElementKind::Float32: return ET::Float32{};
    case ElementKind::Bfloat16: return ET::Bfloat16{};
    case ElementKind::Float16: return ET::Float16{};
    case ElementKind::Float8e4m3: return ET::Float8e4m3{};
    case ElementKind::Float8e5m2: return ET::Float8e5m2{};
    case ElementKind::Float4e2m1: return ET::Float4e2m1{};
    case ElementKind::Float4e2m1Decoded: return ET::Float4e2m1Decoded{};
    case ElementKind::Float64: return ET::Float64{};
    case ElementKind::Bool: return ET::Bool{};
    case ElementKind::RawInt4: return ET::RawInt4{};
    case ElementKind::RawInt5: return ET::RawInt5{};
    case ElementKind::RawInt8: return ET::RawInt8{};
    case ElementKind::RawInt9: return ET::RawInt9{};
    case ElementKind::RawUint8: return ET::RawUint8{};
    case ElementKind::RawInt16: return ET::RawInt16{};
    case ElementKind::RawInt32: return ET::RawInt32{};
    case ElementKind::RawInt64: return ET::RawInt64{};
    case ElementKind::Uint8: return ET::Uint8{unit_info()};
    case ElementKind::Int8: return ET::Int8{unit_info()};
    case ElementKind::Int32: return ET::Int32{unit_info()};
    case ElementKind::Int4: return ET::Int4{unit_info()};
    case ElementKind::Int4Decoded: return ET::Int4Decoded{unit_info()};
    case ElementKind::DoubleInt4: return ET::DoubleInt4{unit_info()};
    case ElementKind::Index: return ET::Index{};
  }
  return {};
}

constexpr const char* kF4Bytes = "size_in_bytes of f4e2m1 should not be used";
constexpr const char* kI4Bytes = "size_in_bytes of i4 should not be used";
constexpr const char* kI5Bytes = "size_in_bytes of i5 should not be used";
constexpr const char* kI9Bytes =
    "i9 has two types of size_in_bytes. 1 == codegen size(10 bits is considered as 1 byte). 2 == "
    "calcluation size backed by i16 buffer.";
constexpr const char* kNoBits =
    "internal error: entered unreachable code: not implemented intentionally. use "
    "calculation/codegen_size_in_bits for these types.";
constexpr const char* kUnreachable = "internal error: entered unreachable code";

// Predicate flags, in the order is_float, is_integer, is_quantized,
// is_ve_supported, is_raw_int, is_raw_int32, is_int32, is_bool, is_index.
struct KindCase {
  ElementKind kind;
  const char* text;
  int64_t bytes;  // -1: stops with bytes_panic
  const char* bytes_panic;
  int64_t bits;  // -1: stops with kNoBits
  uint64_t codegen_bits;
  uint64_t calculation_bits;
  int width_class;  // -1: stops
  const char* flags;
};

const KindCase kCases[] = {
    {ElementKind::Float32, "f32", 4, nullptr, 32, 32, 32, 3, "100100000"},
    {ElementKind::Bfloat16, "bf16", 2, nullptr, 16, 16, 16, 2, "100000000"},
    {ElementKind::Float16, "f16", 2, nullptr, 16, 16, 16, 2, "100000000"},
    {ElementKind::Float8e4m3, "f8_e4", 1, nullptr, 8, 8, 8, 1, "100000000"},
    {ElementKind::Float8e5m2, "f8_e5", 1, nullptr, 8, 8, 8, 1, "100000000"},
    {ElementKind::Float4e2m1, "f4_e2", -1, kF4Bytes, 4, 4, 4, 5, "100000000"},
    {ElementKind::Float4e2m1Decoded, "f4_e2_decoded", 1, nullptr, 8, 8, 8, 5, "100000000"},
    {ElementKind::Float64, "f64", 8, nullptr, 64, 64, 64, 4, "100000000"},
    {ElementKind::Bool, "bool", 1, nullptr, 8, 8, 8, 0, "000000010"},
    {ElementKind::RawInt4, "raw_i4", -1, kI4Bytes, 4, 4, 4, 5, "010010000"},
    {ElementKind::RawInt5, "raw_i5", -1, kI5Bytes, -1, 4, 8, -1, "010010000"},
    {ElementKind::RawInt8, "raw_i8", 1, nullptr, 8, 8, 8, 1, "010010000"},
    {ElementKind::RawInt9, "raw_i9", -1, kI9Bytes, -1, 8, 16, -1, "010010000"},
    {ElementKind::RawUint8, "raw_u8", 1, nullptr, 8, 8, 8, 1, "010010000"},
    {ElementKind::RawInt16, "raw_i16", 2, nullptr, 16, 16, 16, 2, "010010000"},
    {ElementKind::RawInt32, "raw_i32", 4, nullptr, 32, 32, 32, 3, "010111100"},
    {ElementKind::RawInt64, "raw_i64", 8, nullptr, 64, 64, 64, 4, "010010000"},
    {ElementKind::Uint8, "u8", 1, nullptr, 8, 8, 8, 1, "011000000"},
    {ElementKind::Int8, "i8", 1, nullptr, 8, 8, 8, 1, "011000000"},
    {ElementKind::Int32, "i32", 4, nullptr, 32, 32, 32, 3, "011100100"},
    {ElementKind::Int4, "i4", -1, kI4Bytes, 4, 4, 4, 5, "011000000"},
    {ElementKind::Int4Decoded, "i4_decoded", 1, nullptr, 8, 8, 8, 5, "011000000"},
    {ElementKind::DoubleInt4, "double_i4", 1, nullptr, 8, 8, 8, 1, "011000000"},
    {ElementKind::Index, "index", 8, nullptr, 64, 64, 64, -1, "000000001"},
};

TEST(ElementTypeTest, TableCoversEveryKindInOrder) {
  ASSERT_EQ(std::size(kCases), enum_count<ElementKind>());
  ASSERT_EQ(std::variant_size_v<ET::Variant>, enum_count<ElementKind>());
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(enum_index(kCases[i].kind), i);
    EXPECT_EQ(sample(kCases[i].kind).kind(), kCases[i].kind);
    EXPECT_EQ(sample(kCases[i].kind).value.index(), i);
  }
}

TEST(ElementTypeTest, SizesPerKind) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const ET et = sample(c.kind);
    if (c.bytes >= 0) {
      EXPECT_EQ(et.size_in_bytes(), uint64_t(c.bytes));
      EXPECT_EQ(et.size_in_bytes_with_length(0), 0u);
      EXPECT_EQ(et.size_in_bytes_with_length(3), 3 * uint64_t(c.bytes));
      EXPECT_EQ(et.codegen_size_in_bytes_with_length(3), 3 * uint64_t(c.bytes));
    } else {
      EXPECT_EQ(panic_text_if_any([&] { et.size_in_bytes(); }), c.bytes_panic);
    }
    if (c.bits >= 0) {
      EXPECT_EQ(et.size_in_bits(), uint64_t(c.bits));
    } else {
      EXPECT_EQ(panic_text_if_any([&] { et.size_in_bits(); }), kNoBits);
      EXPECT_EQ(panic_text_if_any([&] { et.size_in_bytes_with_length(2); }), c.bytes_panic);
    }
    EXPECT_EQ(et.codegen_size_in_bits(), c.codegen_bits);
    EXPECT_EQ(et.calculation_size_in_bits(), c.calculation_bits);
    EXPECT_EQ(et.codegen_length_from_bytes(8), 64 / c.codegen_bits);
    EXPECT_EQ(et.calculation_length_from_bytes(8), 64 / c.calculation_bits);
  }
}

TEST(ElementTypeTest, PredicatesAndNamesPerKind) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const ET et = sample(c.kind);
    const std::string flags = {
        char('0' + et.is_float()),   char('0' + et.is_integer()),   char('0' + et.is_quantized()),
        char('0' + et.is_ve_supported()), char('0' + et.is_raw_int()),
        char('0' + et.is_raw_int32()), char('0' + et.is_int32()),    char('0' + et.is_bool()),
        char('0' + et.is_index())};
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(element_kind_text(c.kind), c.text);
    if (!et.is_quantized()) {
      EXPECT_EQ(to_string(et), c.text);
      EXPECT_EQ(debug_string(et), enum_name(c.kind));
      EXPECT_EQ(et.scale(), 1.0);
      EXPECT_EQ(et.zero_point(), 0);
      EXPECT_EQ(et.scales(), std::vector<double>{1.0});
      EXPECT_EQ(et.zero_points(), std::vector<int32_t>{0});
    }
    if (c.width_class >= 0) {
      EXPECT_EQ(et.width_class(), c.width_class);
    } else {
      EXPECT_EQ(panic_text_if_any([&] { et.width_class(); }), kUnreachable);
    }
  }
}

TEST(ElementTypeTest, ValueRangePerKind) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    ElementKind kind;
    double min;
    double max;
  };
  const Case cases[] = {
      {ElementKind::Float32, -inf, inf},
      {ElementKind::Bfloat16, -inf, inf},
      {ElementKind::Float16, -inf, inf},
      {ElementKind::Float8e4m3, -inf, inf},
      {ElementKind::Float8e5m2, -inf, inf},
      {ElementKind::Float4e2m1, -inf, inf},
      {ElementKind::Float4e2m1Decoded, -inf, inf},
      {ElementKind::Float64, -inf, inf},
      {ElementKind::Bool, 0, 1},
      {ElementKind::RawInt4, -8, 7},
      {ElementKind::RawInt5, -16, 15},
      {ElementKind::RawInt8, -128, 127},
      {ElementKind::RawInt9, -256, 255},
      {ElementKind::RawUint8, 0, 255},
      {ElementKind::RawInt16, -32768, 32767},
      {ElementKind::RawInt32, -2147483648.0, 2147483647.0},
      {ElementKind::RawInt64, -9223372036854775808.0, 9223372036854775808.0},
      {ElementKind::Uint8, -1, 1},
      {ElementKind::Int8, -1, 1},
      {ElementKind::Int32, -1, 1},
      {ElementKind::Int4, -1, 1},
      {ElementKind::Int4Decoded, -1, 1},
      {ElementKind::DoubleInt4, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(enum_name(c.kind));
    auto r = sample(c.kind).value_range();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (QuantizationParameter{c.min, c.max}));
  }
  EXPECT_EQ(panic_text_if_any([] { (void)ET(ET::Index{}).value_range(); }), "not implemented");

  ET two = ET::Uint8{QuantizationInfo{{{-1, 1}, {-2, 2}}, {0}}};
  EXPECT_EQ(two.value_range().error().message(), "length of quantization parameter (2) should match 1");
  ET none = ET::Int8{QuantizationInfo{}};
  EXPECT_EQ(none.value_range().error().message(), "length of quantization parameter (0) should match 1");
}

TEST(ElementTypeTest, RunsOfElements) {
  struct Case {
    ET et;
    uint64_t n;
    uint64_t bytes;  // size_in_bytes_with_length
  };
  const Case cases[] = {
      {ET::Int4{unit_info()}, 0, 0}, {ET::Int4{unit_info()}, 1, 1}, {ET::Int4{unit_info()}, 2, 1},
      {ET::Int4{unit_info()}, 3, 2}, {ET::RawInt4{}, 5, 3},        {ET::Float4e2m1{}, 7, 4},
      {ET::Int8{unit_info()}, 3, 3}, {ET::Float32{}, 3, 12},      {ET::Index{}, 2, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.et));
    EXPECT_EQ(c.et.size_in_bytes_with_length(c.n), c.bytes);
    EXPECT_EQ(c.et.codegen_size_in_bytes_with_length(c.n), c.bytes);
  }

  EXPECT_EQ(ET(ET::RawInt5{}).codegen_size_in_bytes_with_length(5), 3u);
  EXPECT_EQ(ET(ET::RawInt9{}).codegen_size_in_bytes_with_length(5), 5u);

  // Code-generation bytes to calculation bytes.
  EXPECT_EQ(ET(ET::RawInt9{}).calculation_size_in_bytes_from_codegen(5), 10u);
  EXPECT_EQ(ET(ET::RawInt5{}).calculation_size_in_bytes_from_codegen(3), 6u);
  EXPECT_EQ(ET(ET::Int4{unit_info()}).calculation_size_in_bytes_from_codegen(3), 3u);
  EXPECT_EQ(ET(ET::Float32{}).calculation_size_in_bytes_from_codegen(8), 8u);
  EXPECT_EQ(ET(ET::Bfloat16{}).calculation_size_in_bytes_from_codegen(6), 6u);
}

TEST(ElementTypeTest, LengthFromBytes) {
  EXPECT_EQ(ET(ET::Int4{unit_info()}).length_from_bytes(3), 6u);
  EXPECT_EQ(ET(ET::Float16{}).length_from_bytes(4), 2u);
  EXPECT_EQ(ET(ET::Float64{}).length_from_bytes(0), 0u);
  EXPECT_EQ(ET(ET::RawInt5{}).codegen_length_from_bytes(3), 6u);
  EXPECT_EQ(ET(ET::RawInt9{}).calculation_length_from_bytes(6), 3u);

  const char* inexact = "assertion `left == right` failed\n  left: 8\n right: 0";
  EXPECT_EQ(panic_text_if_any([] { ET(ET::Float16{}).length_from_bytes(3); }), inexact);
  EXPECT_EQ(panic_text_if_any([] { ET(ET::RawInt9{}).calculation_length_from_bytes(3); }), inexact);
  EXPECT_EQ(panic_text_if_any([] { ET(ET::RawInt9{}).length_from_bytes(2); }), kNoBits);
  EXPECT_EQ(panic_text_if_any([] { ET(ET::Float32{}).size_in_bytes_with_length(uint64_t(1) << 62); }),
            "attempt to multiply with overflow");
}

TEST(ElementTypeTest, Equality) {
  EXPECT_EQ(ET(ET::Float32{}), ET());
  EXPECT_NE(ET(ET::Float32{}), ET(ET::Float16{}));
  EXPECT_EQ(ET(ET::Int8{unit_info()}), ET(ET::Int8{unit_info()}));
  EXPECT_NE(ET(ET::Int8{unit_info()}), ET(ET::Uint8{unit_info()}));
  EXPECT_NE(ET(ET::Int8{unit_info()}), ET(ET::Int8{QuantizationInfo{{{-1, 1}}, {0}}}));
  EXPECT_NE(ET(ET::Int8{unit_info()}), ET(ET::Int8{QuantizationInfo{{{-1, 2}}, {}}}));
}

TEST(ElementTypeTest, Printing) {
  EXPECT_EQ(fmt::format("{}", ET(ET::RawUint8{})), "raw_u8");
  EXPECT_EQ(to_string(ET(ET::Int8{unit_info()})),
            "i8\n(axes: [], <(m:-1, M:1) x 1>)\n(s: 0.00784313725490196, o: 0) x 1");
  EXPECT_EQ(to_string(ET(ET::Uint8{unit_info()})),
            "u8\n(axes: [], <(m:-1, M:1) x 1>)\n(s: 0.00784313725490196, o: 128) x 1");
  // Several parameters: the first one's scale and zero point, the count twice.
  EXPECT_EQ(to_string(ET(ET::Int32{QuantizationInfo{{{-0.5, 0.5}, {2, 3}}, {1, 0}}})),
            "i32\n(axes: [1, 0], <(m:-0.5, M:0.5) x 2>)\n(s: 0.00000000023283064370807974, o: 0) "
            "x 2");
  EXPECT_EQ(to_string(ET(ET::Int4{QuantizationInfo{}})),
            "i4\n(axes: [], <none x 0>)\n(s: none, o: none) x 0");
  EXPECT_EQ(debug_string(ET(ET::DoubleInt4{QuantizationInfo{{{-1.5, 2}}, {3}}})),
            "DoubleInt4 { quantization_info: QuantizationInfo { quantization_parameters: "
            "[QuantizationParameter { min: -1.5, max: 2.0 }], axes: [3] } }");
}

}  // namespace
}  // namespace korvane
