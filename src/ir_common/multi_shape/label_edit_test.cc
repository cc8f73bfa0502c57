#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;

bool carries_marker_label(const MultiShape& s) {
  for (const auto& [c, l] : s.shape) {
    for (const auto& p : l) {
      for (std::string_view m : {"__base_inner__", "__limit_outer__", "__pack_range__", "__dummy__"}) {
        if (has_alias(p, m, true)) return true;
      }
    }
  }
  return false;
}

TEST(MultiLabel, LookUps) {
  MultiShape s = one_class(H, list({ax("a", 2), pk({ax("b", 3), named(ax("c", 4), {inner("n")})}), ax("d", 5)}));
  EXPECT_FALSE(s.position_of_label(H, "n").has_value());
  auto idx = s.index_of_label(H, "n");
  ASSERT_FALSE(idx.has_value());
  EXPECT_EQ(idx.error().message(), "cannot find n");
  auto found = s.find_labelled(H, "n");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, 1u);
  EXPECT_TRUE(found->second.projection->is_pack());
  EXPECT_EQ(found->second.packing, &s.packing);
  EXPECT_FALSE(s.find_labelled(AxisClass::Access, "n").has_value());
  auto missing = s.get_labelled(AxisClass::Access, "n");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "cannot find n");

  auto taken = s.take_labelled(H, "n");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->first, (DeepIndex{1, 1}));
  EXPECT_EQ(taken->second, named(ax("c", 4), {inner("n")}));
  EXPECT_EQ(s.get_shape(H)[1], pk({ax("b", 3)}));
  EXPECT_EQ(s.take_labelled(H, "n").error().message(), "cannot find n");

  s.shape.find(H)->at(2).aliases().push_back(outer("top"));
  EXPECT_EQ(s.index_of_label(H, "top")->first, 2u);
}

TEST(MultiLabel, ProjectionAt) {
  MultiShape s = one_class(H, list({ax("a", 2), pk({ax("b", 3)})}));
  auto v = s.projection_at(H, {1, 0});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v->projection, ax("b", 3));
  EXPECT_EQ(v->offset_shape, &s.offset_shape);
  auto absent = s.projection_at(AxisClass::Access, {0});
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), fmt::format("axis_class Access is not member of shape {:#}", s));
  EXPECT_EQ(s.projection_at(H, {0, 0}).error().message(), "deep_index.is_empty() (false) != true (true)");
}

TEST(MultiLabel, InsertAndReplace) {
  MultiShape s = one_class(H, sized({2, 3}));
  ASSERT_TRUE(s.insert_projection(H, 2, ax("z", 5)).has_value());
  EXPECT_EQ(packed_sizes(s.get_shape(H)), (std::vector<uint64_t>{2, 3, 5}));
  EXPECT_THROW((void)s.insert_projection(H, 9, ax("y", 5)), Panic);
  EXPECT_FALSE(s.insert_projection(AxisClass::Access, 0, ax("y", 5)).has_value());

  ASSERT_TRUE(s.replace_range(H, {}, 2, 2, list({ax("q", 7)})).has_value());
  EXPECT_EQ(packed_sizes(s.get_shape(H)), (std::vector<uint64_t>{2, 3, 7, 5}));
  ASSERT_TRUE(s.replace_range(H, {}, 0, 1, {}).has_value());
  EXPECT_EQ(packed_sizes(s.get_shape(H)), (std::vector<uint64_t>{3, 7, 5}));
  EXPECT_THROW((void)s.replace_range(H, {}, 2, 1, {}), Panic);
  EXPECT_THROW((void)s.replace_range(H, {}, 0, 9, {}), Panic);
}

