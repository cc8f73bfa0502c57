#include "tu/compute/shape_edit.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/commit_unit.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;

MultiShape two_classes(std::vector<AxisProj> in_slice, std::vector<AxisProj> access) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::InSlice, std::move(in_slice));
  classes.emplace_back(AxisClass::Access, std::move(access));
  return MultiShape::new_shape(std::move(classes));
}

struct Loop {
  uint64_t size;
  int64_t stride;
};

TEST(ComputeShapeEdit, StridedLevelCount) {
  struct Case {
    std::vector<Loop> loops;
    uint64_t count;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{{4, 8}, {8, 1}}, 0},
      {{{4, 16}, {8, 1}}, 1},
      {{{4, 8}, {8, 2}}, 2},
      {{{3, 100}, {4, 8}, {8, 1}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(strided_level_count(std::span<const Loop>(c.loops)), c.count);
}

TEST(ComputeShapeEdit, LabelsPaddingAndClasses) {
  MultiShape s = two_classes(list({ax("a", 4), named(ax("b", 8), {outer("lbl"), inner("lbl")})}), list({ax("c", 2)}));
  const MultiShape before = s;
  ASSERT_TRUE(strip_label(s, AxisClass::InSlice, "nothing"));
  EXPECT_EQ(s, before);

  auto missing = pad_axis(s, AxisClass::InSlice, "nothing", 0, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot find nothing");
  ASSERT_TRUE(pad_axis(s, AxisClass::InSlice, "lbl", 0, 8));
  EXPECT_EQ(s.class_volume(AxisClass::InSlice), 64u);
  auto [pos, view] = *s.get_labelled(AxisClass::InSlice, "lbl");
  (void)pos;
  EXPECT_EQ(projection_padding(*view.projection), 8u);
  EXPECT_EQ(projection_padding(ax("x", 5)), 0u);

  ASSERT_TRUE(slice_axis(s, AxisClass::InSlice, "lbl", 0, 4));
  EXPECT_EQ(s.class_volume(AxisClass::InSlice), 16u);
  EXPECT_FALSE(slice_axis(s, AxisClass::InSlice, "nothing", 0, 1));

  ASSERT_NE(class_entry(s, AxisClass::Access), nullptr);
  EXPECT_EQ(class_entry(s, AxisClass::Chip), nullptr);
  auto absent = set_class_axes(s, AxisClass::Chip, list({ax("x", 2)}));
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().message().starts_with("axis_class Chip is not member of shape"));

  ASSERT_TRUE(fold_access_into_in_slice(s));
  EXPECT_FALSE(s.shape.contains(AxisClass::Access));
  EXPECT_EQ(s.get_shape(AxisClass::InSlice).size(), 3u);
  auto again = fold_access_into_in_slice(s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "failed to find axis_class Access");

  MultiShape empty_in = two_classes({}, list({ax("c", 2)}));
  ASSERT_TRUE(fold_access_into_in_slice(empty_in));
  EXPECT_EQ(empty_in.get_shape(AxisClass::InSlice).front(), ax("c", 2));
}

TEST(ComputeShapeEdit, CopyClassFrom) {
  const MultiShape source = two_classes(list({ax("a", 4)}), list({ax("k", 8)}));
  // A class the target holds keeps its place.
  MultiShape target = two_classes(list({ax("b", 2)}), list({ax("l", 16)}));
  ASSERT_TRUE(copy_class_from(target, 0, AxisClass::Access, source));
  EXPECT_EQ(target.classes(), (std::vector<AxisClass>{AxisClass::InSlice, AxisClass::Access}));
  EXPECT_EQ(packed_sizes(target.get_shape(AxisClass::Access)), (std::vector<uint64_t>{8}));
  EXPECT_EQ(packed_sizes(target.get_shape(AxisClass::InSlice)), (std::vector<uint64_t>{2}));
  // A missing class is inserted at the position.
  MultiShape only_access = one_class(AxisClass::Access, list({ax("l", 16)}));
  ASSERT_TRUE(copy_class_from(only_access, 0, AxisClass::InSlice, source));
  EXPECT_EQ(only_access.classes(), (std::vector<AxisClass>{AxisClass::InSlice, AxisClass::Access}));
  EXPECT_EQ(packed_sizes(only_access.get_shape(AxisClass::InSlice)), (std::vector<uint64_t>{4}));
  // The source must hold the class.
  auto missing = copy_class_from(target, 0, AxisClass::Partitioning, source);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), class_missing_error(AxisClass::Partitioning, source).message());
  EXPECT_TRUE(normalize_all_classes(target));
}

