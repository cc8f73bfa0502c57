#include "ir/kernel_write/write.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/kernel_read/read_testing.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::desc;

using ET = ElementType;

DynamicAxisTagSize dls(const char* label, SymExpr size) {
  return {AxisTag::label_stride(AxisTagLabel::owned(label), 1), std::move(size)};
}
SymTensorDescriptor sym_desc(std::vector<DynamicAxisTagSize> axes, ET et = ET::Float32{}) {
  DynamicTaggedShape shape;
  shape.inner = std::move(axes);
  return {std::move(shape), std::move(et)};
}
ET int8(double scale) { return ET::int8_from_scale(0, scale).value(); }
constexpr double kInf = std::numeric_limits<double>::infinity();
ET int32q(double scale) { return ET::int32_from_scale(scale).value(); }

std::string verify_text(const Result<void>& r) { return r ? "" : r.error().message(); }

const char* kShapeMsg =
    "self.input_shape().iter().filter(|x| x.size !=\nT::one()).sorted().collect_vec() ({}) != "
    "self.output_shape().iter().filter(|x| x.size !=\nT::one()).sorted().collect_vec() ({})";

TEST(WriteVerify, ShapeAndTagRules) {
  struct Case {
    const char* name;
    std::vector<AxisTagSize> in;
    std::vector<AxisTagSize> out;
    std::string error;
  };
  const AxisTagSize bcast1{AxisTag::broadcast(), 1};
  const AxisTagSize sym{AxisTag::label_symbolic_stride("s", SymExpr::var("k")), 4};
  const std::vector<Case> cases = {
      {"reorder and unit axes", {ax("a", 4), ax("b", 1), ax("c", 8)}, {ax("c", 8), ax("a", 4)}, ""},
      {"extra broadcast unit axis", {ax("a", 4), ax("c", 8)}, {ax("c", 8), bcast1, ax("a", 4)}, ""},
      {"sizes swapped",
       {ax("a", 4), ax("c", 8)},
       {ax("a", 8), ax("c", 4)},
       fmt::format(fmt::runtime(kShapeMsg), "[a_1=4, c_1=8]", "[a_1=8, c_1=4]")},
      {"sorted listing",
       {ax("c", 8), ax("a", 4)},
       {ax("a", 4)},
       fmt::format(fmt::runtime(kShapeMsg), "[a_1=4, c_1=8]", "[a_1=4]")},
      {"size zero is non-unit", {ax("a", 0)}, {}, fmt::format(fmt::runtime(kShapeMsg), "[a_1=0]", "[]")},
      {"broadcast input fails tag rule", {bcast1, ax("a", 4)}, {ax("a", 4)}, "axis_tag should be label_stride"},
      {"symbolic stride passes tag rule", {sym}, {sym}, ""},
      {"empty shapes", {}, {}, ""},
  };
  for (const auto& c : cases) {
    const Write w{desc(c.in), desc(c.out), false};
    EXPECT_EQ(verify_text(w.verify()), c.error) << c.name;
  }
}

TEST(WriteVerify, TagRuleComesFirst) {
  const Write w{desc({{AxisTag::dummy(), 4}}), desc({ax("a", 2)}, ET::Float64{}), true};
  EXPECT_EQ(verify_text(w.verify()), "axis_tag should be label_stride");
}

TEST(WriteVerify, DynamicShapes) {
  const SymExpr n = SymExpr::var("n");
  struct Case {
    const char* name;
    std::vector<DynamicAxisTagSize> in;
    std::vector<DynamicAxisTagSize> out;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"variable matched", {dls("a", n), dls("b", SymExpr::const_int(1))}, {dls("a", n)}, ""},
      {"variable is non-unit",
       {dls("a", n)},
       {},
       fmt::format(fmt::runtime(kShapeMsg), "[a_1=n]", "[]")},
      {"constant before variable",
       {dls("b", n), dls("b", SymExpr::const_int(3))},
       {dls("b", n)},
       fmt::format(fmt::runtime(kShapeMsg), "[b_1=3, b_1=n]", "[b_1=n]")},
  };
  for (const auto& c : cases) {
    const SymWrite w{sym_desc(c.in), sym_desc(c.out), false};
    EXPECT_EQ(verify_text(w.verify()), c.error) << c.name;
  }
}

