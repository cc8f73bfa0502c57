#include "ir_common/multi_shape/factorize.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;
constexpr AxisClass P = AxisClass::Partitioning;

MultiShape two_classes(ProjList partitioning, ProjList in_slice) {
  return MultiShape::new_shape({{P, std::move(partitioning)}, {H, std::move(in_slice)}});
}

TEST(MultiFactorize, SplitAtBoundaries) {
  struct Case {
    std::string name;
    MultiShape shape;
    MultiShape other;
    std::string split_down;  // the shape after the dividing cuts
    std::string gcs;         // the shape after the greatest-common cuts
  };
  const Case cases[] = {
      {"dividing boundary", one_class(H, list({ax("a", 8)})), one_class(H, list({ax("a", 2, 4), ax("a", 2)})),
       "[ H: [a_2=4<i:sync_split>, a_1=2<o:sync_split>] ] (8)", "[ H: [a_2=4<i:sync_split>, a_1=2<o:sync_split>] ] (8)"},
      {"two dividing boundaries", one_class(H, list({ax("a", 16), ax("b", 2)})),
       one_class(H, list({ax("a", 8, 2), ax("b", 2), ax("a", 2, 4), ax("a", 2)})),
       "[ H: [a_8=2<i:sync_split>, a_2=4<o:sync_split,i:sync_split>, a_1=2<o:sync_split>, b_1=2] ] (8)",
       "[ H: [a_8=2<i:sync_split>, a_2=4<o:sync_split,i:sync_split>, a_1=2<o:sync_split>, b_1=2] ] (8)"},
      {"boundary that does not divide", one_class(H, list({ax("a", 6)})), one_class(H, list({ax("a", 4)})), "[ H: [a_1=6] ] (8)",
       "[ H: [a_2=3<i:sync_split>, a_1=2<o:sync_split>] ] (8)"},
      {"cuts that break the chain", one_class(H, list({ax("a", 6)})),
       one_class(H, list({ax("a", 3), ax("x", 2), ax("a", 2)})),
       "[ H: [a_3=2<i:sync_split>, a_1=3<o:sync_split>] ] (8)", "[ H: [a_3=2<i:sync_split>, a_1=3<o:sync_split>] ] (8)"},
      {"boundary in another class", two_classes(list({ax("p", 2)}), list({ax("c", 8), ax("a", 2)})),
       one_class(P, list({ax("c", 2, 4)})),
       "[ P: [p_1=2] | H: [c_2=4<i:sync_split>, c_1=2<o:sync_split>, a_1=2] ] (8)",
       "[ P: [p_1=2] | H: [c_2=4<i:sync_split>, c_1=2<o:sync_split>, a_1=2] ] (8)"},
      {"boundary between strides", one_class(H, list({ax("a", 2, 4)})), one_class(H, list({ax("a", 3)})), "[ H: [a_2=4] ] (8)",
       "[ H: [a_2=4] ] (8)"},
      {"other labels only", one_class(H, list({ax("a", 8)})), one_class(H, list({ax("b", 2, 4), ax("b", 2)})), "[ H: [a_1=8] ] (8)",
       "[ H: [a_1=8] ] (8)"},
      {"packs are not cut", one_class(H, list({pk({ax("a", 8)}, 0, 2)})),
       one_class(H, list({ax("a", 2, 4), ax("a", 2)})), "[ H: [[[a_1=8]+2]=10] ] (8)", "[ H: [[[a_1=8]+2]=10] ] (8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool gcs : {false, true}) {
      MultiShape s = c.shape;
      auto r = split_at_boundaries(s, c.other.shape, gcs);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      const std::string& want = gcs ? c.gcs : c.split_down;
      EXPECT_EQ(fmt::format("{}", s), want) << gcs;
      EXPECT_EQ(*r, s != c.shape) << gcs;
    }
  }
}


TEST(MultiFactorize, ResetSyncAliases) {
  MultiShape s = one_class(
      H, list({named(ax("a", 2, 4), {outer("keep"), inner("sync_split")}), named(ax("a", 2), {outer("sync_split")}),
               named(pk({named(ax("b", 3), {inner("sync_pack")}), ax("c", 2)}), {outer("sync_pack"), inner("sync_pack")})}));
  s.packing.map.emplace(AxisTag::label_stride("z", 1), pk({ax("z", 2), ax("w", 3)}));
  ASSERT_TRUE(reset_sync_aliases(s).has_value());
  EXPECT_EQ(fmt::format("{}", s), "[ H: [a_2=4<o:keep,i:>, a_1=2<o:>, [b_1=3<i:>, c_1=2]=6<o:,i:>] ] (8)");
  // The markers keep the cut pieces apart when the class is synchronised
  // again; the pack, no longer named, opens into its marked axes.
  ASSERT_TRUE(s.resync_class(H).has_value());
  const auto l = s.get_shape(H);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(fmt::format("{}, {}", l[0], l[1]), "a_2=4<o:keep,i:>, a_1=2<o:>");
}

