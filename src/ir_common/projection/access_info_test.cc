#include "ir_common/projection/access_info.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace korvane {
namespace {

AxisAccessInfo entry(std::optional<const char*> label, uint64_t stride, uint64_t lpad, uint64_t size, uint64_t rpad,
                     uint64_t inner_stride = 1, AxisClass c = AxisClass::InSlice) {
  AxisAccessInfo e;
  if (label) e.axis_label = AxisTagLabel::owned(*label);
  e.axis_stride = stride;
  e.lpad = lpad;
  e.size = size;
  e.rpad = rpad;
  e.class_stride = 1;
  e.inner_stride = inner_stride;
  e.axis_class = c;
  return e;
}

TEST(ProjAccessInfo, PrintedForms) {
  EXPECT_EQ(fmt::format("{}", entry("H", 1, 0, 8, 0, 4)), "axis = H_1=8 | buffer_stride = [H:1]_4  ");
  AxisAccessInfo padded = entry(std::nullopt, 2, 1, 3, 2, 1, AxisClass::Partitioning);
  padded.unmatched = true;
  padded.indirect_access = IndirectTag{0, 3};
  padded.skewing = AxisTagSize{AxisTag::label_stride("k", 1), 4};
  EXPECT_EQ(fmt::format("{}", padded),
            "axis = [1+(#None_2=3)+2]=6 | buffer_stride = [P:1]_1 | skewing = k_1=4 | indirect_access=I0_3");
  ShapeAccessInfo info{{entry("a", 1, 0, 2, 0)}, 3};
  EXPECT_EQ(fmt::format("{}", info), "ShapeAccessInfo: base=3\n\t axis = a_1=2 | buffer_stride = [H:1]_1  ");
}

TEST(ProjAccessInfo, Splits) {
  AxisAccessInfo e = entry("a", 1, 0, 5, 1);
  auto outer = e.split_outer(2);
  ASSERT_TRUE(outer);
  EXPECT_EQ(*outer, entry("a", 2, 0, 3, 0, 2));
  EXPECT_EQ(e, entry("a", 1, 0, 2, 0));

  AxisAccessInfo skewed = entry("a", 1, 0, 4, 0);
  skewed.skewing = AxisTagSize{AxisTag::label_stride("k", 1), 4};
  EXPECT_TRUE(skewed.split_outer(1));
  EXPECT_EQ(skewed.split_outer(2).error().message(), "skewed axis is not allowed to be split");

  AxisAccessInfo big = entry(std::nullopt, 1, 0, 6, 0);
  EXPECT_EQ(big.split_to_size(entry(std::nullopt, 1, 0, 4, 0), true).error().message(), "Cannot split");
  auto rest = big.split_to_size(entry(std::nullopt, 1, 0, 2, 0), true);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size, 3u);
  EXPECT_EQ(big.size, 2u);

  ShapeAccessInfo ram{{entry("a", 1, 0, 12, 0)}, 0};
  ShapeAccessInfo stream{{entry("a", 4, 0, 3, 0), entry("a", 1, 0, 4, 0)}, 0};
  ASSERT_TRUE(ram.split_to_match(stream, false, true));
  EXPECT_EQ(ram.entries, (std::vector<AxisAccessInfo>{entry("a", 4, 0, 3, 0, 4), entry("a", 1, 0, 4, 0)}));
}

TEST(ProjAccessInfo, CoverDummiesAndTakes) {
  ShapeAccessInfo ram{{entry("a", 1, 0, 4, 2)}, 0};
  ShapeAccessInfo stream{{entry("a", 1, 0, 6, 0)}, 0};
  auto read = check_cover(ram, stream, false);
  ASSERT_FALSE(read);
  const std::string pad(20, ' ');
  EXPECT_EQ(read.error().message(),
            "Fail to cover valid range. \n\n" + pad +
                "Self: axis = [0+(a_1=4)+2]=6 | buffer_stride = [H:1]_1  , Other: axis = a_1=6 | buffer_stride = "
                "[H:1]_1  " +
                pad + "\n" + pad);
  EXPECT_TRUE(check_cover(ram, stream, true));

  ShapeAccessInfo s2{{entry("a", 1, 0, 4, 0), entry("b", 1, 0, 2, 0)}, 0};
  mark_unmatched(ram, s2);
  EXPECT_FALSE(s2.entries[0].unmatched);
  EXPECT_TRUE(s2.entries[1].unmatched);

  ShapeAccessInfo host{{entry("a", 1, 0, 2, 6, 1)}, 0};
  auto stride = host.place_dummy(2, 1, true, AxisClass::Partitioning);
  EXPECT_EQ(stride.error().message(), "failed to find dummy(2)");
  stride = host.place_dummy(2, 1, false, AxisClass::Partitioning);
  ASSERT_TRUE(stride);
  EXPECT_EQ(*stride, 4u);
  ASSERT_EQ(host.entries.size(), 2u);
  EXPECT_EQ(host.entries[0].rpad, 1u);
  EXPECT_EQ(host.entries[1].rpad, 0u);

  ShapeAccessInfo takes{{entry(std::nullopt, 1, 0, 1, 1), entry("a", 1, 0, 3, 0), entry("b", 1, 0, 2, 0)}, 0};
  auto taken = takes.take_entry(AxisTagLabel("a"), 1, 6);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size, 3u);
  EXPECT_EQ(takes.entries, std::vector<AxisAccessInfo>{entry("b", 1, 0, 2, 0)});
  EXPECT_FALSE(takes.take_entry(AxisTagLabel("z"), 1, 1));

  // An empty axis is taken without touching the entries before it.
  ShapeAccessInfo empty{{entry(std::nullopt, 1, 0, 1, 1), entry("a", 1, 0, 0, 0)}, 0};
  auto taken_empty = empty.take_entry(AxisTagLabel("a"), 1, 0);
  ASSERT_TRUE(taken_empty);
  EXPECT_EQ(taken_empty->size, 0u);
  EXPECT_EQ(empty.entries.size(), 1u);

  ShapeAccessInfo dec{{entry("a", 4, 0, 3, 0, 1), entry("a", 1, 0, 4, 0, 1)}, 0};
  auto parts = dec.decompose_tag(AxisTag::label_stride("a", 1), 12);
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::vector<std::array<uint64_t, 3>>{{1, 4, 1}, {4, 3, 1}}));
  EXPECT_FALSE(dec.decompose_tag(AxisTag::label_stride("a", 2), 12));
}

}  // namespace
}  // namespace korvane
