#include "ir_common/tensor/byte_range_map.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/tensor/tensor_test_util.h"

namespace korvane {

// Readable failures: "{[0, 3) T1, [3, 5) none}".
void PrintTo(const ByteRangeMap& map, std::ostream* os) {
  *os << "{";
  bool first = true;
  for (const auto& [start, range] : map.ranges) {
    *os << (first ? "" : ", ") << "[" << start << ", " << range.end << ") "
        << (range.tensor ? to_string(*range.tensor) : std::string("none"));
    first = false;
  }
  *os << "}";
}

namespace {

using tensor_test::Entry;
using tensor_test::map_of;
using tensor_test::NONE;
using tensor_test::panic_text;

TEST(ByteRangeMap, NewTagged) {
  EXPECT_EQ(ByteRangeMap::new_tagged(10, TensorIndex{7}), map_of({{0, 10, 7}}));
  EXPECT_EQ(ByteRangeMap::new_tagged(4, std::nullopt), map_of({{0, 4, NONE}}));
  // No byte, but one empty entry.
  EXPECT_EQ(ByteRangeMap::new_tagged(0, std::nullopt), map_of({{0, 0, NONE}}));
}

TEST(ByteRangeMap, WriteAt) {
  struct Case {
    std::string name;
    std::vector<Entry> base;
    uint64_t offset;
    std::vector<Entry> written;
    std::vector<Entry> expected;
  };
  std::vector<Case> cases = {
      {"inside splits", {{0, 10, NONE}}, 3, {{0, 4, 1}}, {{0, 3, NONE}, {3, 7, 1}, {7, 10, NONE}}},
      {"whole map", {{0, 10, NONE}}, 0, {{0, 10, 1}}, {{0, 10, 1}}},
      {"same origin changes nothing", {{0, 10, 1}}, 3, {{0, 2, 1}}, {{0, 10, 1}}},
      {"across entries",
       {{0, 3, 1}, {3, 6, 2}, {6, 9, 3}},
       2,
       {{0, 5, 4}},
       {{0, 2, 1}, {2, 7, 4}, {7, 9, 3}}},
      {"joins both neighbours", {{0, 3, 1}, {3, 6, 2}, {6, 9, 1}}, 3, {{0, 3, 1}}, {{0, 9, 1}}},
      {"joins the next entry", {{0, 4, NONE}, {4, 8, 1}}, 2, {{0, 2, 1}}, {{0, 2, NONE}, {2, 8, 1}}},
      {"joins the previous entry", {{0, 4, 1}, {4, 8, NONE}}, 4, {{0, 2, 1}}, {{0, 6, 1}, {6, 8, NONE}}},
      {"extends past the end", {{0, 4, NONE}}, 2, {{0, 6, 1}}, {{0, 2, NONE}, {2, 8, 1}}},
      {"starts past the end", {{0, 4, NONE}}, 6, {{0, 2, 1}}, {{0, 4, NONE}, {6, 8, 1}}},
      {"several entries, empty ones skipped",
       {{0, 10, NONE}},
       1,
       {{0, 2, 1}, {2, 4, 2}, {4, 4, 5}},
       {{0, 1, NONE}, {1, 3, 1}, {3, 5, 2}, {5, 10, NONE}}},
      {"over an empty map entry", {{0, 0, NONE}}, 0, {{0, 5, 1}}, {{0, 5, 1}}},
      {"nothing written", {{0, 10, 1}}, 3, {{0, 0, 2}}, {{0, 10, 1}}},
      {"into an entryless map", {}, 0, {{0, 4, NONE}}, {{0, 4, NONE}}},
      {"at the first byte", {{0, 4, 1}, {4, 8, 2}}, 0, {{0, 1, 3}}, {{0, 1, 3}, {1, 4, 1}, {4, 8, 2}}},
      {"at the last byte", {{0, 4, 1}, {4, 8, 2}}, 7, {{0, 1, 3}}, {{0, 4, 1}, {4, 7, 2}, {7, 8, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteRangeMap map = map_of(c.base);
    map.write_at(c.offset, map_of(c.written));
    EXPECT_EQ(map, map_of(c.expected));
  }
}

TEST(ByteRangeMap, WriteAtItself) {
  ByteRangeMap map = map_of({{0, 2, 1}, {2, 4, 2}});
  map.write_at(2, map);
  EXPECT_EQ(map, map_of({{0, 4, 1}, {4, 6, 2}}));
}

TEST(ByteRangeMap, WriteAtOverflowStops) {
  ByteRangeMap map = ByteRangeMap::new_tagged(4, std::nullopt);
  EXPECT_EQ(panic_text([&] {
              map.write_at(std::numeric_limits<uint64_t>::max() - 1, ByteRangeMap::new_tagged(2, TensorIndex{1}));
            }),
            "attempt to add with overflow");
}

}  // namespace
}  // namespace korvane
