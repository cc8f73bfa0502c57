#include "ir/kernel_write/ein_ops.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/kernel_read/read_testing.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::desc;
using testkit::tag;

using ET = ElementType;

std::string error_text(const Result<void>& r) { return r ? "" : r.error().message(); }

TEST(EinOpsCreate, TagSets) {
  struct Case {
    const char* name;
    std::vector<AxisTagSize> lhs;
    std::vector<AxisTagSize> rhs;
    std::string error;
  };
  const std::string msg = "lhs and rhs should have same tags: ";
  const std::vector<Case> cases = {
      {"unit axes ignored", {ax("a", 4), ax("b", 1)}, {ax("a", 8), ax("c", 1)}, ""},
      {"order ignored", {ax("a", 4), ax("b", 2)}, {ax("b", 2), ax("a", 4)}, ""},
      {"repeated tag", {ax("a", 4), ax("a", 2)}, {ax("a", 8)}, ""},
      {"unit on one side",
       {ax("t", 1)},
       {ax("t", 4)},
       msg + "lhs non-trivial tags ({}) != rhs non-trivial tags ({t_1})"},
      {"stride differs",
       {{tag("a", 1), 4}},
       {{tag("a", 2), 4}},
       msg + "lhs non-trivial tags ({a_1}) != rhs non-trivial tags ({a_2})"},
  };
  for (const auto& c : cases) {
    auto r = EinOps::create(desc(c.lhs), desc(c.rhs, ET::RawInt32{}));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->reduce.input, desc(c.lhs)) << c.name;
      EXPECT_TRUE(r->reduce.axes.empty());
      EXPECT_EQ(r->reduce.mode, ReduceMode::Add);
      EXPECT_TRUE(r->reduce.source.empty() && r->mul_source.empty());
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(EinOpsCreate, DynamicUnitIsConstantOne) {
  SymTensorDescriptor lhs;
  lhs.shape.inner = {{tag("a"), SymExpr::const_int(1)}};
  SymTensorDescriptor rhs;
  rhs.shape.inner = {{tag("b"), SymExpr::var("n")}};
  EXPECT_FALSE(SymEinOps::create(lhs, rhs));
  rhs.shape.inner = {{tag("b"), SymExpr::const_int(1)}};
  EXPECT_TRUE(SymEinOps::create(lhs, rhs));
}

TEST(EinOpsReduce, OnlyOnce) {
  EinOps ops = EinOps::create(desc({ax("a", 4)}), desc({ax("a", 4)})).value();
  ops.mul_source = "a * b";
  ops.reduce.source = "old";
  auto empty = std::move(ops).reduced(desc({ax("a", 4)}, ET::RawInt32{}), {}, ReduceMode::Max);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->reduce.mode, ReduceMode::Max);
  EXPECT_EQ(empty->reduce.source, "");
  EXPECT_EQ(empty->mul_source, "a * b");
  auto once = std::move(*empty).reduced(desc({ax("a", 4)}), {tag("a")}, ReduceMode::Add);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->reduce.axes, std::vector<AxisTag>{tag("a")});
  EXPECT_EQ(once->reduce.input.element_type, ET(ET::Float32{}));
  auto twice = std::move(*once).reduced(desc({ax("a", 4)}), {tag("a")}, ReduceMode::Add);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "already reduced");
}

