#include "ir/tensor_kernel/kernel_calculate.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/kernel_read/read_testing.h"
#include "ir/tensor_kernel/kernel_text.h"
#include "ir/vector_ops/parser.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/tensor/tensor.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::tag;

using ET = ElementType;

template <class T>
Tensor tagged_host(std::vector<AxisTagSize> axes, ET et, std::vector<T> values) {
  return Tensor::from_buffer(std::move(axes), std::move(et), Buffer::from_vec(std::move(values))).value();
}

template <class T>
std::vector<T> values_of(const Tensor& t) {
  const auto bytes = t.buffer.as_bytes();
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

Read typed_read(std::vector<AxisTagSize> axes, ET et) {
  Read r;
  r.input = {TaggedShape(std::move(axes)), std::move(et)};
  return r;
}

TEST(ReadCalc, Values) {
  const Tensor i8 = tagged_host<int8_t>({ax("a", 3)}, ET::RawInt8{}, {1, -2, 3});
  Read single = typed_read({ax("a", 3)}, ET::RawInt8{});
  single.subtraction = Subtraction::single(1);
  Read padded = typed_read({ax("a", 3)}, ET::RawInt8{});
  padded.paddings.push_back({tag("a"), 1, 0, PadValue{PadValue::Min{}}});
  Read slid = typed_read({ax("a", 3)}, ET::RawInt8{});
  slid.slides.push_back({tag("a"), 2});
  Read broadcast = typed_read({ax("a", 3)}, ET::RawInt8{});
  broadcast.broadcasts.push_back({tag("b"), 2});
  Read strided = typed_read({ax("a", 3)}, ET::RawInt8{});
  strided.strides.push_back({tag("a"), 2});
  Read doubled = typed_read({ax("a", 3)}, ET::RawInt8{});
  doubled.subtraction = Subtraction::double_values(1, 10, 0);
  struct Case {
    std::string name;
    Read read;
    std::vector<int32_t> expected;
  };
  const std::vector<Case> cases = {
      {"widened", typed_read({ax("a", 3)}, ET::RawInt8{}), {1, -2, 3}},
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
  Read half = typed_read({ax("a", 2)}, ET::Float16{});
  half.subtraction = Subtraction::single(5);
  auto f = calculate_read(half, tagged_host<uint16_t>({ax("a", 2)}, ET::Float16{}, {0x3C00, 0xC000}), std::nullopt,
                          std::nullopt);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->element_type, ET(ET::Float32{}));
  EXPECT_EQ(values_of<float>(*f), (std::vector<float>{1.0f, -2.0f}));

  // Transmuted Float32 bits are integers and take the zero point.
  Read bits = typed_read({ax("a", 1)}, ET::Float32{});
  bits.has_transmutation = true;
  bits.subtraction = Subtraction::single(1);
  auto t = calculate_read(bits, tagged_host<float>({ax("a", 1)}, ET::Float32{}, {1.0f}), std::nullopt, std::nullopt);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(values_of<uint32_t>(*t), (std::vector<uint32_t>{0x3F7FFFFF}));

  // Zero points from a tensor, element by element.
  Read with_tensor = typed_read({ax("a", 2)}, ET::RawInt8{});
  with_tensor.subtraction = Subtraction::tensor();
  const Tensor input = tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {5, 7});
  auto z = calculate_read(with_tensor, input, tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {1, 2}), std::nullopt);
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_EQ(values_of<int32_t>(*z), (std::vector<int32_t>{4, 5}));

  Read bad_pad = typed_read({ax("a", 2)}, ET::RawInt8{});
  bad_pad.paddings.push_back({tag("x"), 1, 1, PadValue{PadValue::Zero{}}});
  struct Case {
    std::string name;
    Read read;
    std::optional<Tensor> sub;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing zero-point tensor", with_tensor, std::nullopt, "`subtraction_tensor` should be given"},
      {"zero-point count", with_tensor, tagged_host<int8_t>({ax("a", 1)}, ET::RawInt8{}, {1}),
       "tensor.length() (2) != subtraction_tensor.length() (1)"},
      {"padding tag", bad_pad, std::nullopt, "tag(x_1) not found"},
  };
  for (const auto& c : cases) {
    auto r = calculate_read(c.read, input, c.sub, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  Read int8_min = typed_read({ax("a", 2)}, ET::int8_from_scale(0, 1.0).value());
  int8_min.paddings.push_back({tag("a"), 1, 0, PadValue{PadValue::Min{}}});
  EXPECT_THROW((void)calculate_read(int8_min, input, std::nullopt, std::nullopt), Panic);
}

TEST(ReadCalc, NarrowFloats) {
  struct Case {
    std::string name;
    ET et;
    std::vector<uint8_t> bytes;
    uint64_t count;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      // E4M3: 0x38 = 2^0, 0x7E = 1.75 * 2^8, 0x01 = 2^-9 (smallest subnormal),
      // 0xB8 = -1, 0x7F and 0xFF NaN.
      {"e4m3", ET::Float8e4m3{}, {0x38, 0x7E, 0x01, 0xB8, 0x7F, 0xFF}, 6,
       {0x3F800000, 0x43E00000, 0x3B000000, 0xBF800000, 0x7FC00000, 0x7FC00000}},
      // E5M2: 0x3C = 1, 0x7C = +inf, 0xFD NaN.
      {"e5m2", ET::Float8e5m2{}, {0x3C, 0x7C, 0xFD}, 3, {0x3F800000, 0x7F800000, 0x7FC00000}},
      // E2M1, low nibble first: 0x21 is 0.5 then 1; 0xF7 is 6 then -6; the
      // odd element count leaves the last high nibble unused.
      {"e2m1", ET::Float4e2m1{}, {0x21, 0xF7, 0x0A}, 5,
       {0x3F000000, 0x3F800000, 0x40C00000, 0xC0C00000, 0xBF800000}},
  };
  for (const auto& c : cases) {
    const Read read = typed_read({ax("a", c.count)}, c.et);
    const Tensor input = Tensor::from_buffer(std::vector<uint64_t>{c.bytes.size()}, ET::RawUint8{},
                                             Buffer::from_vec(c.bytes))
                             .value();
    auto r = calculate_read(read, input, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->element_type, ET(ET::Float32{})) << c.name;
    EXPECT_EQ(values_of<uint32_t>(*r), c.expected) << c.name;
  }
}

TEST(ReadCalc, TableLookUp) {
  auto words = [](uint64_t n, uint32_t factor) {
    std::vector<uint32_t> w(n);
    for (uint64_t i = 0; i < n; ++i) w[i] = static_cast<uint32_t>(i) * factor;
    return w;
  };
  const Tensor table16 = tagged_host<uint32_t>({ax("t", 16)}, ET::RawInt32{}, words(16, 3));
  const Tensor table256 = tagged_host<uint32_t>({ax("t", 256)}, ET::RawInt32{}, words(256, 2));
  const Tensor table64k = tagged_host<uint32_t>({ax("t", 65536)}, ET::RawInt32{}, words(65536, 1));
  const Tensor floats = tagged_host<float>({ax("t", 2)}, ET::Float32{}, {0.5f, -2.0f});
  const Tensor scalar = tagged_host<uint32_t>({}, ET::RawInt32{}, {9});
  auto lookup = [](ET index_type, uint64_t count) {
    Read r = typed_read({ax("a", count)}, std::move(index_type));
    r.table_lookup = TableLookUp::table(ET::Float32{});
    return r;
  };
  struct Case {
    std::string name;
    Read read;
    Tensor input;
    std::optional<Tensor> table;
    std::vector<uint32_t> expected;
    std::string error;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"8-bit patterns are unsigned", lookup(ET::RawInt8{}, 2), tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {-1, 3}),
       table256, {510, 6}, ""},
      {"16-bit patterns are unsigned", lookup(ET::RawInt16{}, 2),
       tagged_host<int16_t>({ax("a", 2)}, ET::RawInt16{}, {-1, 2}), table64k, {65535, 2}, ""},
      {"4-bit, low nibble first", lookup(ET::RawInt4{}, 3), tagged_host<uint8_t>({ax("a", 2)}, ET::RawInt4{}, {0xF2, 0x01}),
       table16, {6, 45, 3}, ""},
      {"float entries", lookup(ET::RawInt8{}, 2), tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {1, 0}), floats,
       {0xC0000000, 0x3F000000}, ""},
      {"no table", lookup(ET::RawInt8{}, 2), tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {1, 0}), std::nullopt, {},
       "table_lookup_tensor should be given"},
      {"index past the table", lookup(ET::RawInt8{}, 2), tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {15, 16}),
       table16, {}, "index value is out of table range (0..16)"},
      {"table without axes", lookup(ET::RawInt8{}, 2), tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {0, 1}), scalar,
       {}, "index value is out of table range (0..1)"},
      {"unsigned bytes", lookup(ET::RawUint8{}, 2), tagged_host<uint8_t>({ax("a", 2)}, ET::RawUint8{}, {0, 1}), table16,
       {}, "unsupported element type for table lookup: RawUint8"},
      {"32-bit words", lookup(ET::RawInt32{}, 1), tagged_host<int32_t>({ax("a", 1)}, ET::RawInt32{}, {0}), table16, {},
       "unsupported element type for table lookup: RawInt32"},
  };
  for (const auto& c : cases) {
    auto r = calculate_read(c.read, c.input, std::nullopt, c.table);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->element_type, c.table->element_type) << c.name;
    EXPECT_EQ(values_of<uint32_t>(*r), c.expected) << c.name;
  }

  // A table handed to a read without a lookup is not used.
  const Read plain = typed_read({ax("a", 2)}, ET::RawInt8{});
  auto r = calculate_read(plain, tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {-1, 3}), std::nullopt, table16);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(values_of<int32_t>(*r), (std::vector<int32_t>{-1, 3}));
}

