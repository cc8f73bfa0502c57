#include "ir_common/quantization.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir_common/element_type.h"

namespace korvane {
namespace {

using ET = ElementType;
using QP = QuantizationParameter;

using testkit::panic_text_if_any;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ET quantized(ElementKind k, std::vector<QP> params, std::vector<uint8_t> axes = {}) {
  QuantizationInfo info{std::move(params), std::move(axes)};
  switch (k) {
    case ElementKind::Uint8: return ET::Uint8{info};
    case ElementKind::Int8: return ET::Int8{info};
    case ElementKind::Int32: return ET::Int32{info};
    case ElementKind::Int4: return ET::Int4{info};
    case ElementKind::Int4Decoded: return ET::Int4Decoded{info};
    case ElementKind::DoubleInt4: return ET::DoubleInt4{info};
    default: ADD_FAILURE() << "not a quantized kind"; return {};
  }
}

TEST(QuantizationTest, ScaleAndZeroPoint) {
  struct Case {
    ElementKind kind;
    QP param;
    double scale;
    std::optional<int32_t> zero_point;  // nullopt: stops with `panic`
    const char* panic = nullptr;
  };
  const char* infinite = "zero point is infinite when max == min != 0";
  const Case cases[] = {
      {ElementKind::Uint8, {-1, 1}, 2.0 / 255, 128},
      {ElementKind::Int8, {-1, 1}, 2.0 / 255, 0},
      {ElementKind::Int4, {-1, 1}, 2.0 / 15, 0},
      {ElementKind::Int4Decoded, {-1, 1}, 2.0 / 15, 0},
      {ElementKind::DoubleInt4, {-1, 1}, 2.0 / 15, 0},
      {ElementKind::Int32, {-1, 1}, 2.0 / 4294967295.0, 0},
      {ElementKind::Int8, {0, 255}, 1.0, -128},
      {ElementKind::Int4, {-2.25, 1.5}, 0.25, 1},
      // An interval without 0 gives a zero point outside the code range.
      {ElementKind::Uint8, {1, 2}, 1.0 / 255, -255},
      // Degenerate intervals: the scale is epsilon.
      {ElementKind::Uint8, {0, 0}, kEps, 0},
      {ElementKind::Int32, {0, 0}, kEps, 0},
      {ElementKind::Int4, {0, 0}, kEps, 0},
      {ElementKind::Int8, {2, 2}, kEps, std::nullopt, infinite},
      {ElementKind::DoubleInt4, {-3, -3}, kEps, std::nullopt, infinite},
      {ElementKind::Int32, {0.5, 1}, 0.5 / 4294967295.0, std::nullopt,
       "zero point of (m:0.5, M:1) overflows for i32 type"},
      {ElementKind::Int32, {-2, -1}, 1 / 4294967295.0, std::nullopt,
       "zero point of (m:-2, M:-1) overflows for i32 type"},
      // round(min / scale) saturates at the 32-bit ends, then wraps.
      {ElementKind::Int8, {1e6, 1e6 + 1e-3}, (1e6 + 1e-3 - 1e6) / 255, 2147483521},
      {ElementKind::Int8, {-1e6 - 1e-3, -1e6}, (-1e6 - (-1e6 - 1e-3)) / 255, 2147483520},
      {ElementKind::Uint8, {kNaN, 1}, kNaN, 0},
  };
  for (const auto& c : cases) {
    const ET et = quantized(c.kind, {c.param});
    SCOPED_TRACE(debug_string(et));
    if (std::isnan(c.scale)) {
      EXPECT_TRUE(std::isnan(et.scale()));
    } else {
      EXPECT_EQ(et.scale(), c.scale);
      EXPECT_EQ(et.scales(), std::vector<double>{c.scale});
    }
    if (c.zero_point) {
      EXPECT_EQ(et.zero_point(), *c.zero_point);
      EXPECT_EQ(et.zero_points(), std::vector<int32_t>{*c.zero_point});
      if (!std::isnan(c.scale)) {
        EXPECT_EQ(et.zero_point_and_scale(), std::make_pair(*c.zero_point, c.scale));
      }
    } else {
      EXPECT_EQ(panic_text_if_any([&] { et.zero_point(); }), c.panic);
      EXPECT_EQ(panic_text_if_any([&] { et.zero_points(); }), c.panic);
      EXPECT_EQ(panic_text_if_any([&] { et.zero_point_and_scale(); }), c.panic);
    }
  }
}

TEST(QuantizationTest, OneParameterRule) {
  const ET two = quantized(ElementKind::Int8, {{-1, 1}, {0, 255}}, {0});
  const char* two_text = "assertion `left == right` failed\n  left: 2\n right: 1";
  EXPECT_EQ(panic_text_if_any([&] { two.scale(); }), two_text);
  EXPECT_EQ(panic_text_if_any([&] { two.zero_point(); }), two_text);
  EXPECT_EQ(panic_text_if_any([&] { two.zero_point_and_scale(); }), two_text);
  EXPECT_EQ(two.scales(), (std::vector<double>{2.0 / 255, 1.0}));
  EXPECT_EQ(two.zero_points(), (std::vector<int32_t>{0, -128}));

  const ET none = quantized(ElementKind::Uint8, {});
  EXPECT_EQ(panic_text_if_any([&] { none.scale(); }),
            "assertion `left == right` failed\n  left: 0\n right: 1");
  EXPECT_TRUE(none.scales().empty());
  EXPECT_TRUE(none.zero_points().empty());

  // The failing parameter of a list stops `zero_points`.
  const ET bad_second = quantized(ElementKind::Int8, {{-1, 1}, {2, 2}}, {0});
  EXPECT_EQ(panic_text_if_any([&] { bad_second.zero_points(); }),
            "zero point is infinite when max == min != 0");

  EXPECT_EQ(ET(ET::Bfloat16{}).zero_point_and_scale(), std::make_pair(0, 1.0));
}

TEST(QuantizationTest, FromScale) {
  struct Case {
    const char* name;
    Result<ET> result;
    ElementKind kind;
    QP param;
  };
  const Case cases[] = {
      {"int8", ET::int8_from_scale(3, 0.5), ElementKind::Int8, {-65.5, 62}},
      {"int4", ET::int4_from_scale(1, 0.25), ElementKind::Int4, {-2.25, 1.5}},
      {"int4_decoded", ET::int4_decoded_from_scale(-2, 1), ElementKind::Int4Decoded, {-6, 9}},
      {"double_int4", ET::double_int4_from_scale(0, 2), ElementKind::DoubleInt4, {-16, 14}},
      {"int32", ET::int32_from_scale(2), ElementKind::Int32, {-4294967296.0, 4294967294.0}},
      // The code differences wrap in 32 bits.
      {"int8 wrap", ET::int8_from_scale(std::numeric_limits<int32_t>::min(), 1),
       ElementKind::Int8, {2147483520.0, -2147483521.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.result.has_value()) << c.result.error().message();
    EXPECT_EQ(*c.result, quantized(c.kind, {c.param}));
  }

  // Round trip through the derived scale and zero point.
  const ET rt = *ET::int8_from_scale(-7, 0.125);
  EXPECT_EQ(rt.zero_point(), -7);
  EXPECT_EQ(rt.scale(), 0.125);

  struct ErrorCase {
    Result<ET> result;
    const char* message;
  };
  const ErrorCase errors[] = {
      {ET::int4_from_scale(0, 0.0), "scale(0) should not be zero"},
      {ET::int4_from_scale(0, -0.0), "scale(-0) should not be zero"},
      {ET::int8_from_scale(0, kNaN), "abnormal scale: NaN"},
      {ET::int4_decoded_from_scale(0, kInf), "abnormal scale: inf"},
      {ET::double_int4_from_scale(0, -kInf), "abnormal scale: -inf"},
      {ET::int32_from_scale(0.0), "scale(0) should not be zero"},
  };
  for (const auto& e : errors) {
    ASSERT_FALSE(e.result.has_value());
    EXPECT_EQ(e.result.error().message(), e.message);
  }
}

TEST(QuantizationTest, Int32FromScales) {
  const std::vector<double> scales = {1.0, 0.5};
  auto et = ET::int32_from_scales(scales, 2);
  ASSERT_TRUE(et.has_value());
  EXPECT_EQ(*et, quantized(ElementKind::Int32,
                           {{-2147483648.0, 2147483647.0}, {-1073741824.0, 1073741823.5}}, {2}));
  EXPECT_EQ(et->scales().size(), 2u);

  const std::vector<double> zero = {1.0, 0.0};
  EXPECT_EQ(ET::int32_from_scales(zero, 0).error().message(), "scales([1.0, 0.0]) should not be zero");
  const std::vector<double> abnormal = {1.0, kInf};
  EXPECT_EQ(ET::int32_from_scales(abnormal, 0).error().message(), "abnormal scale: inf");
}

TEST(QuantizationTest, Int8FromMinMax) {
  struct Case {
    double min;
    double max;
    QP param;
  };
  const Case cases[] = {
      {0, 0, {0, kEps}},   {-3, -1, {-3, 0}}, {1, 3, {0, 3}},
      {-1, 2, {-1, 2}},    {-2, 0, {-2, 0}},  {-0.0, 1, {-0.0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.min, c.max));
    auto et = ET::int8_from_min_max(c.min, c.max);
    ASSERT_TRUE(et.has_value()) << et.error().message();
    EXPECT_EQ(*et, quantized(ElementKind::Int8, {c.param}));
  }

  struct ErrorCase {
    double min;
    double max;
    const char* message;
  };
  const ErrorCase errors[] = {
      {2, 1, "min_value(2) should be less than or equal to max_value(1)"},
      {-kInf, 1, "max(1)-min(-inf) should be finite number"},
      {kNaN, 1, "max(1)-min(NaN) should be finite number"},
      // The range is so small that its scale underflows to zero.
      {0, 5e-324, "abnormal scales: [0.0]"},
  };
  const std::string big = "1" + std::string(308, '0');
  EXPECT_EQ(ET::int8_from_min_max(-1e308, 1e308).error().message(),
            fmt::format("max({})-min(-{}) should be finite number", big, big));
  for (const auto& e : errors) {
    auto et = ET::int8_from_min_max(e.min, e.max);
    ASSERT_FALSE(et.has_value());
    EXPECT_EQ(et.error().message(), e.message);
  }
}

TEST(QuantizationTest, ParameterIndices) {
  struct Case {
    std::vector<uint8_t> axes;
    size_t num_params;
    std::vector<uint64_t> shape;
    std::vector<uint64_t> indices;
  };
  const Case cases[] = {
      {{1}, 3, {2, 3}, {0, 1, 2, 0, 1, 2}},
      {{0}, 2, {2, 3}, {0, 0, 0, 1, 1, 1}},
      {{0, 1}, 6, {2, 3}, {0, 1, 2, 3, 4, 5}},
      {{1, 0}, 6, {2, 3}, {0, 2, 4, 1, 3, 5}},
      {{1}, 4, {2, 3}, {0, 1, 2, 0, 1, 2}},  // extra parameters are ignored
      {{}, 1, {2, 2}, {0, 0, 0, 0}},
      {{}, 1, {}, {0}},
      {{1}, 3, {2, 0}, {}},
      {{2}, 2, {1, 2, 2, 1}, {0, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    const ET et = quantized(ElementKind::Int32, std::vector<QP>(c.num_params, QP{-1, 1}), c.axes);
    SCOPED_TRACE(to_string(*et.quantization_info()));
    auto indices = et.quantization_parameter_indices(c.shape);
    ASSERT_TRUE(indices.has_value()) << indices.error().message();
    EXPECT_EQ(indices->collect(), c.indices);
    EXPECT_EQ(indices->next(), std::nullopt);
  }

  struct ErrorCase {
    std::vector<uint8_t> axes;
    size_t num_params;
    std::vector<uint64_t> shape;
    const char* message;
  };
  const ErrorCase errors[] = {
      {{1}, 2, {2, 3},
       "volume of quantization axes (3) should be less than number of quantization parameters "
       "(2),\n            quantization axes: [1],\n            shape : [2, 3],\n            "},
      {{0, 1}, 5, {2, 3},
       "volume of quantization axes (6) should be less than number of quantization parameters "
       "(5),\n            quantization axes: [0, 1],\n            shape : [2, 3],\n            "},
      {{2}, 3, {2, 3}, "invalid quantization axes([2]) for shape([2, 3])"},
      {{0, 5}, 3, {2, 3}, "invalid quantization axes([0, 5]) for shape([2, 3])"},
  };
  for (const auto& e : errors) {
    const ET et = quantized(ElementKind::Int8, std::vector<QP>(e.num_params, QP{-1, 1}), e.axes);
    auto indices = et.quantization_parameter_indices(e.shape);
    ASSERT_FALSE(indices.has_value());
    EXPECT_EQ(indices.error().message(), e.message);
  }

  const std::vector<uint64_t> shape = {2};
  EXPECT_EQ(ET(ET::Float32{}).quantization_parameter_indices(shape).error().message(),
            "quantization info does not exist");
}

TEST(QuantizationTest, RecordTexts) {
  EXPECT_EQ(to_string(QP{-1.5, 1e20}), "(m:-1.5, M:100000000000000000000)");
  EXPECT_EQ(fmt::format("{}", QuantizationInfo{{{0, 1}, {2, 3}}, {0, 2}}),
            "(axes: [0, 2], <(m:0, M:1) x 2>)");
  EXPECT_EQ(debug_string(QuantizationInfo{{{0, 1}}, {}}),
            "QuantizationInfo { quantization_parameters: [QuantizationParameter { min: 0.0, max: "
            "1.0 }], axes: [] }");
}

}  // namespace
}  // namespace korvane
