#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "tu/compute/compute_test_util.h"
#include "tu/fetch/fetch_sequencer.h"

namespace korvane::tu {
namespace {

using ET = ElementType;

AxisTag tag(const char* label) { return AxisTag::label_stride(AxisTagLabel(label), 1); }

BufferShape source(uint64_t alignment = 16) {
  BufferShape s;
  s.partitioning_shape = {{tag("p"), 64}};
  s.in_slice_shape = {{tag("h"), 4}};
  s.tail_shape = {{tag("w"), 32}};
  s.tail_shape_alignment = alignment;
  return s;
}

FetchSequencer checked(FetchSizeMode mode = {}, std::optional<Projection> projection = std::nullopt,
                       BufferShape shape = source()) {
  FetchSequencer s = FetchSequencer::new_sequencer(std::move(shape), ET::RawInt8{}, std::move(mode),
                                                   std::move(projection));
  s.verification_deferred = false;
  return s;
}

Projection slice_projection() { return Projection{{{tag("h"), 4, 32}, {tag("w"), 32, 1}}, 0}; }

struct Loop {
  uint64_t size;
  int64_t stride;
  friend bool operator==(const Loop&, const Loop&) = default;
};

std::vector<Loop> loops(const FetchSequencer& s) {
  std::vector<Loop> out;
  for (const AxisTagSizeStride& a : s.sequencer.projection.axes) out.push_back({a.size, a.stride});
  return out;
}

TEST(FetchProjectionEdit, AppliesOrRestores) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  struct Case {
    std::string name;
    ProjectionEdit edit;
    std::vector<Loop> expected;  // empty: the edit fails
    std::string error;
  };
  const std::vector<Loop> start = {{4, 32}, {32, 1}};
  const std::vector<Case> cases = {
      {"split", ProjectionEdit::split_at(1, 8), {{4, 32}, {4, 8}, {8, 1}}, ""},
      {"split by a non-divisor", ProjectionEdit::split_at(1, 5), {}, "failed to split"},
      {"split past the end", ProjectionEdit::split_at(2, 8), {}, "failed to split"},
      {"round up", ProjectionEdit::round_up_at(0, 3), {{6, 32}, {32, 1}}, ""},
      {"round up and split", ProjectionEdit::round_up_and_split(AxisSelector::Tag{tag("h")}, 3),
       {{2, 96}, {3, 32}, {32, 1}}, ""},
      {"round up and split a missing axis", ProjectionEdit::round_up_and_split(AxisSelector::Tag{tag("x")}, 3), {},
       "invalid axis Tag(x_1)"},
      {"set size", ProjectionEdit::set_size_at(0, 2), {{2, 32}, {32, 1}}, ""},
      {"remove", ProjectionEdit::remove_at(0), {{32, 1}}, ""},
      {"remove past the end", ProjectionEdit::remove_at(2), {}, "invalid index"},
      {"permute past the end", ProjectionEdit::permute({1, 2}), {}, "invalid permutation"},
      {"merge the run", ProjectionEdit::merge_from(0, tag("t"), 128), {{128, 1}}, ""},
      {"insert", ProjectionEdit::insert_at(1, {tag("n"), 1, 1}), {{4, 32}, {1, 1}, {32, 1}}, ""},
      {"insert at the end", ProjectionEdit::insert_at(2, {tag("n"), 1, 1}), {{4, 32}, {32, 1}, {1, 1}}, ""},
      {"insert past the end", ProjectionEdit::insert_at(3, {tag("n"), 1, 1}), {}, "invalid index"},
      {"insert after", ProjectionEdit::insert_after(AxisSelector::Tag{tag("h")}, {tag("n"), 1, 1}),
       {{4, 32}, {1, 1}, {32, 1}}, ""},
      {"insert after a missing axis", ProjectionEdit::insert_after(AxisSelector::Tag{tag("x")}, {tag("n"), 1, 1}), {},
       "invalid index"},
      {"negative stride", ProjectionEdit::set_size_and_stride_at(1, 32, -1), {},
       "invalid fetch size"},
  };
  for (const Case& c : cases) {
    FetchSequencer s = checked({}, slice_projection());
    Result<void> r = s.modify_projection(c.edit);
    if (c.expected.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      EXPECT_EQ(loops(s), start) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(loops(s), c.expected) << c.name;
    }
  }
}

TEST(FetchProjectionEdit, OnlyPlainWalks) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  const std::vector<FetchMode> modes = {
      FetchMode{FetchMode::IndirectLoop{tag("h"), IndirectIndices{}}},
      FetchMode{FetchMode::TableLookUp{std::nullopt, ET::Float16{}, 1, false}},
      FetchMode{FetchMode::TensorLoopWithZeropoints{ET::RawInt32{}, source(), std::nullopt}},
      FetchMode{FetchMode::MultipleTableLookUp{{}, ET::Float16{}, tag("h"), 1}},
  };
  for (const FetchMode& mode : modes) {
    FetchSequencer s = checked({}, slice_projection());
    s.fetch_mode = mode;
    EXPECT_EQ(s.modify_projection(ProjectionEdit::remove_at(0)).error().message(),
              "It is illegal to call modify_projection for FetchMode::IndirectLoop or FetchMode::TableLookUp")
        << mode.debug_string();
    EXPECT_EQ(loops(s).size(), 2u);
  }
}