TEST(MultiFactorize, SyncRamShapes) {
  struct Case {
    std::string name;
    MultiShape ram0;
    MultiShape ram1;
    std::string want0;
    std::string want1;
  };
  const Case cases[] = {
      {"already alike", one_class(H, list({ax("a", 8), ax("b", 3)})), one_class(H, list({ax("b", 3), ax("a", 8)})),
       "[ H: [a_1=8, b_1=3] ] (8)", "[ H: [b_1=3, a_1=8] ] (8)"},
      {"cuts of each side", one_class(H, list({ax("a", 4, 4), ax("a", 4)})),
       one_class(H, list({ax("a", 8, 2), ax("a", 8)})), "[ H: [a_8=2<i:>, a_4=2<o:>, a_1=4] ] (8)",
       "[ H: [a_8=2, a_4=2<i:>, a_1=4<o:>] ] (8)"},
      {"greatest common sizes", one_class(H, list({ax("a", 6)})), one_class(H, list({ax("a", 4, 2), ax("a", 4)})),
       "[ H: [a_2=3<i:>, a_1=2<o:>] ] (8)", "[ H: [a_4=2, a_2=2<i:>, a_1=2<o:>] ] (8)"},
      {"across classes", two_classes(list({ax("c", 2, 4)}), list({ax("a", 2)})),
       one_class(H, list({ax("c", 8), ax("a", 2)})), "[ P: [c_2=4] | H: [a_1=2] ] (8)",
       "[ H: [c_2=4<i:>, c_1=2<o:>, a_1=2] ] (8)"},
      {"pack of several axes", one_class(H, list({pk({ax("a", 4), ax("b", 2)}, 0, 1), ax("c", 3)})),
       one_class(H, list({ax("a", 2, 2), ax("a", 2), ax("b", 2), ax("c", 3)})),
       "[ H: [[[a_1=4, b_1=2]+1]=9, c_1=3] ] (8)", "[ H: [[a_1=4, b_1=2]=8<o:,i:>, c_1=3] ] (8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiShape ram0 = c.ram0;
    MultiShape ram1 = c.ram1;
    auto r = sync_ram_shapes(ram0, ram1);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(fmt::format("{}", ram0), c.want0);
    EXPECT_EQ(fmt::format("{}", ram1), c.want1);
    // Synchronising again changes nothing.
    MultiShape again0 = ram0;
    MultiShape again1 = ram1;
    ASSERT_TRUE(sync_ram_shapes(again0, again1).has_value());
    EXPECT_EQ(again0, ram0);
    EXPECT_EQ(again1, ram1);
  }
}

TEST(MultiFactorize, FactorizeRamShapes) {
  std::vector<MultiShape> one;
  one.push_back(one_class(H, list({ax("a", 8)})));
  auto r = factorize_ram_shapes(std::move(one));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "ram_shapes.len() > 1 (false) != true (true)");

  // The last shape is synchronised with the first, then with the second.
  std::vector<MultiShape> three;
  three.push_back(one_class(H, list({ax("a", 4, 2), ax("a", 4)})));
  three.push_back(one_class(H, list({ax("a", 2, 4), ax("a", 2)})));
  three.push_back(one_class(H, list({ax("a", 8)})));
  auto common = factorize_ram_shapes(std::move(three));
  ASSERT_TRUE(common.has_value()) << common.error().message();
  EXPECT_EQ(fmt::format("{}", *common), "[ H: [a_4=2<i:>, a_2=2<o:,i:>, a_1=2<o:>] ] (8)");
}

TEST(MultiFactorize, RefineRamShapes) {
  MultiShape a = one_class(H, list({ax("a", 8), ax("b", 3)}));
  const MultiShape a_before = a;
  std::vector<MultiShape*> none;
  EXPECT_TRUE(refine_ram_shapes(none).has_value());
  std::vector<MultiShape*> single{&a};
  EXPECT_TRUE(refine_ram_shapes(single).has_value());
  EXPECT_EQ(a, a_before);

  MultiShape b = one_class(H, list({ax("a", 2, 4), ax("b", 3), ax("a", 2)}));
  std::vector<MultiShape*> pair{&a, &b};
  auto r = refine_ram_shapes(pair);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The generator walks a in two pieces: the first shape is carved, the
  // second already holds both.
  EXPECT_EQ(fmt::format("{}", a), "[ H: [a_2=4<o:,i:>, a_1=2<i:>, b_1=3] ] (8)");
  EXPECT_EQ(fmt::format("{}", b), "[ H: [a_2=4, b_1=3, a_1=2] ] (8)");
}

}  // namespace
}  // namespace korvane
