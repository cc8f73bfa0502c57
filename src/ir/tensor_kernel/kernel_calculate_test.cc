#include "ir/tensor_kernel/kernel_calculate.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/tensor_kernel/kernel_text.h"
#include "ir_common/tensor/tensor.h"

namespace korvane::ir {
namespace {

using ET = ElementType;

AxisTag tag(const char* label) { return AxisTag::from_label(label); }
AxisTagSize ax(const char* label, uint64_t size) { return {tag(label), size}; }

template <class T>
Tensor host(std::vector<AxisTagSize> axes, ET et, std::vector<T> values) {
  return Tensor::from_buffer(std::move(axes), std::move(et), Buffer::from_vec(std::move(values))).value();
}

template <class T>
std::vector<T> values_of(const Tensor& t) {
  const auto bytes = t.buffer.as_bytes();
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

Read plain_read(std::vector<AxisTagSize> axes, ET et) {
  Read r;
  r.input = {TaggedShape(std::move(axes)), std::move(et)};
  return r;
}

TEST(ReadCalc, Values) {
  const Tensor i8 = host<int8_t>({ax("a", 3)}, ET::RawInt8{}, {1, -2, 3});
  Read single = plain_read({ax("a", 3)}, ET::RawInt8{});
  single.subtraction = Subtraction::single(1);
  Read padded = plain_read({ax("a", 3)}, ET::RawInt8{});
  padded.paddings.push_back({tag("a"), 1, 0, PadValue{PadValue::Min{}}});
  Read slid = plain_read({ax("a", 3)}, ET::RawInt8{});
  slid.slides.push_back({tag("a"), 2});
  Read broadcast = plain_read({ax("a", 3)}, ET::RawInt8{});
  broadcast.broadcasts.push_back({tag("b"), 2});
  Read strided = plain_read({ax("a", 3)}, ET::RawInt8{});
  strided.strides.push_back({tag("a"), 2});
  Read doubled = plain_read({ax("a", 3)}, ET::RawInt8{});
  doubled.subtraction = Subtraction::double_values(1, 10, 0);
  struct Case {
    std::string name;
    Read read;
    std::vector<int32_t> expected;
  };
  const std::vector<Case> cases = {
      {"widened", plain_read({ax("a", 3)}, ET::RawInt8{}), {1, -2, 3}},
      {"single zero point", single, {0, -3, 2}},
      {"double zero point along the axis", doubled, {0, -12, 2}},
      {"min padding of raw 8-bit", padded, {-128, 1, -2, 3}},
      {"slide: frames then window", slid, {1, -2, -2, 3}},
      {"stride", strided, {1, 3}},
      {"broadcast appended", broadcast, {1, 1, -2, -2, 3, 3}},
  };
  for (const auto& c : cases) {
    auto result = calculate_read(c.read, i8, std::nullopt, std::nullopt);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_EQ(result->element_type, ET(ET::RawInt32{})) << c.name;
    EXPECT_EQ(result->shape, TensorShape(c.read.output_shape())) << c.name;
    EXPECT_EQ(values_of<int32_t>(*result), c.expected) << c.name;
  }
}

TEST(ReadCalc, LanesAndErrors) {
  // A Float16 read delivers Float32 and ignores its zero point.
  Read half = plain_read({ax("a", 2)}, ET::Float16{});
  half.subtraction = Subtraction::single(5);
  auto f = calculate_read(half, host<uint16_t>({ax("a", 2)}, ET::Float16{}, {0x3C00, 0xC000}), std::nullopt,
                          std::nullopt);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->element_type, ET(ET::Float32{}));
  EXPECT_EQ(values_of<float>(*f), (std::vector<float>{1.0f, -2.0f}));

  // Transmuted Float32 bits are integers and take the zero point.
  Read bits = plain_read({ax("a", 1)}, ET::Float32{});
  bits.has_transmutation = true;
  bits.subtraction = Subtraction::single(1);
  auto t = calculate_read(bits, host<float>({ax("a", 1)}, ET::Float32{}, {1.0f}), std::nullopt, std::nullopt);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(values_of<uint32_t>(*t), (std::vector<uint32_t>{0x3F7FFFFF}));

  // Zero points from a tensor, element by element.
  Read with_tensor = plain_read({ax("a", 2)}, ET::RawInt8{});
  with_tensor.subtraction = Subtraction::tensor();
  const Tensor input = host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {5, 7});
  auto z = calculate_read(with_tensor, input, host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {1, 2}), std::nullopt);
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_EQ(values_of<int32_t>(*z), (std::vector<int32_t>{4, 5}));

