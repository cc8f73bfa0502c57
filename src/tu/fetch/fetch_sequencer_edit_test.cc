#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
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

}  // namespace
}  // namespace korvane::tu
