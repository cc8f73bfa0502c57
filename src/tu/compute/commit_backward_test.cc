#include "tu/compute/commit_backward.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using testing::edited_config;

constexpr AxisClass P = AxisClass::Partitioning;
constexpr AxisClass H = AxisClass::InSlice;

MultiShape shape_of(std::vector<std::pair<AxisClass, ProjList>> classes) {
  return MultiShape::new_shape(std::move(classes));
}

// tessarin-s, int8: 32 elements per flit, one SRAM access of 8.
TEST(CommitBackwardRelation, InSliceOrder) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields&) {}));
  struct Case {
    std::string name;
    MultiShape sram;
    MultiShape produced;
    uint64_t commit_in_size;
    PreviousUnit unit;
    std::string shape;  // or the attempt's error
    uint64_t cycles;
  };
  const MultiShape rows_over_slices = shape_of({{P, list({ax("d", 2)})}, {H, list({ax("r", 16), ax("c", 8)})}});
  const std::vector<Case> cases = {
      {"already in SRAM order", one_class(H, list({ax("a", 4), ax("b", 32)})),
       one_class(H, list({ax("a", 4), ax("b", 32)})), 32, PreviousUnit::Compute,
       "[ H: [a_1=4, b_1=32] ] (32)", 4},
      // The outer axes follow the SRAM's order, outermost position first.
      {"outer axes reordered", one_class(H, list({ax("a", 4), ax("x", 3), ax("b", 32)})),
       one_class(H, list({ax("x", 3), ax("a", 4), ax("b", 32)})), 8, PreviousUnit::Compute,
       "[ H: [a_1=4, x_1=3, b_8=4, [[[b_1=8]+24]=32]=32] ] (32)", 48},
      // d lies over the SRAM slices: it comes after the slice's own axes.
      {"spread over slices", rows_over_slices, one_class(H, list({ax("d", 2), ax("r", 16), ax("c", 8)})), 8,
       PreviousUnit::Compute, "[ H: [r_1=16, d_1=2, [[[c_1=8]+24]=32]=32] ] (32)", 32},
      {"spread over slices, transposed", rows_over_slices,
       one_class(H, list({ax("d", 2), ax("c", 8), ax("r", 16)})), 8, PreviousUnit::TransposeEngine,
       "do not allow FetchNetwork topology when TransposeEngine needed.", 0},
      {"transposed in the slice", one_class(H, list({ax("r", 16), ax("c", 8)})),
       one_class(H, list({ax("c", 8), ax("r", 16)})), 8, PreviousUnit::TransposeEngine,
       "[ H: [r_8=2, c_1=8, [[[r_1=8]+24]=32]=32] ] (32)", 16},
      {"an axis the SRAM lacks", one_class(H, list({ax("a", 4), ax("b", 32)})),
       one_class(H, list({ax("z", 2), ax("a", 4), ax("b", 32)})), 32, PreviousUnit::Compute,
       "cannot relate axis z_1=2 of [ H: [z_1=2, a_1=4] | T: [b_1=32] ] (8) to sram shape "
       "[ H: [a_1=4, b_1=32] ] (8)",
       0},
  };
  for (const auto& c : cases) {
    auto r = resolve_commit_step(c.sram, StepState{c.produced, ElementType::RawInt8{}, std::nullopt},
                                 c.commit_in_size, c.unit);
    if (!r) {
      EXPECT_EQ(r.error().message(), c.shape) << c.name;
      continue;
    }
    EXPECT_EQ(r->previous_unit, c.unit) << c.name;
    const StepState& s = *r->state_unit.states().front();
    EXPECT_EQ(fmt::format("{}", s.output_shape), c.shape) << c.name;
    EXPECT_EQ(s.bottleneck_cycle, c.cycles) << c.name;
  }
}

TEST(CommitBackwardRelation, ResolverReports) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields&) {}));
  const BackwardStepContext context{ElementType::RawInt8{}};
  // No size relates: the per-size errors are dropped.
  const MultiShape sram = one_class(H, list({ax("a", 4), ax("b", 32)}));
  auto none = resolve_commit_unit_backward(
      sram, context, StepState{one_class(H, list({ax("z", 2), ax("a", 4), ax("b", 32)})), ElementType::RawInt8{},
                               std::nullopt},
      true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no valid backward step candidates");

  // The transpose path's failure is replaced by the resolver's report.
  const MultiShape spread = shape_of({{P, list({ax("d", 2)})}, {H, list({ax("r", 16), ax("c", 8)})}});
  const StepState state{one_class(H, list({ax("d", 2), ax("c", 8), ax("r", 16)})), ElementType::RawInt8{},
                        std::nullopt};
  auto transposed = resolve_commit_unit_backward(spread, context, state, true);
  ASSERT_FALSE(transposed);
  EXPECT_EQ(transposed.error().message(),
            fmt::format("CommitUnit backward step resolver:\nsram_input_shape: {}\nstep_state: {}\n"
                        "could not resolve backward",
                        spread, state.debug()));
}

}  // namespace
}  // namespace korvane::tu
