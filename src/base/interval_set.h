// Sets of unsigned 64-bit positions kept as disjoint half-open intervals.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvane {

// A non-empty half-open range [start, end). 2^64 - 1 can be an end but is
// never covered. Ordered by start, then end.
struct Interval {
  uint64_t start = 0;
  uint64_t end = 1;

  // [start, end), or "Start must be less than end".
  static Result<Interval> create(uint64_t start, uint64_t end);
  // No interval when start == end; "Start must be less than or equal to
  // end" when start > end.
  static Result<std::optional<Interval>> try_new(uint64_t start, uint64_t end);
  // [start, start + length); "Length must be greater than 0" for length 0,
  // "Overflow when computing end" when the end exceeds 2^64 - 1. On success
  // the interval is always present.
  static Result<std::optional<Interval>> from_start_len(uint64_t start, uint64_t length);

  // The common part of two intervals, if they share a position.
  static std::optional<Interval> intersection(const Interval& a, const Interval& b);

  uint64_t length() const { return end - start; }

  friend auto operator<=>(const Interval&, const Interval&) = default;
};

std::optional<Interval> intersect_optional(const std::optional<Interval>& a,
                                           const std::optional<Interval>& b);

std::string to_string(const Interval& i);

// Intervals in ascending order, never overlapping and never touching: every
// maximal run of covered positions is exactly one stored interval.
class IntervalSet {
 public:
  // The empty set.
  IntervalSet() = default;

  // The set of [start, end): empty when start == end; stops with "Start must
  // be less than or equal to end" when start > end.
  static IntervalSet from_range(uint64_t start, uint64_t end);

  // The positions of every valid (start, end) pair; empty and reversed pairs
  // are left out silently.
  template <std::ranges::input_range R>
  static IntervalSet from_ranges(R&& pairs);

  // The positions of a and not of b.
  static IntervalSet difference(const IntervalSet& a, const IntervalSet& b);

  // Whether every position of a is covered by b.
  static bool is_subset(const IntervalSet& a, const IntervalSet& b);

  // Adds `interval`, merging it with the stored intervals it overlaps or
  // touches. False, with the set unchanged, when one stored interval already
  // covers it.
  bool insert(const Interval& interval);

  // The positions of this set and of every interval of `intervals`.
  template <std::ranges::input_range R>
  IntervalSet union_with(R&& intervals) const;

  // The positions of [0, 2^64 - 1) that this set does not cover.
  IntervalSet complement() const;

  // The first start and the last end; both stop with "empty interval set" on
  // an empty set.
  uint64_t start() const;
  uint64_t end() const;

  // The number of covered positions.
  uint64_t total_length() const;

  size_t len() const { return intervals_.size(); }
  bool is_empty() const { return intervals_.empty(); }
  // The stored intervals in ascending order.
  const std::set<Interval>& iter() const { return intervals_; }

  friend bool operator==(const IntervalSet&, const IntervalSet&) = default;

 private:
  // A boundary of an input interval: its position and weight, positive at
  // the start and negative at the end.
  struct Event {
    uint64_t position;
    int32_t delta;
  };
  static void add_events(std::vector<Event>& events, const Interval& interval, int32_t weight);
  // The positions where the running sum of weights counts as inside: above
  // zero, or at least zero when `inside_at_zero`.
  static IntervalSet sweep(std::vector<Event> events, bool inside_at_zero);

  std::set<Interval> intervals_;
};

std::string to_string(const IntervalSet& set);

template <std::ranges::input_range R>
IntervalSet IntervalSet::from_ranges(R&& pairs) {
  std::vector<Event> events;
  for (auto&& [s, e] : pairs) {
    auto interval = Interval::try_new(s, e);
    if (interval.has_value() && interval->has_value()) add_events(events, **interval, 1);
  }
  return sweep(std::move(events), false);
}

template <std::ranges::input_range R>
IntervalSet IntervalSet::union_with(R&& intervals) const {
  std::vector<Event> events;
  for (const Interval& i : intervals_) add_events(events, i, 1);
  for (const Interval& i : intervals) add_events(events, i, 1);
  return sweep(std::move(events), false);
}

}  // namespace korvane