TEST(FetchTailPacking, SetTargetTailVolume) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  // The run h × w is 128 contiguous bytes; one flit is 16 RawInt8 values.
  struct Case {
    std::string name;
    uint64_t volume;
    std::vector<Loop> expected;
    uint64_t alignment;
  };
  const std::vector<Case> cases = {
      {"run longer than the volume", 16, {{8, 16}, {16, 1}}, 16},
      {"run equal to the volume", 128, {{128, 1}}, 32},
      {"run shorter than the volume", 256, {{128, 1}}, 8},
  };
  for (const Case& c : cases) {
    FetchSequencer s = checked({}, slice_projection());
    Result<void> r = s.set_target_tail_volume(c.volume);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(loops(s), c.expected) << c.name;
    EXPECT_EQ(s.sequencer.target_tail_shape_alignment, c.alignment) << c.name;
    EXPECT_EQ(s.fetch_size_mode, FetchSizeMode{FetchSizeMode::PreserveValidFlits{c.volume}}) << c.name;
    EXPECT_EQ(s.sequencer.source_shape, source()) << c.name;
    EXPECT_EQ(s.set_target_tail_volume(c.volume).error().message(),
              "set_target_tail_volume: FetchSizeMode should be PreserveValidFlits(default)")
        << c.name;
  }
}

TEST(FetchTailPacking, RefusedOrSkipped) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchSequencer custom = checked(FetchSizeMode{FetchSizeMode::CustomFetchSize{8}}, slice_projection());
  EXPECT_EQ(custom.set_target_tail_volume(16).error().message(),
            "set_target_tail_volume: FetchSizeMode should be PreserveValidFlits(default)");

  FetchSequencer lookup = checked({}, slice_projection());
  lookup.fetch_mode = FetchMode{FetchMode::TableLookUp{std::nullopt, ET::Float16{}, 1, false}};
  const FetchSequencer before = lookup;
  EXPECT_TRUE(lookup.set_target_tail_volume(16).has_value());
  EXPECT_EQ(lookup, before);

  // The run reaches into h while the source tail carries padding.
  FetchSequencer padded = checked({}, slice_projection(), source(64));
  EXPECT_EQ(padded.set_target_tail_volume(16).error().message(),
            "target shape should not have padding in order to do tail packing");
}

