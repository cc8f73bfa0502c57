#include "base/interval_set.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace korvane {

namespace {

constexpr uint64_t MAX_POSITION = std::numeric_limits<uint64_t>::max();

}  // namespace

Result<Interval> Interval::create(uint64_t start, uint64_t end) {
  if (start >= end) return err("Start must be less than end");
  return Interval{start, end};
}

Result<std::optional<Interval>> Interval::try_new(uint64_t start, uint64_t end) {
  if (start > end) return err("Start must be less than or equal to end");
  if (start == end) return std::optional<Interval>();
  return std::optional<Interval>(Interval{start, end});
}

Result<std::optional<Interval>> Interval::from_start_len(uint64_t start, uint64_t length) {
  if (length == 0) return err("Length must be greater than 0");
  if (length > MAX_POSITION - start) return err("Overflow when computing end");
  return try_new(start, start + length);
}

std::optional<Interval> Interval::intersection(const Interval& a, const Interval& b) {
  if (a.start < b.end && b.start < a.end)
    return Interval{std::max(a.start, b.start), std::min(a.end, b.end)};
  return std::nullopt;
}

std::optional<Interval> intersect_optional(const std::optional<Interval>& a,
                                           const std::optional<Interval>& b) {
  if (a && b) return Interval::intersection(*a, *b);
  return std::nullopt;
}

std::string to_string(const Interval& i) { return fmt::format("[{}, {})", i.start, i.end); }

IntervalSet IntervalSet::from_range(uint64_t start, uint64_t end) {
  auto interval = Interval::try_new(start, end);
  if (!interval) panic(interval.error().message());
  IntervalSet set;
  if (*interval) set.intervals_.insert(**interval);
  return set;
}

bool IntervalSet::insert(const Interval& interval) {
  const uint64_t s = interval.start;
  const uint64_t e = interval.end;
  // The stored intervals that overlap or touch [s, e). Only the predecessor
  // can start before s, as the stored intervals are separated by gaps.
  auto first = intervals_.lower_bound(interval);
  if (first != intervals_.begin()) {
    const Interval& p = *std::prev(first);
    bool touches = (p.start < e && s < p.end) || p.start == e || s == p.end;
    if (touches) first = std::prev(first);
  }
  auto last = first;
  while (last != intervals_.end() && last->start <= e) ++last;

  for (auto it = first; it != last; ++it) {
    if (it->start <= s && e <= it->end) return false;
  }
  Interval merged = interval;
  if (first != last) {
    merged.start = std::min(s, first->start);
    merged.end = std::max(e, std::prev(last)->end);
  }
  auto hint = intervals_.erase(first, last);
  intervals_.insert(hint, merged);
  return true;
}

uint64_t IntervalSet::start() const {
  if (intervals_.empty()) panic("empty interval set");
  return intervals_.begin()->start;
}

uint64_t IntervalSet::end() const {
  if (intervals_.empty()) panic("empty interval set");
  return intervals_.rbegin()->end;
}

uint64_t IntervalSet::total_length() const {
  uint64_t total = 0;
  for (const Interval& i : intervals_) total += i.length();
  return total;
}

IntervalSet IntervalSet::difference(const IntervalSet& a, const IntervalSet& b) {
  std::vector<Event> events;
  events.reserve(2 * (a.len() + b.len()));
  for (const Interval& i : a.intervals_) add_events(events, i, 1);
  for (const Interval& i : b.intervals_) add_events(events, i, -1);
  return sweep(std::move(events), false);
}

bool IntervalSet::is_subset(const IntervalSet& a, const IntervalSet& b) {
  return difference(a, b).is_empty();
}

IntervalSet IntervalSet::complement() const {
  std::vector<Event> events;
  events.reserve(2 * len());
  for (const Interval& i : intervals_) add_events(events, i, -1);
  return sweep(std::move(events), true);
}

void IntervalSet::add_events(std::vector<Event>& events, const Interval& interval, int32_t weight) {
  events.push_back({interval.start, weight});
  events.push_back({interval.end, static_cast<int32_t>(-weight)});
}

IntervalSet IntervalSet::sweep(std::vector<Event> events, bool inside_at_zero) {
  // At a shared position openings are counted before closings, so that
  // touching intervals of the same sign merge.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.delta > b.delta;
  });
  auto inside = [&](int32_t count) { return inside_at_zero ? count >= 0 : count > 0; };
  IntervalSet result;
  int32_t count = 0;
  uint64_t pending = 0;
  for (const Event& event : events) {
    int32_t next = static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(event.delta));
    if (!inside(count) && inside(next)) pending = event.position;
    if (inside(count) && !inside(next) && pending < event.position)
      result.intervals_.insert(result.intervals_.end(), Interval{pending, event.position});
    count = next;
  }
  if (inside(count) && pending != MAX_POSITION)
    result.intervals_.insert(result.intervals_.end(), Interval{pending, MAX_POSITION});
  return result;
}

std::string to_string(const IntervalSet& set) {
  std::string out = "{";
  bool first = true;
  for (const Interval& i : set.iter()) {
    if (!first) out += ", ";
    first = false;
    out += to_string(i);
  }
  out += "}";
  return out;
}

}  // namespace korvane
