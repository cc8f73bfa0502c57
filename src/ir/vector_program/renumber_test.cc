#include "ir/vector_program/renumber.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/vector_ops/parser.h"

namespace korvane::ir {
namespace {

VectorOps renumber_program(std::vector<uint64_t> inputs, const std::string& text) {
  VectorOps ops;
  for (uint64_t i : inputs) ops.inputs.push_back(DefId{i});
  auto insts = parse_insts(text);
  if (!insts.has_value()) ADD_FAILURE() << text << ": " << insts.error().message();
  ops.insts = insts.value_or(std::vector<Instruction>{});
  return ops;
}

TEST(VecProgRenumber, RenameAndNormalize) {
  struct Case {
    std::string name;
    VectorOps input;
    VectorOps expected;
  };
  const std::vector<Case> cases = {
      {"plain", renumber_program({4, 7}, "%9 = %4 + %7 %3 = %9 * %4"), renumber_program({0, 1}, "%2 = %0 + %1 %3 = %2 * %0")},
      {"branch arms first",
       renumber_program({5}, "%8 = if %5 != i0 { %20 = exp %5 %21 = %20 + %5 %21 } else { %5 } %9 = %8 + %5"),
       renumber_program({0}, "%3 = if %0 != i0 { %1 = exp %0 %2 = %1 + %0 %2 } else { %0 } %4 = %3 + %0")},
      {"arm maps stay local",
       renumber_program({0}, "%5 = if %0 != i0 { %7 = exp %0 %7 } else { %7 = neg_exp %0 %7 }"),
       renumber_program({0}, "%3 = if %0 != i0 { %1 = exp %0 %1 } else { %2 = neg_exp %0 %2 }")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize(c.input), c.expected) << c.name;
  }
  VectorOps renamed = renumber_program({0}, "%1 = %0 + %0 %2 = %1 + %3");
  rename(renamed, DefIdMap{{DefId{1}, DefId{10}}, {DefId{0}, DefId{4}}});
  EXPECT_EQ(renamed, renumber_program({4}, "%10 = %4 + %4 %2 = %10 + %3"));
}

TEST(VecProgRenumber, Merge) {
  const VectorOps a = renumber_program({0}, "%1 = exp %0");
  const VectorOps b = renumber_program({0, 1}, "%2 = %0 + %1");
  struct Case {
    std::string name;
    std::vector<InputKey> keys_b;
    VectorOps expected;
  };
  const std::vector<Case> cases = {
      {"shared input", {20, 10}, renumber_program({0}, "%1 = exp %0 %2 = %1 + %0")},
      {"new input", {20, 30}, renumber_program({0, 1}, "%2 = exp %0 %3 = %2 + %1")},
      {"absent keys", {std::nullopt, 10}, renumber_program({0}, "%1 = exp %0 %2 = %1 + %0")},
  };
  for (const auto& c : cases) {
    auto merged = merge(a, b, {10}, c.keys_b);
    ASSERT_TRUE(merged.has_value()) << c.name << ": " << merged.error().message();
    EXPECT_EQ(*merged, c.expected) << c.name;
  }
  const VectorOps odd = renumber_program({3}, "%9 = %3");
  EXPECT_EQ(merge(VectorOps{}, odd, {}, {1}).value(), odd);
  EXPECT_EQ(merge(odd, VectorOps{{DefId{0}}, {}}, {1}, {2}).value(), odd);

  VectorOps bad_a = renumber_program({1}, "%2 = exp %1");
  VectorOps good = renumber_program({0}, "%1 = exp %0");
  auto e1 = make_disjoint(bad_a, good);
  ASSERT_FALSE(e1.has_value());
  EXPECT_EQ(e1.error().message(), "VectorOps 'a' must have normalized inputs, got [DefId(1)]");
  auto e2 = merge(good, renumber_program({0, 2}, "%3 = %0 + %2"), {1}, {2, 3});
  ASSERT_FALSE(e2.has_value());
  EXPECT_EQ(e2.error().message(), "VectorOps 'b' must have normalized inputs, got [DefId(0), DefId(2)]");

  VectorOps da = renumber_program({0, 1}, "%2 = %0 + %1 %3 = exp %2");
  VectorOps db = renumber_program({0}, "%1 = exp %0");
  ASSERT_TRUE(make_disjoint(da, db).has_value());
  EXPECT_EQ(da, renumber_program({0, 1}, "%3 = %0 + %1 %4 = exp %3"));
  EXPECT_EQ(db, renumber_program({2}, "%5 = exp %2"));
}

TEST(VecProgRenumber, RemoveCopies) {
  struct Case {
    std::string name;
    VectorOps input;
    VectorOps expected;
  };
  const std::vector<Case> cases = {
      {"middle copy", renumber_program({0}, "%1 = exp %0 %2 = %1 %3 = %2 + %0"),
       renumber_program({0}, "%1 = exp %0 %2 = %1 + %0")},
      {"trailing copy", renumber_program({0}, "%1 = exp %0 %2 = %1 f32_to_bf16(mock)"), renumber_program({0}, "%1 = exp %0")},
      {"chain", renumber_program({0}, "%1 = exp %0 %2 = %1 %3 = %2 %4 = %3 + %3"),
       renumber_program({0}, "%1 = exp %0 %2 = %1 + %1")},
      {"constant kept", renumber_program({0}, "%1 = i3 %2 = %0 + %1"), renumber_program({0}, "%1 = i3 %2 = %0 + %1")},
  };
  for (const auto& c : cases) {
    VectorOps ops = c.input;
    remove_copies(ops);
    EXPECT_EQ(ops, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace korvane::ir
