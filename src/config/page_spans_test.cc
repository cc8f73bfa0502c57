#include "config/page_spans.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/editions.h"
#include "config/units.h"

namespace korvane {
namespace {

struct ByteUnit {
  static uint64_t size() { return 1; }
};

std::vector<align::PageSpan> collect(align::PageSpans spans) {
  std::vector<align::PageSpan> out;
  for (const align::PageSpan& s : spans) out.push_back(s);
  return out;
}

// Pages of 16 bytes per slice; 16 × 64 slices across the chip.
Config small_pages() {
  Config c = config::editions::tessarin_s();
  c.mutable_fields().size_actual_sram_slice = 256;
  return c;
}

TEST(PageSpansTest, BytesPerSlice) {
  config::ScopedGlobalConfig scope(small_pages());
  using V = std::vector<align::PageSpan>;
  struct Case {
    uint64_t start, end;
    V spans;
  };
  const Case cases[] = {
      {5, 5, {}},
      {5, 12, {{0, 5, 12}}},
      {5, 40, {{0, 5, 16}, {1, 0, 16}, {2, 0, 8}}},
      {16, 32, {{1, 0, 16}}},
      {0, 16, {{0, 0, 16}}},
      {15, 17, {{0, 15, 16}, {1, 0, 1}}},
      {33, 34, {{2, 1, 2}}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(collect(align::page_spans<ByteUnit>(k.start, k.end, true)), k.spans) << k.start << ".." << k.end;
}

TEST(PageSpansTest, UnitsAndWholeChipPages) {
  config::ScopedGlobalConfig scope(small_pages());
  using V = std::vector<align::PageSpan>;
  // sram_access_width 8: counts [1, 5) are bytes [8, 40).
  EXPECT_EQ(collect(align::page_spans<config::SramAccessUnit>(1, 5, true)), (V{{0, 8, 16}, {1, 0, 16}, {2, 0, 8}}));
  // The page across all slices: 256 × 64 / 16 = 1024 bytes.
  EXPECT_EQ(collect(align::page_spans<ByteUnit>(1000, 1030, false)), (V{{0, 1000, 1024}, {1, 0, 6}}));
  align::PageSpans spans = align::page_spans<ByteUnit>(0, 48, true);
  EXPECT_EQ(spans.next(), (align::PageSpan{0, 0, 16}));
  EXPECT_EQ(spans.next(), (align::PageSpan{1, 0, 16}));
  EXPECT_EQ(spans.next(), (align::PageSpan{2, 0, 16}));
  EXPECT_EQ(spans.next(), std::nullopt);
}

TEST(PageSpansTest, ZeroPageSizeStops) {
  Config c = small_pages();
  c.mutable_fields().physical_pages = 0;
  config::ScopedGlobalConfig scope(c);
  EXPECT_TRUE(collect(align::page_spans<ByteUnit>(3, 3, true)).empty()) << "an empty range reads nothing";
  for (bool per_slice : {true, false}) {
    try {
      align::page_spans<ByteUnit>(0, 8, per_slice);
      ADD_FAILURE() << "no stop";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), "attempt to divide by zero");
    }
  }
}

}  // namespace
}  // namespace korvane
