#include "ndarray/fold_at_positions.h"

#include <gtest/gtest.h>

#include <string>

#include "base/panic_text.h"

namespace korvane::array_ext {
namespace {

// An owned sequence of positions from a list.
class ListPositions {
 public:
  explicit ListPositions(std::vector<uint64_t> list) : list_(std::move(list)) {}
  std::optional<uint64_t> next() {
    if (next_ == list_.size()) return std::nullopt;
    return list_[next_++];
  }

 private:
  std::vector<uint64_t> list_;
  std::size_t next_ = 0;
};

struct Minus {
  int operator()(int a, int b) const { return a - b; }
};

TEST(FoldAtPositions, CombinesInArrivalOrder) {
  struct Case {
    std::string name;
    std::vector<int> values;
    std::vector<uint64_t> positions;
    std::optional<std::vector<bool>> mask;
    std::vector<int> out;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"NoValues", {}, {0, 1}, std::nullopt, {7, 8}, {7, 8}},
      {"StoredValueComesFirst", {10, 3, 2}, {0, 0, 0}, std::nullopt, {100}, {5}},
      {"InitialContentIsReplaced", {4}, {1}, std::nullopt, {100, 100}, {100, 4}},
      {"Interleaved", {1, 2, 3, 4}, {0, 1, 0, 1}, std::nullopt, {0, 0}, {-2, -2}},
      {"FewerPositions", {10, 3, 2}, {0, 0}, std::nullopt, {0}, {7}},
      {"SurplusPositions", {10, 3}, {0, 0, 5, 6}, std::nullopt, {0}, {7}},
      {"MaskSkipsAValue", {10, 3, 2, 9}, {0, 0, 0, 1}, std::vector<bool>{true, false, true, true},
       {0, 0}, {8, 9}},
      {"AllMasked", {10, 3}, {1, 1}, std::vector<bool>{false, false}, {5, 6}, {5, 6}},
      {"ShortMask", {10, 3, 2}, {0, 0, 0}, std::vector<bool>{true, true}, {0}, {7}},
      {"SurplusFlags", {10, 3}, {0, 0}, std::vector<bool>{true, true, true, false}, {0}, {7}},
      // A masked value does not need a valid position.
      {"MaskedPositionIsNotChecked", {10, 3}, {0, 9}, std::vector<bool>{true, false}, {0}, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> out = c.out;
    if (c.mask)
      fold_at_positions_masked(std::span<const int>(c.values), std::span<int>(out),
                               ListPositions(c.positions), *c.mask, Minus{});
    else
      fold_at_positions(std::span<const int>(c.values), std::span<int>(out),
                        ListPositions(c.positions), Minus{});
    EXPECT_EQ(out, c.expected);
  }
}

TEST(FoldAtPositions, PositionOutsideTheOutputStops) {
  std::vector<int> values = {1, 2};
  std::vector<int> out(2, 0);
  EXPECT_PANIC(fold_at_positions(std::span<const int>(values), std::span<int>(out), ListPositions({0, 2}),
                                 Minus{}),
               "index out of bounds: the len is 2 but the index is 2");
  // The value at position 0 was stored before the stop.
  EXPECT_EQ(out, (std::vector<int>{1, 0}));

  std::vector<int> none;
  EXPECT_PANIC(fold_at_positions_masked(std::span<const int>(values), std::span<int>(none),
                                        ListPositions({0, 0}), std::vector<bool>{true, true}, Minus{}),
               "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace korvane::array_ext
