#include "ir_common/axis/fetch_padding.h"

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "serde/testing.h"

namespace korvane {
namespace {

PaddingOneSlice pad(uint32_t value) {
  LastAxisPad p;
  p.pad_value = value;
  p.last_axis = AxisTag::label_stride("w", 1);
  p.valid_count_axis = AxisTag::label_stride("h", 1);
  p.left_padding = LeftPadding{LeftPadding::PadFirstValidAxis{2}};
  p.right_padding = RightPadding{RightPadding::FixedValidCount{{3, 5}}};
  return PaddingOneSlice{p};
}

Config with_slices(uint32_t slices, uint32_t clusters) {
  Config c = config::editions::tessarin();
  ConfigFields f = c.fields();
  f.num_slices = slices;
  f.num_clusters = clusters;
  return Config(f);
}

TEST(FetchPadding, Verify) {
  struct Case {
    std::string name;
    uint32_t slices;
    uint32_t clusters;
    std::vector<PaddingOneSlice> list;
    std::string error;  // empty: passes
  };
  std::vector<PaddingOneSlice> eight;
  for (uint32_t i = 0; i < 8; ++i) eight.push_back(pad(i % 4));
  std::vector<PaddingOneSlice> eight_changed = eight;
  eight_changed[5] = pad(9);
  const std::vector<Case> cases = {
      {"one chunk, all slices", 4, 1, {pad(0), pad(1), pad(2), pad(3)}, ""},
      {"one short chunk", 4, 1, {pad(0), pad(1), pad(2)}, "Padding::PerSlice should specify all the slices' paddings"},
      {"short last chunk", 4, 2, {pad(0), pad(1), pad(2), pad(3), pad(0), pad(1)},
       "All clusters should have same paddings"},
      {"clusters repeat", 4, 2, eight, ""},
      {"clusters differ", 4, 2, eight_changed, "All clusters should have same paddings"},
  };
  for (const Case& c : cases) {
    config::ScopedGlobalConfig scoped(with_slices(c.slices, c.clusters));
    Result<void> r = Padding{Padding::PerSlice{c.list}}.verify();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    EXPECT_TRUE(Padding{Padding::AllSlice{pad(1)}}.verify().has_value());
  }
  config::ScopedGlobalConfig scoped(with_slices(0, 1));
  try {
    (void)Padding{Padding::PerSlice{{pad(0)}}}.verify();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "chunk size must be non-zero");
  }
}

TEST(FetchPadding, FromSlicesAndEquality) {
  config::ScopedGlobalConfig scoped(with_slices(4, 2));
  std::vector<PaddingOneSlice> same(8, pad(7));
  EXPECT_EQ(Padding::from_slices(same), (Padding{Padding::AllSlice{pad(7)}}));
  std::vector<PaddingOneSlice> mixed;
  for (uint32_t i = 0; i < 8; ++i) mixed.push_back(pad(i % 4));
  EXPECT_EQ(Padding::from_slices(mixed), (Padding{Padding::PerSlice{mixed}}));
  EXPECT_FALSE(Padding::from_slices({pad(1)}).has_value());

  PaddingOneSlice a = pad(1);
  PaddingOneSlice b = a;
  std::get<LastAxisPad>(b.value).after_conversion = true;
  EXPECT_NE(a, b);
  PaddingOneSlice c = a;
  std::get<LastAxisPad>(c.value).right_padding = RightPadding{RightPadding::FixedValidCount{{5, 3}}};
  EXPECT_NE(a, c);
}

TEST(FetchPadding, IndirectIndices) {
  Config c = config::editions::tessarin();
  ConfigFields f = c.fields();
  f.num_slices = 4;
  f.num_chips = 2;
  config::ScopedGlobalConfig scoped{Config(f)};
  const BroadcastBitmap bitmap{0b100};
  EXPECT_TRUE(IndirectIndices::new_indices(bitmap, std::vector<std::vector<uint16_t>>(4, {1, 2})).has_value());
  for (auto [lists, n] : {std::pair{3, 6}, std::pair{8, 16}}) {
    auto r = IndirectIndices::new_indices(bitmap, std::vector<std::vector<uint16_t>>(lists, {1}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              fmt::format("(1 << broadcast_bitmap.num_broadcast_positions()) * indices_vec.len() ({}) != "
                          "global_config().num_slices_per_execution() (8)",
                          n));
  }
}

TEST(FetchPadding, StoredForms) {
  serde_testing::expect_round_trips(Padding{Padding::AllSlice{pad(3)}}, "all");
  serde_testing::expect_round_trips(Padding{Padding::PerSlice{{pad(1), PaddingOneSlice{}}}}, "per slice");
  serde_testing::expect_round_trips(IndirectIndices{BroadcastBitmap{5}, {{1, 2}, {3, 4}}}, "indirect");
  EXPECT_EQ(to_json(IndirectIndices{BroadcastBitmap{5}, {{1, 2}}}), R"({"broadcast_bitmap":5,"indices_vec":[[1,2]]})");
  EXPECT_EQ(to_json(RightPadding{RightPadding::ValidCountPerAxis{{4}}}), R"({"ValidCountPerAxis":{"valid_counts":[4]}})");
  EXPECT_EQ(to_json(LeftPadding{}), R"("None")");
}

}  // namespace
}  // namespace korvane
