#include "ir/vector_program/vector_ops_serde.h"

#include <algorithm>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/vector_ops/parser.h"
#include "ir/vector_ops/vector_ops_testing.h"
#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/testing.h"
#include "serde/yaml.h"

namespace korvane::ir {
namespace {

VectorOps program(const std::string& text) {
  auto r = parse_vector_ops(text);
  if (!r.has_value()) ADD_FAILURE() << text << ": " << r.error().message();
  return r.value_or(VectorOps{});
}

TEST(VecProgSerde, JsonRoundTrip) {
  const std::vector<std::string> programs = {
      "inputs: [%0, %1] %2 = %0 + %1 %3 = exp %2",
      "inputs: [%0] %1 = + t[a b] %0 %2 = %1 to_i8 %3 = %2 as_f %4 = %3 f32_to_bf16(mock)",
      "inputs: [%0, %1] %3 = if %1 != i0 { %2 = %0 + f1.5 %2 } else { i-3 }",
      "inputs: [%0, %1] %2 = filter_compaction(%1 >= i5, p[3], max_size: 16) %0",
      "inputs: [%0] %1 = cumsum p[1] %0",
  };
  for (const auto& text : programs) {
    const VectorOps ops = program(text);
    const std::string json = to_json(ops);
    auto back = from_json<VectorOps>(json);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, ops) << json;
  }
}

TEST(VecProgSerde, HandWrittenJson) {
  const VectorOps ops = program("inputs: [%0] %1 = %0 * f2.0 %2 = max_f t[h] %1");
  const std::string json =
      R"({"inputs":[0],"insts":[)"
      R"({"def":1,"expr":{"Binary":{"operator":"MulF","lhs":{"Tensor":0},"rhs":{"ConstFloat":{"inner":2.0}}}},"source":""},)"
      R"({"def":2,"expr":{"Reduce":{"operator":"LocalReduceMaxF","axes":{"Tag":[{"inner":"h"}]},"operand":{"Tensor":1}}},"source":""}]})";
  auto read = from_json<VectorOps>(json);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, ops);

  struct Case {
    std::string json;
    std::optional<Operand> operand;
  };
  const std::vector<Case> cases = {
      {R"({"Tensor": 3})", Operand::tensor(3)},
      {R"({"ConstFloat": {"inner": 2}})", Operand::const_float(2.0f)},
      {R"({"ConstInt": -5})", Operand::const_int(-5)},
      {R"({"ConstInt": 3000000000})", std::nullopt},
      {R"("Tensor")", std::nullopt},
      {R"("Nothing")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = from_json<Operand>(c.json);
    EXPECT_EQ(r.has_value(), c.operand.has_value()) << c.json;
    if (r && c.operand) {
      EXPECT_EQ(*r, *c.operand) << c.json;
    }
  }
  EXPECT_EQ(from_json<BitCast>(R"("AsInt")").value(), BitCast::AsInt);
}

TEST(VecProgSerde, TreeReaderCollectsEveryError) {
  auto read = [](std::string_view json) { return read_vector_ops(parse_json(json).value()); };
  auto ok = read(R"({"inputs":[0],"insts":[{"def":1,"expr":{"Identity":{"Tensor":0}},"source":"%1 = %0"}]})");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->inputs, (std::vector<DefId>{DefId{0}}));
  EXPECT_EQ(ok->insts.at(0).source, "%1 = %0");

