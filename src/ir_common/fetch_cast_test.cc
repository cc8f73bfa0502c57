#include "ir_common/fetch_cast.h"

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "config/editions.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

CastInfo cast(uint8_t kind, uint64_t payload, uint64_t stride, uint64_t size) {
  return CastInfo{CastType::of_kind(kind, payload), stride, size};
}
constexpr uint8_t B = CastType::BROADCAST;
constexpr uint8_t D = CastType::DIRECT;
constexpr uint8_t P = CastType::FROM_PARTITIONING;
constexpr uint8_t S = CastType::FROM_IN_SLICE;

Config with_slices(uint32_t slices) {
  ConfigFields f = config::editions::tessarin().fields();
  f.num_slices = slices;
  f.num_clusters = 1;
  return Config(f);
}

using korvane::testkit::panic_text;

AxisTagSizeStride axis(uint64_t size, int64_t stride) {
  return AxisTagSizeStride{AxisTag::none(), size, stride};
}

TEST(FetchCastTest, AxisNames) {
  const std::vector<std::pair<CastInfo, std::string>> cases = {
      {cast(P, 2, 4, 8), "P(2)_4=8"},
      {cast(B, 0, 1, 16), "B_1=16"},
      {cast(S, 1, 1, 32), "Slice(1)_1=32"},
      {cast(D, 4, 4, 2), "D_4=2"},
  };
  for (const auto& [c, name] : cases) EXPECT_EQ(c.axis_name(), name);
  EXPECT_EQ(panic_text([] { (void)cast(B, 0, 1, 1).source_stride(); }), "internal error: entered unreachable code");
}

TEST(FetchCastTest, CastsFromAxesAndMerge) {
  struct Case {
    std::string name;
    std::vector<AxisTagSizeStride> axes;  // outermost first
    uint64_t slice_volume;
    bool allow_direct;
    bool keep_unit_axes;
    std::vector<CastInfo> expected;  // outermost first
  };
  const std::vector<Case> cases = {
      {"broadcasts merge", {axis(2, 0), axis(4, 0)}, 16, true, false, {cast(B, 0, 1, 8)}},
      {"direct", {axis(2, 64), axis(4, 16)}, 16, true, false, {cast(D, 1, 1, 8)}},
      {"in-slice cannot be direct", {axis(4, 16)}, 16, false, false, {cast(P, 1, 1, 4)}},
      {"contiguous in-slice merge", {axis(8, 4), axis(4, 1)}, 64, false, false, {cast(S, 1, 1, 32)}},
      {"gapped in-slice stay apart",
       {axis(8, 8), axis(4, 1)},
       64,
       false,
       false,
       {cast(S, 8, 4, 8), cast(S, 1, 1, 4)}},
      {"unit axes kept", {axis(1, 0), axis(4, 0)}, 16, true, true, {cast(B, 0, 4, 1), cast(B, 0, 1, 4)}},
      {"unit axes merged", {axis(1, 0), axis(4, 0)}, 16, true, false, {cast(B, 0, 1, 4)}},
  };
  for (const Case& c : cases) {
    const CastInfoList got = merge_casts(casts_from_axes(c.axes, c.slice_volume, c.allow_direct), c.keep_unit_axes);
    EXPECT_EQ(got.casts, c.expected) << c.name;
    EXPECT_EQ(got.keep_unit_axes, c.keep_unit_axes) << c.name;
  }
  const std::vector<AxisTagSizeStride> unit = {axis(1, 16)};
  EXPECT_EQ(panic_text([&] { (void)casts_from_axes(unit, 16, true); }),
            "not yet implemented: TODO: when partitioning contains size-1 axis");
  EXPECT_EQ(panic_text([] { (void)merge_casts({cast(B, 0, 1, 2), cast(S, 1, 4, 2)}, false); }),
            "assertion failed: prev_stride * prev_size == last_stride");
}

TEST(FetchCastTest, SplitCasts) {
  config::ScopedGlobalConfig scoped(with_slices(8));
  const FetchNetworkCasts casts = split_casts({axis(2, 16), axis(4, 32), axis(16, 1)}, 16, false);
  EXPECT_EQ(casts.partitioning.casts, (std::vector<CastInfo>{cast(P, 1, 4, 2), cast(P, 2, 1, 4)}));
  EXPECT_EQ(casts.in_slice.casts, (std::vector<CastInfo>{cast(S, 1, 1, 16)}));
  EXPECT_EQ(panic_text([] { (void)split_casts({axis(4, 16)}, 16, false); }),
            "called `Option::unwrap()` on a `None` value");
}

