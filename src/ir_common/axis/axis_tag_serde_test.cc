// Stored forms of axis tags and tagged axes, including the owned parts
// (the skewing axis, the sparse record) and symbolic strides and sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic_text.h"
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

// A tag skewed `depth` times, built without deep copies.
AxisTag skewed_chain(int depth) {
  AxisTag t = AxisTag::label_stride("y", 1);
  for (int i = 0; i < depth; ++i) t = AxisTag::mod_skewed("x", 2, AxisTagSize{std::move(t), 3});
  return t;
}

std::string repeat(std::string_view piece, int n) {
  std::string s;
  s.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Nested skewing axes are bounded where a tag is read, in every form, so
// hostile input gives an error instead of running the reader out of stack.
TEST(AxisSerde, DeepSkewingAxesAreRefused) {
  constexpr int kHostile = 100000;
  const std::string skew_json = R"({"ModSkewedLabelStride":{"label":{"inner":"x"},"stride":1,"skewing_axis":{"tag":)";
  auto json = from_json<AxisTag>(repeat(skew_json, kHostile) + R"("None")" + repeat(R"(,"size":1}}})", kHostile));
  ASSERT_FALSE(json.has_value());
  EXPECT_NE(json.error().message().find("recursion limit exceeded"), std::string::npos) << json.error().message();

  // YAML flow nesting this deep is already far past the reader's limit.
  constexpr int kYamlLevels = 2000;
  const std::string skew_yaml = "{ModSkewedLabelStride: {label: {inner: x}, stride: 1, skewing_axis: {tag: ";
  auto yaml = from_yaml<AxisTag>(repeat(skew_yaml, kYamlLevels) + "None" + repeat(", size: 1}}}", kYamlLevels));
  ASSERT_FALSE(yaml.has_value());
  EXPECT_NE(yaml.error().message().find("recursion limit exceeded"), std::string::npos) << yaml.error().message();

  // {"ModSkewedLabelStride": {"label": {"inner": ""}, "stride": 1, "skewing_axis": {"tag": ...
  const std::string skew_cbor = std::string("\xA1\x74ModSkewedLabelStride\xA3\x65label\xA1\x65inner\x60") +
                                "\x66stride\x01\x6Cskewing_axis\xA2\x63tag";
  const std::string cbor_text = repeat(skew_cbor, kHostile);
  auto cbor = from_cbor<AxisTag>(std::vector<uint8_t>(cbor_text.begin(), cbor_text.end()));
  ASSERT_FALSE(cbor.has_value());
  EXPECT_EQ(cbor.error().message(), "recursion limit exceeded");

  // Variant 2 (ModSkewedLabelStride), an empty label, stride 0, and the
  // skewing axis's tag next.
  const std::string skew_compact = std::string("\x02\0\0\0", 4) + std::string(16, '\0');
  const std::string compact_text = repeat(skew_compact, kHostile);
  auto compact = from_compact<AxisTag>(std::vector<uint8_t>(compact_text.begin(), compact_text.end()));
  ASSERT_FALSE(compact.has_value());
  EXPECT_EQ(compact.error().message(), "recursion limit exceeded");
  auto sized = from_compact<AxisTagSize>(std::vector<uint8_t>(compact_text.begin(), compact_text.end()));
  ASSERT_FALSE(sized.has_value());
  EXPECT_EQ(sized.error().message(), "recursion limit exceeded");

  // The compact form reads back the deepest tag its writer writes (the
  // writer refuses what its reader's nesting limit would refuse), and a tag
  // read so deep is processed by every walk over tags.
  auto compact_writes = [](const AxisTag& tag) {
    try {
      (void)to_compact(tag);
      return true;
    } catch (const WriteRefused&) {
      return false;
    }
  };
  int depth = 1024;
  while (depth > 1 && !compact_writes(skewed_chain(depth))) depth -= 1 + depth / 64;
  ASSERT_GT(depth, 100);
  const AxisTag at_limit = skewed_chain(depth);
  auto back = from_compact<AxisTag>(to_compact(at_limit));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  const AxisTag copy = *back;
  EXPECT_EQ(copy, at_limit);
  EXPECT_EQ(copy <=> at_limit, std::strong_ordering::equal);
  EXPECT_EQ(FxHash{}(copy), FxHash{}(at_limit));
  EXPECT_TRUE(copy.to_string().starts_with("x_2(+%x_2(+%"));
  EXPECT_EQ(testkit::panic_text([&] { (void)to_cbor(copy); }),
            testkit::panic_text([&] { (void)to_cbor(at_limit); }));
  EXPECT_EQ(testkit::panic_text([&] { (void)to_json(copy); }),
            testkit::panic_text([&] { (void)to_json(at_limit); }));
  // The reader's own guard stops a chain one skewing axis past its limit.
  auto over = from_compact<AxisTag>(std::vector<uint8_t>(compact_text.begin(), compact_text.end()));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace korvane
