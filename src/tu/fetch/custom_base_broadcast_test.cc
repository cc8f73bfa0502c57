#include "tu/fetch/custom_base_broadcast.h"

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "config/editions.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;

std::vector<Slot> slots(std::initializer_list<std::pair<uint64_t, uint64_t>> ranges) {
  std::vector<Slot> out;
  for (auto [b, e] : ranges) out.push_back(Slot{b, e});
  return out;
}

using korvane::testkit::panic_text;

TEST(CustomBaseSlot, NewSizeSplit) {
  const std::string invalid = "Condition failed: `begin < end && end % begin == 0`";
  struct Case {
    uint64_t begin, end;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{1, 4, true}, {4, 16, true}, {4, 4, false}, {4, 2, false}, {4, 10, false}}) {
    Result<Slot> s = Slot::new_slot(c.begin, c.end);
    EXPECT_EQ(s.has_value(), c.valid) << c.begin << ".." << c.end;
    if (!c.valid) {
      EXPECT_EQ(s.error().message(), invalid);
    }
  }
  EXPECT_EQ((Slot{4, 32}).size(), 8u);
  EXPECT_EQ((Slot{4, 32}).split(2), (std::pair<Slot, std::optional<Slot>>{Slot{4, 8}, Slot{8, 32}}));
  EXPECT_EQ((Slot{4, 32}).split(8), (std::pair<Slot, std::optional<Slot>>{Slot{4, 32}, std::nullopt}));
  EXPECT_EQ(panic_text([] { (void)Slot{4, 32}.split(3); }),
            "assertion failed: self.size().is_multiple_of(inner_size)");
  EXPECT_LT((Slot{1, 4}), (Slot{1, 8}));
  EXPECT_LT((Slot{1, 64}), (Slot{2, 4}));
}

TEST(CustomBaseSlot, SplitCommon) {
  struct Case {
    std::string name;
    std::vector<Slot> broadcast, from_in_slice;
    std::vector<Slot> common, broadcast_only, from_in_slice_only;
  };
  const std::vector<Case> cases = {
      {"overlap inside", slots({{1, 64}}), slots({{4, 16}}), slots({{4, 16}}), slots({{1, 4}, {16, 64}}), {}},
      {"touching ranges", slots({{1, 4}}), slots({{4, 16}}), {}, slots({{1, 4}}), slots({{4, 16}})},
      {"exact", slots({{2, 8}}), slots({{2, 8}}), slots({{2, 8}}), {}, {}},
      {"from-in-slice wider", slots({{4, 16}}), slots({{1, 64}}), slots({{4, 16}}), {}, slots({{1, 4}, {16, 64}})},
      {"unsorted input", slots({{16, 64}, {1, 4}}), {}, {}, slots({{1, 4}, {16, 64}}), {}},
  };
  for (const Case& c : cases) {
    const SplitSlots split = split_common_slots({{AxisClass::Partitioning, c.broadcast}},
                                                {{AxisClass::Partitioning, c.from_in_slice}});
    const SlotMap common{{AxisClass::Partitioning, c.common}};
    EXPECT_EQ(split.common, common) << c.name;
    EXPECT_EQ(split.input_broadcast_only, (SlotMap{{AxisClass::Partitioning, c.broadcast_only}})) << c.name;
    EXPECT_EQ(split.from_in_slice_only, (SlotMap{{AxisClass::Partitioning, c.from_in_slice_only}})) << c.name;
  }
  // A class present in one map only still gets all three lists.
  const SplitSlots one_sided = split_common_slots({{AxisClass::Chip, slots({{1, 2}})}}, {});
  EXPECT_EQ(one_sided.from_in_slice_only, (SlotMap{{AxisClass::Chip, {}}}));
}

