#include "compiler/tactic/template_population.h"

#include <string>

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "base/scoped_env.h"
#include "compiler/driver/compiler_config.h"
#include "compiler/tactic/label_context.h"
#include "compiler/tactic/population_record.h"

namespace korvane::compiler {
namespace {

using korvane::testkit::ScopedEnv;

AxisTagSize ax(const char* label, uint64_t size, uint64_t stride = 1) {
  return AxisTagSize::from_label_stride(AxisTagLabel::owned(label), stride, size);
}
AxisTagSize dummy(uint64_t size) { return {AxisTag::dummy(), size}; }
AxisTagSize broadcast(uint64_t size) { return {AxisTag::broadcast(), size}; }

AxisMap axis_map(std::initializer_list<AxisTagSize> axes) {
  AxisMap map;
  for (const AxisTagSize& a : axes) map.insert(a.tag, a);
  return map;
}

LabelContext context_of(const char* label) {
  LabelContext context;
  context.entries.push_back(AxisTagLabel::owned(label));
  return context;
}

// One call of the candidate builder, copied out.
struct Offer {
  uint64_t total_volume = 0;
  AxisList candidate, fixed_first, fixed_second;
  std::vector<uint64_t> paddings;
  AxisList order, extra;
};

struct Population {
  AxisMap computation;
  AxisList reference;
  LabelContext context;
  AxisList candidate, fixed_first, fixed_second;
  uint64_t leading_count = 0;
  AxisMap outer;
  bool empty_extra = false;

  // Every combination offered; the builder accepts all of them.
  std::vector<Offer> offers() const {
    std::vector<Offer> seen;
    populate_template(computation, reference, context, candidate, fixed_first, fixed_second, leading_count, outer,
                      [&](const TemplateCandidateInputs& in) -> std::optional<int> {
                        seen.push_back({in.total_volume, in.candidate, in.fixed_first, in.fixed_second,
                                        in.paddings, in.order, in.extra});
                        return 0;
                      },
                      empty_extra);
    return seen;
  }
};

class TemplatePopulationTest : public ::testing::Test {
 protected:
  // Independent of any configuration file in the environment.
  ScopedCompilerConfig config_{CompilerConfig{}};
  ScopedEnv record_{"ENABLE_POPULATOR_RECORD", nullptr};
};

TEST_F(TemplatePopulationTest, StrideOrderFollowsTheLabelContext) {
  Population p;
  p.computation = axis_map({ax("c", 64)});
  p.candidate = {ax("c", 4)};
  p.fixed_first = {ax("c", 16)};
  struct Case {
    LabelContext context;
    AxisList candidate, fixed_first;
  };
  const Case cases[] = {
      // The context's labels are laid out from the candidate list first.
      {context_of("c"), {ax("c", 4, 16)}, {ax("c", 16, 1)}},
      {context_of("d"), {ax("c", 4, 1)}, {ax("c", 16, 4)}},
      {LabelContext{}, {ax("c", 4, 1)}, {ax("c", 16, 4)}},
  };
  for (const Case& c : cases) {
    p.context = c.context;
    const std::vector<Offer> offers = p.offers();
    // Fully covered, no outer axes: one combination, empty order and extra.
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].candidate, c.candidate);
    EXPECT_EQ(offers[0].fixed_first, c.fixed_first);
    EXPECT_TRUE(offers[0].fixed_second.empty());
    EXPECT_TRUE(offers[0].order.empty());
    EXPECT_TRUE(offers[0].extra.empty());
    EXPECT_EQ(offers[0].total_volume, 64u);
  }
}

TEST_F(TemplatePopulationTest, PiecesWithinOneListAreRowMajor) {
  Population p;
  p.computation = axis_map({ax("c", 64), ax("d", 3)});
  p.candidate = {ax("d", 3), ax("c", 2)};
  p.fixed_first = {ax("c", 4)};
  p.fixed_second = {ax("c", 8)};
  const std::vector<Offer> offers = p.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].fixed_first, AxisList{ax("c", 4, 16)});
  EXPECT_EQ(offers[0].fixed_second, AxisList{ax("c", 8, 2)});
  EXPECT_EQ(offers[0].candidate, (AxisList{ax("d", 3, 1), ax("c", 2, 1)}));
  EXPECT_EQ(offers[0].total_volume, 192u);
}

