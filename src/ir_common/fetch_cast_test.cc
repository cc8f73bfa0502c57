#include "ir_common/fetch_cast.h"

#include <fmt/format.h>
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

Config with_slices_of(const Config& edition, uint32_t slices) {
  ConfigFields f = edition.fields();
  f.num_slices = slices;
  f.num_clusters = 1;
  return Config(f);
}
Config with_slices(uint32_t slices) { return with_slices_of(config::editions::tessarin(), slices); }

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

// The input slices hold p (outer, 2 slices apart) and q; the output swaps them.
MultiShape swap_input() {
  return layout(list({ax("p", 4, 2), ax("q", 1, 4)}), list({ax("h", 16, 4), ax("e", 1, 16)}));
}
MultiShape swap_output() {
  return layout(list({ax("q", 1, 4), ax("p", 4, 2)}), list({ax("h", 16, 4), ax("e", 1, 16)}));
}

TEST(FetchCastTest, ComputeCasts) {
  config::ScopedGlobalConfig scoped(with_slices(8));
  const auto casts = compute_casts(swap_input(), swap_output(), false);
  ASSERT_TRUE(casts.has_value()) << casts.error().message();
  EXPECT_EQ(casts->partitioning.casts, (std::vector<CastInfo>{cast(P, 1, 2, 4), cast(P, 4, 1, 2)}));
  EXPECT_EQ(casts->in_slice.casts, (std::vector<CastInfo>{cast(S, 1, 1, 64)}));
  // An output axis the input lacks does not move through it.
  const auto broadcast = compute_casts(layout(list({ax("a", 8)}), list({ax("e", 16)})),
                                       layout(list({ax("t", 8)}), list({ax("a", 8), ax("e", 16)})), false);
  ASSERT_TRUE(broadcast.has_value()) << broadcast.error().message();
  EXPECT_EQ(broadcast->partitioning.casts, (std::vector<CastInfo>{cast(B, 0, 1, 8)}));
  EXPECT_EQ(broadcast->in_slice.casts, (std::vector<CastInfo>{cast(P, 1, 16, 8), cast(S, 1, 1, 16)}));
}

TEST(FetchCastTest, CastProjectionsNameTheStreamAxes) {
  config::ScopedGlobalConfig scoped(with_slices(8));
  const auto record = cast_projections(swap_input(), swap_output());
  ASSERT_TRUE(record.has_value()) << record.error().message();
  auto texts = [](const std::vector<std::pair<CastInfo, AxisProj>>& items) {
    std::vector<std::string> out;
    for (const auto& [c, p] : items) out.push_back(fmt::format("{} {}", c.axis_name(), p));
    return out;
  };
  // The items' projections lose the cast names; the stream shape keeps them.
  EXPECT_EQ(texts(record->partitioning), (std::vector<std::string>{"P(1)_2=4 [q_1=4]=4", "P(4)_1=2 [p_4=2]=2"}));
  EXPECT_EQ(texts(record->in_slice), (std::vector<std::string>{"Slice(1)_1=64 [h_16=4, e_1=16]=64"}));
  EXPECT_EQ(fmt::format("{}", record->stream_shape),
            "[ P: [[q_1=4]=4<o:P(1)_2=4,i:P(1)_2=4>, [p_4=2]=2<o:P(4)_1=2,i:P(4)_1=2>] | "
            "H: [[h_16=4, e_1=16]=64<o:Slice(1)_1=64,i:Slice(1)_1=64>] ] (8)");
  // Largest source stride first; no Access class adds nothing.
  const std::vector<AxisProj> selected =
      select_projections(*record, {CastSelector{{P}, false, AxisClass::Partitioning}}, true);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0], record->partitioning[1].second);
  EXPECT_EQ(selected[1], record->partitioning[0].second);
}

TEST(FetchCastTest, NameCastAxesWithoutUnitAxes) {
  config::ScopedGlobalConfig scoped(with_slices(8));
  MultiShape stream = swap_output();
  const auto casts = compute_casts(swap_input(), stream, false);
  ASSERT_TRUE(casts.has_value()) << casts.error().message();
  const auto named = name_cast_axes(casts->in_slice, stream, AxisClass::InSlice);
  ASSERT_TRUE(named.has_value()) << named.error().message();
  ASSERT_EQ(named->size(), 1u);
  EXPECT_EQ(fmt::format("{}", named->front().second), "[h_16=4, e_1=16]=64");
  // The stream shape gained the packed axis, without its cast name.
  EXPECT_EQ(fmt::format("{}", stream), "[ P: [q_1=4, p_4=2] | H: [[h_16=4, e_1=16]=64] ] (8)");
}

