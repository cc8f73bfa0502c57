#include "compiler/tactic/interleaving_kernel.h"

#include <gtest/gtest.h>

#include "compiler/tactic/population_record.h"
#include "base/scoped_env.h"
#include "ir/tactic_kernel/tactic_kernel_testing.h"

namespace korvane::compiler {
namespace {

using korvane::testkit::ScopedEnv;
namespace tt = testkit;

constexpr const char* MISMATCH = "Interleaving TacticKernel lhs/rhs/output tactic should be the same";

InterleavingKernelRequest request() {
  InterleavingKernelRequest r;
  r.kernel.reads = {tt::read(tt::desc<uint64_t>({tt::ax<uint64_t>("a", 4)})),
                    tt::read(tt::desc<uint64_t>({tt::ax<uint64_t>("a", 4)}))};
  const AxisList layout = {tt::ax<uint64_t>("a", 4)};
  r.lhs_tactic = r.rhs_tactic = r.output_tactic = layout;
  return r;
}

TEST(InterleavingKernelTest, TheThreeTacticsMustAgree) {
  const InterleavingKernelRequest same = request();
  Result<ir::TacticKernel> built = build_interleaving_tactic_kernel(same);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_EQ(built->kind, ir::TacticKind::Interleaving);
  EXPECT_EQ(built->inner, same.kernel);

  const AxisList other = {AxisTagSize{tt::tag("a", 2), 2}, tt::ax<uint64_t>("a", 2)};
  for (AxisList InterleavingKernelRequest::*field :
       {&InterleavingKernelRequest::lhs_tactic, &InterleavingKernelRequest::rhs_tactic,
        &InterleavingKernelRequest::output_tactic}) {
    InterleavingKernelRequest r = request();
    r.*field = other;
    Result<ir::TacticKernel> failed = build_interleaving_tactic_kernel(r);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), MISMATCH);
    EXPECT_EQ(make_tactic_kernel(r), failed);
  }
}

TEST(InterleavingKernelTest, RecordsTheOutcome) {
  InterleavingKernelRequest bad = request();
  bad.output_tactic.clear();
  {
    ScopedEnv env("ENABLE_POPULATOR_RECORD", "0");
    record_scope_enter("test");
    EXPECT_TRUE(make_tactic_kernel(request()).has_value());
    EXPECT_FALSE(make_tactic_kernel(bad).has_value());
    const PopulationRecord expected{"test",
                                    {},
                                    {{"make_tactic_kernel", {{RecordEntry::Count{1}}}, {}},
                                     {"make_tactic_kernel", {{RecordEntry::Text{MISMATCH}}}, {}}}};
    EXPECT_EQ(innermost_record(), expected);
    record_scope_exit();
  }
  ScopedEnv env("ENABLE_POPULATOR_RECORD", nullptr);
  EXPECT_EQ(make_tactic_kernel(request()), build_interleaving_tactic_kernel(request()));
  EXPECT_FALSE(innermost_record().has_value());
}

}  // namespace
}  // namespace korvane::compiler