TEST(ComputeShapeEdit, RelabelTagsAndAliases) {
  MultiShape s = two_classes(list({ax("a", 4), pk({ax("b", 2), ax("a", 3)})}), list({ax("c", 2)}));
  ASSERT_TRUE(relabel(s, {}));
  ASSERT_TRUE(relabel(s, {{"a", "z"}}));
  const std::vector<AxisTag> tags = collect_axis_tags(std::span(s.shape.entries));
  std::vector<std::string> labels;
  for (const auto& t : tags) labels.emplace_back(t.label().text());
  EXPECT_EQ(labels, (std::vector<std::string>{"z", "b", "z", "c"}));

  const std::vector<AxisTag> keep = {ax("z", 4).as_axis()->axis.tag};
  const ProjList kept = retain_axes_with_tags(s.get_shape(AxisClass::InSlice), keep);
  ASSERT_EQ(kept.size(), 1u);

  const MultiShape marked = add_default_aliases(s);
  for (const auto& p : marked.get_shape(AxisClass::InSlice)) EXPECT_FALSE(p.aliases().empty());
  EXPECT_TRUE(pack_list(list({ax("a", 2), ax("b", 3)})).is_pack());
  EXPECT_EQ(pack_list(list({ax("a", 2), ax("b", 3)})).packed_size(), 6u);
}

TEST(ComputeShapeEdit, ProjectClass) {
  struct Case {
    std::string name;
    std::vector<AxisProj> source;
    std::vector<AxisProj> target;
    std::vector<std::pair<uint64_t, int64_t>> entries;  // size, stride
  };
  const std::vector<Case> cases = {
      {"same order", {ax("a", 4), ax("b", 8)}, {ax("a", 4), ax("b", 8)}, {{4, 8}, {8, 1}}},
      {"transposed", {ax("a", 4), ax("b", 8)}, {ax("b", 8), ax("a", 4)}, {{8, 1}, {4, 8}}},
      {"unit axis left out", {ax("a", 4)}, {ax("u", 1), ax("a", 4)}, {{4, 1}}},
  };
  for (const auto& c : cases) {
    auto r = project_class(two_classes(c.target, {}), two_classes(c.source, {}), AxisClass::InSlice);
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain();
    std::vector<std::pair<uint64_t, int64_t>> got;
    for (const AxisDesc& e : r->axes) got.emplace_back(e.size, e.stride);
    EXPECT_EQ(got, c.entries) << c.name;
    auto placed = strided_placement(two_classes(c.source, {}), two_classes(c.target, {}));
    ASSERT_TRUE(placed) << c.name;
    EXPECT_EQ(*placed, r->axes) << c.name;
  }
}


TEST(ComputeShapeEdit, RemoveSyncLabels) {
  MultiShape s = two_classes(list({named(ax("a", 2, 4), {inner("sync_split")}), named(ax("a", 2), {outer("sync_split")}),
                                   named(pk({ax("b", 3), ax("c", 2)}), {outer("sync_pack"), inner("sync_pack")})}),
                             list({named(ax("d", 2), {outer("keep")})}));
  ASSERT_TRUE(remove_sync_labels(s).has_value());
  EXPECT_EQ(fmt::format("{}", s), "[ H: [a_1=8, b_1=3, c_1=2] | T: [d_1=2<o:keep>] ] (8)");
}

TEST(ComputeShapeEdit, AlignMultiShapes) {
  struct Case {
    std::string name;
    std::vector<AxisProj> a;
    std::vector<AxisProj> b;
    std::string want_a;
    std::string want_b;
  };
  const std::vector<Case> cases = {
      {"identical", {ax("a", 8), ax("b", 3)}, {ax("a", 8), ax("b", 3)}, "[ H: [a_1=8, b_1=3] | T: [] ] (8)",
       "[ H: [a_1=8, b_1=3] | T: [] ] (8)"},
      {"split in one of them", {ax("a", 8)}, {named(ax("a", 2, 4), {inner("split")}), ax("a", 2)},
       "[ H: [a_1=8] | T: [] ] (8)", "[ H: [a_2=4<i:split>, a_1=2] | T: [] ] (8)"},
      {"axis only one of them has", {ax("a", 8), ax("x", 2)}, {ax("a", 8)}, "[ H: [a_1=8] | T: [] ] (8)",
       "[ H: [a_1=8] | T: [] ] (8)"},
      {"padding at the end", {pk({ax("a", 6)}, 0, 2)}, {ax("a", 6)}, "[ H: [a_1=6] | T: [] ] (8)",
       "[ H: [a_1=6] | T: [] ] (8)"},
      {"padding in front", {pk({ax("a", 6)}, 2, 0)}, {ax("a", 6)}, "[ H: [a_1=6] | T: [] ] (8)",
       "[ H: [a_1=6] | T: [] ] (8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiShape a = two_classes(c.a, {});
    MultiShape b = two_classes(c.b, {});
    auto r = align_multi_shapes(a, b);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(fmt::format("{}", a), c.want_a);
    EXPECT_EQ(fmt::format("{}", b), c.want_b);
  }
}

}  // namespace
}  // namespace korvane::tu
