#include "ir/tensor_kernel/ein_ops_calculate.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ir/kernel_read/read_testing.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::tag;

template <class T>
Tensor tensor(std::vector<AxisTagSize> axes, ElementType et, std::vector<T> data) {
  Result<Tensor> t = Tensor::from_buffer(std::move(axes), std::move(et), Buffer::from_vec(std::move(data)));
  EXPECT_TRUE(t.has_value()) << t.error().message();
  return *std::move(t);
}

EinOps reduce_ops(std::vector<AxisTagSize> input, std::vector<AxisTag> axes, ReduceMode mode,
           ElementType et = ElementType::Float32{}) {
  EinOps e;
  e.reduce.input = {TaggedShape(std::move(input)), std::move(et)};
  e.reduce.axes = std::move(axes);
  e.reduce.mode = mode;
  return e;
}

template <class T>
std::vector<T> values(const Tensor& t) {
  return t.view<T>()->to_vec();
}

TEST(TensorKernelEinsum, PermutationBetween) {
  struct Case {
    std::vector<AxisTag> from;
    std::vector<AxisTag> to;
    std::vector<uint64_t> perm;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{tag("a"), tag("b"), tag("c")}, {tag("c"), tag("a"), tag("b")}, {2, 0, 1}, ""},
      {{}, {}, {}, ""},
      {{tag("a"), tag("b")}, {tag("a"), tag("z")}, {}, "incompatible sequences"},
      {{tag("a"), tag("b"), tag("c"), tag("d")},
       {tag("a"), tag("b"), tag("c")},
       {},
       "different length of sequences: from_len (4) != permutation.len() (3)"},
      {{tag("a"), tag("a")}, {tag("a"), tag("a")}, {}, "invalid permutation([0, 0])"},
  };
  for (const Case& c : cases) {
    auto perm = permutation_between(c.from, c.to);
    if (c.error.empty()) {
      ASSERT_TRUE(perm.has_value()) << perm.error().message();
      EXPECT_EQ(*perm, c.perm);
    } else {
      ASSERT_FALSE(perm.has_value());
      EXPECT_EQ(perm.error().message(), c.error);
    }
  }
}

TEST(TensorKernelEinsum, MultiplicationElementType) {
  const ElementType f32 = ElementType::Float32{};
  const ElementType i32 = ElementType::RawInt32{};
  EXPECT_EQ(*multiplication_element_type(f32, f32), f32);
  EXPECT_EQ(*multiplication_element_type(i32, i32), i32);
  EXPECT_EQ(multiplication_element_type(f32, i32).error().message(),
            "unsupported element types:\n(Float32, RawInt32)");
  const ElementType q2 = *ElementType::int32_from_scale(2.0);
  const ElementType q05 = *ElementType::int32_from_scale(0.5);
  EXPECT_EQ(*multiplication_element_type(q2, q05), *ElementType::int32_from_scale(1.0));
  // The operand quantized along an axis is taken first.
  const std::vector<double> scales = {2.0, 4.0};
  const ElementType per_axis = *ElementType::int32_from_scales(scales, 1);
  const std::vector<double> expected = {1.0, 2.0};
  EXPECT_EQ(*multiplication_element_type(q05, per_axis), *ElementType::int32_from_scales(expected, 1));
}

TEST(TensorKernelEinsum, ContractsAndReduces) {
  // Input (m:2, k:3), reduced over k.
  const std::vector<float> lhs = {1, 2, 3, 4, 5, 6};
  const std::vector<float> rhs = {1, 1, 1, 2, 2, 2};
  struct Case {
    ReduceMode mode;
    std::vector<float> expected;
  };
  for (const Case& c : std::vector<Case>{{ReduceMode::Add, {6, 30}},
                                         {ReduceMode::Max, {3, 12}},
                                         {ReduceMode::Mul, {6, 960}}}) {
    auto out = calculate_ein_ops(reduce_ops({ax("m", 2), ax("k", 3)}, {tag("k")}, c.mode),
                                 tensor<float>({ax("m", 2), ax("k", 3)}, ElementType::Float32{}, lhs),
                                 tensor<float>({ax("m", 2), ax("k", 3)}, ElementType::Float32{}, rhs));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(values<float>(*out), c.expected);
    EXPECT_EQ(out->shape, TensorShape(StridedShape::from_tagged_shape(TaggedShape({ax("m", 2)}))));
  }

  // No reduced axes: the elementwise product. The second operand is
  // permuted by tag.
  auto product = calculate_ein_ops(reduce_ops({ax("m", 2), ax("n", 3)}, {}, ReduceMode::Add),
                                   tensor<float>({ax("m", 2), ax("n", 3)}, ElementType::Float32{}, lhs),
                                   tensor<float>({ax("n", 3), ax("m", 2)}, ElementType::Float32{},
                                                 std::vector<float>{1, 10, 2, 20, 3, 30}));
  ASSERT_TRUE(product.has_value());
  EXPECT_EQ(values<float>(*product), (std::vector<float>{1, 4, 9, 40, 100, 180}));
}