TEST(WriteCalc, ReorderAndConvert) {
  const Tensor six = tagged_host<int32_t>({ax("a", 2), ax("b", 3)}, ET::RawInt32{}, {0, 1, 2, 3, 4, 5});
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
       tagged_host<int32_t>({ax("a", 3)}, ET::RawInt32{}, {256, -1, 2}), {0, 255, 2}},
      {"packed 4 bits", {{TaggedShape({ax("a", 3)}), ET::RawInt32{}}, {TaggedShape({ax("a", 3)}), ET::RawInt4{}}, false},
       tagged_host<int32_t>({ax("a", 3)}, ET::RawInt32{}, {1, 2, 3}), {0x21, 0x03}},
      {"bfloat16 rounding", {{TaggedShape({ax("a", 2)}), ET::Float32{}}, {TaggedShape({ax("a", 2)}), ET::Bfloat16{}}, false},
       tagged_host<uint32_t>({ax("a", 2)}, ET::Float32{}, {0x3F800000, 0x3F818000}), {0x80, 0x3F, 0x82, 0x3F}},
      {"transmuted bits", {{TaggedShape({ax("a", 1)}), ET::RawInt32{}}, {TaggedShape({ax("a", 1)}), ET::Float32{}}, true},
       tagged_host<int32_t>({ax("a", 1)}, ET::RawInt32{}, {7}), le32({7})},
      // 1, 1000 (saturates to 448), -inf (saturates to -448), NaN, then the
      // ties 1 + 2^-4 (to 1, even) and 1 + 3 * 2^-4 (to 1.25, even).
      {"e4m3", {{TaggedShape({ax("a", 6)}), ET::Float32{}}, {TaggedShape({ax("a", 6)}), ET::Float8e4m3{}}, false},
       tagged_host<float>({ax("a", 6)}, ET::Float32{}, {1.0f, 1000.0f, -INFINITY, NAN, 1.0625f, 1.1875f}),
       {0x38, 0x7E, 0xFE, 0x7F, 0x38, 0x3A}},
      // 1, -2, 1000000 (overflows to +inf), NaN.
      {"e5m2", {{TaggedShape({ax("a", 4)}), ET::Float32{}}, {TaggedShape({ax("a", 4)}), ET::Float8e5m2{}}, false},
       tagged_host<float>({ax("a", 4)}, ET::Float32{}, {1.0f, -2.0f, 1000000.0f, NAN}), {0x3C, 0xC0, 0x7C, 0x7E}},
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
  const Tensor f32 = tagged_host<float>({ax("a", 2)}, ET::Float32{}, {1.0f, 2.0f});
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

