#include "tu/fetch/valid_count_generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/global.h"
#include "hw/vector_route_unit.h"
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

ValidCountRegisters registers_of(const MultiShape& input, std::vector<AxisTagSize> original, bool global_reduce = false) {
  const auto g = ValidCountGenerator::new_generator(input, std::move(original), global_reduce);
  if (!g) ADD_FAILURE() << g.error().message();
  const auto r = valid_count_registers(*g);
  if (!r) ADD_FAILURE() << r.error().message();
  return r.value_or(ValidCountRegisters{});
}

TEST(ValidCountRegisters, InSliceAndTail) {
  config::ScopedGlobalConfig scoped(vcg_config());
  const ValidCountRegisters r = registers_of(layout({}, list({ax("h", 4), ax("w", 8)})), {orig("w", 5), orig("h", 3)});
  ValidCountRegisters want;
  want.lowered_limit = {1, 4, 1, 1, 1, 1, 1, 1};
  want.lowered_stride = {8, 1, 0, 0, 0, 0, 0, 0};
  want.lowered_dim = {0, 1, 15, 15, 15, 15, 15, 15};
  want.original_valid_count = {5, 3, 0, 0};
  want.slice_match = {0, 0, 1, 1};
  EXPECT_EQ(r, want);

  hw::VectorRouteUnit unit;
  unit.route_mask = 7;
  r.apply_to(unit);
  EXPECT_EQ(unit.route_mask, 7);
  EXPECT_EQ(unit.valid_generator_mode, 1);
  EXPECT_EQ(unit.lowered_stride[0], 8);
  EXPECT_EQ(unit.original_dim.get(hw::OriginalAxisDims::lowered_dim1), 1);
  EXPECT_EQ(unit.original_dim.get(hw::OriginalAxisDims::lowered_dim2), 15);
  EXPECT_EQ(unit.original_valid_count, (std::array<uint16_t, 4>{5, 3, 0, 0}));
  EXPECT_EQ(unit.slice_match, (std::array<uint8_t, 4>{0, 0, 1, 1}));

  // The tail's original axis must be axis 0.
  const auto swapped = ValidCountGenerator::new_generator(layout({}, list({ax("h", 4), ax("w", 8)})),
                                                          {orig("h", 3), orig("w", 5)}, false);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(valid_count_registers(*swapped).error().message(), "only loweredDim0 can be allocated to original axis0");
}

TEST(ValidCountRegisters, WithoutMappingTheGeneratorIsOff) {
  config::ScopedGlobalConfig scoped(vcg_config());
  const ValidCountRegisters r = registers_of(layout({}, list({ax("w", 8)})), {});
  EXPECT_EQ(r, ValidCountRegisters::off());
  EXPECT_EQ(r.valid_generator_mode, 0);
  EXPECT_EQ(r.lowered_dim, (std::array<uint8_t, 8>{}));
  EXPECT_EQ(r.slice_match, (std::array<uint8_t, 4>{}));
}

TEST(ValidCountRegisters, TailCountsWholeAccesses) {
  config::ScopedGlobalConfig scoped(testing::edited_config([](ConfigFields& f) { f.ve_max_access_width = 32; }));
  MultiShape matched = layout({}, list({ax("w", 70)}));
  matched.tail_alignment = 32;
  const ValidCountRegisters r = registers_of(matched, {orig("w", 70)});
  EXPECT_EQ(r.lowered_limit[0], 3);
  EXPECT_EQ(r.lowered_stride[0], 32);
  EXPECT_EQ(r.lowered_dim[0], 0);
  // A tail of no original axis steps by 0.
  MultiShape unmatched = layout({}, list({ax("h", 2), ax("z", 70)}));
  unmatched.tail_alignment = 32;
  const ValidCountRegisters u = registers_of(unmatched, {orig("h", 2)});
  EXPECT_EQ(u.lowered_limit[0], 3);
  EXPECT_EQ(u.lowered_stride[0], 0);
  EXPECT_EQ(u.lowered_dim[0], 15);
  // A tail stride above 1 is refused.
  ValidCountGenerator strided;
  strided.input_shape = layout({}, list({ax("w", 2, 8)}));
  strided.original_axes = {orig("w", 16)};
  strided.mapping[0] = {MappedAxis{0, 8, 8, 2, G::Tail}};
  EXPECT_EQ(valid_count_registers(strided).error().message(), "original tail stride should be 1 or 0, but 2");
}

TEST(ValidCountRegisters, LoweredDimensionsMerge) {
  struct Case {
    std::string name;
    std::vector<AxisProj> in_slice;
    std::vector<std::pair<uint64_t, uint64_t>> want;  // (size, stride) after the tail
  };
  const std::vector<Case> cases = {
      {"continuing strides merge", list({ax("w", 1, 4), ax("w", 4, 8), ax("z", 8)}), {{32, 1}}},
      {"a gap stays", list({ax("w", 1, 4), ax("w", 5, 8), ax("z", 8)}), {{4, 1}, {8, 5}}},
      {"past 16 bits stays", list({ax("w", 1, 300), ax("w", 300, 300), ax("z", 8)}), {{300, 1}, {300, 300}}},
      {"size 1 dropped", list({ax("w", 1, 4), ax("v", 1), ax("z", 8)}), {{4, 1}}},
  };
  for (const Case& c : cases) {
    ValidCountGenerator g;
    g.input_shape = layout({}, c.in_slice);
    g.original_axes = {orig("w", 1000), orig("v", 1)};
    const std::vector<LoweredDimension> dims = lowered_dimensions(g);
    ASSERT_EQ(dims.size(), c.want.size() + 1) << c.name;
    EXPECT_EQ(dims[0].group, G::Tail) << c.name;
    EXPECT_EQ(dims[0].key, 15u) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(dims[i + 1].index, i + 1) << c.name;
      EXPECT_EQ(std::make_pair(dims[i + 1].size, dims[i + 1].stride), c.want[i]) << c.name;
      EXPECT_EQ(dims[i + 1].key, 0u) << c.name;
    }
  }
}