TEST(TensorKernelEinsum, FloatMaxAndIntegerWrapping) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto max_out = calculate_ein_ops(reduce_ops({ax("m", 3), ax("k", 2)}, {tag("k")}, ReduceMode::Max),
                                   tensor<float>({ax("m", 3), ax("k", 2)}, ElementType::Float32{},
                                                 std::vector<float>{nan, 1, 0.0f, -0.0f, -0.0f, 0.0f}),
                                   tensor<float>({ax("m", 3), ax("k", 2)}, ElementType::Float32{},
                                                 std::vector<float>{1, 1, 1, 1, 1, 1}));
  ASSERT_TRUE(max_out.has_value());
  std::vector<float> got = values<float>(*max_out);
  EXPECT_TRUE(std::isnan(got[0]));
  EXPECT_EQ(std::bit_cast<uint32_t>(got[1]), 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(got[2]), 0u);

  auto add = calculate_ein_ops(reduce_ops({ax("k", 2)}, {tag("k")}, ReduceMode::Add, ElementType::RawInt32{}),
                               tensor<int32_t>({ax("k", 2)}, ElementType::RawInt32{},
                                               std::vector<int32_t>{2147483647, 1}),
                               tensor<int32_t>({ax("k", 2)}, ElementType::RawInt32{}, std::vector<int32_t>{1, 1}));
  ASSERT_TRUE(add.has_value()) << add.error().message();
  EXPECT_EQ(values<int32_t>(*add), (std::vector<int32_t>{std::numeric_limits<int32_t>::min()}));

  auto max_i = calculate_ein_ops(reduce_ops({ax("k", 2)}, {tag("k")}, ReduceMode::Max, ElementType::RawInt32{}),
                                 tensor<int32_t>({ax("k", 2)}, ElementType::RawInt32{}, std::vector<int32_t>{-5, -7}),
                                 tensor<int32_t>({ax("k", 2)}, ElementType::RawInt32{}, std::vector<int32_t>{1, 1}));
  EXPECT_EQ(values<int32_t>(*max_i), (std::vector<int32_t>{-5}));
}

TEST(TensorKernelEinsum, Errors) {
  const EinOps e = reduce_ops({ax("m", 2), ax("k", 2), ax("n", 1)}, {tag("k")}, ReduceMode::Add);
  auto f32 = [](std::vector<AxisTagSize> axes) {
    uint64_t n = 1;
    for (const auto& a : axes) n *= a.size;
    return tensor<float>(std::move(axes), ElementType::Float32{}, std::vector<float>(n, 1.0f));
  };
  const Tensor good = f32({ax("m", 2), ax("k", 2), ax("n", 1)});
  EXPECT_EQ(calculate_ein_ops(e, f32({ax("m", 2), ax("z", 2), ax("n", 1)}), good).error().message(),
            "incompatible sequences");
  EXPECT_EQ(calculate_ein_ops(e, good, f32({ax("m", 2), ax("k", 2), ax("n", 1), ax("x", 1)})).error().message(),
            "different length of sequences: from_len (4) != permutation.len() (3)");
  const Tensor ints = tensor<int32_t>({ax("m", 2), ax("k", 2), ax("n", 1)}, ElementType::RawInt32{},
                                      std::vector<int32_t>(4, 1));
  EXPECT_EQ(calculate_ein_ops(e, good, ints).error().message(),
            "unsupported element types:\n(Float32, RawInt32)");

  // Quantized per axis on a reduced axis.
  const std::vector<double> scales = {1.0, 2.0};
  const ElementType per_axis = *ElementType::int32_from_scales(scales, 1);
  const EinOps q = reduce_ops({ax("m", 2), ax("k", 2)}, {tag("k")}, ReduceMode::Add, per_axis);
  auto on_k = calculate_ein_ops(q, tensor<int32_t>({ax("m", 2), ax("k", 2)}, per_axis, std::vector<int32_t>(4, 1)),
                                tensor<int32_t>({ax("m", 2), ax("k", 2)}, *ElementType::int32_from_scale(1.0),
                                                std::vector<int32_t>(4, 1)));
  EXPECT_EQ(on_k.error().message(), "reduce on quantized axis not supported");
}

TEST(TensorKernelEinsum, RoundToBfloat16) {
  struct Case {
    uint32_t in;
    uint32_t out;
  };
  const std::vector<Case> cases = {
      {0x3F800000, 0x3F800000},  // 1.0
      {0x3F808000, 0x3F800000},  // tie to even (down)
      {0x3F818000, 0x3F820000},  // tie to even (up)
      {0x3F808001, 0x3F810000},  // above the tie
      {0x7F7FFFFF, 0x7F800000},  // largest finite rounds to infinity
      {0xFF7FFFFF, 0xFF800000},
      {0x00000001, 0x00000000},  // subnormal
      {0x80000001, 0x80000000},
      {0x7F800000, 0x7F800000},  // infinity stays
      {0xFFC12345, 0x7FC00000},  // NaN
      {0x80000000, 0x80000000},
  };
  for (const Case& c : cases) EXPECT_EQ(round_bits_to_bfloat16(c.in), c.out) << std::hex << c.in;

  Tensor t = tensor<float>({ax("a", 2)}, ElementType::Float32{},
                           std::vector<float>{std::bit_cast<float>(0x3F818000u), 1.0f});
  round_to_bfloat16(t);
  EXPECT_EQ(t.element_type, ElementType(ElementType::Float32{}));
  EXPECT_EQ(values<float>(t), (std::vector<float>{std::bit_cast<float>(0x3F820000u), 1.0f}));
}

}  // namespace
}  // namespace korvane::ir
