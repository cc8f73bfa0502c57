#include "ir/kernel_read/zero_point.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane::ir {
namespace {

using ET = ElementType;
using K = ElementKind;
using P = QuantizationParameter;

QuantizationInfo per_tensor_info(double min, double max) { return {{P{min, max}}, {}}; }

template <class T>
Tensor host_tensor(std::vector<uint64_t> sizes, ET et, std::vector<T> values) {
  return Tensor::from_buffer(std::move(sizes), std::move(et), Buffer::from_vec(std::move(values))).value();
}

template <class T>
Tensor strided(std::vector<AxisTagSizeStride> axes, ET et, std::vector<T> values) {
  return Tensor::from_buffer(TensorShape(StridedShape{std::move(axes), 0}), std::move(et),
                             Buffer::from_vec(std::move(values)))
      .value();
}

AxisTagSizeStride none(uint64_t size, int64_t stride) { return {AxisTag::none(), size, stride}; }

TEST(ParameterZeroPoint, Values) {
  struct Case {
    const char* name;
    K kind;
    P parameter;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"symmetric i8", K::Int8, {-1.0, 1.0}, 0},
      {"symmetric u8", K::Uint8, {-1.0, 1.0}, 128},
      {"non-negative i8", K::Int8, {0.0, 6.0}, -128},
      {"non-negative u8", K::Uint8, {0.0, 6.0}, 0},
      {"unit-scale i4", K::Int4Decoded, {-8.0, 7.0}, 0},
      {"shifted i4", K::Int4Decoded, {0.0, 15.0}, -8},
      {"symmetric i32", K::Int32, {-1.0, 1.0}, 0},
      {"zero range", K::Int8, {0.0, 0.0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parameter_zero_point(c.kind, c.parameter), c.expected);
  }
}

TEST(ParameterZeroPoint, Stops) {
  struct Case {
    K kind;
    P parameter;
    const char* text;
  };
  const std::vector<Case> cases = {
      {K::Int8, {0.5, 0.5}, "zero point is infinite when max == min != 0"},
      {K::Int32, {1.0, 2.0}, "zero point of (m:1, M:2) overflows for i32 type"},
      {K::Int32, {-2.0, -1.0}, "zero point of (m:-2, M:-1) overflows for i32 type"},
      {K::Int32, {NAN, 1.0}, "zero point of (m:NaN, M:1) overflows for i32 type"},
  };
  for (const Case& c : cases) {
    EXPECT_PANIC((void)parameter_zero_point(c.kind, c.parameter), c.text);
  }
}

TEST(SharedBroadcastAxes, PositionsAndRange) {
  const std::vector<int64_t> first = {0, 1, 0, 0};
  const std::vector<int64_t> second = {0, 0, 3, 0};
  EXPECT_EQ(shared_broadcast_axes(first, second, 0, 4), (std::vector<size_t>{0, 3}));
  EXPECT_EQ(shared_broadcast_axes(first, second, 1, 3), (std::vector<size_t>{}));
  const std::vector<int64_t> short_second = {0};
  EXPECT_PANIC((void)shared_broadcast_axes(first, short_second, 0, 3),
               "index out of bounds: the len is 1 but the index is 2");
}

TEST(SubtractZeroPoints, Values) {
  struct Case {
    const char* name;
    K kind;
    Tensor tensor;
    std::vector<uint64_t> sizes;
    std::vector<int32_t> stored;
    StridedShape shape;
  };
  const std::vector<P> u8_columns = {{0.0, 255.0}, {-1.0, 1.0}, {-255.0, 0.0}};  // zero points 0, 128, 255
  const ET u8_per_column = ET::Uint8{QuantizationInfo{u8_columns, {1}}};
  const ET u8_per_row = ET::Uint8{QuantizationInfo{{u8_columns[0], u8_columns[2]}, {0}}};
  const StridedShape row3{{none(3, 1)}, 0};
  const StridedShape matrix{{none(2, 3), none(3, 1)}, 0};
  const std::vector<Case> cases = {
      {"i8 symmetric", K::Int8, host_tensor<int8_t>({3}, ET::Int8{per_tensor_info(-1.0, 1.0)}, {-128, 0, 127}), {3},
       {-128, 0, 127}, row3},
      {"i8 non-negative", K::Int8, host_tensor<int8_t>({3}, ET::Int8{per_tensor_info(0.0, 6.0)}, {-128, 0, 127}), {3},
       {0, 128, 255}, row3},
      {"u8", K::Uint8, host_tensor<uint8_t>({3}, ET::Uint8{per_tensor_info(-1.0, 1.0)}, {0, 128, 255}), {3}, {-128, 0, 127},
       row3},
      {"raw u8 view", K::Uint8, host_tensor<uint8_t>({3}, ET::RawUint8{}, {0, 128, 255}), {3}, {-128, 0, 127}, row3},
      {"i32", K::Int32, host_tensor<int32_t>({3}, ET::Int32{per_tensor_info(-1.0, 1.0)}, {INT32_MIN, -5, INT32_MAX}), {3},
       {INT32_MIN, -5, INT32_MAX}, row3},
      {"decoded i4", K::Int4Decoded, host_tensor<int8_t>({3}, ET::Int4Decoded{per_tensor_info(0.0, 15.0)}, {-8, 0, 7}), {3},
       {0, 8, 15}, row3},
      {"per column", K::Uint8, host_tensor<uint8_t>({2, 3}, u8_per_column, {10, 130, 255, 20, 140, 250}), {2, 3},
       {10, 2, 0, 20, 12, -5}, matrix},
      {"per row", K::Uint8, host_tensor<uint8_t>({2, 3}, u8_per_row, {1, 2, 3, 4, 5, 6}), {2, 3},
       {1, 2, 3, -251, -250, -249}, matrix},
      // Broadcast in the tensor and in its parameters: one row is computed
      // and the broadcast axis is kept with stride 0.
      {"shared broadcast", K::Int8,
       strided<int8_t>({none(4, 0), none(3, 1)}, ET::Int8{per_tensor_info(0.0, 6.0)}, {1, 2, 3}), {4, 3},
       {129, 130, 131}, StridedShape{{none(4, 0), none(3, 1)}, 0}},
      // Broadcast in the tensor only: the parameters vary along it, so every
      // element is computed.
      {"broadcast quantization axis", K::Uint8, strided<uint8_t>({none(2, 0), none(2, 1)}, u8_per_row, {1, 2}),
       {2, 2}, {1, 2, -254, -253}, StridedShape{{none(2, 2), none(2, 1)}, 0}},
      // A tagged shape loses its tags; a parameter used by no element never
      // stops.
      {"tags dropped", K::Uint8,
       Tensor::from_buffer(std::vector<AxisTagSize>{{AxisTag::from_label("a"), 2}},
                           ET::Uint8{QuantizationInfo{{u8_columns[0], u8_columns[1], {0.5, 0.5}}, {0}}},
                           Buffer::from_vec(std::vector<uint8_t>{7, 200}))
           .value(),
       {2}, {7, 72}, StridedShape{{none(2, 1)}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor t = c.tensor;
    const QuantizationInfo info =
        c.tensor.element_type.is_quantized() ? *c.tensor.element_type.quantization_info() : per_tensor_info(-1.0, 1.0);
    auto r = subtract_zero_points(c.kind, t, info, c.sizes, ET::RawInt32{});
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(t.element_type, ET(ET::RawInt32{}));
    EXPECT_EQ(t.shape, TensorShape(c.shape));
    const auto bytes = t.buffer.as_bytes();
    std::vector<int32_t> stored(bytes.size() / 4);
    std::memcpy(stored.data(), bytes.data(), bytes.size());
    EXPECT_EQ(stored, c.stored);
  }
}

TEST(SubtractZeroPoints, ErrorsLeaveTheTensor) {
  Tensor short_buffer({2, 3}, ET::RawUint8{});
  short_buffer.buffer = Buffer::from_vec(std::vector<uint8_t>{1, 2});
  struct Case {
    const char* name;
    K kind;
    Tensor tensor;
    QuantizationInfo info;
    ET target;
    std::string error;
  };
  const Tensor u8 = host_tensor<uint8_t>({2, 3}, ET::RawUint8{}, {1, 2, 3, 4, 5, 6});
  const std::vector<Case> cases = {
      {"wrong view", K::Int8, u8, per_tensor_info(-1.0, 1.0), ET::RawInt32{},
       "Invalid type reference of `i8` to tensor of type `RawUint8`"},
      {"wrong i4 view", K::Int4Decoded, host_tensor<uint16_t>({1}, ET::Float16{}, {0}), per_tensor_info(-8.0, 7.0),
       ET::RawInt32{}, "Invalid type reference of `npu_alu::types::i4` to tensor of type `Float16`"},
      {"axis past the rank", K::Uint8, u8, QuantizationInfo{{{0.0, 1.0}}, {2}}, ET::RawInt32{},
       "invalid quantization axes([2]) for shape([2, 3])"},
      {"too few parameters", K::Uint8, u8, QuantizationInfo{{{0.0, 1.0}, {0.0, 1.0}}, {1}}, ET::RawInt32{},
       "volume of quantization axes (3) should be less than number of quantization parameters (2),\n"
       "            quantization axes: [1],\n            shape : [2, 3],\n            "},
      {"buffer too small", K::Uint8, short_buffer, per_tensor_info(0.0, 1.0), ET::RawInt32{},
       "out of bounds for ShapeWithStride { shape: [2, 3], stride: [3, 1] } - end: 6, offset: 0, size: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor t = c.tensor;
    auto r = subtract_zero_points(c.kind, t, c.info, t.shape.to_sizes(), c.target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(t, c.tensor);
  }
}

TEST(SubtractZeroPoints, TargetRefused) {
  // The quantization rule of the target is checked when the differences are
  // installed; the tensor then already holds them.
  Tensor t = host_tensor<int8_t>({2}, ET::Int8{per_tensor_info(-1.0, 1.0)}, {1, 2});
  const ET two_parameters = ET::Int32{QuantizationInfo{{{-1.0, 1.0}, {-2.0, 2.0}}, {}}};
  auto r = subtract_zero_points(K::Int8, t, per_tensor_info(-1.0, 1.0), std::vector<uint64_t>{2}, two_parameters);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "per-tensor quantization(i32\n(axes: [], <(m:-1, M:1) x 2>)\n(s: 0.0000000004656612874161595, o: 0) x 2) "
            "should have a single parameter");
  EXPECT_EQ(t.element_type, two_parameters);
}

TEST(SubtractZeroPoints, Stops) {
  const ET unusable = ET::Uint8{QuantizationInfo{{{0.0, 1.0}, {0.5, 0.5}}, {0}}};
  Tensor used = host_tensor<uint8_t>({2}, unusable, {1, 2});
  EXPECT_PANIC((void)subtract_zero_points(K::Uint8, used, *unusable.quantization_info(), std::vector<uint64_t>{2},
                                          ET::RawInt32{}),
               "zero point is infinite when max == min != 0");
  // Zero point -1073741824 taken from the largest i32 leaves the 32-bit range.
  Tensor overflowing = host_tensor<int32_t>({1}, ET::Int32{per_tensor_info(-1.0, 3.0)}, {INT32_MAX});
  EXPECT_PANIC((void)subtract_zero_points(K::Int32, overflowing, per_tensor_info(-1.0, 3.0), std::vector<uint64_t>{1},
                                          ET::RawInt32{}),
               "attempt to subtract with overflow");
}

}  // namespace
}  // namespace korvane::ir
