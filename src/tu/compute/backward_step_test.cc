#include "tu/compute/backward_step.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/commit_backward.h"
#include "tu/compute/compute_test_util.h"
#include "tu/compute/transpose_backward.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using testing::edited_config;

MultiShape in_slice(std::vector<AxisProj> axes) { return one_class(AxisClass::InSlice, std::move(axes)); }

StepState state(std::optional<uint64_t> cycle) {
  return StepState{in_slice(list({ax("a", 4)})), ElementType::RawInt8{}, cycle};
}

std::vector<std::optional<uint64_t>> cycles_of(const BackwardStepCandidates& cs) {
  std::vector<std::optional<uint64_t>> out;
  for (const auto& c : cs) out.push_back(c.state_unit.states().front()->bottleneck_cycle);
  return out;
}

TEST(ComputeBackwardStep, StateUnitAndCost) {
  auto empty = StateUnit::try_from({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Cannot create StateUnit from empty states");
  auto one = StateUnit::try_from({state(5)});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->is_single());
  auto three = StateUnit::try_from({state(10), state(20), state(30)});
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->is_single());
  ASSERT_EQ(three->states().size(), 3u);
  EXPECT_EQ(three->states()[1]->bottleneck_cycle, 20u);

  struct Case {
    uint32_t slices;
    uint32_t hop;
    std::vector<std::optional<uint64_t>> cycles;
    uint64_t cost;
  };
  const std::vector<Case> cases = {
      {64, 2, {std::nullopt}, 64}, {128, 2, {std::nullopt}, 128}, {256, 2, {std::nullopt}, 256},
      {3, 2, {std::nullopt}, 0},   {64, 2, {10, 20, 30}, 252},    {64, 1, {7}, 39},
  };
  for (const auto& c : cases) {
    config::ScopedGlobalConfig scoped(edited_config([&](ConfigFields& f) {
      f.num_slices = c.slices;
      f.hop_cycles = c.hop;
    }));
    std::vector<StepState> states;
    for (auto cycle : c.cycles) states.push_back(state(cycle));
    EXPECT_EQ(cost(*StateUnit::try_from(std::move(states))), c.cost);
  }
}

TEST(ComputeBackwardStep, CollectAndMake) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields&) {}));
  auto made = make_candidate(PreviousUnit::CastCompaction, {{in_slice(list({ax("a", 4)})), 3}},
                             *ElementType::int8_from_scale(2, 0.5));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->previous_unit, PreviousUnit::CastCompaction);
  EXPECT_EQ(made->state_unit.states().front()->output_element_type, *ElementType::int8_from_scale(2, 0.5));
  EXPECT_FALSE(make_candidate(PreviousUnit::Compute, {}, ElementType::RawInt8{}));

  auto candidate = [](std::optional<uint64_t> cycle) {
    return BackwardStepCandidate{*StateUnit::try_from({state(cycle)}), PreviousUnit::Compute};
  };
  auto sorted = collect_candidates(std::vector<BackwardStepCandidate>{candidate(30), candidate(10), candidate(20),
                                                                      candidate(10)});
  ASSERT_TRUE(sorted);
  EXPECT_EQ(cycles_of(*sorted), (std::vector<std::optional<uint64_t>>{10, 10, 20, 30}));

  std::vector<Result<BackwardStepCandidate>> attempts;
  attempts.push_back(std::unexpected(Error("too big")));
  attempts.push_back(candidate(5));
  auto kept = collect_candidates(std::move(attempts));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1u);

  std::vector<Result<BackwardStepCandidate>> failed;
  failed.push_back(std::unexpected(Error("too big")));
  auto none = collect_candidates(std::move(failed));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no valid backward step candidates");
}

TEST(ComputeBackwardStep, Dispatch) {
  const MultiShape sram = in_slice(list({ax("a", 4)}));
  const BackwardStepContext context{ElementType::RawInt8{}};
  auto te = resolve_backward(PreviousUnit::TransposeEngine, sram, context, std::nullopt, state(std::nullopt), true);
  ASSERT_FALSE(te);
  EXPECT_EQ(te.error().message(), "sram_output_shape should be given for TE::resolve_backward");
  try {
    (void)resolve_backward(PreviousUnit::Compute, sram, context, std::nullopt, state(std::nullopt), true);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "not yet implemented");
  }
  auto commit = resolve_backward(PreviousUnit::CommitUnit, sram, context, std::nullopt, state(3), true);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().message(), "CommitUnit: no previously computed bottleneck cycle should be given");
  EXPECT_EQ(state(3).debug(), fmt::format("StepState {{ output_shape: {:#}, output_element_type: RawInt8, "
                                          "bottleneck_cycle: Some(3) }}",
                                          in_slice(list({ax("a", 4)}))));
}