  // An instruction without `def` and `source` reports both keys.
  auto missing = read(R"({"inputs":[0],"insts":[{"expr":{"Identity":{"Tensor":0}}}]})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "field errors (insts: field errors (def: missing field, source: missing field))");

  // `compacted_label` must be present, null standing for none.
  const std::string filter =
      R"({"inputs":[0],"insts":[{"def":1,"source":"","expr":{"FilterCompaction":{)"
      R"("condition":{"operator":"Equal","lhs":{"Tensor":0},"rhs":{"ConstInt":0}},)"
      R"("operand":{"Tensor":0},"axes":{"Tag":[{"inner":"h"}]},"max_size":{"Static":4})";
  auto with_null = read(filter + R"(,"compacted_label":null}}}]})");
  ASSERT_TRUE(with_null.has_value()) << with_null.error().message();
  const auto& f = std::get<Expression::FilterCompaction>(with_null->insts.at(0).expr.value);
  EXPECT_FALSE(f.compacted_label.has_value());
  auto without = read(filter + "}}}]}");
  ASSERT_FALSE(without.has_value());
  EXPECT_NE(without.error().message().find("compacted_label: missing field"), std::string::npos)
      << without.error().message();
}

// The deepest programs the text reader accepts come back from every stored
// form.
TEST(VecProgSerde, DeepestProgramsRoundTrip) {
  for (const bool through_instructions : {false, true}) {
    const VectorOps ops = program(testkit::nested_branches(MAX_BRANCH_NESTING, through_instructions));
    serde_testing::expect_round_trips(ops, through_instructions ? "through instructions" : "through results");
  }
}

// The stored form of the program `%1 = X` with `X` wrapped in `depth`
// branches through their true arms, spliced from the forms of `X` and of one
// branch around it, so that no deep value is built to write it.
template <class Bytes, class Encode>
Bytes nest(Encode encode, size_t depth) {
  const Expression marker = Expression::Identity{Operand::const_int(0x7a7a7a7a)};
  const Expression one = Expression::Branch{Condition{CmpOp::Greater, Operand::tensor(0), Operand::const_float(0.0f)},
                                            BranchInsts(marker, {}), BranchInsts()};
  const Bytes inner = encode(marker);
  const Bytes outer = encode(one);
  const auto at = std::search(outer.begin(), outer.end(), inner.begin(), inner.end());
  const Bytes before(outer.begin(), at);
  const Bytes after(at + static_cast<std::ptrdiff_t>(inner.size()), outer.end());
  const Bytes whole = encode(VectorOps{{DefId{0}}, {Instruction{DefId{1}, marker, ""}}});
  const auto slot = std::search(whole.begin(), whole.end(), inner.begin(), inner.end());
  Bytes out(whole.begin(), slot);
  for (size_t i = 0; i < depth; ++i) out.insert(out.end(), before.begin(), before.end());
  out.insert(out.end(), inner.begin(), inner.end());
  for (size_t i = 0; i < depth; ++i) out.insert(out.end(), after.begin(), after.end());
  out.insert(out.end(), slot + static_cast<std::ptrdiff_t>(inner.size()), whole.end());
  return out;
}

// Every reader refuses branches nested deeper than the text reader accepts,
// and input nested far deeper costs no more than that.
TEST(VecProgSerde, BranchNestingLimit) {
  using Bytes = std::vector<uint8_t>;
  struct Form {
    const char* name;
    std::function<Result<VectorOps>(size_t)> read_nested;
  };
  auto message = [](const auto& r) { return r ? std::string("<ok>") : std::string(r.error().message()); };
  const std::vector<Form> forms = {
      {"compact",
       [&](size_t depth) {
         return from_compact<VectorOps>(nest<Bytes>([](const auto& v) { return to_compact(v); }, depth));
       }},
      {"cbor",
       [&](size_t depth) -> Result<VectorOps> {
         auto r = from_cbor<VectorOps>(nest<Bytes>([](const auto& v) { return to_cbor(v); }, depth));
         if (!r) return err("{}", r.error().message());
         return std::move(*r);
       }},
      {"json",
       [&](size_t depth) {
         return from_json<VectorOps>(nest<std::string>([](const auto& v) { return to_json(v); }, depth));
       }},
      // JSON text is YAML flow text.
      {"yaml",
       [&](size_t depth) {
         return from_yaml<VectorOps>(nest<std::string>([](const auto& v) { return to_json(v); }, depth));
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    auto deepest = form.read_nested(MAX_BRANCH_NESTING);
    ASSERT_TRUE(deepest.has_value()) << deepest.error().message();
    EXPECT_EQ(deepest->insts.at(0).def, DefId{1});
    // Deep YAML flow text is slow to read, whatever the outcome: less of it.
    const size_t far = std::string_view(form.name) == "yaml" ? 1'000 : 100'000;
    for (const size_t depth : {MAX_BRANCH_NESTING + 1, far}) {
      const std::string got = message(form.read_nested(depth));
      EXPECT_NE(got.find("recursion limit exceeded"), std::string::npos) << depth << ": " << got.substr(0, 300);
    }
  }
}

TEST(VecProgSerde, ReduceAxesText) {
  EXPECT_EQ(to_string(ReduceAxes{ReduceAxes::Tag{{AxisTagLabel("h"), AxisTagLabel("w")}}}), "t[h w ]");
  EXPECT_EQ(to_string(ReduceAxes{ReduceAxes::Position{{0, 2}}}), "p[0 2 ]");
  EXPECT_EQ(to_string(ReduceAxes{ReduceAxes::Position{}}), "p[]");
}

}  // namespace
}  // namespace korvane::ir
