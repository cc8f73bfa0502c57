// Stored forms of element types: round trips in every form, bytes and text
// written out by hand, and the errors of malformed input.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "serde/testing.h"
#include "ir_common/element_type.h"
#include "ir_common/quantization.h"
#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/yaml.h"

namespace korvane {
namespace {

using serde_testing::expect_round_trips;

using namespace std::string_literals;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

QuantizationInfo one_parameter(double min, double max, std::vector<uint8_t> axes) {
  return QuantizationInfo{{QuantizationParameter{min, max}}, std::move(axes)};
}

// Every kind, the quantized ones with the given quantization.
std::vector<ElementType> every_kind(const QuantizationInfo& q) {
  std::vector<ElementType> out;
  for (size_t i = 0; i < enum_count<ElementKind>(); ++i) {
    switch (static_cast<ElementKind>(i)) {
      case ElementKind::Uint8: out.emplace_back(ElementType::Uint8{q}); break;
      case ElementKind::Int8: out.emplace_back(ElementType::Int8{q}); break;
      case ElementKind::Int32: out.emplace_back(ElementType::Int32{q}); break;
      case ElementKind::Int4: out.emplace_back(ElementType::Int4{q}); break;
      case ElementKind::Int4Decoded: out.emplace_back(ElementType::Int4Decoded{q}); break;
      case ElementKind::DoubleInt4: out.emplace_back(ElementType::DoubleInt4{q}); break;
      default: {
        ElementType et;
        [&]<size_t... I>(std::index_sequence<I...>) {
          (void)((I == i ? (et.value.emplace<I>(), true) : false) || ...);
        }(std::make_index_sequence<std::variant_size_v<ElementType::Variant>>{});
        out.push_back(et);
      }
    }
  }
  return out;
}

TEST(ElementTypeSerde, RoundTripsInEveryForm) {
  const std::vector<QuantizationInfo> quantizations = {
      QuantizationInfo{},
      one_parameter(-1.0, 1.0, {0}),
      QuantizationInfo{{{0.1, 1e300}, {-2.5e-310, 0.0}, {-0.0, 65504.0}}, {0, 3, 255}},
  };
  for (const QuantizationInfo& q : quantizations) {
    expect_round_trips(q, to_string(q));
    for (const ElementType& et : every_kind(q)) expect_round_trips(et, debug_string(et));
  }
  expect_round_trips(every_kind(one_parameter(-3.5, 7.25, {1, 2})), "list");
}

TEST(ElementTypeSerde, CborBytesWrittenByHand) {
  struct Case {
    ElementKind kind;
    std::string cbor;
  };
  const std::vector<Case> unit_kinds = {
      {ElementKind::Float32, "\x67" "Float32"},
      {ElementKind::Bfloat16, "\x68" "Bfloat16"},
      {ElementKind::Float16, "\x67" "Float16"},
      {ElementKind::Float8e4m3, "\x6A" "Float8e4m3"},
      {ElementKind::Float8e5m2, "\x6A" "Float8e5m2"},
      {ElementKind::Float4e2m1, "\x6A" "Float4e2m1"},
      {ElementKind::Float4e2m1Decoded, "\x71" "Float4e2m1Decoded"},
      {ElementKind::Float64, "\x67" "Float64"},
      {ElementKind::Bool, "\x64" "Bool"},
      {ElementKind::RawInt4, "\x67" "RawInt4"},
      {ElementKind::RawInt5, "\x67" "RawInt5"},
      {ElementKind::RawInt8, "\x67" "RawInt8"},
      {ElementKind::RawInt9, "\x67" "RawInt9"},
      {ElementKind::RawUint8, "\x68" "RawUint8"},
      {ElementKind::RawInt16, "\x68" "RawInt16"},
      {ElementKind::RawInt32, "\x68" "RawInt32"},
      {ElementKind::RawInt64, "\x68" "RawInt64"},
      {ElementKind::Index, "\x65" "Index"},
  };
  const std::vector<ElementType> kinds = every_kind(QuantizationInfo{});
  for (const Case& c : unit_kinds) {
    const ElementType& et = kinds[enum_index(c.kind)];
    SCOPED_TRACE(debug_string(et));
    EXPECT_EQ(to_cbor(et), bytes(c.cbor));
    auto back = from_cbor<ElementType>(bytes(c.cbor));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, et);
  }

