#include "ndarray/sliced_copy.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "base/error.h"
#include "base/panic_text.h"

namespace korvane::array_ext {
namespace {

using korvane::testkit::panic_text;

// The indices a slice selects on an axis, straight from its definition.
std::vector<uint64_t> selected_indices(const AxisSlice& s, uint64_t len) {
  int64_t l = static_cast<int64_t>(len);
  int64_t start = s.start < 0 ? s.start + l : s.start;
  int64_t end = !s.end ? l : *s.end < 0 ? *s.end + l : *s.end;
  std::vector<uint64_t> out;
  if (s.step > 0)
    for (int64_t i = start; i < end; i += s.step) out.push_back(i);
  else
    for (int64_t i = end - 1; i >= start; i += s.step) out.push_back(i);
  return out;
}

// The expected result: shape and row-major elements.
std::pair<ArrayShape, std::vector<int>> expected_slice(const DynArrayView<int>& view,
                                                       const std::vector<AxisSlice>& slices) {
  std::size_t n = view.ndim();
  std::vector<std::vector<uint64_t>> picks;
  ArrayShape shape;
  for (std::size_t k = 0; k < n; ++k) {
    picks.push_back(selected_indices(slices[k], view.shape()[k]));
    shape.push_back(picks.back().size());
  }
  std::vector<int> elements;
  std::vector<uint64_t> j(n, 0), index(n);
  uint64_t count = 1;
  for (uint64_t len : shape) count *= len;
  for (uint64_t e = 0; e < count; ++e) {
    for (std::size_t k = 0; k < n; ++k) index[k] = picks[k][j[k]];
    elements.push_back(view.at(index));
    for (std::size_t k = n; k-- > 0;) {
      if (++j[k] < shape[k]) break;
      j[k] = 0;
    }
  }
  return {shape, elements};
}

TEST(SlicedCopy, SlicedShape) {
  struct Case {
    std::vector<AxisSlice> slices;
    ArrayShape lens;
  };
  const std::vector<Case> cases = {
      {{{0, 4, 2}, {1, 5, 3}, {0, 6, 1}, {2, 7, 1}}, {2, 2, 6, 5}},
      {{{2, 2, 2}, {3, 1, 1}}, {0, 0}},
      {{{0, 7, 3}}, {3}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sliced_shape(c.slices), c.lens);
  EXPECT_EQ(panic_text([] { sliced_shape(std::vector<AxisSlice>{{0, 2, 1}, {0, std::nullopt, 1}}); }),
            "slice has no end");
  EXPECT_EQ(panic_text([] { sliced_shape(std::vector<AxisSlice>{{0, 2, 0}}); }),
            "slice step must not be 0");
}

TEST(SlicedCopy, BothRoutesSelectTheSameElements) {
  std::vector<int> data(840);
  std::iota(data.begin(), data.end(), 0);
  const ArrayShape four = {4, 5, 6, 7};
  const ArrayStrides row_major = {210, 42, 7, 1};
  const ArrayStrides permuted = {1, 4, 20, 120};
  const std::vector<AxisSlice> forward = {{0, 4, 2}, {1, 5, 3}, {0, 6, 1}, {2, 7, 1}};
  struct Case {
    std::string name;
    ArrayShape shape;
    ArrayStrides strides;
    std::vector<AxisSlice> slices;
    bool row_copy;
  };
  const std::vector<Case> cases = {
      {"RowCopy", four, row_major, forward, true},
      {"PermutedView", four, permuted, forward, false},
      {"LastStepTwo", four, row_major, {{0, 4, 2}, {1, 5, 3}, {0, 6, 1}, {0, 7, 2}}, false},
      {"EmptyMiddleAxis", four, row_major, {{0, 4, 2}, {2, 2, 2}, {0, 6, 1}, {0, 7, 1}}, true},
      {"EmptyLastAxis", four, row_major, {{0, 4, 1}, {0, 5, 1}, {0, 6, 1}, {3, 3, 1}}, true},
      {"StartAfterEnd", four, row_major, {{3, 1, 1}, {0, 5, 1}, {0, 6, 1}, {0, 7, 1}}, true},
      {"ZeroLengthAxisIsRowMajor", {2, 0, 3, 4}, {0, 0, 0, 0},
       {{0, 2, 1}, {0, 0, 1}, {0, 3, 1}, {0, 4, 1}}, true},
      {"CountingFromTheEnd", four, row_major, {{-1, 4, 1}, {0, 5, 1}, {0, 6, 1}, {0, 7, 1}}, false},
      {"NoEnd", four, row_major, {{0, std::nullopt, 1}, {0, 5, 1}, {0, 6, 1}, {0, 7, 1}}, false},
      {"Reversed", four, row_major, {{0, 4, 1}, {0, 5, 1}, {0, 6, -1}, {0, 7, 1}}, false},
      {"ReversedWithStep", four, permuted, {{0, 4, -3}, {1, 5, 2}, {0, 6, -4}, {1, 7, 5}}, false},
      {"LastIndexOnly", {6, 7}, {7, 1}, {{-1, std::nullopt, 1}, {0, std::nullopt, 1}}, false},
      {"SurplusSlicesIgnored", {6, 7}, {7, 1}, {{1, 3, 1}, {0, 7, 2}, {99, 0, 0}}, false},
      {"Scalar", {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynArrayView<int> view(data.data(), c.shape, c.strides);
    EXPECT_EQ(detail::row_copy_route(c.shape, c.strides, c.slices), c.row_copy);
    DynArray<int> got = sliced_copy(view, std::span<const AxisSlice>(c.slices));
    auto [shape, elements] = expected_slice(view, c.slices);
    EXPECT_EQ(got.shape(), shape);
    EXPECT_EQ(got.to_vec(), elements);
    if (c.row_copy) {
      EXPECT_TRUE(got.is_row_major());
    }
  }
}

TEST(SlicedCopy, GeneralRouteKeepsAContiguousBlockAsItLies) {
  std::vector<int> data = {0, 1, 2, 3, 4, 5};
  DynArrayView<int> view = DynArrayView<int>::row_major(data.data(), {2, 3});
  std::vector<AxisSlice> slices = {{0, std::nullopt, -1}, {0, std::nullopt, 1}};
  DynArray<int> got = sliced_copy(view, std::span<const AxisSlice>(slices));
  EXPECT_EQ(got.strides(), (ArrayStrides{-3, 1}));
  EXPECT_EQ(got.to_vec(), (std::vector<int>{3, 4, 5, 0, 1, 2}));
}

TEST(SlicedCopy, BrokenSlicesStop) {
  std::vector<int> data(840, 0);
  DynArrayView<int> view = DynArrayView<int>::row_major(data.data(), {4, 5, 6, 7});
  struct Case {
    std::string name;
    std::vector<AxisSlice> slices;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"TooFewSlices", {{0, 4, 1}, {0, 5, 1}, {0, 6, 1}},
       "index out of bounds: the len is 3 but the index is 3"},
      // A forward slice past the end of its axis never reads outside the view.
      {"EndBeyondTheAxis", {{0, 4, 1}, {0, 5, 1}, {4, 8, 1}, {0, 7, 1}},
       "slice end 8 is out of bounds for an axis of length 6"},
      {"StartBeyondTheAxis", {{0, 4, 1}, {6, 9, 1}, {0, 6, 1}, {0, 7, 1}},
       "slice start 6 is out of bounds for an axis of length 5"},
      {"StepZero", {{0, 4, 0}, {0, 5, 1}, {0, 6, 1}, {0, 7, 1}}, "slice step must not be 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panic_text([&] { sliced_copy(view, std::span<const AxisSlice>(c.slices)); }), c.text)
        << c.name;
  }
}

}  // namespace
}  // namespace korvane::array_ext