TEST_F(TemplatePopulationTest, UncoveredFactorBecomesAnExtraList) {
  Population p;
  p.computation = axis_map({ax("c", 64)});
  p.candidate = {ax("c", 16)};
  p.context = context_of("c");
  std::vector<Offer> offers = p.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].candidate, AxisList{ax("c", 16, 4)});
  EXPECT_EQ(offers[0].extra, AxisList{ax("c", 4, 1)});

  CompilerConfig hp;
  hp.allow_hp_lowering = true;
  ScopedCompilerConfig scoped(hp);
  offers = p.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].extra, AxisList{ax("c", 4, 16)});
}

TEST_F(TemplatePopulationTest, UnlabelledAxesKeepTheirTags) {
  Population p;
  p.computation = axis_map({broadcast(4), dummy(8)});
  p.candidate = {broadcast(2), dummy(8)};
  p.fixed_first = {broadcast(2)};
  const std::vector<Offer> offers = p.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].candidate, (AxisList{broadcast(2), dummy(8)}));
  EXPECT_EQ(offers[0].fixed_first, AxisList{broadcast(2)});
  EXPECT_TRUE(offers[0].extra.empty());
}

TEST_F(TemplatePopulationTest, PaddingsOfTheReferenceAxes) {
  Population p;
  p.computation = axis_map({ax("a", 64), ax("b", 8)});
  p.candidate = {ax("a", 64), ax("b", 8)};
  p.reference = {ax("b", 5), ax("a", 64)};
  const std::vector<Offer> offers = p.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].paddings, (std::vector<uint64_t>{3, 0}));
}

