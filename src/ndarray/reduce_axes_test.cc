#include "ndarray/reduce_axes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace korvane::array_ext {
namespace {

struct Plus {
  int64_t operator()(int64_t a, int64_t b) const { return a + b; }
};

std::vector<int64_t> iota(std::size_t n) {
  std::vector<int64_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(ReduceAxes, SumsOverAxisSets) {
  struct Case {
    std::string name;
    ArrayShape shape;
    std::vector<int64_t> data;
    std::vector<uint64_t> axes;
    int64_t init;
    std::optional<std::vector<bool>> mask;
    bool keep_dims;
    ArrayShape out_shape;
    std::vector<int64_t> out;
  };
  const ArrayShape s232 = {2, 3, 2};
  const std::vector<Case> cases = {
      {"MiddleAxis", s232, iota(12), {1}, 0, std::nullopt, false, {2, 2}, {6, 9, 24, 27}},
      {"MiddleAxisKept", s232, iota(12), {1}, 0, std::nullopt, true, {2, 1, 2}, {6, 9, 24, 27}},
      {"OuterAxes", s232, iota(12), {0, 2}, 0, std::nullopt, false, {3}, {14, 22, 30}},
      {"AxesInAnyOrder", s232, iota(12), {2, 0}, 0, std::nullopt, false, {3}, {14, 22, 30}},
      {"RepeatedAxis", s232, iota(12), {1, 1}, 0, std::nullopt, false, {2, 2}, {6, 9, 24, 27}},
      {"LastAxis", s232, iota(12), {2}, 0, std::nullopt, false, {2, 3}, {1, 5, 9, 13, 17, 21}},
      {"EveryAxis", s232, iota(12), {0, 1, 2}, 0, std::nullopt, false, {}, {66}},
      {"EveryAxisKept", s232, iota(12), {2, 1, 0}, 0, std::nullopt, true, {1, 1, 1}, {66}},
      {"NoAxes", s232, iota(12), {}, 5, std::nullopt, false, s232, iota(12)},
      {"AxesBeyondTheRank", s232, iota(12), {3, 9}, 5, std::nullopt, true, s232, iota(12)},
      {"Scalar", {}, {9}, {0}, 5, std::nullopt, false, {}, {9}},
      {"ScalarKept", {}, {9}, {0}, 5, std::nullopt, true, {}, {9}},
      {"ReducedAxisEmpty", {3, 0}, {}, {1}, 7, std::nullopt, false, {3}, {7, 7, 7}},
      {"RetainedAxisEmpty", {0, 3}, {}, {1}, 7, std::nullopt, false, {0}, {}},
      {"InitStaysOut", {2}, {1, 2}, {0}, 7, std::nullopt, false, {}, {3}},
      {"Masked", {2, 3}, iota(6), {1}, -1, std::vector<bool>{true, false, true, false, false, false},
       false, {2}, {2, -1}},
      {"ShortMask", {2, 3}, iota(6), {1}, -1, std::vector<bool>{true, true}, false, {2}, {1, -1}},
      {"SurplusFlags", {2, 3}, iota(6), {0}, -1,
       std::vector<bool>{true, true, true, true, false, true, true, true}, false, {3}, {3, 1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynArray<int64_t> input = DynArray<int64_t>::from_vec(c.shape, c.data);
    DynArray<int64_t> got = reduce_axes(input.view(), c.axes, c.init, Plus{}, c.mask, c.keep_dims);
    EXPECT_EQ(got.shape(), c.out_shape);
    EXPECT_TRUE(got.is_row_major());
    EXPECT_EQ(got.to_vec(), c.out);
  }
}

TEST(ReduceAxes, LeftFoldInLogicalOrder) {
  // Subtraction shows the order: ((10 - 3) - 2) - 1.
  DynArray<int32_t> line = DynArray<int32_t>::from_vec({4}, {10, 3, 2, 1});
  auto minus = [](int32_t a, int32_t b) { return a - b; };
  EXPECT_EQ(reduce_axes(line.view(), {0}, 0, minus, std::nullopt, false).to_vec(),
            std::vector<int32_t>{4});

  // A transposed view combines in its own index order, not in memory order.
  std::vector<int32_t> memory = {1, 2, 3, 4};  // logical [[1, 3], [2, 4]]
  DynArrayView<int32_t> transposed(memory.data(), {2, 2}, {1, 2});
  EXPECT_EQ(reduce_axes(transposed, {1}, 0, minus, std::nullopt, false).to_vec(),
            (std::vector<int32_t>{-2, -2}));
  EXPECT_EQ(reduce_axes(transposed, {0}, 0, minus, std::nullopt, false).to_vec(),
            (std::vector<int32_t>{-1, -1}));

  // Floating-point sums round step by step in that order:
  // ((1e8 + 1) - 1e8) + 1 is 1 in single precision, the memory order gives 2.
  std::vector<float> floats = {1e8f, -1e8f, 1.0f, 1.0f};
  DynArrayView<float> floats_t(floats.data(), {2, 2}, {1, 2});
  auto plus = [](float a, float b) { return a + b; };
  EXPECT_EQ(reduce_axes(floats_t, {0, 1}, 0.0f, plus, std::nullopt, false).to_vec(),
            std::vector<float>{1.0f});
}

TEST(ReduceAxes, BuiltInSignedMaximum) {
  DynArray<int32_t> lengths = DynArray<int32_t>::from_vec({2, 2}, {-5, -3, 4, -9});
  EXPECT_EQ(reduce_axes(lengths.view(), {1}, 0, SignedMax{}, std::nullopt, false).to_vec(),
            (std::vector<int32_t>{-3, 4}));
  EXPECT_EQ(reduce_axes(lengths.view(), {0, 1}, 0, SignedMax{}, std::nullopt, true).shape(),
            (ArrayShape{1, 1}));
}

TEST(ReduceAxes, PlanMergesRunsOfAxes) {
  struct Case {
    std::vector<uint64_t> axes;
    std::vector<uint64_t> group_sizes;
    std::vector<uint64_t> destination_strides;
  };
  const std::vector<Case> cases = {
      {{1, 2}, {2, 12, 5}, {5, 0, 1}},
      {{0, 2}, {2, 3, 4, 5}, {0, 5, 0, 1}},
      {{}, {120}, {1}},
      {{0, 1, 2, 3}, {120}, {0}},
  };
  for (const Case& c : cases) {
    detail::ReductionPlan plan = detail::plan_reduction(ArrayShape{2, 3, 4, 5}, c.axes, false);
    EXPECT_EQ(plan.group_sizes, c.group_sizes);
    EXPECT_EQ(plan.destination_strides, c.destination_strides);
  }
}

}  // namespace
}  // namespace korvane::array_ext