TEST(MultiLabel, SplitProjection) {
  MultiShape s = one_class(H, sized({12, 2}));
  ASSERT_TRUE(s.split_projection(H, 0, 4, {}, AxisTagLabel("out"), AxisTagLabel("in")).has_value());
  const std::span<const AxisProj> l = s.get_shape(H);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(packed_sizes(l), (std::vector<uint64_t>{3, 4, 2}));
  EXPECT_TRUE(aliases_contain(l[0].aliases(), "out"));
  EXPECT_TRUE(aliases_contain(l[1].aliases(), "in"));
  // A split at the whole size hands back nothing new.
  ASSERT_TRUE(s.split_projection(H, 2, 2, {}, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(s.get_shape(H).size(), 3u);
  auto bad = s.split_projection(H, 2, 3, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "self.size(2) % inner_size(3) == 0");
}

TEST(MultiLabel, PackPositions) {
  MultiShape s = one_class(H, sized({2, 3, 4}));
  auto r = s.pack_positions(H, 1, 3, AxisTagLabel("grp"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->first, 1u);
  EXPECT_EQ(r->second->packed_size(), 12u);
  EXPECT_TRUE(aliases_contain(r->second->aliases(), "grp"));
  EXPECT_EQ(s.class_volume(H), 24u);
  auto absent = s.pack_positions(AxisClass::Access, 0, 0, AxisTagLabel("x"));
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), fmt::format("axis_class Access is not member of shape {:#}", s));
}

// ---------------------------------------------------------------------------
// Stride-range packing

struct RangeCase {
  std::vector<uint64_t> sizes;
  uint64_t base;
  uint64_t limit;
  std::optional<std::string> error;
  uint64_t packed = 0;  // packed size of the named projection
  uint64_t stride = 0;  // its stride in the class
  std::optional<std::string> text;  // the multi-shape afterwards
};

TEST(MultiPackRange, Table) {
  const RangeCase cases[] = {
      {{4, 6, 2}, 2, 12, std::nullopt, 6, 2, std::nullopt},
      {{4, 6, 2}, 4, 12, std::nullopt, 3, 4, std::nullopt},
      {{4, 6, 2}, 4, 10, "limit_stride % base_stride (2) != 0 (0)", 0, 0, std::nullopt},
      {{5, 4}, 4, 12, "align_up_required (true) != false (false)", 0, 0, std::nullopt},
      // The base stride at the class volume: an empty range in front.
      {{4, 6, 2}, 48, 48, std::nullopt, 1, 48, std::nullopt},
      {{4, 6, 2}, 48, 96, "align_up_required (true) != false (false)", 0, 0, std::nullopt},
      {{4, 6, 2}, 1, 48, std::nullopt, 48, 1, std::nullopt},
      // The limit falls inside a projection that does not divide it: the
      // run up to the aligned position is packed and then split.
      {{6, 5, 4}, 4, 12, std::nullopt, 3, 4,
       "[ H: [[a_1:5,b_1:1]_3=10@P1, [[a_1:5,b_1:1]_1=3@P1]=3<o:range,i:range>, c_1=4] ] (8), "
       "packing: [[a_1:5,b_1:1]]"},
      {{4, 6, 2}, 2, 8, std::nullopt, 4, 2,
       "[ H: [[a_1:6,b_1:1]_4=6@P1, [[a_1:6,b_1:1]_1=4@P1]=4<o:range,i:range>, c_1=2] ] (8), "
       "packing: [[a_1:6,b_1:1]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", fmt::join(c.sizes, ","), c.base, c.limit));
    std::vector<AxisProj> projections;
    char name = 'a';
    for (uint64_t size : c.sizes) projections.push_back(ax(std::string(1, name++), size));
    MultiShape s = one_class(H, projections);
    const MultiShape before = s;
    const uint64_t volume = s.class_volume(H);
    auto r = s.pack_range(H, c.base, c.limit, AxisTagLabel("range"));
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), *c.error);
      if (c.limit % c.base != 0) {
        EXPECT_EQ(s, before);
      }
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message() << " " << fmt::format("{}", s);
    const AxisProj& p = *r->second;
    EXPECT_EQ(&p, &s.get_shape(H)[r->first]);
    EXPECT_EQ(p.packed_size(), c.packed) << fmt::format("{}", s);
    EXPECT_EQ(*s.stride_in_class(H, p), c.stride) << fmt::format("{}", s);
    EXPECT_TRUE(aliases_contain(p.aliases(), "range"));
    EXPECT_FALSE(carries_marker_label(s)) << fmt::format("{}", s);
    EXPECT_EQ(s.class_volume(H), volume);
    if (c.text) {
      EXPECT_EQ(fmt::format("{}", s), *c.text);
    }
  }
}

TEST(MultiPackRange, FailedAlignmentKeepsBaseMarker) {
  MultiShape s = one_class(H, sized({5, 4}));
  ASSERT_FALSE(s.pack_range(H, 4, 12, AxisTagLabel("range")).has_value());
  EXPECT_TRUE(s.position_of_label(H, "__base_inner__").has_value());
}

TEST(MultiPackRange, OuterNameOnly) {
  struct Case {
    std::string name;
    std::vector<AxisProj> projections;
    uint64_t base;
    uint64_t limit;
    uint64_t position;
    std::string text;
  };
  // A range packed without padding hands the name, as an Outer alias only,
  // to its outermost member.
  const std::vector<Case> cases = {
      {"two members", sized({4, 8, 2}), 1, 16, 1, "[ H: [a_1=4, b_1=8<o:range>, c_1=2] ] (8)"},
      {"split member", sized({4, 8, 2}), 4, 64, 0, "[ H: [a_1=4<o:range>, b_1=8, c_1=2] ] (8)"},
      {"padded member", list({ax("a", 4), pk({ax("b", 6)}, 0, 2)}), 1, 8, 1,
       "[ H: [a_1=4, [[b_1=6]+2]=8<o:range>] ] (8)"},
  };
  for (const Case& c : cases) {
    MultiShape s = one_class(H, c.projections);
    auto r = s.pack_range(H, c.base, c.limit, AxisTagLabel("range"), false);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message() << fmt::format(" {}", s);
    EXPECT_EQ(r->first, c.position) << c.name;
    EXPECT_EQ(r->second, &s.get_shape(H)[c.position]) << c.name;
    EXPECT_EQ(fmt::format("{}", s), c.text) << c.name;
  }
}

TEST(MultiPackRange, Unslide) {
  std::vector<std::pair<AxisProj, uint64_t>> w;
  w.emplace_back(ax("a", 3), 1);
  w.emplace_back(ax("b", 2), 2);
  const AxisProj u = unslide_of(std::move(w));
  ASSERT_TRUE(u.is_unslide());
  EXPECT_TRUE(u.aliases().empty());
  EXPECT_EQ(u.as_unslide()->windows.window_strides, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(u.as_unslide()->windows.axes, list({ax("a", 3), ax("b", 2)}));
}

}  // namespace
}  // namespace korvane
