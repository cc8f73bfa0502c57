#include "ir/vector_ops/broadcast.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir/vector_ops/vector_ops_testing.h"
#include "ir/vector_ops/reduce_shape.h"

namespace korvane::ir {
namespace {

using testkit::dynamic;
using testkit::tagged;
using testkit::unlabeled;

TensorShape dynamic_unlabeled(std::vector<SymExpr> sizes) {
  DynamicUnlabeledShape shape;
  shape.sizes = std::move(sizes);
  return TensorShape(std::move(shape));
}

SymExpr c(int64_t v) { return SymExpr::const_int(v); }
SymExpr n() { return SymExpr::var("n"); }

struct BroadcastCase {
  TensorShape lhs;
  TensorShape rhs;
  Result<TensorShape> expected;
};

Result<TensorShape> broadcast_fails(std::string message) { return std::unexpected(Error(std::move(message))); }

TEST(VecOpsBroadcast, Shapes) {
  const std::vector<BroadcastCase> cases = {
      {tagged({{"a", 4}, {"b", 1}}), tagged({{"b", 8}}), tagged({{"a", 4}, {"b", 8}})},
      {tagged({{"a", 2}, {"b", 3}}), tagged({{"b", 3}, {"a", 2}}), tagged({{"a", 2}, {"b", 3}})},
      {tagged({{"b", 3}, {"a", 2}}), tagged({{"a", 2}, {"b", 3}}), tagged({{"b", 3}, {"a", 2}})},
      {tagged({{"b", 3}}), tagged({{"a", 2}, {"b", 1}}), tagged({{"a", 2}, {"b", 3}})},
      {tagged({{"a", 4}}), tagged({{"c", 4}}), broadcast_fails("one shape should include all axes in other shape")},
      {tagged({{"a", 3}}), tagged({{"a", 4}}),
       broadcast_fails("shape should be compatible(lhs: [a_1=3], rhs: [a_1=4])")},
      {tagged({{"a", 0}}), tagged({{"a", 1}, {"b", 2}}), tagged({{"a", 1}, {"b", 2}})},
      {tagged({{"a", 0}, {"b", 2}}), tagged({{"a", 5}}),
       broadcast_fails("shape should be compatible(lhs: [a_1=0, b_1=2], rhs: [a_1=5])")},
      // Both of unit volume: the rhs test comes first.
      {tagged({{"a", 1}}), tagged({{"b", 1}}), tagged({{"a", 1}})},
      {tagged_shape({}), dynamic({{"a", n()}}), dynamic({{"a", n()}})},
      {dynamic({{"a", n()}}), dynamic({{"b", c(1)}}), dynamic({{"a", n()}})},
      {unlabeled({4, 8}), unlabeled({4}),
       tagged_shape({{AxisTag::from_index(0, uint64_t{1}), 4}, {AxisTag::from_index(1, uint64_t{1}), 8}})},
      {unlabeled({4, 8}), unlabeled({8}),
       broadcast_fails("shape should be compatible(lhs: [0_1=4, 1_1=8], rhs: [0_1=8])")},
      {dynamic({{"a", c(1)}}), dynamic({{"a", n()}, {"b", c(2)}}),
       dynamic({{"a", n()}, {"b", c(2)}})},
      {dynamic({{"a", n()}}), dynamic({{"a", c(1)}, {"b", c(2)}}),
       dynamic({{"a", n()}, {"b", c(2)}})},
      {dynamic({{"a", n()}, {"b", c(2)}}), dynamic({{"a", n()}}), dynamic({{"a", n()}, {"b", c(2)}})},
      {dynamic({{"a", n()}}), dynamic({{"a", SymExpr::var("m")}}),
       broadcast_fails("shape should be compatible(lhs: Dynamic[a_1=n], rhs: Dynamic[a_1=m])")},
      {dynamic({{"a", n()}}), dynamic_unlabeled({n()}),
       broadcast_fails("tensor shape(" + dynamic({{"a", n()}}).to_string() +
             ") can not be converted into tagged shape.")},
      {dynamic_unlabeled({n()}), dynamic({{"a", n()}}),
       broadcast_fails("tensor shape(" + dynamic_unlabeled({n()}).to_string() +
             ") can not be converted into tagged shape.")},
      {dynamic_unlabeled({n()}), dynamic_unlabeled({c(1), c(2)}),
       dynamic_tagged_shape({{AxisTag::from_index(0, uint64_t{1}), n()},
                             {AxisTag::from_index(1, uint64_t{1}), c(2)}})},
      {tagged({{"a", 4}}), dynamic({{"a", n()}}),
       broadcast_fails("tensor shape(" + dynamic({{"a", n()}}).to_string() +
             ") can not be converted into tagged shape.")},
      {dynamic({{"a", n()}}), tagged({{"a", 4}}),
       broadcast_fails("tensor shape(" + dynamic({{"a", n()}}).to_string() +
             ") can not be converted into tagged shape.")},
  };
  for (const BroadcastCase& k : cases) {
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

MultiShape layout(std::vector<std::pair<const char*, uint64_t>> in_slice,
                  std::vector<std::pair<const char*, uint64_t>> partitioning = {}) {
  auto axes = [](const std::vector<std::pair<const char*, uint64_t>>& list) {
    ProjList out;
    const TensorShape shape = tagged(list);
    for (const AxisTagSize& a : *tagged_axes(shape)) out.push_back(AxisProj::from_axis(a));
    return out;
  };
  std::vector<std::pair<AxisClass, ProjList>> classes;
  if (!partitioning.empty())
    classes.emplace_back(AxisClass::Partitioning, axes(partitioning));
  classes.emplace_back(AxisClass::InSlice, axes(in_slice));
  return MultiShape::from_classes_synced(std::move(classes));
}

TEST(VecOpsBroadcast, Layouts) {
  const MultiShape ab = layout({{"a", 4}, {"b", 8}});
  const MultiShape b = layout({{"b", 8}});
  const MultiShape c = layout({{"c", 8}});
  const MultiShape dummy_b = layout({{"dummy0", 4}, {"b", 8}});
  const MultiShape dummy_c = layout({{"dummy1", 4}, {"c", 8}});

  EXPECT_EQ(projection_flags(ab, b), (ProjectionFlags{false, false}));
  EXPECT_EQ(projection_flags(b, ab), (ProjectionFlags{false, true}));
  EXPECT_EQ(projection_flags(b, dummy_b), (ProjectionFlags{true, false}));

  struct LayoutCase {
    MultiShape lhs;
    MultiShape rhs;
    Result<MultiShape> expected;
  };
  auto fails = [](std::string message) -> Result<MultiShape> { return std::unexpected(Error(std::move(message))); };
  auto both = [&fails](const char* kind, const MultiShape& l, const MultiShape& r) {
    return fails(fmt::format("unable to calculate broadcasted shape(both are {}) (lhs: {}, rhs: {})", kind, l, r));
  };
  const std::vector<LayoutCase> cases = {
      {ab, b, ab},
      {b, ab, ab},
      {ab, ab, ab},
      {b, c, both("broadcasted", b, c)},
      // A broadcast onto a dummy axis makes that direction invalid, so the
      // operand with the dummy axis is the result.
      {b, dummy_b, dummy_b},
      {dummy_b, b, dummy_b},
      {dummy_b, dummy_c,
       fails(fmt::format("unable to calculate broadcasted shape(both are invalid projection): (lhs: {}, rhs: {})",
                         dummy_b, dummy_c))},
      {layout({{"b", 8}}, {{"p", 2}}), layout({{"b", 8}}, {{"p", 4}}),
       fails(fmt::format("shape should be compatible(lhs: {}, rhs: {})", layout({{"b", 8}}, {{"p", 2}}),
                         layout({{"b", 8}}, {{"p", 4}})))},
      // Partitioning lists of different lengths are compared on their
      // common prefix only.
      {layout({{"a", 4}, {"b", 8}}, {{"p", 2}, {"q", 3}}), layout({{"b", 8}}, {{"p", 2}}),
       layout({{"a", 4}, {"b", 8}}, {{"p", 2}, {"q", 3}})},
  };
  for (const LayoutCase& k : cases) {
    auto got = broadcast_shape(TensorShape(k.lhs), TensorShape(k.rhs));
    const std::string where = fmt::format("{} with {}", k.lhs, k.rhs);
    if (k.expected) {
      ASSERT_TRUE(got.has_value()) << where << ": " << got.error().message();
      EXPECT_EQ(*got, TensorShape(*k.expected)) << where << " gave " << got->to_string();
    } else {
      ASSERT_FALSE(got.has_value()) << where;
      EXPECT_EQ(got.error().message(), k.expected.error().message()) << where;
    }
  }

  // Buffer shapes take the same path through their layouts and give back
  // the chosen buffer shape.
  auto buffer = [](std::vector<std::pair<const char*, uint64_t>> in_slice) {
    BufferShape out;
    out.in_slice_shape = *tagged_axes(tagged(std::move(in_slice)));
    out.tail_shape_alignment = 1;
    return out;
  };
  const BufferShape buffer_b = buffer({{"b", 8}});
  const BufferShape buffer_ab = buffer({{"a", 4}, {"b", 8}});
  const BufferShape buffer_c = buffer({{"c", 8}});
  auto got = broadcast_shape(TensorShape(buffer_b), TensorShape(buffer_ab));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, TensorShape(buffer_ab));
  got = broadcast_shape(TensorShape(buffer_b), TensorShape(buffer_c));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            fmt::format("unable to calculate broadcasted shape(both are broadcasted) (lhs: {}, rhs: {})", buffer_b,
                        buffer_c));

  // A buffer shape and a multi-shape, in either order, fail in the tagged
  // conversion of the multi-shape.
  for (const auto& [l, r] :
       {std::pair{TensorShape(buffer_b), TensorShape(b)}, std::pair{TensorShape(b), TensorShape(buffer_b)}}) {
    got = broadcast_shape(l, r);
    ASSERT_FALSE(got.has_value()) << l.to_string() << " with " << r.to_string();
    EXPECT_EQ(got.error().message(), fmt::format("tensor shape({}) can not be converted into tagged shape.",
                                                 TensorShape(b).to_string()));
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
      {abc, tags({"d"}), broadcast_fails("undefined axis to reduce")},
      {abc, pos({0, 2}), tagged({{"a", 1}, {"b", 3}, {"c", 1}})},
      {abc, pos({}), abc},
      {abc, pos({3}), broadcast_fails("undefined axis to reduce")},
      {tagged_shape({}), pos({}), broadcast_fails("undefined axis to reduce")},
      {dynamic({{"a", n()}, {"b", c(3)}}), tags({"a"}), dynamic({{"b", c(3)}})},
      {dynamic({{"a", n()}, {"b", c(3)}}), pos({0}), dynamic({{"a", c(1)}, {"b", c(3)}})},
      {TensorShape(StridedShape{{AxisTagSizeStride{AxisTag::label_stride("a", 1), 2, 3},
                                  AxisTagSizeStride{AxisTag::label_stride("b", 1), 3, 1}},
                                 0}),
       tags({"b"}), tagged({{"a", 2}})},
  };
  for (const ReduceCase& k : cases) {
    SCOPED_TRACE(k.shape.to_string());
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

TEST(VecOpsReduceShape, Layouts) {
  auto tags = [](std::vector<AxisTagLabel> l) { return ReduceAxes{ReduceAxes::Tag{std::move(l)}}; };
  auto pos = [](std::vector<uint64_t> p) { return ReduceAxes{ReduceAxes::Position{std::move(p)}}; };
  auto axis_labels = [](const MultiShape& m, AxisClass c) {
    std::vector<std::string> out;
    for (const AxisProj& a : m.get_shape(c)) out.emplace_back(a.label().text());
    return out;
  };

  // Positional axes of a plain shape stay, with valid size one.
  auto got = reduced_shape(unlabeled({2, 3, 4}), pos({0, 2}));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_TRUE(got->shape.to_multi_shape().has_value());
  const MultiShape m = *got->shape.to_multi_shape();
  ASSERT_TRUE(std::holds_alternative<TensorShape::MultiShape>(got->shape.value));
  std::vector<uint64_t> valid;
  for (const AxisProj& a : m.get_shape(AxisClass::InSlice)) valid.push_back(a.valid_size());
  EXPECT_EQ(valid, (std::vector<uint64_t>{1, 3, 1}));
  EXPECT_TRUE(got->positions.empty());
  got = reduced_shape(unlabeled({2, 3, 4}), pos({3}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "undefined axis to reduce");

  // A labelled partitioning axis stays and is reported after the chip and
  // cluster axes; a labelled in-slice axis is removed.
  const MultiShape parted = layout({{"a", 4}, {"b", 8}}, {{"p", 2}, {"q", 3}});
  got = reduced_shape(TensorShape(parted), tags({"q", "b", "b"}));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->positions, (std::vector<uint64_t>{1}));
  const MultiShape reduced = *got->shape.to_multi_shape();
  EXPECT_EQ(axis_labels(reduced, AxisClass::Partitioning), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(axis_labels(reduced, AxisClass::InSlice), (std::vector<std::string>{"a"}));

  got = reduced_shape(TensorShape(parted), tags({"z"}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "undefined axis to reduce");

  // Without an in-slice part even an empty label list fails.
  std::vector<std::pair<AxisClass, ProjList>> only_partitioning;
  only_partitioning.emplace_back(AxisClass::Partitioning, ProjList{AxisProj::from_axis(
                                                              AxisTagSize{AxisTag::label_stride("p", 1), 2})});
  const MultiShape no_in_slice = MultiShape::from_classes_synced(std::move(only_partitioning));
  got = reduced_shape(TensorShape(no_in_slice), tags({}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), class_missing_error(AxisClass::InSlice, no_in_slice).message());
  EXPECT_TRUE(got.error().message().starts_with("axis_class InSlice is not member of shape ")) << got.error().message();
}

}  // namespace
}  // namespace korvane::ir
