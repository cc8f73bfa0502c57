#include "ndarray/dyn_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

#include "base/error.h"
#include "base/panic_text.h"

namespace korvane {
namespace {

using korvane::testkit::panic_text;

std::string describe(const AxisSlice& s) {
  return std::to_string(s.start) + ":" + (s.end ? std::to_string(*s.end) : "") + ":" +
         std::to_string(s.step);
}

std::vector<int> iota(std::size_t n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(DynArray, RowMajorTest) {
  struct Case {
    ArrayShape shape;
    ArrayStrides strides;
    bool row_major;
  };
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{2, 3}, {3, 1}, true},
      {{2, 3}, {1, 2}, false},
      {{2, 3}, {4, 1}, false},       // padded rows
      {{2, 0}, {7, -3}, true},       // empty
      {{2, 1, 3}, {3, 99, 1}, true}, // a length-1 axis may have any stride
      {{1, 1}, {5, -5}, true},
      {{3}, {-1}, false},
      {{3}, {0}, false},             // broadcast
      {{1, 3}, {0, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape) + " " + ::testing::PrintToString(c.strides));
    EXPECT_EQ(is_row_major(c.shape, c.strides), c.row_major);
  }
  EXPECT_EQ(row_major_strides(ArrayShape{2, 3, 4}), (ArrayStrides{12, 4, 1}));
  EXPECT_EQ(row_major_strides(ArrayShape{}), ArrayStrides{});
}

TEST(DynArray, ConstructionAndElementAccess) {
  DynArray<int> filled = DynArray<int>::filled({2, 3}, 7);
  EXPECT_EQ(filled.shape(), (ArrayShape{2, 3}));
  EXPECT_EQ(filled.strides(), (ArrayStrides{3, 1}));
  EXPECT_EQ(filled.to_vec(), std::vector<int>(6, 7));

  DynArray<int> a = DynArray<int>::from_vec({2, 3}, iota(6));
  EXPECT_EQ(a.at({1, 2}), 5);
  a.at({0, 1}) = 40;
  EXPECT_EQ(a.view().at({0, 1}), 40);
  EXPECT_EQ(a.len(), 6u);

  DynArray<int> scalar = DynArray<int>::from_vec({}, {9});
  EXPECT_EQ(scalar.ndim(), 0u);
  EXPECT_EQ(scalar.at({}), 9);

  DynArray<bool> flags = DynArray<bool>::from_vec({3}, {true, false, true});
  EXPECT_EQ(flags.to_vec(), (std::vector<bool>{true, false, true}));

  DynArray<int> empty;
  EXPECT_EQ(empty.shape(), (ArrayShape{0}));
  EXPECT_TRUE(empty.is_empty());

  // Copies are deep; a moved-from array is empty.
  DynArray<int> copy = a;
  copy.at({0, 0}) = -1;
  EXPECT_EQ(a.at({0, 0}), 0);
  DynArray<int> moved = std::move(copy);
  EXPECT_EQ(moved.at({0, 0}), -1);
  EXPECT_TRUE(copy.is_empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved == moved);
  EXPECT_FALSE(moved == a);
}

TEST(DynArray, BrokenPreconditionsStop) {
  DynArray<int> a = DynArray<int>::from_vec({2, 3}, iota(6));
  struct Case {
    std::string name;
    std::function<void()> run;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"TooFewElements", [] { DynArray<int>::from_vec({2, 3}, iota(5)); },
       "an array of shape [2, 3] holds 6 elements, but 5 were given"},
      {"StridesPerAxis", [] { DynArrayView<int>(nullptr, {2, 3}, {1}); },
       "an array layout needs one stride per axis: 2 axes but 1 strides"},
      {"TooManyElements", [] { DynArray<int>::uninitialized({uint64_t{1} << 32, uint64_t{1} << 31}); },
       "an array of shape [4294967296, 2147483648] has too many elements"},
      {"TooManyBytes", [] { DynArray<int>::uninitialized({uint64_t{1} << 62, 0}); },
       "an array of shape [4611686018427387904, 0] has too many elements"},
      {"IndexOutOfBounds", [&] { (void)a.at({1, 3}); },
       "index out of bounds: the len is 3 but the index is 3"},
      {"IndexOfWrongRank", [&] { (void)a.at({1}); },
       "an index of 1 axes does not fit an array of 2 axes"},
      {"AxisOutOfBounds", [&] { a.view().slice_axis(2, AxisSlice{}); },
       "index out of bounds: the len is 2 but the index is 2"},
      {"AssignOfOtherShape",
       [&] {
         DynArray<int> b = DynArray<int>::filled({3, 2}, 0);
         b.view_mut().assign(a.view());
       },
       "cannot assign an array of shape [2, 3] to a view of shape [3, 2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(panic_text(c.run), c.text) << c.name;
}

TEST(DynArray, SliceAxis) {
  struct Case {
    AxisSlice slice;
    std::vector<int> selected;  // panics when empty and `text` is set
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0, std::nullopt, 1}, {0, 1, 2, 3, 4}, ""},
      {{1, 4, 2}, {1, 3}, ""},
      {{0, 5, 3}, {0, 3}, ""},
      {{0, std::nullopt, -1}, {4, 3, 2, 1, 0}, ""},
      {{1, 4, -2}, {3, 1}, ""},
      {{0, std::nullopt, -2}, {4, 2, 0}, ""},
      {{-1, std::nullopt, 1}, {4}, ""},
      {{-3, -1, 1}, {2, 3}, ""},
      {{3, 1, 1}, {}, ""},
      {{5, std::nullopt, 1}, {}, ""},
      {{0, 1, 1}, {0}, ""},
      {{0, 2, 0}, {}, "slice step must not be 0"},
      {{6, std::nullopt, 1}, {}, "slice start 6 is out of bounds for an axis of length 5"},
      {{-6, std::nullopt, 1}, {}, "slice start -6 is out of bounds for an axis of length 5"},
      {{0, 6, 1}, {}, "slice end 6 is out of bounds for an axis of length 5"},
      {{0, -7, 1}, {}, "slice end -7 is out of bounds for an axis of length 5"},
  };
  std::vector<int> data = iota(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.slice));
    DynArrayView<int> v = DynArrayView<int>::row_major(data.data(), {5});
    if (!c.text.empty()) {
      EXPECT_EQ(panic_text([&] { v.slice_axis_inplace(0, c.slice); }), c.text);
      EXPECT_EQ(v.shape(), ArrayShape{5});  // left as it was
      continue;
    }
    DynArrayView<int> s = v.slice_axis(0, c.slice);
    EXPECT_EQ(s.to_vec(), c.selected);
    EXPECT_EQ(s.shape(), ArrayShape{c.selected.size()});
  }
}

