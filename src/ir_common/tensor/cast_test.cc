#include "ir_common/tensor/cast.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ir_common/tensor/tensor_test_util.h"

namespace korvane {
namespace {

using namespace tensor_test;

uint32_t f32_bits(float x) { return std::bit_cast<uint32_t>(x); }

TEST(TensorCast, RulesByPair) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    uint64_t got;
    uint64_t want;
  };
  auto u = [](auto v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
  std::vector<Case> cases = {
      {"f32 300.7 -> i8", u(CastRule<float, int8_t>::apply(300.7f)), u(127)},
      {"f32 -300 -> i8", u(CastRule<float, int8_t>::apply(-300.0f)), u(-128)},
      {"f32 -1.9 -> i8", u(CastRule<float, int8_t>::apply(-1.9f)), u(-1)},
      {"f32 NaN -> i8", u(CastRule<float, int8_t>::apply(nan)), 0},
      {"f32 3e9 -> i32", u(CastRule<float, int32_t>::apply(3e9f)), u(2147483647)},
      {"f32 -3e9 -> i32", u(CastRule<float, int32_t>::apply(-3e9f)), u(-2147483648LL)},
      {"f32 NaN -> i32", u(CastRule<float, int32_t>::apply(nan)), 0},
      {"i32 200 -> i8", u(CastRule<int32_t, int8_t>::apply(200)), u(-56)},
      {"i32 300 -> i9", u(CastRule<int32_t, i9>::apply(300).value), u(-212)},
      {"i32 17 -> i5", u(CastRule<int32_t, i5>::apply(17).value), u(-15)},
      {"i32 9 -> i4", u(CastRule<int32_t, i4>::apply(9).value), u(-7)},
      {"i64 2^32+5 -> i32", u(CastRule<int64_t, int32_t>::apply((int64_t{1} << 32) + 5)), 5},
      {"i32 16777217 -> f32", f32_bits(CastRule<int32_t, float>::apply(16777217)), f32_bits(16777216.0f)},
      {"f32 1.00390625 -> bf16", CastRule<float, bf16>::apply(1.00390625f).bits, 0x3F80},
      {"f32 1.01171875 -> bf16", CastRule<float, bf16>::apply(1.01171875f).bits, 0x3F82},
      {"f32 max -> bf16", CastRule<float, bf16>::apply(std::numeric_limits<float>::max()).bits, 0x7F7F},
      {"f32 inf -> bf16", CastRule<float, bf16>::apply(inf).bits, 0x7F80},
      {"f32 NaN -> bf16", CastRule<float, bf16>::apply(-nan).bits, 0x7FC0},
      {"f32 -subnormal -> bf16", CastRule<float, bf16>::apply(-1e-40f).bits, 0x8000},
      {"f64 1e300 -> bf16", CastRule<double, bf16>::apply(1e300).bits, 0x7F80},
      {"bf16 0x0001 -> f32", f32_bits(CastRule<bf16, float>::apply(bf16::from_bits(0x0001))), 0},
      {"bf16 0x8001 -> f32", f32_bits(CastRule<bf16, float>::apply(bf16::from_bits(0x8001))), 0x80000000},
      {"bf16 0xFFC1 -> f32", f32_bits(CastRule<bf16, float>::apply(bf16::from_bits(0xFFC1))), 0x7FC00000},
      {"bf16 0xFFC1 -> f64", std::bit_cast<uint64_t>(CastRule<bf16, double>::apply(bf16::from_bits(0xFFC1))),
       0x7FF8000000000000},
      {"bf16 0x0001 -> bool", CastRule<bf16, bool>::apply(bf16::from_bits(0x0001)), 1},
      {"f16 0x0001 -> f32", f32_bits(CastRule<f16, float>::apply(f16::from_bits(0x0001))),
       f32_bits(std::ldexp(1.0f, -24))},
      {"f16 0xFE00 -> f32", f32_bits(CastRule<f16, float>::apply(f16::from_bits(0xFE00))), 0x7FC00000},
      {"f32 65520 -> f16", CastRule<float, f16>::apply(65520.0f).bits, 0x7C00},
      {"f32 1e-8 -> f16", CastRule<float, f16>::apply(1e-8f).bits, 0},
      {"f32 1 -> e4m3", CastRule<float, f8_e4>::apply(1.0f).code, 0x38},
      {"f32 500 -> e4m3", CastRule<float, f8_e4>::apply(500.0f).code, 0x7E},
      {"f32 inf -> e4m3", CastRule<float, f8_e4>::apply(inf).code, 0x7E},
      {"f32 NaN -> e4m3", CastRule<float, f8_e4>::apply(nan).code, 0x7F},
      {"f32 60000 -> e5m2", CastRule<float, f8_e5>::apply(60000.0f).code, 0x7B},
      {"f32 62000 -> e5m2", CastRule<float, f8_e5>::apply(62000.0f).code, 0x7C},
      {"f32 NaN -> e5m2", CastRule<float, f8_e5>::apply(nan).code, 0x7E},
      {"f32 0.25 -> e2m1", CastRule<float, f4_e2>::apply(0.25f).code, 0},
      {"f32 0.26 -> e2m1", CastRule<float, f4_e2>::apply(0.26f).code, 1},
      {"f32 5 -> e2m1", CastRule<float, f4_e2>::apply(5.0f).code, 6},
      {"f32 7 -> e2m1", CastRule<float, f4_e2>::apply(7.0f).code, 7},
      {"f32 -7 -> e2m1", CastRule<float, f4_e2>::apply(-7.0f).code, 15},
      {"f32 -0.1 -> e2m1", CastRule<float, f4_e2>::apply(-0.1f).code, 8},
      {"f32 NaN -> e2m1", CastRule<float, f4_e2>::apply(nan).code, 7},
      {"e2m1 -0 -> bool", CastRule<f4_e2, bool>::apply(f4_e2{8}), 0},
      {"e4m3 -0 -> bool", CastRule<f8_e4, bool>::apply(f8_e4{0x80}), 0},
      {"e4m3 NaN -> bool", CastRule<f8_e4, bool>::apply(f8_e4{0x7F}), 1},
      {"e4m3 NaN -> f32", f32_bits(CastRule<f8_e4, float>::apply(f8_e4{0xFF})), 0x7FC00000},
      {"bool -> bf16", CastRule<bool, bf16>::apply(true).bits, 0x3F80},
      {"bool -> i32", u(CastRule<bool, int32_t>::apply(true)), 1},
      {"f32 NaN -> bool", CastRule<float, bool>::apply(nan), 1},
      {"f32 -0 -> bool", CastRule<float, bool>::apply(-0.0f), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TensorCast, Tensors) {
  Tensor src = unlabeled({2, 3}, ElementType::RawInt32{});
  ASSERT_TRUE(src.set_buffer(buffer_of<int32_t>({1, 2, 3, 200, -1, 0})));
  Tensor dst = unlabeled({3, 2}, quantized_int8({{-1, 1}}));
  ASSERT_TRUE((cast_elements<int32_t, int8_t>(src, dst)));
  EXPECT_EQ(values_of<int8_t>(dst), (std::vector<int8_t>{1, 2, 3, -56, -1, 0}));
  EXPECT_EQ(dst.element_type, quantized_int8({{-1, 1}}));

  Tensor f32 = unlabeled({1}, ElementType::Float32{});
  f32.buffer = buffer_of<float>({1.0f});
  Tensor keep = unlabeled({1}, ElementType::Float32{});
  auto wrong = cast_elements<double, float>(f32, keep);
  EXPECT_EQ(wrong.error().message(), "Invalid type reference of `f64` to tensor of type `Float32`");
  EXPECT_EQ(keep.buffer.size(), 0u);

  Tensor five = unlabeled({5}, ElementType::RawInt32{});
  five.buffer = Buffer::new_zeroed(20);
  Tensor six = unlabeled({6}, ElementType::Float32{});
  EXPECT_EQ(panic_text([&] { (void)cast_elements<int32_t, float>(five, six); }),
            assertion_failed("==", "6", "5", "zip_eq: iterators must have the same length"));

  // A strided source is read in index order of its sizes.
  Tensor strided(TensorShape(StridedShape{{AxisTagSizeStride{AxisTag::none(), 3, 2}}, 0}), ElementType::RawInt32{});
  strided.buffer = buffer_of<int32_t>({1, 9, 2, 9, 3});
  Tensor out = unlabeled({3}, ElementType::Float64{});
  ASSERT_TRUE((cast_elements<int32_t, double>(strided, out)));
  EXPECT_EQ(values_of<double>(out), (std::vector<double>{1, 2, 3}));

  Tensor bools = unlabeled({2}, ElementType::Bool{});
  ASSERT_TRUE((cast_unpacked_elements<f4_e2, bool>(DynArray<f4_e2>::from_vec({2}, {f4_e2{8}, f4_e2{1}}), bools)));
  EXPECT_EQ(bytes_of(bools.buffer), (std::vector<uint8_t>{0, 1}));
  Tensor fives = unlabeled({2}, ElementType::RawInt5{});
  ASSERT_TRUE((cast_unpacked_elements<i4, i5>(DynArray<i4>::from_vec({2}, {i4{-8}, i4{7}}), fives)));
  EXPECT_EQ(bytes_of(fives.buffer), (std::vector<uint8_t>{0xF8, 7}));
}

}  // namespace
}  // namespace korvane