TEST(FetchCastTest, NameCastAxesErrors) {
  const MultiShape stream = layout(list({ax("a", 8)}), list({ax("h", 16, 4), ax("e", 16)}));
  struct Case {
    CastInfoList casts;
    std::string error;
  };
  const std::vector<Case> cases = {
      {CastInfoList{{cast(S, 1, 1, 16)}, true}, "self.len() (1) != stream_shape.get_shape(axis_class).len() (2)"},
      {CastInfoList{{cast(S, 16, 64, 1), cast(S, 16, 16, 4)}, true}, "cast_info.stride (64) != stride (16)"},
      {CastInfoList{{cast(S, 1, 1, 1)}, false}, "cannot find Slice(1)_1=1"},
  };
  for (const Case& c : cases) {
    const auto got = name_cast_axes_copy(c.casts, stream, AxisClass::InSlice);
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(BroadcastKindSelection, ChoosesKind) {
  config::ScopedGlobalConfig scoped(with_slices(8));
  const MultiShape input = swap_input();
  const AxisProj e14 = pk({ax("e", 14)}, 0, 2);
  struct Case {
    std::string name;
    MultiShape input;
    MultiShape output;
    bool packet_given;
    uint64_t packet;
    uint64_t granule;
    std::string kind;  // debug text, or the error's text (its first line when packet_out is 0)
    uint64_t packet_out;
  };
  const std::vector<Case> cases = {
      {"same layout", input, input, false, 0, 16, "Direct", 16},
      {"given packet", input, input, true, 16, 8, "Direct", 16},
      {"given packet rounded up", layout(list({ax("a", 8)}), list({ax("e", 10)})),
       layout(list({ax("a", 8)}), list({ax("e", 16)})), true, 10, 8, "Direct", 10},
      {"transposed slices", input, swap_output(), false, 0, 16, "Transpose { dim0_volume: 4, dim1_volume: 2 }", 16},
      {"larger granule", input, input, false, 0, 32, "Direct", 32},
      {"granule splits the tail", input, input, false, 0, 8, "Direct", 8},
      {"granule too large", input, input, false, 0, 128,
       "invalid fn_input_shape/fn_output_shape (output packet should be constructable from input packet):", 0},
      {"padded tail, granule 16", layout(list({ax("a", 8)}), list({ax("h", 4), ax("e", 14)})),
       layout(list({ax("a", 8)}), list({ax("h", 4), e14})), false, 0, 16, "Direct", 14},
      {"padded tail, granule 8", layout(list({ax("a", 8)}), list({ax("h", 4), ax("e", 14)})),
       layout(list({ax("a", 8)}), list({ax("h", 4), e14})), false, 0, 8, "Direct", 14},
      {"padded tail, granule 32", layout(list({ax("a", 8)}), list({ax("h", 4), ax("e", 14)})),
       layout(list({ax("a", 8)}), list({ax("h", 4), e14})), false, 0, 32,
       "invalid fn_input_shape/fn_output_shape (output packet should be constructable from input packet):", 0},
      {"tail not innermost", layout(list({ax("a", 8)}), list({ax("h", 4), ax("e", 16)})),
       layout(list({ax("a", 8)}), list({ax("e", 16), ax("h", 4)})), false, 0, 16,
       "last inslice cast must be FromInSlice(tail)", 0},
      {"in-slice order", layout(list({ax("a", 8)}), list({ax("h", 2), ax("g", 2), ax("e", 16)})),
       layout(list({ax("a", 8)}), list({ax("g", 2), ax("h", 2), ax("e", 16)})), false, 0, 16,
       "Condition failed: `is_sorted_source_stride(&inslice_casts, |cast| { cast.is_from_in_slice() })`", 0},
      {"dim0 broadcast", layout(list({ax("a", 8)}), list({ax("e", 16)})),
       layout(list({ax("t", 8)}), list({ax("a", 8), ax("e", 16)})), false, 0, 16,
       "Dim0Broadcast { dim0_volume: 8, dim1_volume: 1, dim0_chunk_volume: 1, tile_label: Some([t_1=8]=8) }", 16},
      {"inter transpose", layout(list({ax("a", 8)}), list({ax("b", 8), ax("e", 16)})),
       layout(list({ax("b", 8)}), list({ax("a", 8), ax("e", 16)})), false, 0, 16,
       "InterTranspose { dim0_volume: 1, dim1_volume: 8, dim0_chunk_volume: 1 }", 16},
      {"dim1 broadcast", layout(list({ax("c", 2), ax("a", 4)}), list({ax("e", 16)})),
       layout(list({ax("t", 2), ax("a", 4)}), list({ax("c", 2), ax("e", 16)})), false, 0, 16,
       "Dim1Broadcast { dim0_volume: 4, dim1_volume: 2, dim0_chunk_volume: 1, tile_label: Some([t_1=2]=2) }", 16},
      {"dim1 broadcast with chunk", layout(list({ax("c", 2), ax("a", 4)}), list({ax("x", 4), ax("e", 16)})),
       layout(list({ax("t", 2), ax("a", 4)}), list({ax("c", 2), ax("x", 4), ax("e", 16)})), true, 16, 16,
       "Condition failed: `global_config().architecture_kind().is_tessarin_s() || dim0_chunk_volume == 1`", 0},
      {"transposed dim1 broadcast", layout(list({ax("a", 4), ax("c", 2)}), list({ax("e", 16)})),
       layout(list({ax("t", 2), ax("a", 4)}), list({ax("c", 2), ax("e", 16)})), false, 0, 16,
       "TransposedDim1Broadcast { dim0_volume: 2, dim1_volume: 4, dim0_chunk_volume: 1, tile_label: "
       "Some([t_1=2]=2) }",
       16},
      {"custom by sequence", layout(list({ax("c", 2), ax("a", 2), ax("d", 2)}), list({ax("e", 16)})),
       layout(list({ax("t", 2), ax("a", 2), ax("c", 2)}), list({ax("d", 2), ax("e", 16)})), false, 0, 16,
       "CustomBroadcast { target_partitioning_shape: [ Partitioning: [t_1=2, a_1=2, c_1=2] ] (8), "
       "in_slice_broadcast_axes: [ InSlice: [d_1=2] ] (8), stream_partitioning_shape: None }",
       16},
      {"custom by volume", layout(list({ax("a", 8)}), list({ax("e", 16)})),
       layout(list({ax("t", 8)}), list({ax("e", 16)})), false, 0, 16,
       "CustomBroadcast { target_partitioning_shape: [ Partitioning: [t_1=8] ] (8), "
       "in_slice_broadcast_axes: [ InSlice: [] ] (8), stream_partitioning_shape: None }",
       16},
  };
  for (const Case& c : cases) {
    auto got = classify_broadcast_kind(c.input, c.output, c.packet_given, c.packet, c.granule);
    if (c.packet_out == 0) {
      ASSERT_FALSE(got.has_value()) << c.name;
      const std::string& message = got.error().message();
      EXPECT_EQ(message.substr(0, message.find(":\n") == std::string::npos ? message.size() : message.find(":\n") + 1),
                c.kind)
          << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->first.debug(), c.kind) << c.name;
    EXPECT_EQ(got->second, c.packet_out) << c.name;
  }
}

TEST(BroadcastKindSelection, ErrorTextsCarryBothShapes) {
  config::ScopedGlobalConfig scoped(with_slices(8));
  const auto got = classify_broadcast_kind(layout(list({ax("a", 8)}), list({ax("h", 5), ax("e", 14)})),
                                           layout(list({ax("a", 8)}), list({ax("h", 4), pk({ax("e", 14)}, 0, 2)})),
                                           false, 0, 16);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "invalid fn_input_shape/fn_output_shape (all the ram inslice head should be consumed):\n"
            "[ P: [a_1=8] | H: [h_1=5, e_1=14] ] (8)/[ P: [a_1=8] | H: [h_1=4, [[e_1=14]+2]=16] ] (8)");
}

TEST(BroadcastKindSelection, ChunkedDim1BroadcastNeedsTessarinS) {
  config::ScopedGlobalConfig scoped(with_slices_of(config::editions::tessarin_s(), 8));
  const auto got =
      classify_broadcast_kind(layout(list({ax("c", 2), ax("a", 4)}), list({ax("x", 4), ax("e", 16)})),
                              layout(list({ax("t", 2), ax("a", 4)}), list({ax("c", 2), ax("x", 4), ax("e", 16)})),
                              true, 16, 16);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->first.debug(),
            "Dim1Broadcast { dim0_volume: 4, dim1_volume: 2, dim0_chunk_volume: 4, tile_label: Some([t_1=2]=2) }");
  EXPECT_EQ(got->second, 16u);
}

}  // namespace
}  // namespace korvane