Tensor strided_value(std::vector<AxisTagSizeStride> axes, uint64_t offset, ET et, std::vector<float> values) {
  Tensor t(TensorShape(StridedShape{std::move(axes), offset}), std::move(et));
  t.buffer = Buffer::from_vec(std::move(values));
  return t;
}

TEST(WriteCalc, ValueLayouts) {
  // Input a (4), b (1), c (8); output c (8), d (1), a (4).
  const Write transpose{{TaggedShape({ax("a", 4), ax("b", 1), ax("c", 8)}), ET::Float32{}},
                        {TaggedShape({ax("c", 8), ax("d", 1), ax("a", 4)}), ET::Float32{}},
                        false};
  std::vector<float> counting(32);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = float(i);
  std::vector<float> transposed(32);
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 8; ++j) transposed[j * 4 + i] = float(i * 8 + j);
  }
  const Write pair{{TaggedShape({ax("a", 2), ax("c", 3)}), ET::Float32{}},
                   {TaggedShape({ax("c", 3), ax("a", 2)}), ET::Float32{}},
                   false};
  const Write same_tags{{TaggedShape({ax("a", 2), ax("a", 3)}), ET::Float32{}},
                        {TaggedShape({ax("a", 2), ax("a", 3)}), ET::Float32{}},
                        false};
  const Write empty{{TaggedShape({ax("a", 0), ax("c", 2)}), ET::Float32{}},
                    {TaggedShape({ax("c", 2), ax("a", 0)}), ET::Float32{}},
                    false};
  struct Case {
    std::string name;
    Write write;
    Tensor value;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"tagged value read as the input shape", transpose, tagged_host<float>({ax("x", 32)}, ET::Float32{}, counting),
       transposed},
      // Element (a = i, c = j) sits at i + 4j of the buffer; the write's
      // input shape is not consulted.
      {"strided value", transpose,
       strided_value({{tag("a"), 4, 1}, {tag("c"), 8, 4}}, 0, ET::Float32{}, counting), counting},
      // A stride-0 axis is materialised; the offset and the unit axis of
      // any tag are honoured and dropped.
      {"broadcast with an offset", pair,
       strided_value({{tag("a"), 2, 0}, {tag("z"), 1, 7}, {tag("c"), 3, 1}}, 1, ET::Float32{}, {9, 1, 2, 3}),
       {1, 1, 2, 2, 3, 3}},
      // Equal tags pair up in order.
      {"repeated tags", same_tags, tagged_host<float>({ax("a", 6)}, ET::Float32{}, {0, 1, 2, 3, 4, 5}),
       {0, 1, 2, 3, 4, 5}},
      {"tagged value with an empty axis", empty, tagged_host<float>({ax("a", 0)}, ET::Float32{}, {}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = calculate_write(c.write, c.value);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->shape, TensorShape(c.write.output.shape));
    EXPECT_EQ(values_of<float>(*r), c.expected);
  }

  // Conversions read a strided value through its strides as well.
  Tensor ints(TensorShape(StridedShape{{{tag("a"), 3, 2}}, 0}), ET::RawInt32{});
  ints.buffer = Buffer::from_vec(std::vector<int32_t>{1, -1, 258, -1, -1});
  const TaggedShape a3{{ax("a", 3)}};
  auto narrowed = calculate_write({{a3, ET::RawInt32{}}, {a3, ET::RawInt8{}}, false}, ints);
  ASSERT_TRUE(narrowed.has_value()) << narrowed.error().message();
  EXPECT_EQ(values_of<uint8_t>(*narrowed), (std::vector<uint8_t>{1, 2, 0xFF}));
}

