#include "ir/vector_ops/broadcast.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ir/vector_ops/test_shapes.h"
#include "ir/vector_ops/reduce_shape.h"

namespace korvane::ir {
namespace {

using test_shapes::dynamic;
using test_shapes::tagged;
using test_shapes::unlabeled;

TensorShape dynamic_unlabeled(std::vector<SymExpr> sizes) {
  DynamicUnlabeledShape shape;
  shape.sizes = std::move(sizes);
  return TensorShape(std::move(shape));
}

SymExpr c(int64_t v) { return SymExpr::const_int(v); }
SymExpr n() { return SymExpr::var("n"); }

struct Case {
  TensorShape lhs;
  TensorShape rhs;
  Result<TensorShape> expected;
};

Result<TensorShape> fails(std::string message) { return std::unexpected(Error(std::move(message))); }

TEST(VecOpsBroadcast, Shapes) {
  const std::vector<Case> cases = {
      {tagged({{"a", 4}, {"b", 1}}), tagged({{"b", 8}}), tagged({{"a", 4}, {"b", 8}})},
      {tagged({{"a", 2}, {"b", 3}}), tagged({{"b", 3}, {"a", 2}}), tagged({{"a", 2}, {"b", 3}})},
      {tagged({{"b", 3}, {"a", 2}}), tagged({{"a", 2}, {"b", 3}}), tagged({{"b", 3}, {"a", 2}})},
      {tagged({{"b", 3}}), tagged({{"a", 2}, {"b", 1}}), tagged({{"a", 2}, {"b", 3}})},
      {tagged({{"a", 4}}), tagged({{"c", 4}}), fails("one shape should include all axes in other shape")},
      {tagged({{"a", 3}}), tagged({{"a", 4}}),
       fails("shape should be compatible(lhs: [a_1=3], rhs: [a_1=4])")},
      {tagged({{"a", 0}}), tagged({{"a", 1}, {"b", 2}}), tagged({{"a", 1}, {"b", 2}})},
      {tagged({{"a", 0}, {"b", 2}}), tagged({{"a", 5}}),
       fails("shape should be compatible(lhs: [a_1=0, b_1=2], rhs: [a_1=5])")},
      // Both of unit volume: the rhs test comes first.
      {tagged({{"a", 1}}), tagged({{"b", 1}}), tagged({{"a", 1}})},
      {tagged_shape({}), dynamic({{"a", n()}}), dynamic({{"a", n()}})},
      {dynamic({{"a", n()}}), dynamic({{"b", c(1)}}), dynamic({{"a", n()}})},
      {unlabeled({4, 8}), unlabeled({4}),
       tagged_shape({{AxisTag::from_index(0, uint64_t{1}), 4}, {AxisTag::from_index(1, uint64_t{1}), 8}})},
      {unlabeled({4, 8}), unlabeled({8}),
       fails("shape should be compatible(lhs: [0_1=4, 1_1=8], rhs: [0_1=8])")},
      {dynamic({{"a", c(1)}}), dynamic({{"a", n()}, {"b", c(2)}}),
       dynamic({{"a", n()}, {"b", c(2)}})},
      {dynamic({{"a", n()}}), dynamic({{"a", c(1)}, {"b", c(2)}}),
       dynamic({{"a", n()}, {"b", c(2)}})},
      {dynamic({{"a", n()}, {"b", c(2)}}), dynamic({{"a", n()}}), dynamic({{"a", n()}, {"b", c(2)}})},
      {dynamic({{"a", n()}}), dynamic({{"a", SymExpr::var("m")}}),
       fails("shape should be compatible(lhs: Dynamic[a_1=n], rhs: Dynamic[a_1=m])")},
      {dynamic({{"a", n()}}), dynamic_unlabeled({n()}),
       fails("tensor shape(" + dynamic({{"a", n()}}).to_string() +
             ") can not be converted into tagged shape.")},
      {dynamic_unlabeled({n()}), dynamic({{"a", n()}}),
       fails("tensor shape(" + dynamic_unlabeled({n()}).to_string() +
             ") can not be converted into tagged shape.")},
      {dynamic_unlabeled({n()}), dynamic_unlabeled({c(1), c(2)}),
       dynamic_tagged_shape({{AxisTag::from_index(0, uint64_t{1}), n()},
                             {AxisTag::from_index(1, uint64_t{1}), c(2)}})},
      {tagged({{"a", 4}}), dynamic({{"a", n()}}),
       fails("tensor shape(" + dynamic({{"a", n()}}).to_string() +
             ") can not be converted into tagged shape.")},
      {dynamic({{"a", n()}}), tagged({{"a", 4}}),
       fails("tensor shape(" + dynamic({{"a", n()}}).to_string() +
             ") can not be converted into tagged shape.")},
  };
  for (const Case& k : cases) {
    auto got = broadcast_shape(k.lhs, k.rhs);
    const std::string where = k.lhs.to_string() + " with " + k.rhs.to_string();
    if (k.expected) {
      ASSERT_TRUE(got.has_value()) << where << ": " << got.error().message();
      EXPECT_EQ(*got, *k.expected) << where << " gave " << got->to_string();
    } else {
      ASSERT_FALSE(got.has_value()) << where;
      EXPECT_EQ(got.error().message(), k.expected.error().message()) << where;
    }
  }
}

struct ReduceCase {
  TensorShape shape;
  ReduceAxes axes;
  Result<TensorShape> expected;
};

TEST(VecOpsReduceShape, Shapes) {
  auto tags = [](std::vector<AxisTagLabel> l) { return ReduceAxes{ReduceAxes::Tag{std::move(l)}}; };
  auto pos = [](std::vector<uint64_t> p) { return ReduceAxes{ReduceAxes::Position{std::move(p)}}; };
  const TensorShape abc = tagged({{"a", 2}, {"b", 3}, {"c", 4}});
  const std::vector<ReduceCase> cases = {
      {abc, tags({"b"}), tagged({{"a", 2}, {"c", 4}})},
      {abc, tags({"c", "c"}), tagged({{"a", 2}, {"b", 3}})},
      {abc, tags({}), abc},
      {abc, tags({"a", "b", "c"}), tagged_shape({})},
      {abc, tags({"d"}), fails("undefined axis to reduce")},
      {abc, pos({0, 2}), tagged({{"a", 1}, {"b", 3}, {"c", 1}})},
      {abc, pos({}), abc},
      {abc, pos({3}), fails("undefined axis to reduce")},
      {tagged_shape({}), pos({}), fails("undefined axis to reduce")},
      {dynamic({{"a", n()}, {"b", c(3)}}), tags({"a"}), dynamic({{"b", c(3)}})},
      {dynamic({{"a", n()}, {"b", c(3)}}), pos({0}), dynamic({{"a", c(1)}, {"b", c(3)}})},
      {TensorShape(StridedShape{{AxisTagSizeStride{AxisTag::label_stride("a", 1), 2, 3},
                                  AxisTagSizeStride{AxisTag::label_stride("b", 1), 3, 1}},
                                 0}),
       tags({"b"}), tagged({{"a", 2}})},
  };
  for (const ReduceCase& k : cases) {
    auto got = reduced_shape(k.shape, k.axes);
    if (k.expected) {
      ASSERT_TRUE(got.has_value()) << k.shape.to_string() << ": " << got.error().message();
      EXPECT_EQ(got->shape, *k.expected) << k.shape.to_string() << " gave " << got->shape.to_string();
      EXPECT_TRUE(got->positions.empty());
    } else {
      ASSERT_FALSE(got.has_value()) << k.shape.to_string();
      EXPECT_EQ(got.error().message(), k.expected.error().message());
    }
  }
}

}  // namespace
}  // namespace korvane::ir