TEST(FetchCastTest, OrderChecks) {
  auto is_p = [](const CastInfo& c) { return c.is_from_partitioning(); };
  EXPECT_TRUE(is_sorted_source_stride(CastInfoList{{cast(P, 4, 0, 1), cast(S, 1, 0, 1), cast(P, 1, 0, 1)}}, is_p));
  EXPECT_FALSE(is_sorted_source_stride(CastInfoList{{cast(P, 1, 0, 1), cast(P, 4, 0, 1)}}, is_p));

  const std::vector<std::pair<CastInfoList, bool>> direct = {
      {CastInfoList{}, true},
      {CastInfoList{{cast(S, 1, 1, 16)}}, true},
      {CastInfoList{{cast(S, 2, 1, 16)}}, false},
      {CastInfoList{{cast(S, 16, 16, 2), cast(S, 1, 1, 16)}}, false},
  };
  for (const auto& [list, expected] : direct) EXPECT_EQ(is_inslice_directcast(list), expected);
}

TEST(FetchCastTest, MatchCastPattern) {
  struct Case {
    std::vector<CastInfo> casts;
    std::vector<uint8_t> pattern;
    std::vector<CastInfo> expected;  // empty: "Not allowed output_shape"
  };
  const std::vector<Case> cases = {
      {{cast(B, 0, 4, 2), cast(P, 1, 1, 4)}, {D, B, P}, {cast(D, 0, 8, 1), cast(B, 0, 4, 2), cast(P, 1, 1, 4)}},
      {{cast(D, 8, 8, 2), cast(B, 0, 1, 8)}, {D, B}, {cast(D, 8, 8, 2), cast(B, 0, 1, 8)}},
      {{cast(P, 1, 1, 4)}, {D, B}, {}},
  };
  for (const Case& c : cases) {
    auto got = match_cast_pattern(CastInfoList{c.casts}, c.pattern);
    if (c.expected.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "Not allowed output_shape");
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->casts, c.expected);
    }
  }
}

TEST(FetchCastTest, SelectProjections) {
  CastProjections record;
  record.partitioning = {{cast(P, 1, 0, 1), ax("a", 2)}, {cast(P, 4, 0, 1), ax("b", 2)},
                         {cast(D, 1, 0, 1), ax("d", 2)}, {cast(P, 2, 0, 1), ax("c", 2)}};
  record.stream_shape = one_class(AxisClass::Access, list({ax("x", 3)}));
  EXPECT_EQ(select_projections(record, {CastSelector{{P}, false, AxisClass::Partitioning}}, true),
            list({ax("b", 2), ax("c", 2), ax("a", 2), ax("x", 3)}));
  EXPECT_EQ(select_projections(record, {CastSelector{{P, D}, true, AxisClass::Partitioning}}, false),
            list({ax("a", 2), ax("b", 2), ax("d", 2), ax("c", 2)}));
}

MultiShape layout(std::vector<AxisProj> partitioning, std::vector<AxisProj> in_slice) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::Partitioning, std::move(partitioning));
  classes.emplace_back(AxisClass::InSlice, std::move(in_slice));
  return MultiShape::new_shape(std::move(classes));
}

TEST(BroadcastKindSelection, ChoosesKind) {
  config::ScopedGlobalConfig scoped(with_slices(8));
  const MultiShape input = layout(list({ax("p", 4, 2), ax("q", 1, 4)}), list({ax("h", 16, 4), ax("e", 1, 16)}));
  struct Case {
    std::string name;
    MultiShape output;
    bool packet_given;
    uint64_t packet;
    uint64_t granule;
    std::string kind;  // debug text or error
    uint64_t packet_out;
  };
  const std::vector<Case> cases = {
      {"same layout", input, false, 0, 16, "Direct", 16},
      {"given packet", input, true, 16, 8, "Direct", 16},
      {"transposed slices", layout(list({ax("q", 1, 4), ax("p", 4, 2)}), list({ax("h", 16, 4), ax("e", 1, 16)})),
       false, 0, 16, "Transpose { dim0_volume: 4, dim1_volume: 2 }", 16},
      {"larger granule", input, false, 0, 32, "Direct", 32},
      {"granule too large", input, false, 0, 128,
       "invalid fn_input_shape/fn_output_shape (output packet should be constructable from input packet):\n", 0},
  };
  for (const Case& c : cases) {
    auto got = classify_broadcast_kind(input, c.output, c.packet_given, c.packet, c.granule);
    if (c.packet_out == 0) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error().message().starts_with(c.kind)) << c.name << ": " << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->first.debug(), c.kind) << c.name;
    EXPECT_EQ(got->second, c.packet_out) << c.name;
  }
}

}  // namespace
}  // namespace korvane