TEST(FetchCustomFetchSize, Widen) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  struct Case {
    std::string name;
    Projection projection;
    std::vector<AxisSelector> extra;
    bool main_context;
    uint64_t expected_size;  // bytes; 8 = unchanged
    uint64_t expected_alignment;
  };
  const std::vector<Case> cases = {
      {"run above every size: the largest", slice_projection(), {}, true, 32, 32},
      {"run below a word: one word", Projection{{{tag("w"), 4, 1}}, 0}, {}, true, 8, 8},
      {"extra axis kept apart", slice_projection(), {AxisSelector::Tag{tag("w")}}, true, 32, 32},
      {"run of 16 bytes", Projection{{{tag("w"), 16, 1}}, 0}, {}, true, 16, 16},
      {"sub context unchanged", slice_projection(), {}, false, 8, 8},
  };
  for (const Case& c : cases) {
    FetchSequencer s = checked(FetchSizeMode{FetchSizeMode::CustomFetchSize{8}}, c.projection);
    s.is_main_context = c.main_context;
    ASSERT_TRUE(s.widen_custom_fetch_size(c.extra).has_value()) << c.name;
    EXPECT_EQ(s.fetch_size_mode, FetchSizeMode{FetchSizeMode::CustomFetchSize{c.expected_size}}) << c.name;
    EXPECT_EQ(s.sequencer.target_tail_shape_alignment, c.expected_alignment) << c.name;
  }
  // With a preserved axis the size changes only when it matches the run:
  // 32 bytes do, 24 bytes (next size 32) do not.
  for (const auto& [run, expected] : std::vector<std::pair<uint64_t, uint64_t>>{{32, 32}, {24, 8}}) {
    FetchSequencer padded =
        checked(FetchSizeMode{FetchSizeMode::CustomFetchSize{8}}, Projection{{{tag("w"), run, 1}}, 0});
    LastAxisPad pad{0, tag("w"), std::nullopt, LeftPadding{}, RightPadding{}, false};
    padded.padding = Padding{Padding::AllSlice{PaddingOneSlice{pad}}};
    ASSERT_TRUE(padded.widen_custom_fetch_size({}).has_value());
    EXPECT_EQ(padded.fetch_size_mode, FetchSizeMode{FetchSizeMode::CustomFetchSize{expected}}) << run;
  }

  FetchSequencer other = checked({}, slice_projection());
  ASSERT_TRUE(other.widen_custom_fetch_size({}).has_value());
  EXPECT_EQ(other.fetch_size_mode, FetchSizeMode{});
}

TEST(FetchCustomBases, Classification) {
  // Two chips of two clusters of two slices.
  config::ScopedGlobalConfig scoped(testing::edited_config([](ConfigFields& f) {
    f.num_slices = 2;
    f.num_clusters = 2;
    f.num_chips = 2;
  }));
  using CB = CustomBases;
  auto cluster = [](uint64_t chip, uint64_t c, uint64_t base) {
    return CB::ClusterBase{hw::ChipIndex{chip}, hw::ClusterInChipIndex{c}, base};
  };
  struct Case {
    std::string name;
    std::vector<int64_t> bases;
    std::optional<CB> expected;
  };
  const std::vector<Case> cases = {
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"one base per cluster", {0, 0, 5, 5, 0, 0, 7, 7},
       CB{CB::PerCluster{{cluster(0, 0, 0), cluster(0, 1, 5), cluster(1, 0, 0), cluster(1, 1, 7)}}}},
      {"negative per cluster", {-1, -1, 0, 0, 0, 0, 0, 0},
       CB{CB::PerCluster{{cluster(0, 0, uint64_t(-1)), cluster(0, 1, 0), cluster(1, 0, 0), cluster(1, 1, 0)}}}},
      {"one differing slice", {0, 1, 0, 0, 0, 0, 0, 0}, CB{CB::PerSlice{{0, 1, 0, 0, 0, 0, 0, 0}}}},
      // A value after the last whole group is not looked at.
      {"ragged end", {0, 0, 0, 0, 0, 0, 0, 0, 9}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_custom_bases(c.bases), c.expected) << c.name;
  try {
    (void)classify_custom_bases(std::vector<int64_t>(10, 3));
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "Condition failed: `idx < num_chips * num_clusters`");
  }
}

