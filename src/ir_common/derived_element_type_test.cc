#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir_common/element_type.h"

namespace korvane {
namespace {

using ET = ElementType;

constexpr double kInf = std::numeric_limits<double>::infinity();

using testkit::panic_text_if_any;

QuantizationInfo unit_info() { return QuantizationInfo{{{-1.0, 1.0}}, {}}; }

// An `Int32` whose groups have scale s and zero point 0, with the given axes.
ET int32_with_scale(std::vector<double> scales, std::vector<uint8_t> axes = {}) {
  QuantizationInfo info;
  for (double s : scales) info.quantization_parameters.push_back({-2147483648.0 * s, 2147483647.0 * s});
  info.axes = std::move(axes);
  return ET::Int32{std::move(info)};
}

// An expected result: a type, or the text of the error.
using Expect = std::variant<ET, std::string>;

void expect_result(const Result<ET>& got, const Expect& want) {
  if (const ET* t = std::get_if<ET>(&want)) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, *t) << debug_string(*got);
  } else {
    ASSERT_FALSE(got.has_value()) << debug_string(*got);
    EXPECT_EQ(got.error().message(), std::get<std::string>(want));
  }
}

TEST(DerivedElementType, EveryKind) {
  const std::string conv = "unsupported type conversion";
  const std::string nyi = "not yet implemented";
  struct Case {
    ET type;
    Expect computation;
    Expect with_subtraction;
    Expect operand;
    // nullopt: stops with "not yet implemented".
    std::optional<ET> narrowed;
  };
  const ET int8 = ET::Int8{unit_info()};
  const ET int4 = ET::Int4{unit_info()};
  const std::vector<Case> cases = {
      {ET::Float32{}, ET::Float32{}, ET::Bfloat16{}, ET::Bfloat16{}, std::nullopt},
      {ET::Bfloat16{}, ET::Float32{}, ET::Bfloat16{}, ET::Bfloat16{}, ET::Bfloat16{}},
      {ET::Float16{}, ET::Float32{}, conv, conv, std::nullopt},
      {ET::Float8e4m3{}, ET::Float32{}, ET::Float8e4m3{}, ET::Float8e4m3{}, ET::Float8e4m3{}},
      {ET::Float8e5m2{}, ET::Float32{}, ET::Float8e5m2{}, ET::Float8e5m2{}, ET::Float8e5m2{}},
      {ET::Float4e2m1{}, ET::Float32{}, conv, conv, std::nullopt},
      {ET::Float4e2m1Decoded{}, "unsupported type: f4_e2_decoded", conv, conv, std::nullopt},
      {ET::Float64{}, "unsupported type: f64", conv, conv, std::nullopt},
      {ET::Bool{}, ET::RawInt32{}, conv, conv, std::nullopt},
      {ET::RawInt4{}, ET::RawInt32{}, ET::RawInt5{}, ET::RawInt4{}, std::nullopt},
      {ET::RawInt5{}, ET::RawInt32{}, conv, ET::RawInt5{}, ET::RawInt4{}},
      {ET::RawInt8{}, ET::RawInt32{}, ET::RawInt9{}, ET::RawInt8{}, ET::RawInt8{}},
      {ET::RawInt9{}, ET::RawInt32{}, conv, ET::RawInt9{}, ET::RawInt8{}},
      {ET::RawUint8{}, ET::RawInt32{}, conv, conv, std::nullopt},
      {ET::RawInt16{}, ET::RawInt32{}, conv, conv, std::nullopt},
      {ET::RawInt32{}, ET::RawInt32{}, conv, conv, std::nullopt},
      {ET::RawInt64{}, "unsupported type: raw_i64", conv, conv, std::nullopt},
      {ET::Uint8{unit_info()}, int32_with_scale({2.0 / 255.0}), conv, conv, std::nullopt},
      {int8, int32_with_scale({2.0 / 255.0}), ET::RawInt9{}, int8, int8},
      {ET::Int32{unit_info()}, int32_with_scale({2.0 / 4294967295.0}), conv, conv, std::nullopt},
      {int4, int32_with_scale({2.0 / 15.0}), ET::RawInt5{}, int4, std::nullopt},
      {ET::Int4Decoded{unit_info()}, int32_with_scale({2.0 / 15.0}), conv, conv, std::nullopt},
      {ET::DoubleInt4{unit_info()}, int32_with_scale({2.0 / 15.0}), conv, conv, std::nullopt},
      {ET::Index{}, "unsupported type: index", conv, conv, std::nullopt},
  };
  ASSERT_EQ(cases.size(), enum_count<ElementKind>());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(debug_string(c.type));
    ASSERT_EQ(static_cast<size_t>(c.type.kind()), i);
    expect_result(c.type.computation_type(), c.computation);
    expect_result(c.type.dpe_operand_type_with_subtraction(), c.with_subtraction);
    expect_result(c.type.dpe_operand_type(), c.operand);
    if (c.narrowed) {
      EXPECT_EQ(c.type.narrowed_operand_type(), *c.narrowed);
    } else {
      EXPECT_EQ(panic_text_if_any([&] { (void)c.type.narrowed_operand_type(); }), nyi);
    }
  }
}

