#include "tu/fetch/fetch_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace korvane::tu {
namespace {

AxisProj ax(std::string_view label, uint64_t size) {
  return AxisProj::new_axis(BaseAxis::orig(), AxisTag::label_stride(AxisTagLabel::owned(label), 1), size);
}

MultiShape access_shape() {
  return MultiShape::new_shape({{AxisClass::InSlice, {ax("h", 4)}}, {AxisClass::Access, {ax("a", 2), ax("b", 4), ax("c", 8)}}});
}

TEST(FetchUnitLayoutPackPositions, Runs) {
  struct Case {
    std::string name;
    uint64_t start, end;
    uint64_t position, packed_size;
    std::vector<uint64_t> sizes_after;
  };
  const std::vector<Case> cases = {
      {"all axes", 0, 3, 0, 64, {64}},
      {"inner two", 1, 3, 1, 32, {2, 32}},
      {"outer two", 0, 2, 0, 8, {8, 8}},
  };
  for (const Case& c : cases) {
    MultiShape s = access_shape();
    auto r = pack_positions(s, AxisClass::Access, c.start, c.end, "packet_out");
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->first, c.position) << c.name;
    EXPECT_EQ(r->second.packed_size(), c.packed_size) << c.name;
    std::vector<uint64_t> sizes;
    for (const AxisProj& p : s.get_shape(AxisClass::Access)) sizes.push_back(p.packed_size());
    EXPECT_EQ(sizes, c.sizes_after) << c.name;
  }
}

TEST(FetchUnitLayoutPackPositions, Failures) {
  MultiShape s = access_shape();
  auto missing = pack_positions(s, AxisClass::Partitioning, 0, 0, "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message().rfind("axis_class Partitioning is not member of shape ", 0), 0u)
      << missing.error().message();
  EXPECT_THROW((void)pack_positions(s, AxisClass::Access, 0, 4, "x"), Panic);
}

}  // namespace
}  // namespace korvane::tu
