#include "ir/kernel_write/reduce.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/panic_text.h"
#include "ir/kernel_read/read_testing.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::tag;

using ET = ElementType;
using L = tu::LocalReduceOp;

Reduce make_reduce(std::vector<AxisTagSize> axes, std::vector<AxisTag> reduced) {
  Reduce r;
  r.input = {TaggedShape(std::move(axes)), ET::Float32{}};
  r.axes = std::move(reduced);
  return r;
}

TEST(ReduceMode, TextForm) {
  const std::vector<std::pair<std::string, ReduceMode>> good = {
      {"+", ReduceMode::Add}, {">", ReduceMode::Max}, {"*", ReduceMode::Mul}};
  for (const auto& [text, mode] : good) {
    EXPECT_EQ(reduce_mode_from_str(text).value(), mode) << text;
    EXPECT_EQ(reduce_mode_text(mode), text);
  }
  for (const std::string text : {"add", "++", "-", ""}) {
    const auto r = reduce_mode_from_str(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "Invalid ReduceMode: " + text);
  }
}

TEST(ReduceMode, FromOpKind) {
  EXPECT_EQ(reduce_mode_try_from(OpKind::Add).value(), ReduceMode::Add);
  EXPECT_EQ(reduce_mode_try_from(OpKind::Mul).value(), ReduceMode::Mul);
  EXPECT_EQ(reduce_mode_try_from(OpKind::Max).value(), ReduceMode::Max);
  for (const auto& [kind, name] : std::vector<std::pair<OpKind, std::string>>{
           {OpKind::Sub, "Sub"}, {OpKind::Div, "Div"}, {OpKind::Min, "Min"}}) {
    EXPECT_EQ(reduce_mode_try_from(kind).error().message(), "Unsupported OpKind: " + name);
  }
}

TEST(ReduceMode, LocalReduceOpAndDpe) {
  EXPECT_EQ(local_reduce_op(ReduceMode::Add, false), L::LocalReduceAddFxpSat);
  EXPECT_EQ(local_reduce_op(ReduceMode::Add, true), L::LocalReduceAddF);
  EXPECT_EQ(local_reduce_op(ReduceMode::Max, false), L::LocalReduceMaxI);
  EXPECT_EQ(local_reduce_op(ReduceMode::Max, true), L::LocalReduceMaxF);
  EXPECT_PANIC(local_reduce_op(ReduceMode::Mul, true), "not yet implemented");
  EXPECT_TRUE(is_dpe_supported_mode(ReduceMode::Add));
  EXPECT_TRUE(is_dpe_supported_mode(ReduceMode::Max));
  EXPECT_FALSE(is_dpe_supported_mode(ReduceMode::Mul));
}

TEST(ReduceOutput, Shapes) {
  struct Case {
    const char* name;
    std::vector<AxisTagSize> in;
    std::vector<AxisTag> axes;
    std::vector<AxisTagSize> want;
  };
  const std::vector<Case> cases = {
      {"none", {ax("a", 2), ax("b", 3)}, {}, {ax("a", 2), ax("b", 3)}},
      {"all", {ax("a", 2), ax("b", 3)}, {tag("b"), tag("a")}, {}},
      {"middle", {ax("a", 2), ax("b", 3), ax("c", 4)}, {tag("b")}, {ax("a", 2), ax("c", 4)}},
      {"first of two alike", {ax("a", 2), ax("b", 3), ax("a", 5)}, {tag("a")}, {ax("b", 3), ax("a", 5)}},
  };
  for (const auto& c : cases) {
    Reduce r = make_reduce(c.in, c.axes);
    r.input.element_type = ET::RawInt32{};
    EXPECT_EQ(r.output_shape(), TaggedShape(c.want)) << c.name;
    EXPECT_EQ(r.output(), (TensorDescriptor{TaggedShape(c.want), ET::RawInt32{}})) << c.name;
  }
  const Reduce missing = make_reduce({ax("a", 2)}, {tag("z")});
  EXPECT_PANIC((void)missing.output_shape(), "invalid index");
}

TEST(ReduceOutput, DynamicShape) {
  SymReduce r;
  r.input.shape.inner = {{tag("a"), SymExpr::var("n")}, {tag("b"), SymExpr::const_int(3)}};
  r.axes = {tag("a")};
  ASSERT_EQ(r.output_shape().inner.size(), 1u);
  EXPECT_EQ(r.output_shape().inner[0].size, SymExpr::const_int(3));
}

TEST(ReduceOutput, ElementType) {
  const std::vector<double> scales = {0.5, 0.25, 2.0};
  const ET per_axis2 = ET::int32_from_scales(scales, 2).value();
  const auto in = std::vector<AxisTagSize>{ax("a", 2), ax("b", 2), ax("c", 3), ax("d", 2)};

  const Reduce outer = make_reduce(in, {tag("a"), tag("d")});
  const ET got = outer.output_element_type(per_axis2).value();
  EXPECT_EQ(got, ET::int32_from_scales(scales, 1).value());

  const Reduce on_axis = make_reduce(in, {tag("c")});
  EXPECT_EQ(on_axis.output_element_type(per_axis2).error().message(), "reduce on quantized axis not supported");

  const ET multi = ET::Int8{QuantizationInfo{{{-1.0, 1.0}}, {0, 1}}};
  EXPECT_EQ(outer.output_element_type(multi).error().message(),
            "reduction on multi quantized axes not supported");

  // Unchanged: per-tensor quantized and plain types.
  const ET per_tensor = ET::int8_from_scale(3, 0.5).value();
  EXPECT_EQ(outer.output_element_type(per_tensor).value(), per_tensor);
  EXPECT_EQ(outer.output_element_type(ET::Bfloat16{}).value(), ET(ET::Bfloat16{}));

  // Equal tags: the last entry gives the reduced position (2, the quantized
  // axis), although the shape loses the first one.
  const Reduce alike = make_reduce({ax("a", 2), ax("b", 2), ax("a", 3)}, {tag("a")});
  EXPECT_EQ(alike.output_element_type(per_axis2).error().message(), "reduce on quantized axis not supported");
}

TEST(ReduceStoredForm, RoundTripsAndText) {
  Reduce r = make_reduce({ax("a", 2)}, {tag("a")});
  r.mode = ReduceMode::Max;
  r.source = "sum over a";
  serde_testing::expect_round_trips(r, "static");
  SymReduce s;
  s.input.shape.inner = {{tag("a"), SymExpr::var("n")}};
  s.axes = {tag("a")};
  s.mode = ReduceMode::Mul;
  serde_testing::expect_round_trips(s, "dynamic");

  EXPECT_EQ(to_json(ReduceMode::Mul), R"("Mul")");
  EXPECT_EQ(to_compact(ReduceMode::Max), (std::vector<uint8_t>{1, 0, 0, 0}));
  const Reduce plain = make_reduce({}, {});
  EXPECT_EQ(to_json(plain),
            R"({"input":{"shape":{"inner":[]},"element_type":"Float32"},"axes":[],"mode":"Add","source":""})");
}

}  // namespace
}  // namespace korvane::ir