TEST(ValidCountRegisters, Partitioning) {
  config::ScopedGlobalConfig scoped(vcg_config());
  // Partitioning outermost: slice 3 holds the boundary, 4 valid there.
  const ValidCountRegisters outer = registers_of(layout(list({ax("w", 32, 4)}), list({ax("w", 32), ax("z", 8)})),
                                                 {orig("w", 100)});
  EXPECT_EQ(outer.original_valid_count[0], 4);
  EXPECT_EQ(outer.slice_mask[0], 3);
  EXPECT_EQ(outer.slice_match[0], 3);
  EXPECT_EQ(outer.partition[0], 0);
  EXPECT_EQ(outer.lowered_limit[1], 32);
  EXPECT_EQ(outer.lowered_stride[1], 1);

  // Dealt out innermost over 4 slices: 2 per slice, slice 2 the boundary;
  // the in-slice stride counts in rounds of the slices.
  const ValidCountRegisters inner =
      registers_of(layout(list({ax("w", 1, 4)}), list({ax("w", 4, 3), ax("z", 8)})), {orig("w", 10)});
  EXPECT_EQ(inner.partition[0], 1);
  EXPECT_EQ(inner.original_valid_count[0], 2);
  EXPECT_EQ(inner.slice_mask[0], 3);
  EXPECT_EQ(inner.slice_match[0], 2);
  EXPECT_EQ(inner.lowered_limit[1], 3);
  EXPECT_EQ(inner.lowered_stride[1], 1);

  // The mask bits of an axis lie above those of the partitioning axes after it.
  const ValidCountRegisters shifted = registers_of(
      layout(list({ax("w", 32, 4), ax("q", 2)}), list({ax("w", 32), ax("z", 8)})), {orig("w", 100), orig("q", 2)});
  EXPECT_EQ(shifted.slice_mask[0], 6);
  EXPECT_EQ(shifted.slice_match[0], 6);
}

TEST(ValidCountRegisters, PartitionedTail) {
  config::ScopedGlobalConfig scoped(vcg_config());
  // Reduced globally: the tail's valid elements count.
  const ValidCountRegisters padded =
      registers_of(layout(list({ax("w", 8, 4)}), list({pk({ax("w", 6)}, 0, 2)})), {orig("w", 30)}, true);
  EXPECT_EQ(padded.original_valid_count[0], 6);
  EXPECT_EQ(padded.slice_mask[0], 0);
  EXPECT_EQ(padded.slice_match[0], 0);
  // Without padding anywhere there is nothing to count.
  const auto exact = ValidCountGenerator::new_generator(layout(list({ax("w", 8, 4)}), list({ax("w", 8)})),
                                                        {orig("w", 32)}, false);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_THROW((void)valid_count_registers(*exact), Panic);
}

TEST(ValidCountFlags, OneWalkPerChipAndCluster) {
  config::ScopedGlobalConfig scoped(testing::edited_config([](ConfigFields& f) {
    f.ve_max_access_width = 8;
    f.num_chips = 1;
    f.num_clusters = 1;
  }));
  using Flags = std::vector<uint8_t>;
  struct Case {
    std::string name;
    MultiShape input;
    std::vector<AxisTagSize> original;
    bool global_reduce;
    Flags want;
  };
  const std::vector<Case> cases = {
      {"rows and columns", layout({}, list({ax("h", 2), ax("w", 8)})), {orig("w", 5), orig("h", 1)}, false,
       {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"tail padding is outside", layout({}, list({pk({ax("w", 6)}, 0, 2)})), {orig("w", 7)}, false,
       {1, 1, 1, 1, 1, 1, 0, 0}},
      // The slice index of an axis that also has a tail does not count: every
      // slice holds the first 8 of 30.
      {"partitioned tail", layout(list({ax("w", 8, 4)}), list({ax("w", 8)})), {orig("w", 30)}, true, Flags(32, 1)},
  };
  for (const Case& c : cases) {
    const Result<Flags> flags = valid_flags(c.input, c.original, c.global_reduce);
    ASSERT_TRUE(flags) << c.name << ": " << flags.error().message();
    EXPECT_EQ(*flags, c.want) << c.name;
  }
  EXPECT_EQ(valid_flags(layout({}, list({ax("w", 8)})), {orig("w", 8, 2)}, false).error().message(),
            "original axes should not have none-one tag stride");
}

TEST(ValidCountFlags, ClusterOffsets) {
  config::ScopedGlobalConfig scoped(testing::edited_config([](ConfigFields& f) {
    f.ve_max_access_width = 8;
    f.num_chips = 1;
    f.num_clusters = 2;
  }));
  const MultiShape input =
      MultiShape::new_shape({{AxisClass::Cluster, list({ax("c", 4, 2)})}, {AxisClass::InSlice, list({ax("c", 4)})}});
  // Cluster 1 starts at 4: two of six left there; of three none, so all of
  // its positions are invalid.
  EXPECT_EQ(valid_flags(input, {orig("c", 6)}, false), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(valid_flags(input, {orig("c", 3)}, false), (std::vector<uint8_t>{1, 1, 1, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace korvane::tu