  Read bad_pad = plain_read({ax("a", 2)}, ET::RawInt8{});
  bad_pad.paddings.push_back({tag("x"), 1, 1, PadValue{PadValue::Zero{}}});
  Read lookup = plain_read({ax("a", 2)}, ET::RawInt8{});
  lookup.table_lookup = TableLookUp::table(ET::Float16{});
  struct Case {
    std::string name;
    Read read;
    std::optional<Tensor> sub;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing zero-point tensor", with_tensor, std::nullopt, "`subtraction_tensor` should be given"},
      {"zero-point count", with_tensor, host<int8_t>({ax("a", 1)}, ET::RawInt8{}, {1}),
       "tensor.length() (2) != subtraction_tensor.length() (1)"},
      {"padding tag", bad_pad, std::nullopt, "tag(x_1) not found"},
      {"table lookup", lookup, std::nullopt, "not implemented"},
  };
  for (const auto& c : cases) {
    auto r = calculate_read(c.read, input, c.sub, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  Read int8_min = plain_read({ax("a", 2)}, ET::int8_from_scale(0, 1.0).value());
  int8_min.paddings.push_back({tag("a"), 1, 0, PadValue{PadValue::Min{}}});
  EXPECT_THROW((void)calculate_read(int8_min, input, std::nullopt, std::nullopt), Panic);
}

TEST(WriteCalc, ReorderAndConvert) {
  const Tensor six = host<int32_t>({ax("a", 2), ax("b", 3)}, ET::RawInt32{}, {0, 1, 2, 3, 4, 5});
  struct Case {
    std::string name;
    Write write;
    Tensor value;
    std::vector<uint8_t> expected;
  };
  auto le32 = [](std::vector<int32_t> v) {
    std::vector<uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
  };
  const TensorDescriptor ab{TaggedShape({ax("a", 2), ax("b", 3)}), ET::RawInt32{}};
  const std::vector<Case> cases = {
      {"transpose, unit axis kept", {ab, {TaggedShape({ax("b", 3), ax("u", 1), ax("a", 2)}), ET::RawInt32{}}, false},
       six, le32({0, 3, 1, 4, 2, 5})},
      {"low 8 bits", {{TaggedShape({ax("a", 3)}), ET::RawInt32{}}, {TaggedShape({ax("a", 3)}), ET::RawInt8{}}, false},
       host<int32_t>({ax("a", 3)}, ET::RawInt32{}, {256, -1, 2}), {0, 255, 2}},
      {"packed 4 bits", {{TaggedShape({ax("a", 3)}), ET::RawInt32{}}, {TaggedShape({ax("a", 3)}), ET::RawInt4{}}, false},
       host<int32_t>({ax("a", 3)}, ET::RawInt32{}, {1, 2, 3}), {0x21, 0x03}},
      {"bfloat16 rounding", {{TaggedShape({ax("a", 2)}), ET::Float32{}}, {TaggedShape({ax("a", 2)}), ET::Bfloat16{}}, false},
       host<uint32_t>({ax("a", 2)}, ET::Float32{}, {0x3F800000, 0x3F818000}), {0x80, 0x3F, 0x82, 0x3F}},
      {"transmuted bits", {{TaggedShape({ax("a", 1)}), ET::RawInt32{}}, {TaggedShape({ax("a", 1)}), ET::Float32{}}, true},
       host<int32_t>({ax("a", 1)}, ET::RawInt32{}, {7}), le32({7})},
  };
  for (const auto& c : cases) {
    auto r = calculate_write(c.write, c.value);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->shape, TensorShape(c.write.output.shape)) << c.name;
    EXPECT_EQ(r->element_type, c.write.output.element_type) << c.name;
    EXPECT_EQ(values_of<uint8_t>(*r), c.expected) << c.name;
  }
}

TEST(WriteCalc, Errors) {
  const TaggedShape a{{ax("a", 2)}};
  const Tensor f32 = host<float>({ax("a", 2)}, ET::Float32{}, {1.0f, 2.0f});
  struct Case {
    std::string name;
    Write write;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"transmute to a quantized type", {{a, ET::Float32{}}, {a, ET::int8_from_scale(0, 1.0).value()}, true},
       "Condition failed: `output_type.is_raw_int32()`"},
      {"float to an integer", {{a, ET::Float32{}}, {a, ET::RawInt8{}}, false}, "unsupported output element type: raw_i8"},
      {"raw to quantized", {{a, ET::RawInt8{}}, {a, ET::int8_from_scale(0, 1.0).value()}, false},
       "unsupported input element type: raw_i8"},
      {"missing axis", {{a, ET::Float32{}}, {TaggedShape({ax("b", 2)}), ET::Float32{}}, false}, "incompatible sequences"},
      {"value of another type", {{a, ET::RawInt32{}}, {a, ET::RawInt8{}}, false},
       "Invalid type reference of `i32` to tensor of type `Float32`"},
  };
  for (const auto& c : cases) {
    auto r = calculate_write(c.write, f32);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(TensorKernelExec, GroupsAndWrite) {
  const TensorDescriptor a_i32{TaggedShape({ax("a", 2)}), ET::RawInt32{}};
  TensorKernel single;
  single.reads = {plain_read({ax("a", 2)}, ET::RawInt8{})};
  single.write = {a_i32, a_i32, false};
  const Tensor input = host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {3, -4});
  const Tensor* one[] = {&input};
  auto r = calculate_tensor_kernel(single, one);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(values_of<int32_t>(*r), (std::vector<int32_t>{3, -4}));

  // Without an einsum part or a vector program later groups are not
  // evaluated: the failing table lookup of group 1 never runs.
  TensorKernel unused = single;
  Read lookup = plain_read({ax("a", 2)}, ET::RawInt8{});
  lookup.table_lookup = TableLookUp::table(ET::Float16{});
  unused.reads = {single.reads[0], lookup, plain_read({ax("t", 2)}, ET::Float16{})};
  const Tensor* three[] = {&input, &input, &input};
  EXPECT_TRUE(calculate_tensor_kernel(unused, three).has_value());

  // A failing read is reported under the read's table; the table read runs
  // first and succeeds.
  TensorKernel failing = single;
  failing.reads = {lookup, plain_read({ax("t", 2)}, ET::Float16{})};
  const Tensor table = host<uint16_t>({ax("t", 2)}, ET::Float16{}, {0x3C00, 0x4000});
  const Tensor* two[] = {&input, &table};
  auto f = calculate_tensor_kernel(failing, two);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), read_text(lookup));

  const Tensor* short_list[] = {&input};
  EXPECT_THROW((void)calculate_tensor_kernel(failing, short_list), Panic);
}

}  // namespace
}  // namespace korvane::ir
