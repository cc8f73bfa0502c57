#include "ir/kernel_read/computation_type.h"

#include <cstdint>
#include <bit>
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

QuantizationInfo per_tensor(double min, double max) { return {{QuantizationParameter{min, max}}, {}}; }

template <class T>
Tensor host(std::vector<uint64_t> sizes, ET et, std::vector<T> values) {
  return Tensor::from_buffer(std::move(sizes), std::move(et), Buffer::from_vec(std::move(values))).value();
}

std::vector<uint32_t> words_of(const Tensor& t) {
  const auto bytes = t.buffer.as_bytes();
  std::vector<uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
uint32_t bits(int32_t i) { return static_cast<uint32_t>(i); }

TEST(ConvertToComputationType, Widening) {
  struct Case {
    const char* name;
    Tensor tensor;
    ET expected_type;
    std::vector<uint32_t> expected;
  };
  const ET f32 = ET::Float32{};
  const ET i32 = ET::RawInt32{};
  const std::vector<Case> cases = {
      {"bf16", host<uint16_t>({4}, ET::Bfloat16{}, {0x0001, 0x8001, 0x7F80, 0xFFC1}), f32,
       {0, 0x80000000, 0x7F800000, 0x7FC00000}},
      {"f16", host<uint16_t>({2}, ET::Float16{}, {0x3C00, 0xFE01}), f32, {bits(1.0f), 0x7FC00000}},
      {"e4m3", host<uint8_t>({2}, ET::Float8e4m3{}, {0x7E, 0x7F}), f32, {bits(448.0f), 0x7FC00000}},
      {"e5m2", host<uint8_t>({1}, ET::Float8e5m2{}, {0x7C}), f32, {0x7F800000}},
      // Two elements per byte, the lower index in the low nibble; one
      // element of shape gives two lanes.
      {"e2m1", host<uint8_t>({1}, ET::Float4e2m1{}, {0x21}), f32, {bits(0.5f), bits(1.0f)}},
      {"raw i4", host<uint8_t>({1}, ET::RawInt4{}, {0xF8}), i32, {bits(-8), bits(-1)}},
      {"raw u8", host<uint8_t>({1}, ET::RawUint8{}, {0xFF}), i32, {255}},
      {"raw i8", host<uint8_t>({1}, ET::RawInt8{}, {0xFF}), i32, {bits(-1)}},
      {"bool", host<uint8_t>({2}, ET::Bool{}, {1, 0}), i32, {1, 0}},
      {"raw i16", host<int16_t>({1}, ET::RawInt16{}, {-300}), i32, {bits(-300)}},
      {"i8 zero point 0", host<int8_t>({2}, ET::Int8{per_tensor(-1.0, 1.0)}, {-128, 127}), i32,
       {bits(-128), bits(127)}},
      {"i8 zero point -128", host<int8_t>({1}, ET::Int8{per_tensor(0.0, 6.0)}, {-128}), i32, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor t = c.tensor;
    convert_to_computation_type(t);
    EXPECT_EQ(t.element_type, c.expected_type);
    EXPECT_EQ(t.shape, c.tensor.shape);
    EXPECT_EQ(words_of(t), c.expected);
  }
}

TEST(ConvertToComputationType, UnchangedAndStops) {
  const std::vector<Tensor> unchanged = {
      host<float>({1}, ET::Float32{}, {1.5f}),
      host<int32_t>({1}, ET::RawInt32{}, {-3}),
      host<int32_t>({1}, ET::Int32{per_tensor(-1.0, 1.0)}, {-3}),
  };
  for (const Tensor& original : unchanged) {
    Tensor t = original;
    convert_to_computation_type(t);
    EXPECT_EQ(t, original);
  }
  struct Stop {
    Tensor tensor;
    const char* text;
  };
  const std::vector<Stop> stops = {
      {host<double>({1}, ET::Float64{}, {1.0}), "internal error: entered unreachable code: Float64"},
      {host<uint8_t>({1}, ET::Uint8{per_tensor(-1.0, 1.0)}, {1}),
       "internal error: entered unreachable code: Uint8 { quantization_info: QuantizationInfo { "
       "quantization_parameters: [QuantizationParameter { min: -1.0, max: 1.0 }], axes: [] } }"},
      {host<int32_t>({1}, ET::Int32{per_tensor(-1.0, 3.0)}, {1}),
       "internal error: entered unreachable code: Int32 { quantization_info: QuantizationInfo { "
       "quantization_parameters: [QuantizationParameter { min: -1.0, max: 3.0 }], axes: [] } }"},
  };
  for (const Stop& s : stops) {
    Tensor t = s.tensor;
    EXPECT_PANIC(convert_to_computation_type(t), s.text);
  }
}

TEST(SubtractZeroPoint, Dispatch) {
  struct Case {
    const char* name;
    Tensor tensor;
    ET target;
    std::vector<uint32_t> expected;
    bool keeps_shape;
  };
  const std::vector<Case> cases = {
      {"raw i16 widened", host<int16_t>({2}, ET::RawInt16{}, {-2, 3}), ET::RawInt32{}, {bits(-2), 3}, true},
      {"bool as 0 and 1", host<uint8_t>({2}, ET::Bool{}, {1, 0}), ET::RawInt32{}, {1, 0}, false},
      {"i8", host<int8_t>({3}, ET::Int8{per_tensor(0.0, 6.0)}, {-128, 0, 127}), ET::RawInt32{}, {0, 128, 255}, false},
      // 0x21 holds 1 then 2; the zero point of (0, 15) is -8.
      {"packed i4", host<uint8_t>({2}, ET::Int4{per_tensor(0.0, 15.0)}, {0x21}), ET::RawInt32{}, {9, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor t = c.tensor;
    auto r = subtract_zero_point(t, c.target);
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(t.element_type, c.target);
    EXPECT_EQ(words_of(t), c.expected);
    if (c.keeps_shape) {
      EXPECT_EQ(t.shape, c.tensor.shape);
    } else {
      EXPECT_EQ(t.shape, TensorShape(StridedShape{{{AxisTag::none(), c.tensor.shape.to_sizes()[0], 1}}, 0}));
    }
  }
}

TEST(SubtractZeroPoint, ErrorsAndStops) {
  struct Case {
    const char* name;
    Tensor tensor;
    ET target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"raw to a quantized target", host<int16_t>({1}, ET::RawInt16{}, {1}), ET::Int32{per_tensor(-1.0, 1.0)},
       "not supported by HW"},
      {"packed i4 with a bad axis", host<uint8_t>({2}, ET::Int4{QuantizationInfo{{{0.0, 15.0}}, {1}}}, {0x21}),
       ET::RawInt32{}, "invalid quantization axes([1]) for shape([2])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor t = c.tensor;
    auto r = subtract_zero_point(t, c.target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(t, c.tensor);
  }
  struct Stop {
    Tensor tensor;
    const char* text;
  };
  const std::vector<Stop> stops = {
      {host<uint8_t>({1}, ET::DoubleInt4{per_tensor(-8.0, 7.0)}, {0}), "not implemented"},
      {host<double>({1}, ET::Float64{}, {1.0}), "internal error: entered unreachable code: f64"},
      {host<float>({1}, ET::Float32{}, {1.0f}), "internal error: entered unreachable code: f32"},
  };
  for (const Stop& s : stops) {
    Tensor t = s.tensor;
    EXPECT_PANIC((void)subtract_zero_point(t, ET::RawInt32{}), s.text);
  }
}

}  // namespace
}  // namespace korvane::ir
