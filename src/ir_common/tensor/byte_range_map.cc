#include "ir_common/tensor/byte_range_map.h"

#include <algorithm>
#include <iterator>

#include "base/error.h"
#include "base/int_math.h"

namespace korvane {

namespace {

// Gives the bytes [start, end) (not empty) the origin `tensor`.
void overwrite(std::map<uint64_t, ByteRangeMap::Range>& ranges, uint64_t start, uint64_t end,
               std::optional<TensorIndex> tensor) {
  using Range = ByteRangeMap::Range;
  // An entry that begins before the range and reaches into it is cut back at
  // its start; the part beyond its end, if any, lives on after it.
  auto next = ranges.lower_bound(start);
  if (next != ranges.begin()) {
    auto before = std::prev(next);
    if (before->second.end > start) {
      Range rest = before->second;
      before->second.end = start;
      if (rest.end > end) ranges.emplace(end, rest);
    }
  }
  // Entries that begin inside the range go; the part of the last beyond the
  // range stays.
  next = ranges.lower_bound(start);
  while (next != ranges.end() && next->first < end) {
    Range old = next->second;
    next = ranges.erase(next);
    if (old.end > end) ranges.emplace(end, old);
  }

  Range written{end, tensor};
  auto after = ranges.find(end);
  if (after != ranges.end() && after->second.tensor == tensor) {
    written.end = std::max(end, after->second.end);
    ranges.erase(after);
  }
  next = ranges.lower_bound(start);
  if (next != ranges.begin()) {
    auto before = std::prev(next);
    if (before->second.end == start && before->first < start && before->second.tensor == tensor) {
      before->second.end = written.end;
      return;
    }
  }
  ranges.insert_or_assign(start, written);
}

}  // namespace

ByteRangeMap ByteRangeMap::new_tagged(uint64_t len, std::optional<TensorIndex> tensor) {
  ByteRangeMap map;
  map.ranges.emplace(0, Range{len, tensor});
  return map;
}

void ByteRangeMap::write_at(uint64_t offset, const ByteRangeMap& other) {
  if (&other == this) {
    ByteRangeMap copy = other;
    write_at(offset, copy);
    return;
  }
  for (const auto& [start, range] : other.ranges) {
    if (range.end <= start) continue;
    overwrite(ranges, add_or_panic(offset, start), add_or_panic(offset, range.end), range.tensor);
  }
}

}  // namespace korvane
