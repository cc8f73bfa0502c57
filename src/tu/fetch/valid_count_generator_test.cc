#include "tu/fetch/valid_count_generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using G = ValidCountAxisGroup;

Config vcg_config() {
  return testing::edited_config([](ConfigFields& f) { f.ve_max_access_width = 8; });
}

MultiShape layout(std::vector<AxisProj> partitioning, std::vector<AxisProj> in_slice) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  if (!partitioning.empty()) classes.emplace_back(AxisClass::Partitioning, std::move(partitioning));
  classes.emplace_back(AxisClass::InSlice, std::move(in_slice));
  return MultiShape::new_shape(std::move(classes));
}

AxisTagSize orig(std::string_view label, uint64_t size, uint64_t stride = 1) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), stride), size};
}

std::string error_of(const Result<ValidCountGenerator>& r) { return r ? std::string() : r.error().message(); }

TEST(ValidCountGenerator, MapsOriginalAxesByLabel) {
  config::ScopedGlobalConfig scoped(vcg_config());
  // "z" is not an original axis: it loses its tag and maps nowhere; "w/f"
  // shares the base of "w".
  const auto g = ValidCountGenerator::new_generator(
      layout(list({ax("w", 16, 2)}), list({ax("z", 3), ax("h", 4), ax("w/f", 8)})), {orig("h", 4), orig("w", 32)},
      false);
  ASSERT_TRUE(g) << g.error().message();
  ASSERT_EQ(g->mapping.size(), 2u);
  EXPECT_EQ(g->mapping.at(0), (std::vector<MappedAxis>{{1, 4, 4, 1, G::InSlice}}));
  EXPECT_EQ(g->mapping.at(1), (std::vector<MappedAxis>{{0, 2, 2, 16, G::Partitioning}, {2, 8, 8, 1, G::Tail}}));
  EXPECT_TRUE(g->input_shape.get_shape(AxisClass::InSlice)[0].merged_tag().is_none());
}

TEST(ValidCountGenerator, DummyAxesFormOneVirtualAxis) {
  std::vector<AxisTagSize> axes = {orig("dummy_a", 2), orig("x", 3), AxisTagSize{AxisTag::dummy(), 4}};
  normalize_dummy_axes(axes);
  EXPECT_EQ(axes[2].tag, AxisTag::label_stride("dummy", 1));
  EXPECT_EQ(axes[1].tag, AxisTag::label_stride("x", 1));
  EXPECT_EQ(axes[0].tag, AxisTag::label_stride("dummy", 4));
}

TEST(ValidCountGenerator, ConstructionErrors) {
  config::ScopedGlobalConfig scoped(vcg_config());
  struct Case {
    std::string name;
    MultiShape input;
    std::vector<AxisTagSize> original;
    bool global_reduce;
    std::string error;
  };
  MultiShape misaligned = layout({}, list({ax("w", 8)}));
  misaligned.tail_alignment = 16;
  MultiShape packed = layout({}, list({ax("w", 8)}));
  packed.packing.map.emplace(AxisTag::from_label("w"), ax("w", 8));
  MultiShape no_in_slice = MultiShape::new_shape({{AxisClass::Partitioning, list({ax("w", 8)})}});
  const std::vector<Case> cases = {
      {"plain", layout({}, list({ax("h", 4), ax("w", 8)})), {orig("h", 4), orig("w", 8)}, false, ""},
      {"no in-slice axes", no_in_slice, {orig("w", 8)}, false, "The in-slice group should not be empty."},
      {"strided original", layout({}, list({ax("w", 8)})), {orig("w", 8, 2)}, false,
       "original axes should not have none-one tag stride"},
      {"duplicate labels", layout({}, list({ax("w", 8)})), {orig("w", 8), orig("w", 8)}, false,
       "original axes should not have duplicate labels"},
      {"packed original", packed, {orig("w", 8)}, false,
       "The axis in the original shape should not be packed in the input shape."},
      {"left padding", layout({}, list({pk({ax("q", 6)}, 2, 0)})), {orig("w", 8)}, false,
       "Non-zero lpad is not supported."},
      {"tail alignment", misaligned, {orig("w", 8)}, false, "tail shape should be aligned to ve_max_access_width"},
      {"minimum stride", layout(list({ax("w", 8, 8)}), list({ax("w", 2, 4)})), {orig("w", 60)}, false,
       "The minimum stride should be 1 when not all of the mappings are partitioing."},
      {"partitioning unsorted", layout(list({ax("w", 1, 4), ax("w", 4, 2)}), list({ax("w", 4, 8)})),
       {orig("w", 20)}, false, "all partitioning axes should be sorted"},
      // In-slice outermost, partitioning innermost: the in-slice axis may
      // leave at most its last step partly empty.
      {"transposed margin ok", layout(list({ax("w", 1, 4)}), list({ax("w", 4, 8), ax("x", 8)})),
       {orig("w", 29), orig("x", 8)}, false, ""},
      {"transposed margin", layout(list({ax("w", 1, 4)}), list({ax("w", 4, 8), ax("x", 8)})),
       {orig("w", 28), orig("x", 8)}, false,
       "in_slice axes should not have margin in size when transposed(input: [ P: [w_1=4] | H: [w_4=8, x_1=8] ] "
       "(8), original: [w_1=28, x_1=8])"},
      {"in-slice then padded tail", layout({}, list({ax("w", 8, 4), pk({ax("w", 6)}, 0, 2)})), {orig("w", 30)},
       false, "axis should not be padded when it is split into in-slice shape and tail shape"},
      {"partitioned tail covers all", layout(list({ax("w", 8, 4)}), list({ax("w", 8)})), {orig("w", 32)}, false, ""},
      {"partitioned tail short", layout(list({ax("w", 8, 4)}), list({ax("w", 8)})), {orig("w", 40)}, false,
       "Condition failed: `partition_axis.axis_stride() * partition_axis.size() == original_size ||\n"
       "original_size == 0`"},
      {"partitioned tail, global reduce", layout(list({ax("w", 8, 4)}), list({ax("w", 8)})), {orig("w", 40)}, true,
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(ValidCountGenerator::new_generator(c.input, c.original, c.global_reduce)), c.error) << c.name;
  }
}

