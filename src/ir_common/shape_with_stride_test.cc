#include "ir_common/shape_with_stride.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace korvane {
namespace {

TEST(ShapeWithStrideTest, Volume) {
  struct Case {
    ShapeWithStride s;
    uint64_t volume;
  };
  const Case cases[] = {
      {{{2, 3}, {}}, 6},     {{{2, 3}, {3, 1}}, 6}, {{{2, 3}, {1, 2}}, 6},
      {{{2, 3}, {4, 1}}, 7}, {{{0, 3}, {4, 1}}, 0}, {{{0, 3}, {1}}, 0},
      {{{}, {}}, 1},         {{{0, 3}, {}}, 0},     {{{4, 1, 2}, {0, 9, 1}}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.s.volume(), c.volume);
}

TEST(ShapeWithStrideTest, ArrayShape) {
  EXPECT_EQ((ShapeWithStride{{2, 3, 4}, {}}.array_shape()),
            (StridedArrayShape{{2, 3, 4}, {12, 4, 1}}));
  EXPECT_EQ((ShapeWithStride{{2, 3}, {1, 2}}.array_shape()), (StridedArrayShape{{2, 3}, {1, 2}}));
  EXPECT_EQ((ShapeWithStride{{}, {}}.array_shape()), (StridedArrayShape{{}, {}}));
}

TEST(ShapeWithStrideTest, StrideCountMismatchStops) {
  const ShapeWithStride s{{2, 3}, {1}};
  for (auto f : {+[](const ShapeWithStride& s) { (void)s.volume(); },
                 +[](const ShapeWithStride& s) { (void)s.array_shape(); }}) {
    try {
      f(s);
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      EXPECT_STREQ(p.what(), "assertion `left == right` failed\n  left: 1\n right: 2");
    }
  }
}

}  // namespace
}  // namespace korvane