TEST(WriteCalc, CopyPathViews) {
  const TaggedShape a2{{ax("a", 2)}};
  const TaggedShape a0c2{{ax("a", 0), ax("c", 2)}};
  const TaggedShape c2a0{{ax("c", 2), ax("a", 0)}};
  const ET i4 = ET::Int4{QuantizationInfo{{QuantizationParameter{-8.0, 7.0}}, {}}};
  const ET i4_decoded = ET::Int4Decoded{QuantizationInfo{{QuantizationParameter{-8.0, 7.0}}, {}}};
  Tensor decoded(TensorShape(TaggedShape({ax("a", 2)})), i4_decoded);
  decoded.buffer = Buffer::from_vec(std::vector<int8_t>{-8, 7});
  auto copied = calculate_write({{a2, i4}, {a2, i4}, false}, decoded);
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(values_of<int8_t>(*copied), (std::vector<int8_t>{-8, 7}));

  struct Case {
    std::string name;
    Write write;
    Tensor value;
    std::string error;
  };
  Tensor packed(TensorShape(TaggedShape({ax("a", 2)})), ET::RawInt4{});
  packed.buffer = Buffer::from_vec(std::vector<uint8_t>{0x21});
  Tensor f4(TensorShape(StridedShape{{{tag("a"), 2, 1}}, 0}), ET::Float4e2m1{});
  f4.buffer = Buffer::from_vec(std::vector<uint8_t>{0x21});
  const std::vector<Case> cases = {
      {"packed 4-bit value", {{a2, ET::RawInt4{}}, {a2, ET::RawInt4{}}, false}, packed,
       "Invalid type reference of `npu_alu::types::i4` to tensor of type `RawInt4`"},
      {"packed 4-bit float", {{a2, ET::Float4e2m1{}}, {a2, ET::Float4e2m1{}}, false}, f4, "not implemented"},
      // A strided axis of size 0 is dropped, while the output keeps it.
      {"strided empty axis", {{a0c2, ET::Float32{}}, {c2a0, ET::Float32{}}, false},
       strided_value({{tag("a"), 0, 2}, {tag("c"), 2, 1}}, 0, ET::Float32{}, {1, 2}), "incompatible sequences"},
      {"strided value past its buffer", {{a2, ET::Float32{}}, {a2, ET::Float32{}}, false},
       strided_value({{tag("a"), 2, 4}}, 0, ET::Float32{}, {1, 2}),
       "out of bounds for ShapeWithStride { shape: [2], stride: [4] } - end: 20, offset: 0, size: 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = calculate_write(c.write, c.value);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(TensorKernelExec, GroupsAndWrite) {
  const TensorDescriptor a_i32{TaggedShape({ax("a", 2)}), ET::RawInt32{}};
  TensorKernel single;
  single.reads = {typed_read({ax("a", 2)}, ET::RawInt8{})};
  single.write = {a_i32, a_i32, false};
  const Tensor input = tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {3, -4});
  const Tensor* one[] = {&input};
  auto r = calculate_tensor_kernel(single, one);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(values_of<int32_t>(*r), (std::vector<int32_t>{3, -4}));

  // Without an einsum part or a vector program later groups are not
  // evaluated: the failing table lookup of group 1 never runs.
  TensorKernel unused = single;
  Read lookup = typed_read({ax("a", 2)}, ET::RawInt8{});
  lookup.table_lookup = TableLookUp::table(ET::Float16{});
  unused.reads = {single.reads[0], lookup, typed_read({ax("t", 2)}, ET::Float16{})};
  const Tensor* three[] = {&input, &input, &input};
  EXPECT_TRUE(calculate_tensor_kernel(unused, three).has_value());

  // The table read runs first; its Float32 lanes are the entries. Index -4
  // is the unsigned 252, past the table: the failing read is reported under
  // the read's table.
  TensorKernel looked_up = single;
  looked_up.reads = {lookup, typed_read({ax("t", 4)}, ET::Float16{})};
  const TensorDescriptor a_f32{TaggedShape({ax("a", 2)}), ET::Float32{}};
  looked_up.write = {a_f32, a_f32, false};
  const Tensor table = tagged_host<uint16_t>({ax("t", 4)}, ET::Float16{}, {0x3C00, 0x4000, 0x4200, 0x4400});
  const Tensor indices = tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {3, 1});
  const Tensor* good[] = {&indices, &table};
  auto l = calculate_tensor_kernel(looked_up, good);
  ASSERT_TRUE(l.has_value()) << l.error().message();
  EXPECT_EQ(values_of<float>(*l), (std::vector<float>{4.0f, 2.0f}));
  const Tensor* two[] = {&input, &table};
  auto f = calculate_tensor_kernel(looked_up, two);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), read_text(lookup));
  ASSERT_NE(f.error().cause(), nullptr);
  EXPECT_EQ(f.error().cause()->message(), "index value is out of table range (0..4)");

  const Tensor* short_list[] = {&input};
  EXPECT_THROW((void)calculate_tensor_kernel(looked_up, short_list), Panic);
}

