#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;

struct FindCase {
  ProjList projections;
  AxisTag tag;
  std::optional<uint64_t> size;
  bool loose;
  bool found;
  DeepIndex deep_index;
  std::vector<uint64_t> positions;
  uint64_t step = 0;
};

TEST(MultiTagAxes, Find) {
  const ProjList split_a = list({ax("A", 8, 4), ax("A", 1, 8)});
  const FindCase cases[] = {
      {split_a, AxisTag::label_stride("A", 2), std::nullopt, false, true, {}, {0, 1}, 2},
      {split_a, AxisTag::label_stride("A", 8), std::nullopt, false, true, {}, {0}, 1},
      {split_a, AxisTag::label_stride("B", 1), std::nullopt, false, false, {}, {}},
      {list({ax("A", 4, 1)}), AxisTag::label_stride("A", 4), std::nullopt, false, true, {}, {0}, 1},
      {list({ax("A", 1, 8)}), AxisTag::label_stride("A", 1), 3, false, false, {}, {}},
      {list({ax("A", 1, 8)}), AxisTag::label_stride("A", 1), 3, true, true, {}, {0}, 1},
      {list({ax("A", 1, 8)}), AxisTag::label_stride("A", 1), 4, false, true, {}, {0}, 1},
      {list({ax("A", 1, 8)}), AxisTag::label_stride("A", 1), 16, false, true, {}, {0}, 1},
      // Two accepted projections: the larger tag stride not above the query wins.
      {list({ax("A", 4, 2), ax("A", 2, 4)}), AxisTag::label_stride("A", 4), std::nullopt, false, true, {}, {0}, 1},
      // Inside a pack.
      {list({ax("x", 3), pk({ax("A", 1, 4), ax("y", 2)})}), AxisTag::label_stride("A", 1), std::nullopt, false, true,
       {1}, {0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", fmt::join(c.projections, ", "), c.tag));
    const MultiShape s = one_class(H, c.projections);
    auto r = s.find_tag_axes(H, c.tag, c.size, c.loose);
    ASSERT_EQ(r.has_value(), c.found);
    auto e = s.find_tag_axes_or_err(H, c.tag, c.size, c.loose);
    if (!c.found) {
      EXPECT_EQ(e.error().message(), fmt::format("cannot find tag {}", c.tag));
      continue;
    }
    EXPECT_EQ(r->deep_index, c.deep_index);
    std::vector<uint64_t> positions;
    for (const auto& [pos, p] : r->axes) positions.push_back(pos);
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(r->step, c.step);
  }
}

TEST(MultiTagAxes, ProjectionAndStride) {
  const MultiShape s = one_class(H, list({ax("A", 8, 4), ax("A", 1, 8)}));
  auto stride = s.tag_stride(H, AxisTag::label_stride("A", 2), true);
  ASSERT_TRUE(stride.has_value());
  EXPECT_EQ(*stride, std::optional<uint64_t>(2));
  EXPECT_EQ(**s.find_tag_projection(H, AxisTag::label_stride("A", 8)), ax("A", 8, 4));
  auto other = s.find_tag_projection(H, AxisTag::label_stride("A", 2));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), fmt::format("cannot find tag {}", AxisTag::label_stride("A", 2)));

  const MultiShape nested = one_class(H, list({ax("x", 3), pk({ax("A", 1, 4), ax("y", 2)})}));
  EXPECT_EQ(*nested.tag_stride(H, AxisTag::label_stride("A", 1), true), std::nullopt);
  EXPECT_EQ(*nested.tag_stride(H, AxisTag::label_stride("A", 1), false), std::optional<uint64_t>(2));
  EXPECT_FALSE(nested.tag_stride(H, AxisTag::label_stride("Q", 1), false).has_value());
}

TEST(MultiCarve, WholeProjection) {
  MultiShape s = one_class(H, list({ax("x", 3), ax("A", 1, 8), ax("y", 2)}));
  auto r = s.carve_axis(H, AxisTag::label_stride("A", 1), 8, true, AxisTagLabel("seg"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->first, DeepIndex{1});
  EXPECT_EQ(r->second->aliases(), (Aliases{outer("seg"), inner("seg")}));
  EXPECT_EQ(r->second->packed_size(), 8u);
  EXPECT_EQ(s.class_volume(H), 48u);
}

// The product of the packed sizes from the projection with the blank
// `Outer` alias to the one with the blank `Inner` alias.
uint64_t marked_volume(const MultiShape& s) {
  uint64_t marked = 1;
  bool inside = false;
  for (const auto& p : s.get_shape(H)) {
    if (p.has_outer_marker()) inside = true;
    if (inside) marked *= p.packed_size();
    if (p.has_inner_marker()) inside = false;
  }
  return marked;
}

TEST(MultiCarve, Table) {
  struct Case {
    ProjList projections;
    uint64_t size;
    uint64_t marked;
  };
  const Case cases[] = {
      // u = 24 / 8 = 3: the outer part splits into 3 (unrelated) and 2.
      {list({ax("A", 4, 6), ax("A", 1, 4)}), 8, 8},
      // u = 1: only trivial pieces are split off.
      {list({ax("A", 4, 2), ax("A", 1, 4)}), 8, 8},
      // A size above the parts' volume leaves u at 1.
      {list({ax("A", 4, 2), ax("A", 1, 4)}), 64, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} size {}", fmt::join(c.projections, ", "), c.size));
    MultiShape s = one_class(H, c.projections);
    const uint64_t volume = s.class_volume(H);
    auto r = s.carve_axis(H, AxisTag::label_stride("A", 1), c.size, false, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(s.class_volume(H), volume);
    EXPECT_EQ(marked_volume(s), c.marked) << fmt::format("{}", s);
  }
}

TEST(MultiCarve, MissingTag) {
  MultiShape s = one_class(H, sized({2, 3}));
  const MultiShape before = s;
  auto r = s.carve_axis(H, AxisTag::label_stride("Q", 1), 2, true, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), fmt::format("cannot find tag {}", AxisTag::label_stride("Q", 1)));
  EXPECT_EQ(s, before);
}

}  // namespace
}  // namespace korvane