TEST(ValidCountGenerator, PaddedTailWithPartitioning) {
  config::ScopedGlobalConfig scoped(vcg_config());
  const MultiShape input = layout(list({ax("w", 8, 4)}), list({pk({ax("w", 6)}, 0, 2)}));
  EXPECT_EQ(error_of(ValidCountGenerator::new_generator(input, {orig("w", 30)}, false)),
            "axis should not be padded in both partitioning shape and tail shape");
  EXPECT_EQ(error_of(ValidCountGenerator::new_generator(input, {orig("w", 30)}, true)), "");
}

TEST(ValidCountGenerator, BrokenInvariantsStop) {
  config::ScopedGlobalConfig scoped(vcg_config());
  // Partitioning, in-slice and tail mappings of one axis at once.
  const MultiShape input = layout(list({ax("w", 64, 2)}), list({ax("w", 8, 8), ax("w", 8)}));
  EXPECT_THROW((void)ValidCountGenerator::new_generator(input, {orig("w", 100)}, false), Panic);
  // An original axis without a tag.
  EXPECT_THROW((void)ValidCountGenerator::new_generator(layout({}, list({ax("w", 8)})),
                                                        {AxisTagSize{AxisTag::none(), 8}}, false),
               Panic);
}

TEST(ValidCountGenerator, PositionStepReducesOriginalSizes) {
  config::ScopedGlobalConfig scoped(vcg_config());
  MultiShape input = MultiShape::new_shape({{AxisClass::Chip, list({ax("w", 32, 2)})},
                                            {AxisClass::Cluster, list({ax("h", 2, 2)})},
                                            {AxisClass::InSlice, list({ax("h", 2), ax("w", 32)})}});
  struct Case {
    uint64_t chip, cluster, w, h;
    uint64_t want_w, want_h;
  };
  // The chip offset of `w` is 32 per chip, the cluster offset of `h` 2 per
  // cluster; an offset past the size leaves 0.
  for (const Case& c : std::vector<Case>{{0, 0, 40, 3, 40, 3}, {1, 0, 40, 3, 8, 3}, {1, 1, 20, 3, 0, 1},
                                         {0, 1, 40, 1, 40, 0}}) {
    const auto g = ValidCountGenerator::new_at(c.chip, c.cluster, input, {orig("w", c.w), orig("h", c.h)}, true);
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(g->original_axes[0].size, c.want_w) << c.chip << c.cluster;
    EXPECT_EQ(g->original_axes[1].size, c.want_h) << c.chip << c.cluster;
    EXPECT_FALSE(g->input_shape.shape.contains(AxisClass::Chip));
    EXPECT_FALSE(g->input_shape.shape.contains(AxisClass::Cluster));
  }
}

}  // namespace
}  // namespace korvane::tu