  struct Quantized {
    std::string name;
    ElementType value;
    std::string cbor;
  };
  const std::string qi = "\xA1\x71" "quantization_info" "\xA2\x77" "quantization_parameters";
  const std::vector<Quantized> quantized = {
      {"Int8 on axis 0", ElementType::Int8{one_parameter(-1.0, 1.0, {0})},
       "\xA1\x64" "Int8" + qi + "\x81\xA2\x63" "min" "\xF9\xBC\x00" "\x63" "max" "\xF9\x3C\x00" "\x64" "axes"
       "\x81\x00"s},
      {"a double and a single parameter", ElementType::Uint8{one_parameter(0.1, 0.100000001490116119384765625, {24})},
       "\xA1\x65" "Uint8" + qi + "\x81\xA2\x63" "min" "\xFB\x3F\xB9\x99\x99\x99\x99\x99\x9A" "\x63" "max"
       "\xFA\x3D\xCC\xCC\xCD" "\x64" "axes" "\x81\x18\x18"s},
      {"empty lists", ElementType::DoubleInt4{QuantizationInfo{}},
       "\xA1\x6A" "DoubleInt4" + qi + "\x80\x64" "axes" "\x80"},
  };
  for (const Quantized& c : quantized) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_cbor(c.value), bytes(c.cbor));
    auto back = from_cbor<ElementType>(bytes(c.cbor));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.value);
  }
}

TEST(ElementTypeSerde, CborAlternativeFormsRead) {
  const std::string info = "\xA2\x77" "quantization_parameters" "\x80\x64" "axes" "\x42\x01\x02"s;
  const ElementType int4 = ElementType::Int4{QuantizationInfo{{}, {1, 2}}};
  struct Case {
    std::string name;
    std::string cbor;
    ElementType expected;
  };
  const std::vector<Case> cases = {
      {"tag before the name", "\xC6\x64" "Bool", ElementType::Bool{}},
      {"unit kind as a one-entry map", "\xA1\x67" "Float64" "\xF6", ElementType::Float64{}},
      {"content as an array", "\xA1\x64" "Int4" "\x81" + info, int4},
      {"bare name, content as the next item", "\x64" "Int4" "\xA1\x71" "quantization_info" + info, int4},
      {"unknown keys skipped", "\xA1\x64" "Int4" "\xA2\x61" "x" "\xA1\x61" "y" "\x80" "\x71" "quantization_info" + info,
       int4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = from_cbor<ElementType>(bytes(c.cbor));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.expected);
  }
}

TEST(ElementTypeSerde, CborErrors) {
  struct Case {
    std::string name;
    std::string cbor;
    std::string error;
  };
  auto int8_with = [](std::string info) { return "\xA1\x64" "Int8" "\xA1\x71" "quantization_info" + info; };
  auto params_with = [&](std::string params) {
    return int8_with("\xA2\x77" "quantization_parameters" + params + "\x64" "axes" "\x80");
  };
  auto axes_with = [&](std::string axes) {
    return int8_with("\xA2\x77" "quantization_parameters" "\x80" "\x64" "axes" + axes);
  };
  const std::vector<Case> cases = {
      {"unknown kind", "\x63" "F32",
       "unknown variant `F32`, expected one of `Float32`, `Bfloat16`, `Float16`, `Float8e4m3`, `Float8e5m2`, "
       "`Float4e2m1`, `Float4e2m1Decoded`, `Float64`, `Bool`, `RawInt4`, `RawInt5`, `RawInt8`, `RawInt9`, "
       "`RawUint8`, `RawInt16`, `RawInt32`, `RawInt64`, `Uint8`, `Int8`, `Int32`, `Int4`, `Int4Decoded`, "
       "`DoubleInt4`, `Index`"},
      {"names compared exactly", "\x67" "float32",
       "unknown variant `float32`, expected one of `Float32`, `Bfloat16`, `Float16`, `Float8e4m3`, `Float8e5m2`, "
       "`Float4e2m1`, `Float4e2m1Decoded`, `Float64`, `Bool`, `RawInt4`, `RawInt5`, `RawInt8`, `RawInt9`, "
       "`RawUint8`, `RawInt16`, `RawInt32`, `RawInt64`, `Uint8`, `Int8`, `Int32`, `Int4`, `Int4Decoded`, "
       "`DoubleInt4`, `Index`"},
      {"kind by index", "\x17", "invalid type: integer `23`, expected enum ElementType"},
      {"index as map key", "\xA1\x00\xF6"s, "invalid type: integer `0`, expected str or bytes"},
      {"quantized kind without content", "\x64" "Int8", "failed to fill whole buffer"},
      {"content not a map", "\xA1\x64" "Int8" "\x01",
       "invalid type: integer `1`, expected struct variant ElementType::Int8"},
      {"content without quantization_info", "\xA1\x64" "Int8" "\xA0", "missing field `quantization_info`"},
      {"content as an empty array", "\xA1\x64" "Int8" "\x80",
       "invalid length 0, expected struct variant ElementType::Int8 with 1 element"},
      {"quantization not a map", int8_with("\x01"), "invalid type: integer `1`, expected struct QuantizationInfo"},
      {"quantization without axes", int8_with("\xA1\x77" "quantization_parameters" "\x80"), "missing field `axes`"},
      {"repeated key", int8_with("\xA2\x64" "axes" "\x80" "\x64" "axes" "\x80"), "duplicate field `axes`"},
      {"axis above 255", axes_with("\x81\x19\x01\x00"s), "invalid value: integer `256`, expected u8"},
      {"negative axis", axes_with("\x81\x20"), "unexpected negative integer"},
      {"axes not a list", axes_with("\xF6"), "invalid type: null, expected array"},
      {"parameter bound as integer", params_with("\x81\xA2\x63" "min" "\x03" "\x63" "max" "\xF9\x3C\x00"s),
       "invalid type: integer `3`, expected float"},
      {"parameter without max", params_with("\x81\xA1\x63" "min" "\xF9\x3C\x00"s), "missing field `max`"},
      {"parameters as a byte string", params_with("\x41\x05"),
       "invalid type: integer `5`, expected struct QuantizationParameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = from_cbor<ElementType>(bytes(c.cbor));
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().message(), c.error);
  }
}