TEST(DynArray, OwnedCopyKeepsContiguousMemoryOrder) {
  std::vector<int> data = iota(12);
  struct Case {
    std::string name;
    DynArrayView<int> view;
    std::vector<int> elements;
    ArrayStrides owned_strides;
  };
  const std::vector<Case> cases = {
      {"RowMajor", DynArrayView<int>(data.data(), {3, 4}, {4, 1}), iota(12), {4, 1}},
      {"Transposed", DynArrayView<int>(data.data(), {4, 3}, {1, 4}),
       {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}, {1, 4}},
      {"Reversed", DynArrayView<int>(data.data() + 11, {12}, {-1}),
       {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {-1}},
      {"ReversedRows", DynArrayView<int>(data.data() + 8, {3, 4}, {-4, 1}),
       {8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}, {-4, 1}},
      {"EveryOther", DynArrayView<int>(data.data(), {6}, {2}), {0, 2, 4, 6, 8, 10}, {1}},
      {"Broadcast", DynArrayView<int>(data.data(), {2, 3}, {0, 1}), {0, 1, 2, 0, 1, 2}, {3, 1}},
      {"Scalar", DynArrayView<int>(data.data() + 5, {}, {}), {5}, {}},
      {"Empty", DynArrayView<int>(data.data(), {0, 3}, {-7, 2}), {}, {3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynArray<int> owned = c.view.to_owned();
    EXPECT_EQ(owned.shape(), c.view.shape());
    EXPECT_EQ(owned.strides(), c.owned_strides);
    EXPECT_EQ(owned.to_vec(), c.elements);
    EXPECT_EQ(c.view.to_vec(), c.elements);

    CowArray<int> rm = c.view.as_row_major();
    EXPECT_EQ(rm.is_borrowed(), c.view.is_row_major());
    EXPECT_TRUE(rm.view().is_row_major());
    EXPECT_EQ(std::vector<int>(rm.elements().begin(), rm.elements().end()), c.elements);
  }
}

TEST(DynArray, AssignAndFillFollowLogicalIndices) {
  DynArray<int> source = DynArray<int>::from_vec({2, 3}, iota(6));
  // A transposed destination receives the same logical elements.
  DynArray<int> dest = DynArray<int>::filled({3, 2}, 0);
  DynArrayViewMut<int> transposed(dest.data(), {2, 3}, {1, 2});
  transposed.assign(source.view());
  EXPECT_EQ(dest.to_vec(), (std::vector<int>{0, 3, 1, 4, 2, 5}));

  // A narrowed mutable view writes only its selection.
  dest.view_mut().slice_axis(0, AxisSlice{1, 2, 1}).fill(-1);
  EXPECT_EQ(dest.to_vec(), (std::vector<int>{0, 3, -1, -1, 2, 5}));

  DynArray<int> scalar = DynArray<int>::filled({}, 0);
  scalar.view_mut().assign(DynArrayView<int>(source.data() + 4, {}, {}));
  EXPECT_EQ(scalar.at({}), 4);
}

}  // namespace
}  // namespace korvane