TEST(FetchCustomBases, InsertAndResolve) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchSequencer s = checked({}, slice_projection());
  ASSERT_TRUE(s.insert_axis(1, tag("n")).has_value());
  EXPECT_EQ(s.sequencer.source_shape.in_slice_shape, (std::vector<AxisTagSize>{{tag("h"), 4}, {tag("n"), 1}}));
  EXPECT_EQ(loops(s), (std::vector<Loop>{{4, 32}, {1, 1}, {32, 1}}));
  EXPECT_EQ(s.insert_axis(9, tag("m")).error().message(), "invalid index");

  FetchSequencer lookup = checked({}, slice_projection());
  lookup.fetch_mode = FetchMode{FetchMode::TableLookUp{std::nullopt, ET::Float16{}, 1, false}};
  EXPECT_EQ(lookup.insert_axis(0, tag("n")).error().message(),
            "It is illegal to call modify_projection for FetchMode::IndirectLoop or FetchMode::TableLookUp");
  EXPECT_EQ(lookup.sequencer.source_shape, source());

  FetchSequencer untagged = checked({}, Projection{{{AxisTag::none(), 4, 32}, {tag("w"), 32, 1}}, 0});
  Result<AxisTag> t = untagged.resolve_projection_tag(AxisSelector::Index{0}, AnonymousAxisKind::Gather);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(fmt::format("{}", *t), fmt::format("{}", AxisTag::anonymous(AnonymousAxisKind::Gather, 0)));
  EXPECT_EQ(untagged.sequencer.projection.axes[0].tag, *t);
  EXPECT_EQ(*untagged.resolve_projection_tag(AxisSelector::Last{}, AnonymousAxisKind::Gather), tag("w"));
  EXPECT_EQ(untagged.resolve_projection_tag(AxisSelector::Tag{tag("x")}, AnonymousAxisKind::Gather).error().message(),
            "invalid axis Tag(x_1)");
}

TEST(FetchCustomBases, AxisAndSliceOffsets) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  using CB = CustomBases;
  const CB::ClusterBase first{hw::ChipIndex{0}, hw::ClusterInChipIndex{0}, 0};
  auto per_cluster = [&](uint64_t base) {
    CB::ClusterBase b = first;
    b.base = base;
    return CB{CB::PerCluster{{b}}};
  };
  std::vector<int64_t> one_differs(64, 0);
  one_differs[5] = -1;
  std::vector<uint64_t> one_differs_bytes(64, 0);
  one_differs_bytes[5] = uint64_t(-32);
  struct Case {
    std::string name;
    std::vector<int64_t> offsets;
    std::optional<CB> bases;
    std::string error;
  };
  // One step of h is 32 elements (the tail of 32): 32 bytes.
  const std::vector<Case> cases = {
      {"all zero", std::vector<int64_t>(64, 0), std::nullopt, ""},
      {"one per cluster", std::vector<int64_t>(64, 3), per_cluster(96), ""},
      {"a negative offset", one_differs, CB{CB::PerSlice{one_differs_bytes}}, ""},
      {"too few", std::vector<int64_t>(63, 0), std::nullopt, "all slices should have custom axis offsets"},
      {"offset of the axis size", std::vector<int64_t>(64, 4), std::nullopt,
       "all custom axis offsets should be less than outermost axis"},
  };
  for (const Case& c : cases) {
    FetchSequencer s = checked({}, slice_projection());
    Result<void> r = s.set_custom_axis_offsets(c.offsets, 2);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      EXPECT_EQ(loops(s), (std::vector<Loop>{{4, 32}, {32, 1}})) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(s.custom_bases, c.bases) << c.name;
    EXPECT_EQ(loops(s), (std::vector<Loop>{{2, 32}, {32, 1}})) << c.name;
  }
  BufferShape flat;
  flat.tail_shape = {{tag("w"), 32}};
  flat.tail_shape_alignment = 16;
  FetchSequencer empty = checked({}, Projection{{{tag("w"), 32, 1}}, 0}, flat);
  flat.tail_shape = {{tag("w"), 1}};
  FetchSequencer unit = checked({}, Projection{{{tag("w"), 1, 1}}, 0}, flat);
  EXPECT_EQ(unit.set_custom_axis_offsets(std::vector<int64_t>(64, 0), 1).error().message(),
            "there should be at least one axis in in-slice shape");

  // Slice offsets: one per slice of a cluster, into a packed source.
  std::vector<int64_t> slice_offsets(64, 0);
  slice_offsets[1] = 16;
  std::vector<uint64_t> slice_bytes(64, 0);
  slice_bytes[1] = 16;
  ASSERT_TRUE(empty.set_custom_slice_offsets(slice_offsets, 16).has_value());
  EXPECT_EQ(empty.custom_bases, (CB{CB::PerSlice{slice_bytes}}));
  EXPECT_EQ(loops(empty), (std::vector<Loop>{{16, 1}}));
  EXPECT_EQ(empty.set_custom_slice_offsets(std::vector<int64_t>(2, 0), 16).error().message(),
            "all slices should have custom axis offsets");
  FetchSequencer unpacked = checked({}, slice_projection());
  EXPECT_EQ(unpacked.set_custom_slice_offsets(slice_offsets, 16).error().message(),
            fmt::format("source shape({}) should be packed", source()));
}