TEST(EinOpsVerify, Rules) {
  struct Case {
    const char* name;
    std::vector<AxisTagSize> input;
    std::vector<AxisTag> axes;
    ReduceMode mode;
    ET et;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"add", {ax("a", 4), ax("b", 2)}, {tag("b")}, ReduceMode::Add, ET::Float32{}, ""},
      {"max raw", {ax("a", 4)}, {tag("a"), tag("a")}, ReduceMode::Max, ET::RawInt32{}, ""},
      {"no axes", {ax("a", 4)}, {}, ReduceMode::Add, ET::Float32{}, ""},
      {"mul first", {{AxisTag::broadcast(), 1}}, {tag("z")}, ReduceMode::Mul, ET::Int8{},
       "DPE allows only add and max for reducing"},
      {"mul without axes", {ax("a", 4)}, {}, ReduceMode::Mul, ET::Float32{},
       "DPE allows only add and max for reducing"},
      {"broadcast axis", {{AxisTag::broadcast(), 1}}, {}, ReduceMode::Add, ET::Float32{},
       "axis_tag should be label_stride"},
      {"symbolic stride", {{AxisTag::label_symbolic_stride("a", SymExpr::var("s")), 4}}, {},
       ReduceMode::Add, ET::Float32{}, "axis_tag should be label_stride"},
      {"absent label", {ax("a", 4)}, {tag("b")}, ReduceMode::Add, ET::Float32{}, "reduced tags should exist"},
      {"other stride", {ax("a", 4)}, {tag("a", 2)}, ReduceMode::Add, ET::Float32{}, "reduced tags should exist"},
      {"no input axes", {}, {tag("a")}, ReduceMode::Add, ET::Float32{}, "reduced tags should exist"},
      {"int32", {ax("a", 4)}, {}, ReduceMode::Add, ET::int32_from_scale(1.0).value(),
       "unsupported element type for reduce"},
      {"bf16", {ax("a", 4)}, {tag("a")}, ReduceMode::Max, ET::Bfloat16{}, "unsupported element type for reduce"},
  };
  for (const auto& c : cases) {
    EinOps ops;
    ops.reduce = {desc(c.input, c.et), c.axes, c.mode, ""};
    EXPECT_EQ(error_text(ops.verify()), c.error) << c.name;
  }
}

TEST(EinOpsRelabel, Maps) {
  EinOps ops;
  ops.reduce.input = desc({ax("a", 4), ax("b", 2)});
  ops.reduce.axes = {tag("b")};
  ASSERT_TRUE(ops.relabel({{"a", "b"}, {"b", "a"}}));
  EXPECT_EQ(ops.reduce.input.shape, TaggedShape({ax("b", 4), ax("a", 2)}));
  EXPECT_EQ(ops.reduce.axes, std::vector<AxisTag>{tag("a")});

  EinOps failing = ops;
  EXPECT_EQ(failing.relabel({{"b", "x"}}).error().message(), "label a not in relabel map");
  EXPECT_EQ(failing.reduce.input.shape, TaggedShape({ax("x", 4), ax("a", 2)}));

  EinOps empty;
  EXPECT_TRUE(empty.relabel({}));
  empty.reduce.axes = {tag("q")};
  EXPECT_EQ(empty.relabel({}).error().message(), "label q not in relabel map");
}

TEST(EinOpsListing, Rows) {
  EinOps ops;
  ops.reduce = {desc({ax("a", 4), ax("b", 2)}), {tag("a"), tag("b")}, ReduceMode::Max, "k"};
  ops.mul_source = "x*y";
  const std::vector<ListingRow> want = {{"EinOps", "shape: [a_1=4, b_1=2], element_type: f32"},
                                        {"", "(mul source: x*y)"},
                                        {"", "reduce: > a_1, b_1      // k"}};
  EXPECT_EQ(ops.listing_rows(), want);
  EinOps plain;
  plain.reduce.mode = ReduceMode::Mul;
  const std::vector<ListingRow> want_plain = {{"EinOps", "shape: [], element_type: f32"}, {"", "reduce: * "}};
  EXPECT_EQ(plain.listing_rows(), want_plain);
}

TEST(EinOpsStoredForm, RoundTripsAndText) {
  EinOps ops;
  ops.reduce = {desc({ax("a", 4)}), {tag("a")}, ReduceMode::Max, "src"};
  ops.mul_source = "m";
  serde_testing::expect_round_trips(ops, "static");
  SymEinOps sym;
  sym.reduce.input.shape.inner = {{tag("a"), SymExpr::var("n")}};
  serde_testing::expect_round_trips(sym, "dynamic");
  EXPECT_EQ(to_json(EinOps{}),
            R"({"reduce":{"input":{"shape":{"inner":[]},"element_type":"Float32"},"axes":[],"mode":"Add",)"
            R"("source":""},"mul_source":""})");
}

}  // namespace
}  // namespace korvane::ir