TEST_F(TemplatePopulationTest, BrokenInvariantsStop) {
  struct Case {
    const char* name;
    AxisList reference, candidate;
    const char* text;
  };
  const Case cases[] = {
      {"piece does not divide", {}, {ax("c", 3)}, "piece c_1=3 does not divide the remaining extent 8 of its computation axis"},
      {"piece of size 0", {}, {ax("c", 0)}, "attempt to calculate the remainder with a divisor of zero"},
      {"piece of no axis", {}, {ax("c", 8), ax("x", 4)}, "stride not assigned: 4"},
      {"reference of no axis", {ax("x", 2)}, {ax("c", 8)}, "reference axis x_1=2 is no computation axis"},
      {"reference larger than its axis", {ax("c", 9)}, {ax("c", 8)}, "attempt to subtract with overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Population p;
    p.computation = axis_map({ax("c", 8)});
    p.reference = c.reference;
    p.candidate = c.candidate;
    EXPECT_PANIC(p.offers(), c.text);
  }
}

TEST_F(TemplatePopulationTest, ExtraListsPerOrder) {
  Population p;
  p.computation = axis_map({ax("a", 8), ax("b", 4), ax("x", 2), ax("y", 3)});
  p.outer = axis_map({ax("x", 2), ax("y", 3)});
  const std::vector<AxisList> orders = {{ax("x", 2), ax("y", 3)}, {ax("y", 3), ax("x", 2)}};
  for (bool empty_extra : {true, false}) {
    SCOPED_TRACE(empty_extra);
    p.empty_extra = empty_extra;
    std::vector<AxisList> extras = {{ax("a", 8)}, {ax("b", 4)}};
    if (empty_extra) extras.insert(extras.begin(), AxisList{});
    const std::vector<Offer> offers = p.offers();
    ASSERT_EQ(offers.size(), orders.size() * extras.size());
    size_t i = 0;
    for (const AxisList& order : orders) {
      for (const AxisList& extra : extras) {
        EXPECT_EQ(offers[i].order, order) << i;
        EXPECT_EQ(offers[i].extra, extra) << i;
        EXPECT_EQ(offers[i].total_volume, 192u);
        ++i;
      }
    }
  }
}

TEST_F(TemplatePopulationTest, OrdersArePermutationsInLexicographicOrder) {
  Population p;
  p.computation = axis_map({ax("x", 2), ax("y", 3), ax("z", 5)});
  p.outer = axis_map({ax("x", 2), ax("y", 3), ax("z", 5)});
  const AxisTagSize x = ax("x", 2), y = ax("y", 3), z = ax("z", 5);
  const std::vector<AxisList> expected = {{x, y, z}, {x, z, y}, {y, x, z}, {y, z, x}, {z, x, y}, {z, y, x}};
  std::vector<AxisList> orders;
  for (const Offer& offer : p.offers()) orders.push_back(offer.order);
  EXPECT_EQ(orders, expected);
}

TEST_F(TemplatePopulationTest, LeadingAxis) {
  Population p;
  p.computation = axis_map({ax("x", 2), ax("y", 3)});
  p.outer = axis_map({ax("x", 2), ax("y", 3)});
  struct Case {
    uint64_t count;
    std::vector<AxisList> orders;
  };
  const AxisTagSize x = ax("x", 2), y = ax("y", 3);
  const Case cases[] = {
      {0, {{x, y}, {y, x}}},
      {1, {{x, y}, {y, x}}},
      {4, {{dummy(4), x, y}, {dummy(4), y, x}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    p.leading_count = c.count;
    std::vector<AxisList> orders;
    for (const Offer& offer : p.offers()) orders.push_back(offer.order);
    EXPECT_EQ(orders, c.orders);
  }
  // No outer axes: the leading axis alone.
  p.outer = {};
  p.computation = axis_map({ax("x", 2)});
  p.candidate = {ax("x", 2)};
  const std::vector<Offer> offers = p.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].order, AxisList{dummy(4)});
}

TEST_F(TemplatePopulationTest, KeepsTheCandidatesThatBuild) {
  const AxisMap computation = axis_map({ax("x", 2), ax("y", 3), ax("z", 5)});
  const AxisMap outer = computation;
  int calls = 0;
  const std::vector<std::string> kept = populate_template(
      computation, {}, LabelContext{}, {}, {}, {}, 0, outer,
      [&](const TemplateCandidateInputs& in) -> std::optional<std::string> {
        ++calls;
        if (in.order.front().size == 3) return std::nullopt;
        return fmt::format("{}{}{}", in.order[0].size, in.order[1].size, in.order[2].size);
      },
      false);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(kept, (std::vector<std::string>{"235", "253", "523", "532"}));
}

TEST_F(TemplatePopulationTest, RecordsTheNumberOfCandidates) {
  const AxisMap computation = axis_map({ax("x", 2), ax("y", 3)});
  auto populate = [&] {
    return populate_template(
        computation, {}, LabelContext{}, {}, {}, {}, 0, computation,
        [](const TemplateCandidateInputs& in) -> std::optional<uint64_t> {
          if (in.order.front().size == 3) return std::nullopt;
          return in.total_volume;
        },
        false);
  };
  std::vector<uint64_t> recorded_result;
  {
    ScopedEnv env("ENABLE_POPULATOR_RECORD", "0");
    RecordScope outer("test");
    recorded_result = populate();
    const PopulationRecord expected{"test", {}, {{"populate_template", {{RecordEntry::Count{1}}}, {}}}};
    EXPECT_EQ(innermost_record(), expected);
  }
  EXPECT_FALSE(innermost_record().has_value());
  // Unset: nothing recorded, the same candidates.
  record_scope_enter("test");
  EXPECT_EQ(populate(), recorded_result);
  EXPECT_FALSE(innermost_record().has_value());
  EXPECT_EQ(recorded_result, std::vector<uint64_t>{6});
}

}  // namespace
}  // namespace korvane::compiler