TEST(ElementTypeSerde, YamlTextWrittenByHand) {
  EXPECT_EQ(to_yaml(ElementType{ElementType::Float4e2m1Decoded{}}), "---\nFloat4e2m1Decoded\n");
  const std::string int8_text =
      "---\n"
      "Int8:\n"
      "  quantization_info:\n"
      "    quantization_parameters:\n"
      "      - min: -1.0\n"
      "        max: 0.5\n"
      "    axes:\n"
      "      - 0\n"
      "      - 3\n";
  const ElementType int8 = ElementType::Int8{QuantizationInfo{{{-1.0, 0.5}}, {0, 3}}};
  EXPECT_EQ(to_yaml(int8), int8_text);
  auto back = from_yaml<ElementType>(int8_text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, int8);
  EXPECT_EQ(to_yaml(ElementType{ElementType::Int32{}}),
            "---\n"
            "Int32:\n"
            "  quantization_info:\n"
            "    quantization_parameters: []\n"
            "    axes: []\n");
}

TEST(ElementTypeSerde, YamlAlternativeFormsAndErrors) {
  struct Case {
    std::string yaml;
    std::string error;  // "" when the text reads
  };
  const std::vector<Case> cases = {
      {"Float32", ""},
      {"!Float32 ~", ""},
      {"Int8: {quantization_info: [[[-.inf, 2.0]], [1]], extra: 1}", ""},
      {"Int8: [{quantization_parameters: [{min: 1, max: 2}], axes: []}]", ""},
      {"Uint8", "invalid type: unit variant, expected struct variant at line 1 column 1"},
      {"23",
       "unknown variant `23`, expected one of `Float32`, `Bfloat16`, `Float16`, `Float8e4m3`, `Float8e5m2`, "
       "`Float4e2m1`, `Float4e2m1Decoded`, `Float64`, `Bool`, `RawInt4`, `RawInt5`, `RawInt8`, `RawInt9`, "
       "`RawUint8`, `RawInt16`, `RawInt32`, `RawInt64`, `Uint8`, `Int8`, `Int32`, `Int4`, `Int4Decoded`, "
       "`DoubleInt4`, `Index` at line 1 column 1"},
      {"Int8: []", "Int8: invalid length 0, expected struct variant ElementType::Int8 with 1 element at line 1 column 7"},
      {"Int8: [[[], [1]], 2]", "Int8: invalid length 2, expected sequence of 1 element at line 1 column 7"},
      {"Int8: {}", "Int8: missing field `quantization_info` at line 1 column 7"},
      {"Int8: {quantization_info: {quantization_parameters: [], axes: [256]}}",
       "Int8.quantization_info.axes[0]: invalid value: integer `256`, expected u8 at line 1 column 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto back = from_yaml<ElementType>(c.yaml);
    if (c.error.empty()) {
      EXPECT_TRUE(back.has_value()) << back.error().message();
    } else {
      ASSERT_FALSE(back.has_value());
      EXPECT_EQ(back.error().message(), c.error);
    }
  }
  // Non-finite bounds are written as the YAML special values.
  const ElementType inf = ElementType::Int8{one_parameter(-std::numeric_limits<double>::infinity(),
                                                          std::numeric_limits<double>::infinity(), {})};
  EXPECT_EQ(to_yaml(inf),
            "---\n"
            "Int8:\n"
            "  quantization_info:\n"
            "    quantization_parameters:\n"
            "      - min: -.inf\n"
            "        max: .inf\n"
            "    axes: []\n");
  auto back = from_yaml<ElementType>(to_yaml(inf));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, inf);
}

