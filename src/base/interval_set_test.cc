#include "base/interval_set.h"

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();

using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;

// The set of the given intervals, built by insertion.
IntervalSet set_of(const Pairs& pairs) {
  IntervalSet set;
  for (auto [s, e] : pairs) set.insert(Interval{s, e});
  return set;
}

Pairs pairs_of(const IntervalSet& set) {
  Pairs out;
  for (const Interval& i : set.iter()) out.emplace_back(i.start, i.end);
  return out;
}

void expect_panic_text(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), text);
  }
}

TEST(Interval, Constructors) {
  EXPECT_EQ(Interval::create(3, 5), (Interval{3, 5}));
  for (auto [s, e] : Pairs{{5, 5}, {6, 5}}) {
    EXPECT_EQ(Interval::create(s, e).error().message(), "Start must be less than end");
  }
  EXPECT_EQ(Interval::try_new(3, 5).value(), (Interval{3, 5}));
  EXPECT_EQ(Interval::try_new(5, 5).value(), std::nullopt);
  EXPECT_EQ(Interval::try_new(6, 5).error().message(), "Start must be less than or equal to end");

  struct Case {
    uint64_t start, length;
    std::optional<Interval> want;
    std::string error;
  };
  const Case cases[] = {
      {4, 3, Interval{4, 7}, ""},
      {MAX - 1, 1, Interval{MAX - 1, MAX}, ""},
      {0, 0, std::nullopt, "Length must be greater than 0"},
      {MAX, 0, std::nullopt, "Length must be greater than 0"},
      {MAX, 1, std::nullopt, "Overflow when computing end"},
      {2, MAX, std::nullopt, "Overflow when computing end"},
  };
  for (const auto& c : cases) {
    auto r = Interval::from_start_len(c.start, c.length);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << c.start << "+" << c.length;
      EXPECT_EQ(r.value(), c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << c.start << "+" << c.length;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Interval, Intersection) {
  struct Case {
    Interval a, b;
    std::optional<Interval> want;
  };
  const Case cases[] = {
      {{0, 5}, {5, 10}, std::nullopt},
      {{0, 10}, {3, 4}, Interval{3, 4}},
      {{0, 5}, {4, 9}, Interval{4, 5}},
      {{4, 9}, {0, 5}, Interval{4, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Interval::intersection(c.a, c.b), c.want) << to_string(c.a) << " " << to_string(c.b);
  }
  EXPECT_EQ(intersect_optional(Interval{0, 5}, Interval{4, 9}), (Interval{4, 5}));
  EXPECT_EQ(intersect_optional(Interval{0, 5}, std::nullopt), std::nullopt);
  EXPECT_EQ(intersect_optional(std::nullopt, Interval{0, 5}), std::nullopt);
}

TEST(IntervalSet, Insert) {
  struct Case {
    Pairs before;
    Interval added;
    bool changed;
    Pairs after;
  };
  const Case cases[] = {
      {{}, {3, 5}, true, {{3, 5}}},
      {{{0, 5}}, {2, 3}, false, {{0, 5}}},
      {{{0, 5}}, {0, 5}, false, {{0, 5}}},
      {{{0, 5}}, {5, 10}, true, {{0, 10}}},
      {{{5, 10}}, {0, 5}, true, {{0, 10}}},
      {{{0, 5}, {6, 7}, {9, 12}}, {3, 8}, true, {{0, 8}, {9, 12}}},
      {{{0, 8}, {9, 12}}, {8, 9}, true, {{0, 12}}},
      {{{3, 10}}, {3, 5}, false, {{3, 10}}},
      {{{3, 4}}, {3, 5}, true, {{3, 5}}},
      {{{0, 2}, {5, 8}}, {2, 3}, true, {{0, 3}, {5, 8}}},
      {{{0, 2}, {5, 8}}, {3, 5}, true, {{0, 2}, {3, 8}}},
      {{{1, 2}, {4, 5}, {7, 8}}, {0, 20}, true, {{0, 20}}},
      {{{0, 2}, {10, 12}}, {5, 6}, true, {{0, 2}, {5, 6}, {10, 12}}},
  };
  for (const auto& c : cases) {
    IntervalSet set;
    for (auto [s, e] : c.before) ASSERT_TRUE(set.insert(Interval{s, e}));
    EXPECT_EQ(set.insert(c.added), c.changed) << to_string(set) << " + " << to_string(c.added);
    EXPECT_EQ(pairs_of(set), c.after) << to_string(set);
  }
}

TEST(IntervalSet, FromRangeAndFromRanges) {
  EXPECT_EQ(pairs_of(IntervalSet::from_range(3, 7)), (Pairs{{3, 7}}));
  EXPECT_TRUE(IntervalSet::from_range(5, 5).is_empty());
  expect_panic_text([] { IntervalSet::from_range(6, 5); }, "Start must be less than or equal to end");

  EXPECT_EQ(pairs_of(IntervalSet::from_ranges(Pairs{{0, 5}, {5, 10}, {7, 7}, {9, 3}})), (Pairs{{0, 10}}));
  EXPECT_TRUE(IntervalSet::from_ranges(Pairs{}).is_empty());
  EXPECT_EQ(pairs_of(IntervalSet::from_ranges(Pairs{{8, 9}, {0, 2}, {1, 3}, {20, MAX}})),
            (Pairs{{0, 3}, {8, 9}, {20, MAX}}));
}

TEST(IntervalSet, UnionWith) {
  auto set = set_of({{0, 2}});
  std::vector<Interval> more{{2, 4}, {6, 8}, {1, 3}};
  EXPECT_EQ(pairs_of(set.union_with(more)), (Pairs{{0, 4}, {6, 8}}));
  EXPECT_EQ(pairs_of(set.union_with(std::vector<Interval>{})), (Pairs{{0, 2}}));
}

TEST(IntervalSet, DifferenceAndSubset) {
  struct Case {
    Pairs a, b, want;
  };
  const Case cases[] = {
      {{{0, 10}}, {{3, 5}}, {{0, 3}, {5, 10}}},
      {{{0, 5}}, {{5, 10}}, {{0, 5}}},
      {{{0, 5}, {8, 12}}, {{0, 5}, {8, 12}}, {}},
      {{{0, 3}, {5, 8}}, {{2, 6}}, {{0, 2}, {6, 8}}},
      {{}, {{1, 2}}, {}},
      {{{1, 2}}, {}, {{1, 2}}},
  };
  for (const auto& c : cases) {
    auto a = set_of(c.a);
    auto b = set_of(c.b);
    EXPECT_EQ(pairs_of(IntervalSet::difference(a, b)), c.want) << to_string(a) << " - " << to_string(b);
    EXPECT_EQ(IntervalSet::is_subset(a, b), c.want.empty());
  }
  EXPECT_TRUE(IntervalSet::is_subset(IntervalSet(), set_of({{1, 2}})));
  EXPECT_TRUE(IntervalSet::is_subset(set_of({{0, 5}}), set_of({{0, 10}})));
  EXPECT_FALSE(IntervalSet::is_subset(set_of({{0, 11}}), set_of({{0, 10}})));
}

TEST(IntervalSet, Complement) {
  struct Case {
    Pairs set, want;
  };
  const Case cases[] = {
      {{}, {{0, MAX}}},
      {{{0, MAX}}, {}},
      {{{3, 5}}, {{0, 3}, {5, MAX}}},
      {{{0, 5}}, {{5, MAX}}},
      {{{1, 2}, {4, MAX}}, {{0, 1}, {2, 4}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairs_of(set_of(c.set).complement()), c.want) << to_string(set_of(c.set));
  }
}

TEST(IntervalSet, BoundsAndLength) {
  auto set = set_of({{3, 5}, {8, 9}});
  EXPECT_EQ(set.start(), 3u);
  EXPECT_EQ(set.end(), 9u);
  EXPECT_EQ(set.len(), 2u);
  EXPECT_EQ(set_of({{0, 3}, {5, 10}}).total_length(), 8u);
  IntervalSet empty;
  EXPECT_EQ(empty.total_length(), 0u);
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.len(), 0u);
  expect_panic_text([&] { (void)empty.start(); }, "empty interval set");
  expect_panic_text([&] { (void)empty.end(); }, "empty interval set");
}

}  // namespace
}  // namespace korvane