// ---------------------------------------------------------------------------
// Commit unit step

TEST(CommitBackwardStep, CastCodes) {
  using E = ElementType;
  struct Case {
    E sram, produced;
    uint8_t code;
  };
  const std::vector<Case> cases = {
      {E::Float32{}, E::Float32{}, 0},     {E::RawInt4{}, E::RawInt5{}, 1},     {E::RawInt4{}, E::Int32{}, 2},
      {E::Int8{}, E::RawInt9{}, 3},        {E::Bool{}, E::RawInt32{}, 4},       {E::RawInt16{}, E::Int32{}, 5},
      {E::Float8e4m3{}, E::Float32{}, 6},  {E::Float8e5m2{}, E::Float32{}, 7},  {E::Bfloat16{}, E::Float32{}, 8},
      {E::Float16{}, E::Float32{}, 9},     {E::Float32{}, E::Bfloat16{}, 10},   {E::RawInt4{}, E::RawInt9{}, 11},
      {E::RawInt16{}, E::RawInt9{}, 12},   {E::Float8e4m3{}, E::Bfloat16{}, 13}, {E::Float8e5m2{}, E::Bfloat16{}, 14},
      {E::Int8{}, E::Float32{}, 15},       {E::Float32{}, E::RawInt8{}, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(commit_cast_code(c.sram, c.produced), c.code) << to_string(c.sram);
}

TEST(CommitBackwardStep, PreviousUnit) {
  const MultiShape sram = in_slice(list({ax("a", 4), ax("b", 32)}));
  const MultiShape plain = sram;
  const MultiShape transposed = in_slice(list({ax("b", 32), ax("a", 4)}));
  using E = ElementType;
  struct Case {
    std::string name;
    uint32_t architecture;
    E sram_type, produced;
    MultiShape shape;
    bool main;
    std::optional<PreviousUnit> unit;
    std::string error;
  };
  const std::string both = "CommitUnit: both TransposeEngine and CastCompaction are not allowed";
  const std::string sub = "previous unit of CommitUnit should not be CastCompaction/TransposeEngine for SubContext";
  const std::vector<Case> cases = {
      {"f32 to bf16", 3, E::Bfloat16{}, E::Float32{}, plain, true, PreviousUnit::Compute, ""},
      {"f32 to int8", 3, E::Int8{}, E::Float32{}, plain, true, PreviousUnit::CastCompaction, ""},
      {"f32 to int8 sub", 3, E::Int8{}, E::Float32{}, plain, false, std::nullopt, sub},
      {"bf16 to f8 S", 3, E::Float8e4m3{}, E::Bfloat16{}, plain, true, PreviousUnit::Compute, ""},
      {"bf16 to f8", 1, E::Float8e4m3{}, E::Bfloat16{}, plain, true, PreviousUnit::CastCompaction, ""},
      {"bf16 to f8 S transposed", 3, E::Float8e4m3{}, E::Bfloat16{}, transposed, true, PreviousUnit::TransposeEngine,
       ""},
      {"bf16 to f8 transposed", 1, E::Float8e4m3{}, E::Bfloat16{}, transposed, true, std::nullopt, both},
      {"transposed sub", 3, E::RawInt8{}, E::RawInt8{}, transposed, false, std::nullopt, sub},
      {"f32 to int8 transposed", 3, E::Int8{}, E::Float32{}, transposed, true, std::nullopt, both},
  };
  for (const auto& c : cases) {
    config::ScopedGlobalConfig scoped(edited_config([&](ConfigFields& f) { f.architecture_id = c.architecture; }));
    auto r = commit_previous_unit(sram, c.sram_type, StepState{c.shape, c.produced, std::nullopt}, c.main);
    if (c.unit) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, *c.unit) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  // A broadcast innermost axis cannot be placed.
  auto broadcast = needs_transpose_for_commit(sram, in_slice(list({ax("a", 4), ax("z", 32)})));
  ASSERT_FALSE(broadcast);
  EXPECT_EQ(broadcast.error().message(), "TODO: may need segment");
}

TEST(CommitBackwardStep, DirectCandidates) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields&) {}));
  const MultiShape sram = in_slice(list({ax("a", 4), ax("b", 32)}));
  const BackwardStepContext context{ElementType::RawInt8{}};
  auto r = resolve_commit_unit_backward(sram, context, StepState{sram, ElementType::RawInt8{}, std::nullopt}, true);
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_FALSE(r->empty());
  std::optional<uint64_t> previous;
  for (const auto& c : *r) {
    EXPECT_EQ(c.previous_unit, PreviousUnit::Compute);
    const StepState& s = *c.state_unit.states().front();
    EXPECT_EQ(s.output_shape.tail_alignment, 32u);
    EXPECT_EQ(*s.bottleneck_cycle * 32, s.output_shape.class_volume(AxisClass::InSlice));
    if (previous) {
      EXPECT_LE(*previous, *s.bottleneck_cycle);
    }
    previous = s.bottleneck_cycle;
  }
  // 32 bytes per flit: one flit per row of b.
  EXPECT_EQ(r->front().state_unit.states().front()->bottleneck_cycle, 4u);

  // An occupied Access class fails every size.
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::InSlice, list({ax("a", 4), ax("b", 32)}));
  classes.emplace_back(AxisClass::Access, list({ax("c", 2)}));
  const MultiShape occupied = MultiShape::new_shape(std::move(classes));
  auto none = resolve_commit_unit_backward(sram, context, StepState{occupied, ElementType::RawInt8{}, std::nullopt},
                                           true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no valid backward step candidates");
}

