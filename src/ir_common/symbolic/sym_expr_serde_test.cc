// Stored forms of symbolic expressions: round trips in every form, bytes and
// text written out by hand, and the errors of malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "serde/testing.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/yaml.h"

namespace korvane {
namespace {

using serde_testing::expect_round_trips;

using namespace std::string_literals;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

SymExpr var(std::string name) { return SymExpr::var(std::move(name)); }
SymExpr cint(int64_t v) { return SymExpr::const_int(v); }
SymExpr node(SymExprOp op, SymExpr a, SymExpr b) {
  return SymExpr::node_as_given(op, std::move(a), std::move(b));
}

// (n + 1)
SymExpr n_plus_1() { return node(SymExprOp::Add, var("n"), cint(1)); }

// An operator chain `depth` nodes deep.
SymExpr deep(int depth) {
  SymExpr e = var("x");
  for (int i = 0; i < depth; ++i) e = node(SymExprOp::Mul, std::move(e), cint(i));
  return e;
}

TEST(SymExprSerde, RoundTripsInEveryForm) {
  const std::vector<SymExpr> cases = {
      cint(0),
      cint(-7),
      cint(std::numeric_limits<int64_t>::min()),
      cint(std::numeric_limits<int64_t>::max()),
      SymExpr::const_bool(true),
      SymExpr::const_bool(false),
      var("n"),
      var(""),
      var("a \"quoted\" name: #1"),
      n_plus_1(),
      // Operands keep their written order, even for commutative operators.
      node(SymExprOp::Add, cint(1), var("n")),
      node(SymExprOp::And, node(SymExprOp::LessThan, var("i"), var("n")), SymExpr::const_bool(true)),
      // The JSON parser takes 127 levels; each operator node costs four.
      deep(30),
  };
  for (size_t i = 0; i < cases.size(); ++i) expect_round_trips(cases[i], cases[i].debug_string());
  for (size_t i = 0; i < enum_count<SymExprOp>(); ++i) {
    const auto op = static_cast<SymExprOp>(i);
    expect_round_trips(node(op, var("a"), cint(-2)), std::string(enum_name(op)));
    expect_round_trips(op, std::string(enum_name(op)));
  }
  std::vector<SymExpr> list = {cint(3), n_plus_1()};
  expect_round_trips(list, "list");
}

TEST(SymExprSerde, CborBytesWrittenByHand) {
  struct Case {
    SymExpr value;
    std::string cbor;
  };
  const std::vector<Case> cases = {
      {cint(-7), "\xA1\x68" "ConstInt" "\x26"},
      {cint(24), "\xA1\x68" "ConstInt" "\x18\x18"},
      {cint(-1000), "\xA1\x68" "ConstInt" "\x39\x03\xE7"},
      {SymExpr::const_bool(true), "\xA1\x69" "ConstBool" "\xF5"},
      {var("n"), "\xA1\x63" "Var" "\x61" "n"},
      {n_plus_1(),
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA2\x62" "op" "\x63" "Add" "\x64" "args" "\x82"
       "\xA1\x63" "Var" "\x61" "n" "\xA1\x68" "ConstInt" "\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.debug_string());
    EXPECT_EQ(to_cbor(c.value), bytes(c.cbor));
    auto back = from_cbor<SymExpr>(bytes(c.cbor));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.value);
  }
  EXPECT_EQ(to_cbor(SymExprOp::GreaterThanOrEqual), bytes("\x72" "GreaterThanOrEqual"));
}

TEST(SymExprSerde, CborAlternativeFormsRead) {
  struct Case {
    std::string name;
    std::string cbor;
    SymExpr expected;
  };
  const std::vector<Case> cases = {
      // The content of `BinOp` as the one-element array of its fields.
      {"inner as array",
       "\xA1\x65" "BinOp" "\x81\xA2\x62" "op" "\x63" "Add" "\x64" "args" "\x82"
       "\xA1\x63" "Var" "\x61" "n" "\xA1\x68" "ConstInt" "\x01",
       n_plus_1()},
      // Keys of the operator node in any order; unknown keys skipped.
      {"keys reordered",
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA3\x64" "args" "\x82"
       "\xA1\x63" "Var" "\x61" "n" "\xA1\x68" "ConstInt" "\x01" "\x61" "z" "\x80" "\x62" "op" "\x63" "Add",
       n_plus_1()},
      // Tags in front of the value, names as byte strings.
      {"tagged", "\xC6\xA1\x48" "ConstInt" "\x05", cint(5)},
      {"operator as one-entry map",
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA2\x62" "op" "\xA1\x63" "Mul" "\xF6" "\x64" "args" "\x82"
       "\xA1\x63" "Var" "\x61" "n" "\xA1\x68" "ConstInt" "\x01",
       node(SymExprOp::Mul, var("n"), cint(1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = from_cbor<SymExpr>(bytes(c.cbor));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.expected);
  }
  auto op = from_cbor<SymExprOp>(bytes("\x72" "GreaterThanOrEqual"));
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(enum_index(*op), 5u);
  auto empty = from_cbor<std::vector<SymExpr>>(bytes("\x40"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(SymExprSerde, CborErrors) {
  struct Case {
    std::string name;
    std::string cbor;
    std::string error;
  };
  const std::string n_arg = "\xA1\x63" "Var" "\x61" "n";
  const std::vector<Case> cases = {
      {"unknown variant", "\xA1\x63" "Sub" "\x01",
       "unknown variant `Sub`, expected one of `ConstInt`, `ConstBool`, `Var`, `BinOp`"},
      {"variant by index", "\xA1\x03\x01", "invalid type: integer `3`, expected str or bytes"},
      {"not an enumeration", "\x03", "invalid type: integer `3`, expected enum SymExpr"},
      {"two-entry map", "\xA2\x63" "Var" "\x61" "n" "\x63" "Var" "\x61" "m",
       "invalid type: map, expected enum SymExpr"},
      {"constant of the wrong kind", "\xA1\x68" "ConstInt" "\x61" "x",
       "invalid type: string, expected integer"},
      {"constant beyond 64 bits", "\xA1\x68" "ConstInt" "\x1B\x80\x00\x00\x00\x00\x00\x00\x00"s,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"boolean of the wrong kind", "\xA1\x69" "ConstBool" "\x01", "expected bool"},
      {"unknown operator",
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA2\x62" "op" "\x62" "Ge" "\x64" "args" "\x82" + n_arg + n_arg,
       "unknown variant `Ge`, expected one of `Add`, `Mul`, `Div`, `DivExact`, `GreaterThan`, "
       "`GreaterThanOrEqual`, `LessThan`, `LessThanOrEqual`, `Equal`, `And`, `Or`"},
      {"operator by index",
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA2\x62" "op" "\x01" "\x64" "args" "\x82" + n_arg + n_arg,
       "invalid type: integer `1`, expected enum SymExprOp"},
      {"one operand",
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA2\x62" "op" "\x63" "Add" "\x64" "args" "\x81" + n_arg,
       "invalid length 1, expected an array of length 2"},
      {"three operands",
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA2\x62" "op" "\x63" "Add" "\x64" "args" "\x83" + n_arg + n_arg +
           n_arg,
       "invalid length 3, expected an array of length 2"},
      {"operands not an array",
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA2\x62" "op" "\x63" "Add" "\x64" "args" "\xF6",
       "invalid type: null, expected array"},
      {"missing operator", "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA1\x64" "args" "\x82" + n_arg + n_arg,
       "missing field `op`"},
      {"repeated key",
       "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\xA3\x62" "op" "\x63" "Add" "\x62" "op" "\x63" "Add" "\x64" "args"
       "\x82" + n_arg + n_arg,
       "duplicate field `op`"},
      {"missing inner", "\xA1\x65" "BinOp" "\xA0", "missing field `inner`"},
      {"inner as empty array", "\xA1\x65" "BinOp" "\x80",
       "invalid length 0, expected struct variant SymExpr::BinOp with 1 element"},
      {"variant content not a map", "\xA1\x65" "BinOp" "\x01",
       "invalid type: integer `1`, expected struct variant SymExpr::BinOp"},
      {"operator node not a map", "\xA1\x65" "BinOp" "\xA1\x65" "inner" "\x01",
       "invalid type: integer `1`, expected struct BinOp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = from_cbor<SymExpr>(bytes(c.cbor));
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().message(), c.error);
  }
  // A list given as a byte string fails on its first byte.
  auto list = from_cbor<std::vector<SymExpr>>(bytes("\x42\x05\x06"));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(), "invalid type: integer `5`, expected enum SymExpr");
}

TEST(SymExprSerde, CborNestingBeyondTheBudgetFails) {
  auto shallow = from_cbor<SymExpr>(to_cbor(deep(60)));
  ASSERT_TRUE(shallow.has_value()) << shallow.error().message();
  // The writer refuses what the reader would; deeper bytes are made by hand:
  // deep(1) around its leaf, 70 times.
  EXPECT_THROW(to_cbor(deep(70)), WriteRefused);
  const std::vector<uint8_t> one = to_cbor(deep(1)), leaf = to_cbor(var("x"));
  const auto at = std::search(one.begin(), one.end(), leaf.begin(), leaf.end());
  ASSERT_NE(at, one.end());
  std::vector<uint8_t> hand;
  for (int i = 0; i < 70; ++i) hand.insert(hand.end(), one.begin(), at);
  hand.insert(hand.end(), leaf.begin(), leaf.end());
  for (int i = 0; i < 70; ++i) hand.insert(hand.end(), at + static_cast<std::ptrdiff_t>(leaf.size()), one.end());
  auto too_deep = from_cbor<SymExpr>(hand);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind, CborErrorKind::RecursionLimit);
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
}

TEST(SymExprSerde, YamlTextWrittenByHand) {
  EXPECT_EQ(to_yaml(cint(-7)), "---\nConstInt: -7\n");
  EXPECT_EQ(to_yaml(SymExpr::const_bool(false)), "---\nConstBool: false\n");
  EXPECT_EQ(to_yaml(var("size")), "---\nVar: size\n");
  // "n" alone would read back as a boolean in YAML 1.1, so it is quoted.
  EXPECT_EQ(to_yaml(var("n")), "---\nVar: \"n\"\n");
  const std::string n_plus_1_text =
      "---\n"
      "BinOp:\n"
      "  inner:\n"
      "    op: Add\n"
      "    args:\n"
      "      - Var: \"n\"\n"
      "      - ConstInt: 1\n";
  EXPECT_EQ(to_yaml(n_plus_1()), n_plus_1_text);
  auto back = from_yaml<SymExpr>(n_plus_1_text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, n_plus_1());
}

TEST(SymExprSerde, YamlAlternativeFormsAndErrors) {
  struct Case {
    std::string yaml;
    std::string result;  // "" when the text reads as (n + 1)
  };
  std::string too_deep = "{Var: n}";
  for (int i = 0; i < 60; ++i) too_deep = "{BinOp: {inner: {op: Add, args: [" + too_deep + ", {ConstInt: 1}]}}}";
  const std::vector<Case> cases = {
      {"BinOp: [{op: Add, args: [{Var: n}, {ConstInt: 1}]}]", ""},
      {"BinOp: {inner: [Add, [{Var: n}, {ConstInt: 1}]]}", ""},
      {"ConstInt", "invalid type: unit variant, expected newtype variant at line 1 column 1"},
      {"BinOp", "invalid type: unit variant, expected struct variant at line 1 column 1"},
      {"[1]", "invalid type: sequence, expected string or singleton map at line 1 column 1"},
      {"Sub: 1", "unknown variant `Sub`, expected one of `ConstInt`, `ConstBool`, `Var`, `BinOp` at line 1 column 1"},
      {"BinOp: []",
       "BinOp: invalid length 0, expected struct variant SymExpr::BinOp with 1 element at line 1 column 8"},
      {"BinOp: [{op: Add, args: [{Var: n}, {ConstInt: 1}]}, 2]",
       "BinOp: invalid length 2, expected sequence of 1 element at line 1 column 8"},
      {"BinOp: {inner: {op: Ge, args: [{Var: n}, {ConstInt: 1}]}}",
       "BinOp.inner.op: unknown variant `Ge`, expected one of `Add`, `Mul`, `Div`, `DivExact`, `GreaterThan`, "
       "`GreaterThanOrEqual`, `LessThan`, `LessThanOrEqual`, `Equal`, `And`, `Or` at line 1 column 21"},
      {"BinOp: {inner: {op: Add, args: [{Var: n}]}}",
       "BinOp.inner.args: invalid length 1, expected an array of length 2 at line 1 column 32"},
      {"ConstInt: 9223372036854775808",
       "ConstInt: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 11"},
      {"ConstBool: 1", "ConstBool: invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {"Var: [1]", "Var: invalid type: sequence, expected a string at line 1 column 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto back = from_yaml<SymExpr>(c.yaml);
    if (c.result.empty()) {
      ASSERT_TRUE(back.has_value()) << back.error().message();
      EXPECT_EQ(*back, n_plus_1());
    } else {
      ASSERT_FALSE(back.has_value());
      EXPECT_EQ(back.error().message(), c.result);
    }
  }
  auto deep_read = from_yaml<SymExpr>(too_deep);
  ASSERT_FALSE(deep_read.has_value());
  EXPECT_NE(deep_read.error().message().find("recursion limit exceeded"), std::string::npos)
      << deep_read.error().message();
}

TEST(SymExprSerde, ValueTreeReading) {
  struct Case {
    std::string json;
    SymExpr expected;
  };
  const std::vector<Case> cases = {
      {R"({"ConstInt": -5})", cint(-5)},
      {R"({"ConstInt": 9223372036854775807})", cint(std::numeric_limits<int64_t>::max())},
      {R"({"ConstBool": true})", SymExpr::const_bool(true)},
      {R"({"Var": "n"})", var("n")},
      // The first variant name in declaration order decides; other keys are
      // not looked at.
      {R"({"Var": "n", "ConstInt": 2, "Other": 1})", cint(2)},
      {R"({"BinOp": {"inner": {"op": "Add", "args": [{"Var": "n"}, {"ConstInt": 1}]}}})", n_plus_1()},
      // Elements after the second are not read.
      {R"({"BinOp": {"inner": {"op": "Add", "args": [{"Var": "n"}, {"ConstInt": 1}, 7]}}})", n_plus_1()},
      // An operator given as an object: the first name present, value ignored.
      {R"({"BinOp": {"inner": {"op": {"Or": 1, "Mul": null}, "args": [{"Var": "n"}, {"ConstInt": 1}]}}})",
       node(SymExprOp::Mul, var("n"), cint(1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto back = from_json<SymExpr>(c.json);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.expected);
  }
}

TEST(SymExprSerde, ValueTreeErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::string args = R"("args": [{"Var": "n"}, {"ConstInt": 1}])";
  const std::vector<Case> cases = {
      {R"("ConstInt")", "missing enum variant content"},
      {R"("BinOp")", "missing enum variant content"},
      {R"("Sub")", "unknown enum variant"},
      {R"({"Sub": 1})", "unknown enum variant"},
      {"3", "invalid value (enum variant expected)"},
      {"null", "invalid value (enum variant expected)"},
      {"[]", "invalid value (enum variant expected)"},
      {R"({"ConstInt": 9223372036854775808})", "value is out of bounds"},
      {R"({"ConstInt": 1.0})", "conversion not supported"},
      {R"({"ConstInt": "1"})", "invalid value (integer expected)"},
      {R"({"ConstBool": 1})", "invalid value (bool expected)"},
      {R"({"Var": 1})", "invalid value (string expected)"},
      {R"({"BinOp": [1]})", "invalid value (object expected)"},
      {R"({"BinOp": {}})", "field errors (inner: missing field)"},
      {R"({"BinOp": {"inner": 1}})", "field errors (inner: invalid value (object expected))"},
      {R"({"BinOp": {"inner": {}}})", "field errors (inner: field errors (op: missing field, args: missing field))"},
      {R"({"BinOp": {"inner": {"op": "Ge", "args": [{"Var": "n"}]}}})",
       "field errors (inner: field errors (op: unknown enum variant, args: invalid value (an array of length 2 "
       "expected)))"},
      {R"({"BinOp": {"inner": {"op": 4, "args": {}}}})",
       "field errors (inner: field errors (op: invalid value (enum variant expected), args: invalid value (an "
       "array of length 2 expected)))"},
      {R"({"BinOp": {"inner": {"op": {"Ge": 1}, )" + args + "}}}",
       "field errors (inner: field errors (op: unknown enum variant))"},
      {R"({"BinOp": {"inner": {"op": "Add", "args": [{"Var": 1}, {"Sub": 1}]}}})",
       "field errors (inner: field errors (args: invalid value (string expected)))"},
      {R"({"BinOp": {"inner": {"op": "Add", "args": [{"Var": "n"}, {"Sub": 1}]}}})",
       "field errors (inner: field errors (args: unknown enum variant))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto tree = parse_json(c.json);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    auto back = from_json_value<SymExpr>(*tree);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().message(), c.error);
  }
}

TEST(SymExprSerde, CompactForm) {
  // ConstInt: index 0, then the i64; Var: index 2, the length, the bytes.
  EXPECT_EQ(to_compact(cint(-2)), bytes(std::string("\x00\x00\x00\x00\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12)));
  EXPECT_EQ(to_compact(var("n")), bytes(std::string("\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00n", 13)));
  EXPECT_EQ(to_compact(SymExprOp::Or), bytes(std::string("\x0A\x00\x00\x00", 4)));

  auto bad = from_compact<SymExpr>(bytes(std::string("\x04\x00\x00\x00", 4)));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  auto bad_op = from_compact<SymExprOp>(bytes(std::string("\x0B\x00\x00\x00", 4)));
  ASSERT_FALSE(bad_op.has_value());
  EXPECT_EQ(bad_op.error().message(), "invalid value: integer `11`, expected variant index 0 <= i < 11");

  // Nesting is bounded in the compact form too, so hostile input cannot run
  // the reader out of stack.
  auto fine = from_compact<SymExpr>(to_compact(deep(1000)));
  ASSERT_TRUE(fine.has_value()) << fine.error().message();
  std::string hostile;
  for (int i = 0; i < 5000; ++i) hostile += std::string("\x03\x00\x00\x00\x00\x00\x00\x00", 8);
  auto refused = from_compact<SymExpr>(bytes(hostile));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace korvane
