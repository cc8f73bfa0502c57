#include "ir_common/tensor/broadcast_binary.h"

#include <gtest/gtest.h>

#include "ir_common/tensor/tensor_test_util.h"

namespace korvane {
namespace {

using namespace tensor_test;

Tensor ints(std::vector<uint64_t> sizes, std::vector<int32_t> values) {
  Tensor t = unlabeled(std::move(sizes), ElementType::RawInt32{});
  EXPECT_TRUE(t.set_buffer(buffer_of<int32_t>(std::move(values))));
  return t;
}

std::vector<int32_t> as_ints(const Buffer& b) {
  auto bytes = b.as_bytes();
  std::vector<int32_t> out(bytes.size() / 4);
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(TensorBroadcastBinary, Broadcasting) {
  auto add = [](int32_t& o, const int32_t& a, const int32_t& b) { o = a + b; };
  struct Case {
    std::string name;
    Tensor left, right, templ;
    std::vector<int32_t> result;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"same shape", ints({2}, {1, 2}), ints({2}, {10, 20}), unlabeled({2}, ElementType::RawInt32{}),
                   {11, 22}, ""});
  cases.push_back({"row by column", ints({3, 1}, {1, 2, 3}), ints({1, 4}, {10, 20, 30, 40}),
                   unlabeled({3, 4}, ElementType::RawInt32{}),
                   {11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43}, ""});
  cases.push_back({"rank 0", Tensor(TensorShape(TensorShape::WrappedScalarShape{}), ElementType::RawInt32{}),
                   ints({2}, {1, 2}), unlabeled({2}, ElementType::RawInt32{}), {101, 102}, ""});
  EXPECT_TRUE(cases.back().left.set_buffer(buffer_of<int32_t>({100})));
  cases.push_back({"more axes than the result", ints({1, 2}, {1, 2}), ints({2}, {1, 2}),
                   unlabeled({2}, ElementType::RawInt32{}), {},
                   "cannot broadcast an array of sizes [1, 2] to sizes [2]"});
  cases.push_back({"size-0 template", ints({0}, {}), ints({0}, {}), unlabeled({0}, ElementType::RawInt32{}), {}, ""});
  cases.push_back({"operand kind", ints({2}, {1, 2}), unlabeled({2}, ElementType::Float32{}),
                   unlabeled({2}, ElementType::RawInt32{}), {},
                   "Invalid type reference of `i32` to tensor of type `Float32`"});
  cases.push_back({"template kind", ints({2}, {1, 2}), ints({2}, {1, 2}), unlabeled({2}, ElementType::RawInt8{}), {},
                   "Invalid type reference of `i32` to tensor of type `RawInt8`"});
  cases.push_back({"template quantization", ints({2}, {1, 2}), ints({2}, {1, 2}),
                   unlabeled({2}, ElementType::Int32{QuantizationInfo{}}), {}, "per-tensor quantization("});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer templ_buffer = c.templ.buffer;
    auto r = broadcast_binary<int32_t, int32_t>(c.left, c.right, c.templ, add, false);
    EXPECT_EQ(c.templ.buffer.mem(), templ_buffer.mem());
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(as_ints(*r), c.result);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    }
  }
}

TEST(TensorBroadcastBinary, StoppingFunctionAndForms) {
  auto shift = [](int32_t& o, const int32_t& a, const int32_t& b) -> Result<void> {
    if (b < 0) return err("Shift by negative value is undefined");
    o = a << (b % 32);
    return {};
  };
  Tensor a = ints({3}, {1, 1, 1});
  Tensor ok = ints({3}, {0, 1, 33});
  Tensor neg = ints({3}, {0, -1, 2});
  Tensor templ = unlabeled({3}, ElementType::RawInt32{});
  auto shifted = broadcast_binary<int32_t, int32_t>(a, ok, templ, shift, false);
  EXPECT_EQ(as_ints(*shifted), (std::vector<int32_t>{1, 2, 2}));
  auto stopped = broadcast_binary<int32_t, int32_t>(a, neg, templ, shift, false);
  EXPECT_EQ(stopped.error().message(), "Shift by negative value is undefined");
  // A stopping function is never called on an empty result.
  Tensor empty = ints({0}, {});
  EXPECT_TRUE((broadcast_binary<int32_t, int32_t>(empty, empty, unlabeled({0}, ElementType::RawInt32{}), shift, false)));

  // Mixed operand representations, bool result, the value form.
  Tensor f = unlabeled({2}, ElementType::Float32{});
  ASSERT_TRUE(f.set_buffer(buffer_of<float>({1.0f, 2.0f})));
  Tensor b = unlabeled({2}, ElementType::Bool{});
  auto less = binary_elementwise<float, int32_t, bool>(f, ints({2}, {2, 2}), b,
                                                       [](float x, int32_t y) { return x < static_cast<float>(y); });
  EXPECT_EQ(bytes_of(*less), (std::vector<uint8_t>{1, 0}));
}

TEST(TensorBroadcastBinary, BufferShapeRankAlignment) {
  auto tag = [](const char* l, uint64_t s) {
    return AxisTagSize{AxisTag::label_stride(AxisTagLabel::from_static(l), 1), s};
  };
  BufferShape left_shape;
  left_shape.partitioning_shape = {tag("p", 2)};
  left_shape.in_slice_shape = {tag("x", 5), tag("y", 7)};
  BufferShape right_shape;
  right_shape.partitioning_shape = {tag("p", 2)};
  right_shape.in_slice_shape = {tag("y", 7)};
  Tensor left = Tensor::from_shape_kind(left_shape, ElementType::RawInt32{});
  std::vector<int32_t> lv(70, 1);
  ASSERT_TRUE(left.set_buffer(buffer_of<int32_t>(lv)));
  Tensor right = Tensor::from_shape_kind(right_shape, ElementType::RawInt32{});
  std::vector<int32_t> rv(14);
  for (size_t i = 0; i < rv.size(); ++i) rv[i] = static_cast<int32_t>(i);
  ASSERT_TRUE(right.set_buffer(buffer_of<int32_t>(rv)));
  auto add = [](int32_t& o, const int32_t& a, const int32_t& b) { o = a + b; };
  auto r = broadcast_binary<int32_t, int32_t>(left, right, left, add, true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<int32_t> got = as_ints(*r);
  ASSERT_EQ(got.size(), 70u);
  EXPECT_EQ(got[0], 1);          // p 0, x 0, y 0
  EXPECT_EQ(got[7 * 4 + 3], 4);  // p 0, x 4, y 3
  EXPECT_EQ(got[35 + 7 + 6], 14);  // p 1, x 1, y 6
  auto plain = broadcast_binary<int32_t, int32_t>(left, right, left, add, false);
  EXPECT_EQ(plain.error().message(), "cannot broadcast an array of sizes [2, 7] to sizes [2, 5, 7]");

  Tensor tagged(std::vector<AxisTagSize>{tag("a", 2)}, ElementType::RawInt32{});
  auto refused = broadcast_binary<int32_t, int32_t>(tagged, tagged, tagged, add, true);
  EXPECT_FALSE(refused.has_value());
}

}  // namespace
}  // namespace korvane