TEST(FetchCustomBases, MergeTailAxes) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  BufferShape shape = source();
  shape.tail_shape = {{tag("t"), 2}, {tag("w"), 16}};
  FetchSequencer s = checked({}, Projection{{{tag("h"), 4, 32}, {tag("t"), 2, 16}, {tag("w"), 16, 1}}, 0}, shape);
  ASSERT_TRUE(s.merge_tail_axes(tag("m")).has_value());
  EXPECT_EQ(s.sequencer.source_shape.tail_shape, (std::vector<AxisTagSize>{{tag("m"), 32}}));
  EXPECT_EQ(s.sequencer.projection.axes,
            (std::vector<AxisTagSizeStride>{{tag("h"), 4, 32}, {tag("m"), 32, 1}}));
}

TEST(FetchCustomBases, BroadcastWithCustomBase) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  // Four broadcast copies over the partitions; x is read per copy instead.
  BufferShape shape = source();
  shape.partitioning_shape = {{AxisTag::broadcast(), 4}, {tag("p"), 16}};
  shape.in_slice_shape = {{tag("x"), 4}};
  const Projection walk{{{tag("x"), 4, 32}, {tag("w"), 32, 1}}, 0};
  using Entry = CustomBaseBroadcast;
  FetchSequencer s = checked({}, walk, shape);
  const std::vector<Entry> entries{{AxisClass::Partitioning, 16, 32, 4}};
  Result<void> r = s.set_broadcast_with_custom_base(entries);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<uint64_t> bases;
  for (uint64_t j = 0; j < 64; ++j) bases.push_back(j / 16 * 32);
  EXPECT_EQ(s.custom_bases, (CustomBases{CustomBases::PerSlice{bases}}));
  EXPECT_EQ(loops(s), (std::vector<Loop>{{32, 1}}));
  EXPECT_EQ(s.output_outer_in_slice_shape.partitioning_shape, (std::vector<AxisTagSize>{{tag("x"), 4}}));

  struct Case {
    std::string name;
    Entry entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"source not broadcast", {AxisClass::Partitioning, 1, 32, 16},
       "axes given by partitioning_source_stride/size should be broadcast"},
      {"no such source axes", {AxisClass::Partitioning, 16, 32, 8}, "can't find exact axes given by stride/size"},
      {"target missing", {AxisClass::Partitioning, 16, 2, 4}, "can't find exact axes given by stride/size"},
  };
  for (const Case& c : cases) {
    FetchSequencer f = checked({}, walk, shape);
    EXPECT_EQ(f.set_broadcast_with_custom_base(std::vector<Entry>{c.entry}).error().message(), c.error) << c.name;
  }
  BufferShape dummy = shape;
  dummy.in_slice_shape = {{AxisTag::dummy(), 4}};
  FetchSequencer d = checked({}, Projection{{{AxisTag::dummy(), 4, 32}, {tag("w"), 32, 1}}, 0}, dummy);
  EXPECT_EQ(d.set_broadcast_with_custom_base(entries).error().message(),
            "axes given by in_slice_target_stride/size should not be broadcast/dummy");
  FetchSequencer other = checked({}, walk, shape);
  EXPECT_THROW(other.set_broadcast_with_custom_base(std::vector<Entry>{{AxisClass::InSlice, 1, 32, 4}}), Panic);
}

}  // namespace
}  // namespace korvane::tu