// ---------------------------------------------------------------------------
// Transpose engine step helpers

TEST(TransposeBackwardStep, ChunksAndCycles) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields& f) { f.int_acc_width = 32; }));
  using Chunks = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(te_segment_chunks(40), (Chunks{{0, 40}}));
  EXPECT_EQ(te_segment_chunks(20), (Chunks{{0, 16}, {16, 4}}));
  EXPECT_EQ(te_segment_chunks(24), (Chunks{{0, 24}}));
  EXPECT_EQ(te_segment_chunks(0), Chunks{});
  EXPECT_EQ(te_max_fetch_in_rows(40), 8u);
  EXPECT_EQ(te_max_fetch_in_rows(16), 16u);
  EXPECT_EQ(te_max_fetch_in_rows(4), 8u);
  EXPECT_EQ(te_max_fetch_in_rows(20), 16u);

  EXPECT_EQ(te_chunk_cycles(16, 3, 4, 16, 16), (TeChunkCycles{52, 48}));
  EXPECT_EQ(te_chunk_cycles(32, 2, 8, 32, 32), (TeChunkCycles{80, 64}));
  EXPECT_EQ(te_chunk_cycles(8, 0, 1, 8, 8), (TeChunkCycles{9, 0}));
  try {
    te_chunk_cycles(32, 2, 0, 1, 32);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "TE cycle is always larger than commit cycle");
  }
}

TEST(TransposeBackwardStep, Admission) {
  using E = ElementType;
  for (uint32_t architecture : {1u, 3u}) {
    config::ScopedGlobalConfig scoped(edited_config([&](ConfigFields& f) { f.architecture_id = architecture; }));
    EXPECT_NO_THROW(check_transpose_admission(E::Float32{}, E::Float32{}, true));
    if (architecture == 3) {
      EXPECT_NO_THROW(check_transpose_admission(E::Float8e4m3{}, E::Bfloat16{}, true));
    } else {
      try {
        check_transpose_admission(E::Float8e4m3{}, E::Bfloat16{}, true);
        FAIL();
      } catch (const Panic& p) {
        EXPECT_EQ(std::string(p.what()), "not yet implemented: case when cast compaction needed");
      }
    }
    EXPECT_THROW(check_transpose_admission(E::Int8{}, E::Float32{}, true), Panic);
    try {
      check_transpose_admission(E::Float32{}, E::Float32{}, false);
      FAIL();
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), "TransposeEngine not allowed for SubContext");
    }
  }
}

}  // namespace
}  // namespace korvane::tu