TEST(WriteVerify, ElementTypeRules) {
  struct Case {
    ET in;
    ET out;
    bool transmute;
    std::string error;
  };
  const std::string unsupported = "Unsupported conversion in commit unit: ";
  const std::vector<Case> cases = {
      // Conversion.
      {ET::Float32{}, ET::Float32{}, false, ""},
      {int8(0.5), int8(0.25), false, ""},
      {ET::RawInt8{}, int8(0.5), false, ""},
      {ET::Float32{}, ET::Bfloat16{}, false, ""},
      {ET::Float32{}, ET::Float4e2m1{}, false, ""},
      {ET::Float32{}, ET::RawInt8{}, false, unsupported + "f32 -> raw_i8"},
      {ET::Float32{}, ET::Float64{}, false, "unsupported type: f64"},
      {ET::Float32{}, ET::Index{}, false, "unsupported type: index"},
      {ET::Float32{}, int8(0.5), false, unsupported + "f32 -> " + to_string(int8(0.5))},
      {ET::Float32{}, ET::Int8{QuantizationInfo{{{0.0, kInf}}, {}}}, false, "abnormal scale: inf"},
      {ET::RawInt32{}, ET::RawUint8{}, false, unsupported + "raw_i32 -> raw_u8"},
      {ET::RawInt32{}, ET::Bool{}, false, ""},
      {ET::RawInt32{}, ET::RawInt16{}, false, ""},
      {int32q(1.0), int8(0.5), false, ""},
      {int32q(1.0), ET::Int4{}, false, ""},
      {ET::Bfloat16{}, ET::Float32{}, false, unsupported + "bf16 -> f32"},
      {ET::RawInt4{}, ET::RawInt8{}, false, unsupported + "raw_i4 -> raw_i8"},
      {ET::RawUint8{}, ET::Uint8{}, false, ""},
      // Transmutation.
      {ET::Float32{}, ET::Float32{}, true, "has_transmutation should change type"},
      {int8(0.5), int8(0.5), true, "has_transmutation should change type"},
      {int8(0.5), int32q(1.0), true, "has_transmutation is only supported for float32 <-> raw_int32"},
      {ET::RawInt32{}, int32q(1.0), true, ""},
      {ET::RawInt32{}, ET::Float32{}, true, ""},
      {ET::Float32{}, ET::RawInt32{}, true, ""},
      {ET::Float32{}, ET::RawInt16{}, true, "only support 32 bit transmutation"},
  };
  for (const auto& c : cases) {
    const Write w{desc({ax("a", 4)}, c.in), desc({ax("a", 4)}, c.out), c.transmute};
    EXPECT_EQ(verify_text(w.verify()), c.error)
        << debug_string(c.in) << " -> " << debug_string(c.out) << " transmute " << c.transmute;
  }
}

TEST(WriteRelabel, Maps) {
  const LabelMap swap = {{"a", "b"}, {"b", "a"}};
  Write w{desc({ax("a", 4), ax("b", 8)}), desc({ax("b", 8), ax("a", 4)}), false};
  ASSERT_TRUE(w.relabel(swap));
  EXPECT_EQ(w.input.shape, TaggedShape({ax("b", 4), ax("a", 8)}));
  EXPECT_EQ(w.output.shape, TaggedShape({ax("a", 8), ax("b", 4)}));

  Write partial{desc({ax("a", 4), ax("c", 2), ax("b", 8)}), desc({}), false};
  const auto r = partial.relabel(swap);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "label c not in relabel map");
  EXPECT_EQ(partial.input.shape, TaggedShape({ax("b", 4), ax("c", 2), ax("b", 8)}));

  Write output_only{desc({}), desc({ax("x", 2)}), false};
  EXPECT_EQ(output_only.relabel({}).error().message(), "label x not in relabel map");
  Write empty{desc({}), desc({}), false};
  EXPECT_TRUE(empty.relabel({}));
}

TEST(WriteListing, Rows) {
  const Write w{desc({ax("a", 4)}), desc({ax("a", 4)}, ET::RawInt32{}), true};
  const Write plain{desc({}), desc({}, ET::Bfloat16{}), false};
  const SymWrite sym{sym_desc({dls("a", SymExpr::var("n")), dls("b", SymExpr(8))}), sym_desc({}, ET::RawInt32{}),
                     true};
  struct Case {
    const char* name;
    std::vector<ListingRow> actual;
    std::vector<ListingRow> expected;
  };
  const std::vector<Case> cases = {
      {"static", w.listing_rows(),
       {{"Write", "shape: [a_1=4], element_type: f32"}, {"", "shape: [a_1=4], element_type: raw_i32 (transmute)"}}},
      {"no axes", plain.listing_rows(),
       {{"Write", "shape: [], element_type: f32"}, {"", "shape: [], element_type: bf16"}}},
      {"symbolic", sym.listing_rows(),
       {{"Write", "shape: Dynamic[a_1=n, b_1=8], element_type: f32"},
        {"", "shape: Dynamic[], element_type: raw_i32 (transmute)"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(WriteStoredForm, RoundTripsAndText) {
  const Write w{desc({ax("a", 4)}), desc({ax("a", 4)}, int8(0.5)), true};
  serde_testing::expect_round_trips(w, "static");
  const SymWrite sw{sym_desc({dls("a", SymExpr::var("n"))}), sym_desc({}, ET::RawInt32{}), false};
  serde_testing::expect_round_trips(sw, "dynamic");

  const Write simple{desc({ax("h", 2)}), desc({}, ET::Bfloat16{}), false};
  EXPECT_EQ(to_json(simple),
            R"({"input":{"shape":{"inner":[{"tag":{"LabelStride":{"label":{"inner":"h"},"stride":1}},)"
            R"("size":2}]},"element_type":"Float32"},"output":{"shape":{"inner":[]},)"
            R"("element_type":"Bfloat16"},"has_transmutation":false})");
}

}  // namespace
}  // namespace korvane::ir
