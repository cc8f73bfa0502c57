#include "tu/fetch/snoop_bitmaps.h"

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"

namespace korvane::tu {
namespace {

Config with_slices(uint32_t slices, uint32_t clusters) {
  ConfigFields f = config::editions::tessarin().fields();
  f.num_slices = slices;
  f.num_clusters = clusters;
  f.num_chips = 1;
  return Config(f);
}

AxisProj ax(std::string_view label, uint64_t stride, uint64_t size) {
  return AxisProj::new_axis(BaseAxis::orig(), AxisTag::label_stride(AxisTagLabel::owned(label), stride), size);
}

hw::SliceBitmap bits(std::initializer_list<uint64_t> slices) {
  hw::SliceBitmap b;
  for (uint64_t s : slices) b.set(s);
  return b;
}

TEST(FetchNetSnoopBitmaps, CustomDim1Broadcast) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::Partitioning, ProjList{ax("o", 4, 2), ax("i", 1, 4)});
  const MultiShape input = MultiShape::new_shape(std::move(classes));
  const BroadcastKind kind{BroadcastKind::CustomDim1Broadcast{{{1, 4, 4}}, 1}};
  std::vector<hw::SliceBitmap> low(4, bits({0, 1, 2, 3}));
  std::vector<hw::SliceBitmap> high(4, bits({4, 5, 6, 7}));
  std::vector<hw::SliceBitmap> once = low;
  once.insert(once.end(), high.begin(), high.end());
  std::vector<hw::SliceBitmap> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  std::vector<hw::SliceBitmap> flagged = once;
  flagged.insert(flagged.end(), 8, hw::SliceBitmap{});

  struct Case {
    std::string name;
    uint32_t clusters;
    std::vector<bool> flags;
    bool use_flags;
    std::vector<hw::SliceBitmap> expected;
  };
  const std::vector<Case> cases = {
      {"one cluster", 1, {}, false, once},
      {"two clusters", 2, {}, false, twice},
      {"flags", 2, {true, false}, true, flagged},
  };
  for (const Case& c : cases) {
    config::ScopedGlobalConfig scoped(with_slices(8, c.clusters));
    bool storage[2] = {};
    for (size_t i = 0; i < c.flags.size(); ++i) storage[i] = c.flags[i];
    std::optional<std::span<const bool>> flags;
    if (c.use_flags) flags = std::span<const bool>(storage, c.flags.size());
    auto got = custom_snoop_bitmaps(kind, input, flags);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(FetchNetSnoopBitmaps, NonCustomKindsHaveNone) {
  const MultiShape input = MultiShape::new_shape({});
  for (const BroadcastKind& k : {BroadcastKind{BroadcastKind::Direct{}}, BroadcastKind{BroadcastKind::Transpose{2, 4}},
                                 BroadcastKind{BroadcastKind::Dim1Leftward{2, 4}}}) {
    EXPECT_FALSE(custom_snoop_bitmaps(k, input, std::nullopt).has_value()) << k.debug();
  }
}

}  // namespace
}  // namespace korvane::tu