TEST(TensorKernelExec, EinsumAndVectorProgram) {
  struct Case {
    std::string name;
    TensorKernel kernel;
    std::vector<Tensor> inputs;
    std::vector<uint8_t> expected;
  };
  std::vector<Case> cases;

  // Integer einsum: lhs [m, k] times rhs [k] broadcast along m, minus its
  // zero point 1, summed over k: m0 = 1*9 + 2*19 = 47, m1 = 3*9 + 4*19 = 103.
  {
    TensorKernel k;
    k.reads = {typed_read({ax("m", 2), ax("k", 2)}, ET::RawInt8{}), typed_read({ax("k", 2)}, ET::RawInt8{})};
    k.reads[1].subtraction = Subtraction::single(1);
    k.reads[1].broadcasts = {{tag("m"), 2}};
    EinOps e;
    e.reduce.input = k.reads[0].output_descriptor();
    e.reduce.axes = {tag("k")};
    k.ein_ops = e;
    const TensorDescriptor m{TaggedShape({ax("m", 2)}), ET::RawInt32{}};
    k.write = {m, m, false};
    std::vector<uint8_t> expected(8);
    const int32_t values[] = {47, 103};
    std::memcpy(expected.data(), values, 8);
    cases.push_back({"integer einsum", k,
                     {tagged_host<int8_t>({ax("m", 2), ax("k", 2)}, ET::RawInt8{}, {1, 2, 3, 4}),
                      tagged_host<int8_t>({ax("k", 2)}, ET::RawInt8{}, {10, 20})},
                     expected});
  }
  // Float einsum: the Float32 operand 1 + 2^-10 is taken at bfloat16
  // precision (1), so 1*3 + 2*0.5 = 4, written as E4M3 0x48 (2^2).
  {
    TensorKernel k;
    k.reads = {typed_read({ax("k", 2)}, ET::Float32{}), typed_read({ax("k", 2)}, ET::Float32{})};
    EinOps e;
    e.reduce.input = k.reads[0].output_descriptor();
    e.reduce.axes = {tag("k")};
    k.ein_ops = e;
    k.write = {{TaggedShape{}, ET::Float32{}}, {TaggedShape{}, ET::Float8e4m3{}}, false};
    cases.push_back({"float einsum",
                     k,
                     {tagged_host<float>({ax("k", 2)}, ET::Float32{}, {1.0f + 0x1p-10f, 2.0f}),
                      tagged_host<float>({ax("k", 2)}, ET::Float32{}, {3.0f, 0.5f})},
                     {0x48}});
  }
  // Vector program over two groups: Float16 {1, 2} plus E4M3 {1, 448}
  // gives {2, 450}, written as bfloat16 0x4000 and 0x43E1.
  {
    TensorKernel k;
    k.reads = {typed_read({ax("a", 2)}, ET::Float16{}), typed_read({ax("a", 2)}, ET::Float8e4m3{})};
    k.vector_ops = parse_vector_ops("inputs: [%0, %1] %2 = %0 + %1").value();
    k.write = {{TaggedShape({ax("a", 2)}), ET::Float32{}}, {TaggedShape({ax("a", 2)}), ET::Bfloat16{}}, false};
    cases.push_back({"vector program",
                     k,
                     {tagged_host<uint16_t>({ax("a", 2)}, ET::Float16{}, {0x3C00, 0x4000}),
                      tagged_host<uint8_t>({ax("a", 2)}, ET::Float8e4m3{}, {0x38, 0x7E})},
                     {0x00, 0x40, 0xE1, 0x43}});
  }
  for (const auto& c : cases) {
    std::vector<const Tensor*> inputs;
    for (const auto& t : c.inputs) inputs.push_back(&t);
    auto r = calculate_tensor_kernel(c.kernel, inputs);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->element_type, c.kernel.write.output.element_type) << c.name;
    EXPECT_EQ(values_of<uint8_t>(*r), c.expected) << c.name;
  }
}

