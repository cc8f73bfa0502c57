#include "ir_common/axis/sparsity.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ir_common/symbolic/value.h"

namespace korvane {
namespace {

using IAxis = ValidPatternAxis<uint8_t, uint64_t>;
using IBatch = BatchAxis<uint8_t, uint64_t>;
using IPattern = ValidPattern<uint8_t, uint64_t>;

IndexedSparsity sparse(IPattern pattern, std::vector<IBatch> batches, std::optional<TensorIndex> valid_len) {
  return IndexedSparsity{IndexedSparsity::Sparse{SparsePattern<uint8_t, uint64_t>{std::move(pattern), std::move(batches)}, valid_len}};
}

IndexedSparsity with_batches(std::vector<uint64_t> sizes) {
  std::vector<IBatch> batches;
  for (size_t i = 0; i < sizes.size(); ++i)
    batches.push_back(IBatch{static_cast<uint8_t>(i + 1), 0, sizes[i], sizes[i]});
  return sparse(IPattern{IPattern::NonZero{}}, std::move(batches), TensorIndex{7});
}

TEST(AxisSparsity, Text) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const IAxis reduced{2, 0, 100, 128, true};
  const Case cases[] = {
      {to_string(reduced), "2=128[0..100](R)"},
      {to_string(IAxis{2, 0, 128, 128, false}), "2=128"},
      {to_string(IAxis{2, 4, 124, 128, false}), "2=128[4..128]"},
      {to_string(ValidPatternAxis<NoKey, uint64_t>{NoKey{}, 0, 4, 8, false}), "_=8[0..4]"},
      {to_string(ValidPatternAxis<AxisTagLabel, uint64_t>{"h", 0, 8, 8, false}), "h=8"},
      {to_string(ValidPatternAxis<AxisTagLabel, SymExpr>{"h", SymExpr::var("i0"), 8, 8, false}), "h=8[i0..8 + i0]"},
      {to_string(ValidPatternAxis<AxisTagLabel, SymExpr>{"h", SymExpr(0), 8, 8, false}), "h=8"},
      {to_string(sparse(IPattern{IPattern::Linear{IAxis{0, 0, 384, 512, false}}}, {IBatch{1, 0, 8, 8}},
                        TensorIndex{12})),
       "Linear(0=512[0..384])/batches:[1=8]/T12"},
      {to_string(sparse(IPattern{IPattern::NonZero{}}, {}, std::nullopt)), "NonZero/batches:[]/-"},
      {to_string(sparse(IPattern{IPattern::FullSquare{IAxis{0, 0, 4, 4, false}, IAxis{1, 0, 4, 4, true}}},
                        {IBatch{2, 1, 2, 4}, IBatch{3, 0, 2, 2}}, TensorIndex{0})),
       "FullSquare(0=4, 1=4(R))/batches:[2=4[1..3], 3=2]/T0"},
      {to_string(IPattern{IPattern::CausalSquare{IAxis{0, 0, 4, 4, false}, IAxis{1, 0, 4, 4, false}}}),
       "CausalSquare(0=4, 1=4)"},
      {to_string(IndexedSparsity{IndexedSparsity::None{}}), "None"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(AxisSparsity, EraseKeys) {
  using LAxis = ValidPatternAxis<AxisTagLabel, uint64_t>;
  using LPattern = ValidPattern<AxisTagLabel, uint64_t>;
  const SparsePattern<AxisTagLabel, uint64_t> labelled{
      LPattern{LPattern::FullSquare{LAxis{"a", 1, 2, 4, true}, LAxis{"b", 0, 3, 3, false}}},
      {BatchAxis<AxisTagLabel, uint64_t>{"n", 1, 2, 8}, BatchAxis<AxisTagLabel, uint64_t>{"m", 0, 4, 4}}};
  const SparsePattern<NoKey, uint64_t> keyless = labelled.erase_keys();
  EXPECT_EQ(to_string(keyless), "FullSquare(_=4[1..3](R), _=3)/batches:[_=8[1..3], _=4]");
  const SparsePattern<AxisTagLabel, uint64_t> nonzero{LPattern{LPattern::NonZero{}}, {}};
  EXPECT_EQ(to_string(nonzero.erase_keys()), "NonZero/batches:[]");
}

TEST(AxisSparsity, VerifyValidLen) {
  // The tensor source: T7 with the given shape; any other index is missing.
  auto source = [](ValidLenShape shape) -> ValidLenLookup {
    return [shape](TensorIndex t) -> Result<ValidLenShape> {
      if (t.value != 7) return err("no tensor exists for {}", to_string(t));
      return shape;
    };
  };
  auto unlabeled = [](std::vector<uint64_t> s) { return ValidLenShape{ValidLenShape::Unlabeled{std::move(s)}}; };
  const std::string mismatch =
      "(normalized) valid len T7({}) should have a same dimension with sparsity(NonZero/batches:[{}]/T7)'s batch "
      "original shape({})";
  struct Case {
    std::string name;
    IndexedSparsity sparsity;
    ValidLenShape shape;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {"None", IndexedSparsity{IndexedSparsity::None{}}, unlabeled({}), ""},
      {"NoValidLen", sparse(IPattern{IPattern::NonZero{}}, {}, std::nullopt), unlabeled({}), ""},
      {"Missing", sparse(IPattern{IPattern::NonZero{}}, {}, TensorIndex{8}), unlabeled({}), "no tensor exists for T8"},
      {"UnitsDropped", with_batches({4, 8}), unlabeled({4, 1, 8}), ""},
      {"ZeroDropped", with_batches({4}), unlabeled({0, 4}), ""},
      {"BatchSizesAsGiven", with_batches({4, 1, 8}), unlabeled({4, 8}),
       fmt::format(fmt::runtime(mismatch), "[4, 8]", "1=4, 2=1, 3=8", "[4, 1, 8]")},
      {"Order", with_batches({4, 8}), unlabeled({8, 4}),
       fmt::format(fmt::runtime(mismatch), "[8, 4]", "1=4, 2=8", "[4, 8]")},
      {"EmptyBoth", with_batches({}), unlabeled({1}), ""},
      {"EmptyBatches", with_batches({}), unlabeled({3}), fmt::format(fmt::runtime(mismatch), "[3]", "", "[]")},
      {"Spm", with_batches({4, 8}),
       ValidLenShape{ValidLenShape::Spm{normalized_in_pe_sizes(std::vector<AxisTagSize>{
           {AxisTag::from_label("a"), 4}, {AxisTag::from_label("b"), 1}, {AxisTag::from_label("c"), 8}})}},
       ""},
      {"OtherKind", with_batches({4}), ValidLenShape{ValidLenShape::Other{}}, "valid len T7 should be spm shape"},
  };
  for (const Case& c : cases) {
    Result<void> r = verify_valid_len(c.sparsity, source(c.shape));
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.name;
  }
}

TEST(AxisSparsity, ResolveSymbolicEntry) {
  using SymBatch = BatchAxis<AxisTagLabel, SymExpr>;
  Environment<ConcreteValue> bindings;
  bindings.emplace("i0", ConcreteValue::integer(3));
  bindings.emplace("n", ConcreteValue::integer(-2));
  bindings.emplace("flag", ConcreteValue::boolean(true));
  const SymExpr i0 = SymExpr::var("i0");
  struct Case {
    const char* name;
    SymExpr offset;
    std::string want;  // the resolved offset, or the error text
  };
  const Case cases[] = {
      {"constant", SymExpr(5), "5"},
      {"bound variable", SymExpr::mul(SymExpr(4), i0).add_const(1), "13"},
      {"unbound variable", SymExpr::var("j"), "Unknown variable: j"},
      {"boolean value", SymExpr::var("flag"), "value is not an integer"},
      {"negative value", SymExpr::var("n"), "out of range integral type conversion attempted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_symbolic_entry(SymBatch{AxisTagLabel::owned("b"), c.offset, 8, 32}, bindings);
    if (!r) {
      EXPECT_EQ(r.error().message(), c.want);
      continue;
    }
    EXPECT_EQ(std::to_string(r->offset), c.want);
    EXPECT_EQ(*r, (BatchAxis<AxisTagLabel, uint64_t>{AxisTagLabel::owned("b"), r->offset, 8, 32}));
  }
}

}  // namespace
}  // namespace korvane
