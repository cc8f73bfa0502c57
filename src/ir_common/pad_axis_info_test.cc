#include "ir_common/pad_axis_info.h"

#include <gtest/gtest.h>

#include "config/global.h"

namespace korvane {
namespace {

PadAxisInfos infos(std::vector<SliceRange> ranges) {
  PadAxisInfos out;
  for (const auto& r : ranges) out.infos.push_back(PadAxisInfo{1, 2, r});
  return out;
}

TEST(PadAxisInfosTest, Validate) {
  const char* empty = "PadAxisInfos: explicitly specified LastAxisPad should be applied to at least one slice";
  const char* exceed = "PadAxisInfos: slices_to_pad should not exceed num_slices";
  const char* overlap = "PadAxisInfos: slices_to_pad should not overlap";
  struct Case {
    std::vector<SliceRange> ranges;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {{}, nullptr},
      {{{0, 2}, {2, 4}}, nullptr},
      {{{2, 4}, {0, 2}}, nullptr},  // sorted first
      {{{0, 4}}, nullptr},
      {{{0, 3}, {2, 4}}, overlap},
      {{{2, 4}, {0, 3}}, overlap},
      {{{2, 2}}, empty},
      {{{3, 1}}, empty},
      {{{3, 5}}, exceed},
      // Tests run in order on each range: emptiness before the slice count,
      // the slice count before overlap.
      {{{0, 3}, {2, 2}}, empty},
      {{{0, 3}, {2, 6}}, exceed},
  };
  for (const auto& c : cases) {
    auto r = infos(c.ranges).validate_with_num_slices(4);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(PadAxisInfosTest, ValidateUsesTheConfiguredSliceCount) {
  Config config = global_config();
  config.mutable_fields().num_slices = 4;
  config::ScopedGlobalConfig scoped(config);
  EXPECT_TRUE(infos({{0, 4}}).validate().has_value());
  EXPECT_EQ(infos({{0, 5}}).validate().error().message(),
            "PadAxisInfos: slices_to_pad should not exceed num_slices");
}

}  // namespace
}  // namespace korvane