// Which read fails first, and under whose table: companion reads run as
// plain reads before their main read (table first), later groups only for
// a vector program and in group order.
TEST(TensorKernelExec, FailingReadsAndTheirContext) {
  // A read with a table lookup fails when run without a table tensor, as a
  // companion read always is.
  auto failing = [](const char* label) {
    Read r = typed_read({ax(label, 2)}, ET::RawInt8{});
    r.table_lookup = TableLookUp::table(ET::Float16{});
    return r;
  };
  // A main read that fails on its own: a table lookup of float indices.
  auto float_indices = [](const char* label) {
    Read r = typed_read({ax(label, 2)}, ET::Float16{});
    r.table_lookup = TableLookUp::table(ET::Float16{});
    return r;
  };
  Read zero_pointed = typed_read({ax("a", 2)}, ET::RawInt8{});
  zero_pointed.subtraction = Subtraction::tensor();
  Read both = zero_pointed;
  both.table_lookup = TableLookUp::table(ET::Float16{});
  const TensorDescriptor a_i32{TaggedShape({ax("a", 2)}), ET::RawInt32{}};
  const Tensor input = tagged_host<int8_t>({ax("a", 2)}, ET::RawInt8{}, {1, 2});

  struct Case {
    std::string name;
    std::vector<Read> reads;
    std::optional<VectorOps> vector_ops;
    std::string message;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"grouping fails before any read", {zero_pointed}, std::nullopt,
       "next read for subtraction tensor should be exist", ""},
      {"the zero-point read's table", {zero_pointed, failing("z")}, std::nullopt, read_text(failing("z")),
       "table_lookup_tensor should be given"},
      {"the table read runs before the zero-point read", {both, failing("t"), failing("z")}, std::nullopt,
       read_text(failing("t")), "table_lookup_tensor should be given"},
      {"group 1 fails first, group 2 is not reached",
       {typed_read({ax("a", 2)}, ET::RawInt8{}), float_indices("b"), typed_read({ax("t", 2)}, ET::RawInt8{}),
        float_indices("c"), typed_read({ax("t", 2)}, ET::RawInt8{})},
       parse_vector_ops("inputs: [%0, %1, %2] %3 = %0").value(), read_text(float_indices("b")),
       "unsupported element type for table lookup: Float16"},
  };
  for (const Case& c : cases) {
    TensorKernel k;
    k.reads = c.reads;
    k.vector_ops = c.vector_ops;
    k.write = {a_i32, a_i32, false};
    const std::vector<const Tensor*> inputs(c.reads.size(), &input);
    auto r = calculate_tensor_kernel(k, inputs);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    if (c.cause.empty()) {
      EXPECT_EQ(r.error().cause(), nullptr) << c.name;
    } else {
      ASSERT_NE(r.error().cause(), nullptr) << c.name;
      EXPECT_EQ(r.error().cause()->message(), c.cause) << c.name;
    }
  }
}

