#include "ir_common/multi_shape/lane_ops.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;
constexpr AxisClass P = AxisClass::Partitioning;

MultiShape two_classes(ProjList partitioning, ProjList in_slice) {
  return MultiShape::new_shape({{P, std::move(partitioning)}, {H, std::move(in_slice)}});
}

AxisTagSize tag_size(std::string_view label, uint64_t stride, uint64_t size) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), stride), size};
}

TEST(MultiSliceProjection, PathErrorsLeaveTheShape) {
  struct Case {
    DeepIndex path;
    std::string message;
  };
  const Case cases[] = {
      {{}, "deep_index.is_empty() (true) != false (false)"},
      {{3}, "index out of bounds: the len is 3 but the index is 3"},
      {{0, 0}, "deep_index.is_empty() (false) != true (true)"},
      {{1, 5}, "index out of bounds: the len is 1 but the index is 5"},
  };
  for (const Case& c : cases) {
    MultiShape s = one_class(H, list({ax("a", 8), pk({ax("b", 3)}), ax("c", 4)}));
    const MultiShape before = s;
    auto r = slice_projection(s, H, c.path, 0, 1);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(s, before);
  }
  MultiShape s = one_class(H, sized({4}));
  EXPECT_THROW((void)slice_projection(s, AxisClass::Access, {0}, 0, 1), Panic);
}

TEST(MultiSliceProjection, CutsAndResynchronises) {
  struct Case {
    std::string name;
    ProjList list;
    DeepIndex path;
    uint64_t offset;
    uint64_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"front", list({ax("a", 8), ax("b", 4)}), {0}, 2, 4, "[ H: [a_1=4, b_1=4] ] (8), offset: [a_1=2]"},
      {"whole", list({ax("a", 8), ax("b", 4)}), {1}, 0, 4, "[ H: [a_1=8, b_1=4] ] (8)"},
      {"nested", list({ax("a", 2), pk({ax("b", 3), ax("c", 4)})}), {1, 1}, 1, 2, "[ H: [a_1=2, b_1=3, c_1=2] ] (8), offset: [c_1=1]"},
  };
  for (const Case& c : cases) {
    MultiShape s = one_class(H, c.list);
    auto r = slice_projection(s, H, c.path, c.offset, c.size);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(fmt::format("{}", s), c.expected) << c.name;
  }
}

TEST(MultiSliceProjection, ByLabel) {
  MultiShape s = one_class(H, list({ax("a", 2), pk({ax("b", 3), named(ax("c", 4), {outer("w"), inner("w")})})}));
  auto missing = slice_labelled_projection(s, H, "x", 0, 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "cannot find x");
  ASSERT_TRUE(slice_labelled_projection(s, H, "w", 0, 1).has_value());
  EXPECT_EQ(fmt::format("{}", s), "[ H: [a_1=2, b_1=3, c_1=1<o:w,i:w>] ] (8)");
}

TEST(MultiPromote, OffsetsOfAxesOutsideTheSlice) {
  // A partitioning axis of 4 positions, label stride 8: the extent m is 32
  // and the offset loses the multiple of 8 below it inside that extent.
  struct Case {
    uint64_t offset;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {{100, 100}, {120, 96}, {24, std::nullopt}, {7, 7}};
  for (const Case& c : cases) {
    MultiShape s = two_classes(list({ax("p", 2)}), list({ax("a", 4)}));
    s.offset_shape.add_offset(AxisTag::from_label("c"), c.offset);
    const MultiShape before = s;
    const AxisTagSize axes[] = {tag_size("c", 8, 4)};
    auto r = promote_to_partitioning(s, axes);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->offset_shape.offset_of("c"), c.expected) << c.offset;
    EXPECT_EQ(r->get_shape(P).size(), 1u);
    EXPECT_EQ(r->get_shape(P)[0], AxisProj::from_axis(axes[0]));
    EXPECT_EQ(s, before);
  }
}

TEST(MultiPromote, InSliceAxesLeave) {
  struct Case {
    std::string name;
    ProjList in_slice;
    std::vector<AxisTagSize> axes;
    std::string expected;
  };
  const Case cases[] = {
      {"one", list({ax("c", 4), ax("a", 8)}), {tag_size("c", 1, 4)}, "[ P: [c_1=4] | H: [a_1=8] ] (8)"},
      {"two apart", list({ax("a", 2), ax("c", 4), ax("b", 3), ax("d", 5)}),
       {tag_size("c", 1, 4), tag_size("d", 1, 5)}, "[ P: [c_1=4, d_1=5] | H: [a_1=2, b_1=3] ] (8)"},
      {"carved", list({ax("c", 8), ax("a", 2)}), {tag_size("c", 2, 4)}, "[ P: [c_2=4] | H: [c_1=2<o:>, a_1=2] ] (8)"},
  };
  for (const Case& c : cases) {
    MultiShape s = two_classes(list({ax("p", 2)}), c.in_slice);
    auto r = promote_to_partitioning(s, c.axes);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(fmt::format("{}", *r), c.expected) << c.name;
  }
}

TEST(MultiPromote, NeedsAPartitioningClass) {
  MultiShape s = one_class(H, list({ax("c", 4), ax("a", 8)}));
  const AxisTagSize axes[] = {tag_size("c", 1, 4)};
  auto r = promote_to_partitioning(s, axes);
  ASSERT_FALSE(r.has_value());
  MultiShape expected_copy = one_class(H, list({ax("a", 8)}));
  EXPECT_EQ(r.error().message(), fmt::format("axis_class Partitioning is not member of shape {:#}", expected_copy));
}

}  // namespace
}  // namespace korvane
