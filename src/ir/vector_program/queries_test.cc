#include "ir/vector_program/queries.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/vector_ops/parser.h"

namespace korvane::ir {
namespace {

std::vector<Instruction> parsed_insts(const std::string& text) {
  auto r = parse_insts(text);
  if (!r.has_value()) ADD_FAILURE() << text << ": " << r.error().message();
  return r.value_or(std::vector<Instruction>{});
}

std::vector<DefId> def_ids(std::vector<uint64_t> v) {
  std::vector<DefId> out;
  for (uint64_t x : v) out.push_back(DefId{x});
  return out;
}

VectorOps queries_program(std::vector<uint64_t> inputs, const std::string& text) {
  return VectorOps{def_ids(std::move(inputs)), parsed_insts(text)};
}

// The text syntax refuses an empty axis list, so a filter compaction without
// axes can only be built in code; clears the axes of instruction `i`.
VectorOps without_filter_axes(VectorOps ops, size_t i) {
  auto& f = std::get<Expression::FilterCompaction>(ops.insts.at(i).expr.value);
  f.axes = ReduceAxes{ReduceAxes::Position{}};
  return ops;
}

TEST(VecProgQueries, InputTensors) {
  struct Case {
    std::string text;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"%7 = %5 + %2 %8 = %7 + %7", {2, 5}},
      {"%1 = %0", {0}},
      {"%3 = if %1 != i0 { %9 = f1.0 %9 } else { %2 }", {1, 2}},
      {"%3 = if %1 != i0 { %9 = f1.0 %9 } else { %2 } %4 = %9 + %3", {1, 2, 9}},
      {"%2 = filter_compaction(%1 >= i5, p[3], max_size: 16) %0", {0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(input_tensors(parsed_insts(c.text)), def_ids(c.expected)) << c.text;
  }
  const auto list = parsed_insts("%3 = %1 + %0");
  EXPECT_EQ(vector_ops_from_insts(list), (VectorOps{def_ids({0, 1}), list}));
}

TEST(VecProgQueries, Verify) {
  struct Case {
    VectorOps ops;
    std::string error;
  };
  const std::vector<Case> cases = {
      {queries_program({0}, "%1 = %0"), ""},
      {queries_program({1, 0}, "%2 = %0 + %1"),
       "&self.inputs ([DefId(1), DefId(0)]) != &self.input_tensors() ([DefId(0), DefId(1)])"},
      {queries_program({0, 1}, "%2 = %0"),
       "&self.inputs ([DefId(0), DefId(1)]) != &self.input_tensors() ([DefId(0)])"},
      {queries_program({}, ""), "Condition failed: `!self.insts.is_empty()`"},
      {queries_program({0}, ""), "&self.inputs ([DefId(0)]) != &self.input_tensors() ([])"},
      {queries_program({0}, "%1 = cumsum p[1] %0 %2 = %1"), "Condition failed: `self.insts.len() == 1`"},
      {queries_program({0}, "%1 = cumsum p[1] %0"), ""},
      {without_filter_axes(queries_program({0, 1}, "%2 = filter_compaction(%1 >= i5, p[3], max_size: 16) %0"), 0),
       "Condition failed: `!filter_axes.is_empty()`"},
      // Only the first filter compaction is examined.
      {without_filter_axes(queries_program({0, 1},
                                   "%2 = filter_compaction(%1 >= i5, p[0], max_size: 16) %0 "
                                   "%3 = filter_compaction(%1 >= i5, p[1], max_size: 16) %2"),
                           1),
       ""},
  };
  for (const auto& c : cases) {
    auto r = verify_vector_ops(c.ops);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(VecProgQueries, NextIdAndAxes) {
  EXPECT_EQ(next_def_id(queries_program({0}, "%3 = %0 %8 = %3 %5 = %8")), DefId{9});
  EXPECT_EQ(next_def_id(queries_program({0}, "%3 = if %0 != i0 { %20 = f1.0 %20 } else { %0 }")), DefId{4});
  EXPECT_THROW(next_def_id(VectorOps{}), Panic);

  const VectorOps cumsum = queries_program({0}, "%1 = cumsum t[a] %0");
  ASSERT_NE(cumulative_sum_axes(cumsum), nullptr);
  EXPECT_EQ(tag_labels(*cumulative_sum_axes(cumsum)), std::vector<AxisTagLabel>{AxisTagLabel("a")});
  EXPECT_EQ(cumulative_sum_axes(queries_program({0}, "%1 = %0")), nullptr);
  EXPECT_EQ(cumulative_sum_axes(queries_program({0}, "%1 = %0 %2 = cumsum t[a] %1")), nullptr);

  auto labels = reduce_axis_labels(queries_program({0}, "%1 = + t[a b] %0 %2 = max_f t[b c] %1 %3 = cumsum t[z] %2"));
  ASSERT_TRUE(labels.has_value());
  EXPECT_EQ(*labels, (std::unordered_set<std::string, FxHash>{"a", "b", "c"}));
  auto positional = reduce_axis_labels(queries_program({0}, "%1 = + t[a] %0 %2 = + p[0] %1"));
  ASSERT_FALSE(positional.has_value());
  EXPECT_EQ(positional.error().message(),
            "ReduceAxes defined as position cannot be defined inside this method.");
}

TensorShape tensor_shape_of(std::vector<std::pair<const char*, uint64_t>> axes) {
  std::vector<AxisTagSize> v;
  for (auto [l, s] : axes) v.push_back({AxisTag::from_label(l), s});
  return TensorShape(TaggedShape(std::move(v)));
}

TEST(VecProgQueries, ShapePredicates) {
  TypeMap env;
  env[DefId{0}] = {tensor_shape_of({{"a", 4}, {"b", 2}}), ElementType::Float32{}};
  env[DefId{1}] = {tensor_shape_of({{"b", 2}, {"a", 4}}), ElementType::Float32{}};
  env[DefId{2}] = {tensor_shape_of({{"a", 4}}), ElementType::Float32{}};
  env[DefId{3}] = {tensor_shape_of({{"a", 4}, {"c", 2}}), ElementType::Float32{}};
  env[DefId{4}] = {tensor_shape_of({{"a", 5}, {"b", 2}}), ElementType::Float32{}};
  const std::vector<DefId> substream = def_ids({1, 2, 3});
  struct Case {
    std::string inst;
    bool elementwise;
    bool same_shape;
  };
  const std::vector<Case> cases = {
      {"%9 = %0 + i1", true, false},
      {"%9 = %0 + %0", true, false},
      {"%9 = %0 + %1", true, true},
      {"%9 = %0 + %4", true, false},
      {"%9 = %2 + %0", true, false},
      {"%9 = %0 + %3", false, false},
      {"%9 = + t[a] %0", false, false},
      {"%9 = exp %0", true, false},
  };
  for (const auto& c : cases) {
    const auto list = parsed_insts(c.inst);
    ASSERT_EQ(list.size(), 1u) << c.inst;
    EXPECT_EQ(is_elementwise(list[0].expr, env, substream), c.elementwise) << c.inst;
    EXPECT_EQ(is_same_shape_binary(list[0].expr, env), c.same_shape) << c.inst;
  }
  EXPECT_TRUE(is_elementwise(parsed_insts("%9 = %0 + %3")[0].expr, env, def_ids({})));
}

TEST(VecProgQueries, ShapeAxisTags) {
  const AxisTag m = AxisTag::from_label("m");
  const AxisTag n = AxisTag::from_label("n");
  struct Case {
    const char* name;
    TensorShape shape;
    std::vector<AxisTag> tags;
  };
  const Case cases[] = {
      {"scalar", TensorShape(), {}},
      {"tagged", tensor_shape_of({{"m", 2}, {"n", 3}}), {m, n}},
      {"strided", TensorShape(StridedShape{{{n, 3, 1}, {m, 2, 3}}, 0}), {n, m}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape_axis_tags(c.shape), c.tags) << c.name;
}

}  // namespace
}  // namespace korvane::ir
