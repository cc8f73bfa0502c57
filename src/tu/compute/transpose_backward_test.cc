#include "tu/compute/transpose_backward.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/commit_backward.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using testing::edited_config;

MultiShape in_slice(std::vector<AxisProj> axes) { return one_class(AxisClass::InSlice, std::move(axes)); }

using korvane::testkit::panic_text;

// The transposed step state the commit unit asks of the transpose engine
// for an int8 tensor stored as `sram` and produced as `produced`.
StepState commit_request(const MultiShape& sram, const MultiShape& produced) {
  const BackwardStepContext context{ElementType::RawInt8{}};
  auto r = resolve_commit_unit_backward(sram, context, StepState{produced, ElementType::RawInt8{}, std::nullopt}, true);
  if (!r) panic(r.error().chain());
  if (r->front().previous_unit != PreviousUnit::TransposeEngine) panic("not through the transpose engine");
  return *r->front().state_unit.states().front();
}

struct ExpectedState {
  std::string shape;
  uint64_t cycles;
  friend bool operator==(const ExpectedState&, const ExpectedState&) = default;
  friend void PrintTo(const ExpectedState& s, std::ostream* os) { *os << "{" << s.shape << ", " << s.cycles << "}"; }
};

std::vector<std::vector<ExpectedState>> states_of(const BackwardStepCandidates& candidates) {
  std::vector<std::vector<ExpectedState>> out;
  for (const auto& c : candidates) {
    EXPECT_EQ(c.previous_unit, PreviousUnit::Compute);
    std::vector<ExpectedState> states;
    for (const StepState* s : c.state_unit.states()) {
      EXPECT_EQ(s->output_element_type, ElementType::RawInt8{});
      states.push_back({fmt::format("{}", s->output_shape), s->bottleneck_cycle.value_or(0)});
    }
    out.push_back(std::move(states));
  }
  return out;
}

const MultiShape kSram = in_slice(list({ax("r", 16), ax("c", 8)}));
const MultiShape kProduced = in_slice(list({ax("c", 8), ax("r", 16)}));