TEST(DerivedElementType, ComputationTypeKeepsScalesAndAxes) {
  // Per-tensor: scale 2/255 and zero point 0.
  const ET c = ET(ET::Int8{unit_info()}).computation_type().value();
  EXPECT_EQ(c, ET(ET::Int32{QuantizationInfo{
                   {{-2147483648.0 * (2.0 / 255.0), 2147483647.0 * (2.0 / 255.0)}}, {}}}));
  EXPECT_EQ(c.zero_point(), 0);
  EXPECT_DOUBLE_EQ(c.scale(), 2.0 / 255.0);

  // Per-axis: one parameter per group, in order, axes copied; a group with
  // max equal to min has the smallest scale.
  const ET per_axis = ET::Int4{QuantizationInfo{{{-1.0, 1.0}, {0.0, 3.0}, {0.5, 0.5}}, {0}}};
  const ET pc = per_axis.computation_type().value();
  const double eps = std::numeric_limits<double>::epsilon();
  EXPECT_EQ(pc, int32_with_scale({2.0 / 15.0, 3.0 / 15.0, eps}, {0}));
  EXPECT_EQ(pc.zero_points(), (std::vector<int32_t>{0, 0, 0}));
  const std::vector<double> scales = pc.scales();
  ASSERT_EQ(scales.size(), 3u);
  EXPECT_DOUBLE_EQ(scales[0], 2.0 / 15.0);
  EXPECT_DOUBLE_EQ(scales[1], 3.0 / 15.0);
  EXPECT_DOUBLE_EQ(scales[2], eps);
}

TEST(DerivedElementType, ComputationTypeAbnormalScale) {
  const struct {
    QuantizationParameter p;
    const char* error;
  } cases[] = {
      {{-kInf, kInf}, "abnormal scale: inf"},
      {{0.0, kInf}, "abnormal scale: inf"},
      {{std::nan(""), 1.0}, "abnormal scale: NaN"},
  };
  for (const auto& c : cases) {
    // A later abnormal group fails the whole result.
    const ET t = ET::Int8{QuantizationInfo{{{-1.0, 1.0}, c.p}, {0}}};
    const Result<ET> r = t.computation_type();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(DerivedElementType, ReplaceKeepingQuantization) {
  const QuantizationInfo other{{{-5.0, 9.0}}, {}};
  const QuantizationInfo two{{{-1.0, 1.0}, {0.0, 2.0}}, {1}};
  struct Case {
    ET before;
    ET new_type;
    ET after;
  };
  const std::vector<Case> cases = {
      {ET::RawInt8{}, ET::Int8{other}, ET::Int8{QuantizationInfo{{{-128.0, 127.0}}, {}}}},
      {ET::RawUint8{}, ET::Uint8{}, ET::Uint8{QuantizationInfo{{{0.0, 255.0}}, {}}}},
      {ET::RawInt32{}, ET::Int32{},
       ET::Int32{QuantizationInfo{{{-2147483648.0, 2147483647.0}}, {}}}},
      {ET::RawInt4{}, ET::Int4{}, ET::Int4{QuantizationInfo{{{-8.0, 7.0}}, {}}}},
      {ET::Bool{}, ET::Int8{}, ET::Int8{QuantizationInfo{{{0.0, 1.0}}, {}}}},
      {ET::Float32{}, ET::Int8{}, ET::Int8{QuantizationInfo{{{-kInf, kInf}}, {}}}},
      {ET::RawUint8{}, ET::Int8{other}, ET::Int8{QuantizationInfo{{{0.0, 255.0}}, {}}}},
      {ET::Int8{unit_info()}, ET::Uint8{other}, ET::Uint8{unit_info()}},
      {ET::Int8{unit_info()}, ET::Int4{}, ET::Int4{unit_info()}},
      {ET::Int8{unit_info()}, ET::Int8{other}, ET::Int8{unit_info()}},
      {ET::Int32{two}, ET::Int8{}, ET::Int8{two}},
      {ET::Int8{unit_info()}, ET::Float32{}, ET::Float32{}},
      {ET::RawInt8{}, ET::Float16{}, ET::Float16{}},
      {ET::Int4{unit_info()}, ET::RawInt4{}, ET::RawInt4{}},
      {ET::Float64{}, ET::Index{}, ET::Index{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.before) + " <- " + debug_string(c.new_type));
    ET t = c.before;
    t.replace_keeping_quantization(c.new_type);
    EXPECT_EQ(t, c.after) << debug_string(t);
  }

  // The kept parameters follow the new kind's code range.
  ET to_uint8 = ET::Int8{unit_info()};
  to_uint8.replace_keeping_quantization(ET::Uint8{});
  EXPECT_DOUBLE_EQ(to_uint8.scale(), 2.0 / 255.0);
  EXPECT_EQ(to_uint8.zero_point(), 128);
  ET to_int4 = ET::Int8{unit_info()};
  to_int4.replace_keeping_quantization(ET::Int4{});
  EXPECT_DOUBLE_EQ(to_int4.scale(), 2.0 / 15.0);
  EXPECT_EQ(to_int4.zero_point(), 0);
  ET from_raw_uint8 = ET::RawUint8{};
  from_raw_uint8.replace_keeping_quantization(ET::Int8{});
  EXPECT_DOUBLE_EQ(from_raw_uint8.scale(), 1.0);
  EXPECT_EQ(from_raw_uint8.zero_point(), -128);

  // `Index` has no value range.
  ET index = ET::Index{};
  EXPECT_EQ(panic_text_if_any([&] { index.replace_keeping_quantization(ET::Int8{}); }),
            "not implemented");
}

}  // namespace
}  // namespace korvane