// With an einsum part and three groups the vector program receives the
// einsum result (1*3 + 2*4 = 11, 3*5 + 4*6 = 39) and group 2's tensor.
TEST(TensorKernelExec, VectorProgramAfterTheEinsum) {
  TensorKernel k;
  k.reads = {typed_read({ax("m", 2), ax("k", 2)}, ET::RawInt8{}), typed_read({ax("m", 2), ax("k", 2)}, ET::RawInt8{}),
             typed_read({ax("m", 2)}, ET::RawInt8{})};
  EinOps e;
  e.reduce.input = k.reads[0].output_descriptor();
  e.reduce.axes = {tag("k")};
  k.ein_ops = e;
  k.vector_ops = parse_vector_ops("inputs: [%0, %1] %2 = %0").value();
  const TensorDescriptor m{TaggedShape({ax("m", 2)}), ET::RawInt32{}};
  k.write = {m, m, false};
  const Tensor lhs = tagged_host<int8_t>({ax("m", 2), ax("k", 2)}, ET::RawInt8{}, {1, 2, 3, 4});
  const Tensor rhs = tagged_host<int8_t>({ax("m", 2), ax("k", 2)}, ET::RawInt8{}, {3, 4, 5, 6});
  const Tensor bias = tagged_host<int8_t>({ax("m", 2)}, ET::RawInt8{}, {5, -7});
  const Tensor* inputs[] = {&lhs, &rhs, &bias};
  auto r = calculate_tensor_kernel(k, inputs);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(values_of<int32_t>(*r), (std::vector<int32_t>{11, 39}));

  k.vector_ops = parse_vector_ops("inputs: [%0, %1] %2 = %1").value();
  auto b = calculate_tensor_kernel(k, inputs);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(values_of<int32_t>(*b), (std::vector<int32_t>{5, -7}));
}

}  // namespace
}  // namespace korvane::ir