TEST(TransposeBackwardStep, Segments) {
  struct Case {
    std::string name;
    MultiShape shape;
    uint64_t io_len;
    // Per segment: the group's text, the outer axes' packed sizes, the length.
    std::vector<std::string> groups;
    std::vector<std::vector<uint64_t>> outer;
    std::vector<uint64_t> lengths;
  };
  const std::vector<Case> cases = {
      {"grows until a multiple", in_slice(list({ax("a", 3), ax("b", 4), ax("c", 2)})), 8,
       {"[[c_1=2]+6]=8", "[b_1=4, c_1=2]=8"}, {{3, 4}, {3}}, {2, 8}},
      {"whole class, padded", in_slice(list({ax("a", 3), ax("b", 5)})), 8,
       {"[[b_1=5]+3]=8", "[[a_1=3, b_1=5]+1]=16"}, {{3}, {}}, {5, 15}},
      {"innermost is enough", in_slice(list({ax("a", 3), ax("b", 16)})), 8, {"[b_1=16]=16"}, {{3}}, {16}},
      {"one-element words", in_slice(list({ax("a", 3)})), 1, {}, {}, {}},
      {"empty class", in_slice({}), 8, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<TeSegment> segments = te_segments(c.shape, c.io_len);
    std::vector<std::string> groups;
    std::vector<std::vector<uint64_t>> outer;
    std::vector<uint64_t> lengths;
    for (const TeSegment& s : segments) {
      groups.push_back(fmt::format("{}", s.projection));
      outer.push_back(packed_sizes(s.outer_axes));
      lengths.push_back(s.length);
    }
    EXPECT_EQ(groups, c.groups) << c.name;
    EXPECT_EQ(outer, c.outer) << c.name;
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
  EXPECT_EQ(panic_text([] { (void)te_segments(in_slice(list({ax("a", 3)})), 0); }),
            "attempt to calculate the remainder with a divisor of zero");
}

// tessarin-s, int8: 32 elements per flit, 8 per SRAM access and per I/O word.
TEST(TransposeBackwardStep, Candidates) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields&) {}));
  struct Case {
    std::string name;
    MultiShape sram;
    MultiShape produced;
    std::vector<std::vector<ExpectedState>> candidates;
  };
  // The commit unit asks for the SRAM order with the rows r_1 = 8 in every
  // flit; the columns are the rest of the class.
  const std::vector<Case> cases = {
      // Columns c = 8 form the only segment: one tile of 8 rows under each of
      // the r_8 = 2 groups (te 8 + 8 + 1 * 8).
      {"one segment", kSram, kProduced, {{{"[ H: [r_8=2, [[c_1=8]+24]=32] ] (32)", 24}}}},
      // Columns (r_8, c) = 8 in one group of 8 rows (te 8 + 8); or c = 4
      // alone, 4 valid of 8 rows under r_8 = 2 (te 8 + 4 + 1 * 8).
      {"a partial row group", in_slice(list({ax("r", 16), ax("c", 4)})),
       in_slice(list({ax("c", 4), ax("r", 16)})),
       {{{"[ H: [[[r_8=2]+6]=8, c_1=4] ] (32)", 16}}, {{"[ H: [r_8=2, [[c_1=4]+28]=32] ] (32)", 20}}}},
      // Columns (r_8, c) = 40 in 5 groups of 8 (te 8 + 8 + 4 * 8); or c = 20
      // as chunks 16 (2 words per row, te 16 + 16 + 1 * 16) and 4 (padded to
      // 8 rows, te 8 + 4 + 1 * 8) under r_8 = 2.
      {"a tail chunk", in_slice(list({ax("r", 16), ax("c", 20)})), in_slice(list({ax("c", 20), ax("r", 16)})),
       {{{"[ H: [[r_8:20,c_1:1]_8=5@P1, [[[r_8:20,c_1:1]_1=8@P1]+24]=32] ] (32), packing: [[r_8:20,c_1:1]]", 48}},
        {{"[ H: [r_8=2, c_8=2, [[c_1=8]+24]=32] ] (32)", 48},
         {"[ H: [r_8=2, [[c_1=4]+28]=32] ] (32), offset: [c_1=16]", 20}}}},
      // The whole class (d, r_8, c) = 40 in 5 groups of 8 (te 8 + 8 + 4 * 8);
      // or c = 10 as 10 valid of 16 rows under (d, r_8) = 4 groups, cut into
      // 2 words of 8 that only the alias of the padded columns can step over
      // (te 16 + 10 + 3 * 16, commit 4 * 10). The first 16 of (r_8, c) = 20
      // are no block of the SRAM layout.
      {"ragged cuts", in_slice(list({ax("d", 2), ax("r", 16), ax("c", 10)})),
       in_slice(list({ax("d", 2), ax("c", 10), ax("r", 16)})),
       {{{"[ H: [[d_1:20,r_8:10,c_1:1]_8=5@P1, [[[d_1:20,r_8:10,c_1:1]_1=8@P1]+24]=32] ] (32), packing: "
          "[[d_1:20,r_8:10,c_1:1]]",
          48}},
        {{"[ H: [d_1=2, r_8=2, c_8=2@P1, [[c_1=8]+24]=32] ] (32), packing: [c]", 74}}}},
  };
  const BackwardStepContext context{ElementType::RawInt8{}};
  for (const auto& c : cases) {
    const StepState request = commit_request(c.sram, c.produced);
    auto r = resolve_backward(PreviousUnit::TransposeEngine, c.sram, context, c.sram, request, true);
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain();
    EXPECT_EQ(states_of(*r), c.candidates) << c.name;
    for (const auto& candidate : *r) {
      EXPECT_EQ(candidate.state_unit.is_single(), candidate.state_unit.states().size() == 1) << c.name;
    }
  }
}