TEST(ElementTypeSerde, ValueTreeReading) {
  struct Case {
    std::string json;
    ElementType expected;
  };
  const std::vector<Case> cases = {
      {R"("Float32")", ElementType::Float32{}},
      {R"("Index")", ElementType::Index{}},
      // Declaration order decides, not key order.
      {R"({"Bool": 1, "Float16": 1})", ElementType::Float16{}},
      {R"({"Float64": null})", ElementType::Float64{}},
      {R"({"Float64": [1, 2]})", ElementType::Float64{}},
      {R"({"Uint8": {"quantization_info": {"quantization_parameters": [], "axes": [255]}}})",
       ElementType::Uint8{QuantizationInfo{{}, {255}}}},
      {R"({"Int8": {"quantization_info": {"quantization_parameters": [{"min": 3, "max": -1}], "axes": []}}})",
       ElementType::Int8{one_parameter(3.0, -1.0, {})}},
      {R"({"Int4": {"quantization_info": {"axes": [0], "quantization_parameters": [{"max": 0.25, "min": -0.5}]},
                    "other": 1}})",
       ElementType::Int4{one_parameter(-0.5, 0.25, {0})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto back = from_json<ElementType>(c.json);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.expected);
  }
}

TEST(ElementTypeSerde, ValueTreeErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  auto axes = [](std::string list) {
    return R"({"Uint8": {"quantization_info": {"quantization_parameters": [], "axes": )" + list + "}}}";
  };
  auto params = [](std::string list) {
    return R"({"Uint8": {"quantization_info": {"quantization_parameters": )" + list + R"(, "axes": []}}})";
  };
  const std::string axes_error = "field errors (quantization_info: field errors (axes: ";
  const std::string params_error = "field errors (quantization_info: field errors (quantization_parameters: ";
  const std::vector<Case> cases = {
      {R"("Int8")", "missing enum variant content"},
      {R"("DoubleInt4")", "missing enum variant content"},
      {R"("float32")", "unknown enum variant"},
      {R"({})", "unknown enum variant"},
      {R"({"float32": 1})", "unknown enum variant"},
      {"null", "invalid value (enum variant expected)"},
      {"true", "invalid value (enum variant expected)"},
      {"0", "invalid value (enum variant expected)"},
      {R"(["Float32"])", "invalid value (enum variant expected)"},
      {R"({"Uint8": {}})", "field errors (quantization_info: missing field)"},
      {R"({"Uint8": []})", "invalid value (object expected)"},
      {R"({"Uint8": {"quantization_info": 1}})", "field errors (quantization_info: invalid value (object expected))"},
      {R"({"Uint8": {"quantization_info": {}}})",
       "field errors (quantization_info: field errors (quantization_parameters: missing field, axes: missing "
       "field))"},
      {axes("[256]"), axes_error + "value is out of bounds))"},
      {axes("[-1]"), axes_error + "value is out of bounds))"},
      {axes("[1.0]"), axes_error + "conversion not supported))"},
      {axes(R"(["0"])"), axes_error + "invalid value (unsigned integer expected)))"},
      {axes(R"([0, "a", 300])"), axes_error + "invalid value (unsigned integer expected)))"},
      {axes("3"), axes_error + "invalid value (array expected)))"},
      {params("{}"), params_error + "invalid value (array expected)))"},
      {params("[{}]"), params_error + "field errors (min: missing field, max: missing field)))"},
      {params(R"([{"min": 0, "max": 1}, {"min": "x", "max": null}])"),
       params_error + "field errors (min: invalid value (number expected), max: invalid value (number expected))))"},
      {params("[1]"), params_error + "invalid value (object expected)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto tree = parse_json(c.json);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    auto back = from_json_value<ElementType>(*tree);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().message(), c.error);
  }
  auto info = from_json_value<QuantizationInfo>(ValueTree::array({}));
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(), "invalid value (object expected)");
}

TEST(ElementTypeSerde, CompactForm) {
  EXPECT_EQ(to_compact(ElementType{ElementType::Index{}}), bytes("\x17\x00\x00\x00"s));
  // Int8: index 18, the parameter count, min and max as f64, the axis count,
  // the axes.
  EXPECT_EQ(to_compact(ElementType{ElementType::Int8{one_parameter(-1.0, 1.0, {7})}}),
            bytes("\x12\x00\x00\x00" "\x01\x00\x00\x00\x00\x00\x00\x00"
                  "\x00\x00\x00\x00\x00\x00\xF0\xBF" "\x00\x00\x00\x00\x00\x00\xF0\x3F"
                  "\x01\x00\x00\x00\x00\x00\x00\x00" "\x07"s));
  auto bad = from_compact<ElementType>(bytes("\x18\x00\x00\x00"s));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid value: integer `24`, expected variant index 0 <= i < 24");
}

}  // namespace
}  // namespace korvane
