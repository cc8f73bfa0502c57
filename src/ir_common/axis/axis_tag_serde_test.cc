// Stored forms of axis tags and tagged axes, including the owned parts
// (the skewing axis, the sparse record) and symbolic strides and sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serde/testing.h"
#include "ir_common/axis/axis_tag.h"
#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/yaml.h"

namespace korvane {
namespace {

using serde_testing::expect_round_trips;

SymExpr n_plus_1() {
  return SymExpr::node_as_given(SymExprOp::Add, SymExpr::var("n"), SymExpr::const_int(1));
}

TEST(AxisSerde, EveryTagKindRoundTrips) {
  struct Case {
    AxisTag tag;
    std::string json;
  };
  const std::vector<Case> cases = {
      {AxisTag::none(), R"("None")"},
      {AxisTag::label_stride("h", 2), R"({"LabelStride":{"label":{"inner":"h"},"stride":2}})"},
      {AxisTag::mod_skewed("w", 2, AxisTagSize{AxisTag::label_stride("h", 1), 3}),
       R"({"ModSkewedLabelStride":{"label":{"inner":"w"},"stride":2,"skewing_axis":)"
       R"({"tag":{"LabelStride":{"label":{"inner":"h"},"stride":1}},"size":3}}})"},
      {AxisTag::label_symbolic_stride("c", n_plus_1()),
       R"({"LabelSymbolicStride":{"inner":{"label":{"inner":"c"},"stride":)"
       R"({"BinOp":{"inner":{"op":"Add","args":[{"Var":"n"},{"ConstInt":1}]}}}}}})"},
      {AxisTag::sparse(SparseAxis{"s", 8, 2}, "k", 4),
       R"({"SparseLabelStride":{"inner":{"sparse_axis":{"symbol":{"inner":"s"},"valid_length":8,"stride":2},)"
       R"("label":{"inner":"k"},"stride":4}}})"},
      {AxisTag::broadcast(), R"("Broadcast")"},
      {AxisTag::dummy(), R"("Dummy")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_json(c.tag), c.json) << c.tag.to_string();
    expect_round_trips(c.tag, c.tag.to_string());
    expect_round_trips(AxisTagSize{c.tag, 18446744073709551615ull}, "sized " + c.tag.to_string());
    expect_round_trips(DynamicAxisTagSize{c.tag, n_plus_1()}, "dynamic " + c.tag.to_string());
  }
  // A skewing axis that is itself skewed.
  const AxisTag inner = AxisTag::mod_skewed("a", 1, AxisTagSize{AxisTag::label_stride("b", 4), 2});
  expect_round_trips(AxisTag::mod_skewed("c", 3, AxisTagSize{inner, 5}), "nested skew");
}

TEST(AxisSerde, TaggedAxisWrittenByHand) {
  const DynamicAxisTagSize axis{AxisTag::label_stride("h", 1), SymExpr::var("n")};
  EXPECT_EQ(to_json(axis), R"({"tag":{"LabelStride":{"label":{"inner":"h"},"stride":1}},"size":{"Var":"n"}})");
  EXPECT_EQ(to_yaml(axis),
            "---\n"
            "tag:\n"
            "  LabelStride:\n"
            "    label:\n"
            "      inner: h\n"
            "    stride: 1\n"
            "size:\n"
            "  Var: \"n\"\n");
  // {"tag": "Broadcast", "size": {"ConstInt": -1}}
  const std::vector<uint8_t> cbor = {0xA2, 0x63, 't', 'a', 'g', 0x69, 'B', 'r', 'o', 'a', 'd', 'c', 'a', 's', 't',
                                     0x64, 's',  'i', 'z', 'e', 0xA1, 0x68, 'C', 'o', 'n', 's', 't', 'I', 'n', 't',
                                     0x20};
  const DynamicAxisTagSize broadcast{AxisTag::broadcast(), SymExpr::const_int(-1)};
  EXPECT_EQ(to_cbor(broadcast), cbor);
  auto back = from_cbor<DynamicAxisTagSize>(cbor);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, broadcast);
}

}  // namespace
}  // namespace korvane