TEST(TransposeBackwardStep, Failures) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields&) {}));
  const BackwardStepContext context{ElementType::RawInt8{}};
  const StepState request = commit_request(kSram, kProduced);

  // Two groups of an SRAM access in one flit.
  const StepState doubled{in_slice(list({ax("c", 8), pk(list({ax("r", 16)}), 0, 16)})), ElementType::RawInt8{}, 8};
  auto flit = resolve_transpose_engine_backward(kSram, context, kSram, doubled, true);
  ASSERT_FALSE(flit);
  EXPECT_EQ(flit.error().message(), "TE output shape: should have upto te_max_fetch_in_rows valid elements in a flit");

  // The rows must be a block of the committed layouts.
  const MultiShape no_rows = in_slice(list({ax("c", 8), ax("z", 16)}));
  for (const auto& [output, input] : {std::pair{no_rows, kSram}, std::pair{kSram, no_rows}}) {
    auto rows = resolve_transpose_engine_backward(input, context, output, request, true);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "cannot find tag r_1");
  }

  // Without the row tiles r_8 in the committed layout only the segment of c
  // lands there.
  const MultiShape narrow = in_slice(list({ax("r", 16), ax("c", 4)}));
  const StepState narrow_request = commit_request(narrow, in_slice(list({ax("c", 4), ax("r", 16)})));
  const MultiShape no_row_tiles = in_slice(list({ax("r", 8), ax("c", 4)}));
  auto some = resolve_transpose_engine_backward(narrow, context, no_row_tiles, narrow_request, true);
  ASSERT_TRUE(some) << some.error().chain();
  EXPECT_EQ(states_of(*some), (std::vector<std::vector<ExpectedState>>{
                                  {{"[ H: [r_8=2, [[c_1=4]+28]=32] ] (32)", 20}}}));
  const MultiShape no_columns = in_slice(list({ax("z", 8), ax("r", 16)}));
  TeSegment columns{pk(list({ax("c", 8)})), {}, 8};
  auto placed = resolve_te_segment(in_slice(list({ax("c", 8)})), columns, ax("r", 8), no_columns,
                                   ElementType::RawInt8{}, std::nullopt);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message(), "segmented te output shape can't be committed to sram output shape properly");

  // No segment lands: the framework's report, wrapped.
  const MultiShape square = in_slice(list({ax("r", 8), ax("c", 8)}));
  const StepState one_segment = commit_request(square, in_slice(list({ax("c", 8), ax("r", 8)})));
  const MultiShape rows_only = in_slice(list({ax("z", 8), ax("r", 8)}));
  auto none = resolve_transpose_engine_backward(square, context, rows_only, one_segment, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), fmt::format("TransposeEngine backward step resolver:\nstep_state: {}\n"
                                                "could not resolve backward",
                                                one_segment.debug()));
  ASSERT_NE(none.error().cause(), nullptr);
  EXPECT_EQ(none.error().cause()->message(), "no valid backward step candidates");

  // 4-bit words hold 16 elements: a tile of 8 rows cannot be fed.
  auto int4 = resolve_te_segment(in_slice(list({ax("c", 8)})), columns, ax("r", 8), kSram, ElementType::RawInt4{},
                                 std::nullopt);
  ASSERT_FALSE(int4);
  EXPECT_EQ(int4.error().message(), "TE rows (8) are not a multiple of the I/O word length (16)");

  // The commit unit's cycles must match what the chunks commit.
  StepState wrong = request;
  wrong.bottleneck_cycle = 17;
  EXPECT_EQ(panic_text([&] { (void)resolve_transpose_engine_backward(kSram, context, kSram, wrong, true); }),
            "assertion `left == right` failed\n  left: 17\n right: 16");
  EXPECT_EQ(panic_text([&] { (void)resolve_transpose_engine_backward(kSram, context, kSram, request, false); }),
            "TransposeEngine not allowed for SubContext");
}

}  // namespace
}  // namespace korvane::tu