TEST(CustomBaseSlot, PartitioningMatch) {
  using Mapping = std::vector<std::pair<Slot, Slot>>;
  struct Case {
    std::string name;
    std::vector<Slot> broadcast, from_in_slice;
    Mapping expected;  // (target, source)
  };
  const std::vector<Case> cases = {
      {"target split over two sources", slots({{1, 2}, {2, 8}}), slots({{8, 64}}),
       {{Slot{8, 16}, Slot{1, 2}}, {Slot{16, 64}, Slot{2, 8}}}},
      {"source larger than target", slots({{1, 8}}), slots({{16, 32}}), {{Slot{16, 32}, Slot{1, 2}}}},
      {"equal sizes", slots({{1, 4}}), slots({{4, 16}}), {{Slot{4, 16}, Slot{1, 4}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(match_partitioning_slots(c.broadcast, c.from_in_slice), c.expected) << c.name;
  EXPECT_EQ(panic_text([] { match_partitioning_slots(slots({{4, 8}, {1, 2}}), {}); }),
            "assertion failed: input_broadcast_slots.is_sorted() && from_in_slice_slots.is_sorted()");
  EXPECT_EQ(panic_text([] { match_partitioning_slots({}, slots({{1, 2}})); }),
            "internal error: entered unreachable code: broadcast_volume >= from_in_slice");
  EXPECT_EQ(panic_text([] { match_partitioning_slots(slots({{1, 4}}), slots({{1, 6}})); }),
            "assertion failed: self.size().is_multiple_of(inner_size)");
}

TEST(CustomBaseSlot, BroadcastSlotsOfInput) {
  const AxisProj generated = AxisProj::new_axis(
      BaseAxis::orig(), AxisTag::label_stride(AxisTagLabel::owned("anonymbroadcast(0)"), 1), 2);
  const MultiShape shape = one_class(AxisClass::Partitioning, {tile("t", 4), ax("a", 8), generated});
  // Strides from the innermost: generated 1, a 2, t 16; outermost first.
  EXPECT_EQ(input_broadcast_slots(shape, AxisClass::Partitioning), slots({{16, 64}, {1, 2}}));
  EXPECT_TRUE(input_broadcast_slots(shape, AxisClass::Chip).empty());
}

TEST(CustomBaseApplied, Candidates) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  // No chip, cluster or partitioning axes: nothing to rewrite.
  const MultiShape plain = one_class(AxisClass::InSlice, {ax("x", 4), ax("y", 8)});
  Result<std::vector<MultiShape>> r = custom_base_applied_sram_input_shapes(plain, plain);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, std::vector<MultiShape>{plain});
  EXPECT_TRUE(check_exactly_matched_from_in_slice(plain, plain).has_value());

  // A broadcast of 4 partitions in front of x (4) and y (8); the output
  // spreads x over the partitions.
  const MultiShape input = MultiShape::new_shape(
      {{AxisClass::Partitioning, {tile("b", 4)}}, {AxisClass::InSlice, {ax("x", 4), ax("y", 8)}}});
  const MultiShape output =
      MultiShape::new_shape({{AxisClass::Partitioning, {ax("x", 4)}}, {AxisClass::InSlice, {ax("y", 8)}}});
  Result<std::vector<Slot>> from = from_in_slice_slots(input, output, AxisClass::Partitioning);
  ASSERT_TRUE(from.has_value()) << from.error().message();
  EXPECT_EQ(*from, slots({{1, 4}}));
  EXPECT_TRUE(check_exactly_matched_from_in_slice(input, output).has_value());
  Result<std::vector<MultiShape>> applied = custom_base_applied_sram_input_shapes(input, output);
  ASSERT_TRUE(applied.has_value()) << applied.error().message();
  ASSERT_EQ(applied->size(), 1u);
  EXPECT_EQ(applied->front().to_text(false), output.to_text(false));
}

TEST(CustomBaseRanges, AxisOffsetRanges) {
  const AxisTag tag = AxisTag::label_stride(AxisTagLabel::owned("a"), 1);
  struct Case {
    std::string name;
    uint64_t size;
    int64_t stride;
    uint64_t base_stride;
    std::vector<Slot> expected;
  };
  const uint64_t limit = 64;
  const std::vector<Case> cases = {
      {"in-slice axis", 4, 8, 2, slots({{2, 8}})},
      {"size 1", 1, 8, 2, {}},
      {"base stride 0", 4, 8, 0, {}},
      {"stride 0", 4, 0, 2, {}},
      {"stride equal to the limit", 4, 64, 2, {}},
      {"stride past the limit", 4, 128, 2, {}},
  };
  for (const Case& c : cases) {
    const std::vector<AxisTagSizeStride> axes{{tag, c.size, c.stride}};
    const std::vector<uint64_t> strides{c.base_stride};
    EXPECT_EQ(axis_offset_ranges(axes, strides, limit), c.expected) << c.name;
  }
  // Pairs in order; an axis that yields nothing still takes its stride.
  const std::vector<AxisTagSizeStride> two{{tag, 2, 0}, {tag, 4, 1}};
  const std::vector<uint64_t> strides{4, 1};
  EXPECT_EQ(axis_offset_ranges(two, strides, limit), slots({{1, 4}}));
  const std::string zip = "itertools: .zip_eq() reached end of one iterator before the other";
  EXPECT_EQ(panic_text([&] { axis_offset_ranges(two, std::vector<uint64_t>{1}, limit); }), zip);

  // The parts pair with the strides taken from the back.
  const std::vector<AxisProj> parts{tile("t", 4), ax("a", 2), tile("u", 2)};
  EXPECT_EQ(paired_offset_ranges(parts, std::vector<uint64_t>{1, 2, 4}), slots({{4, 16}, {1, 2}}));
  EXPECT_EQ(panic_text([&] { paired_offset_ranges(parts, std::vector<uint64_t>{1, 2}); }), zip);
}

TEST(CustomBaseRanges, CumulativeStridesAndClasses) {
  const std::vector<uint64_t> sizes{3, 5, 2};
  EXPECT_EQ(cumulative_strides(4, sizes, 0), (std::vector<uint64_t>{4, 8, 40, 120}));
  EXPECT_EQ(cumulative_strides(4, sizes, 1), (std::vector<uint64_t>{4, 8, 40}));
  EXPECT_EQ(cumulative_strides(4, sizes, 2), (std::vector<uint64_t>{4, 8}));
  EXPECT_EQ(cumulative_strides(4, sizes, 3), (std::vector<uint64_t>{4}));
  EXPECT_EQ(cumulative_strides(4, sizes, 5), (std::vector<uint64_t>{4}));
  EXPECT_TRUE(cumulative_strides(std::nullopt, sizes, 0).empty());

  const MultiShape shape = MultiShape::new_shape(
      {{AxisClass::Chip, {}}, {AxisClass::Partitioning, {ax("p", 4)}}, {AxisClass::InSlice, {ax("x", 4)}}});
  const std::vector<AxisClass> wanted{AxisClass::InSlice, AxisClass::Chip, AxisClass::Cluster, AxisClass::Partitioning};
  EXPECT_EQ(present_axis_classes(shape, wanted), (std::vector<AxisClass>{AxisClass::InSlice, AxisClass::Partitioning}));
  EXPECT_EQ(custom_base_classes(shape), (std::vector<AxisClass>{AxisClass::Partitioning}));
}

}  // namespace
}  // namespace korvane::tu
