#include "ir/vector_program/calculator.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir/kernel_read/read_testing.h"
#include "ir/vector_ops/parser.h"
#include "ir/vector_ops/vector_ops_testing.h"
#include "ir/vector_ops/type_checker.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane::ir {
namespace {

using testkit::ax;

Tensor words_tensor(std::vector<AxisTagSize> axes, ElementType et, std::vector<uint32_t> words) {
  ArrayShape sizes;
  for (const auto& a : axes) sizes.push_back(a.size);
  Tensor t(std::move(axes), std::move(et));
  auto taken = t.take_array(DynArray<uint32_t>::from_vec(sizes, std::move(words)));
  EXPECT_TRUE(taken.has_value()) << taken.error().message();
  return t;
}

std::vector<uint32_t> tensor_words(const Tensor& t) { return t.view_unchecked<uint32_t>().value().to_vec(); }

uint32_t float_bits(float f) { return std::bit_cast<uint32_t>(f); }

Expression expr(const std::string& inst_text) {
  auto r = parse_inst(inst_text);
  if (!r.has_value()) ADD_FAILURE() << inst_text << ": " << r.error().message();
  return r.value_or(Instruction{}).expr;
}

TEST(VecProgCalculator, IdentityAndMockCast) {
  CalcEnv env;
  auto f = calculate(expr("%1 = f1.5"), env);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->shape.ndim(), 0u);
  EXPECT_EQ(f->element_type, ElementType::Float32{});
  EXPECT_EQ(tensor_words(*f), std::vector<uint32_t>{float_bits(1.5f)});
  auto i = calculate(expr("%1 = i-1"), env);
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(i->element_type, ElementType::RawInt32{});
  EXPECT_EQ(tensor_words(*i), std::vector<uint32_t>{0xFFFFFFFFu});

  const Tensor input = words_tensor({ax("a", 2)}, ElementType::Bfloat16{}, {1, 2});
  env.insert_borrowed(Operand::tensor(0), input);
  for (const char* text : {"%1 = %0 f32_to_bf16(mock)", "%1 = %0 bf16_to_f32(mock)", "%1 = %0"}) {
    auto r = calculate(expr(text), env);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(r->element_type, ElementType::Bfloat16{}) << text;
    EXPECT_EQ(r->shape, input.shape) << text;
  }
  auto sym = calculate(Expression::Identity{Operand::symbolic_int(SymExpr::var("n"))}, env);
  ASSERT_FALSE(sym.has_value());
  EXPECT_EQ(sym.error().message(), "symbolic operands should be resolved before calculation");
}

TEST(VecProgCalculator, Unary) {
  const Tensor x = words_tensor({ax("a", 2), ax("b", 2)}, ElementType::Float32{},
                                {float_bits(1.0f), float_bits(-1.0f), 0x00000001, float_bits(-4.0f)});
  const Tensor ints = words_tensor({ax("a", 2)}, ElementType::RawInt32{}, {1, 2});
  CalcEnv env;
  env.insert_borrowed(Operand::tensor(0), x);
  env.insert_borrowed(Operand::tensor(1), ints);
  struct Case {
    std::string inst;
    std::vector<uint32_t> words;
  };
  const std::vector<Case> cases = {
      // The chip's exponential; a subnormal is read as zero.
      {"%2 = exp %0", {0x402DF854, 0x3EBC5AB2, 0x3F800000, float_bits(std::exp(-4.0f))}},
      {"%2 = neg_exp %0", {0x3EBC5AB2, 0x402DF854, 0x3F800000, float_bits(std::exp(4.0f))}},
      // Only the sign bit flips, the subnormal stays.
      {"%2 = neg_f %0", {float_bits(-1.0f), float_bits(1.0f), 0x80000001, float_bits(4.0f)}},
      {"%2 = abs_f %0", {float_bits(1.0f), float_bits(1.0f), 0, float_bits(4.0f)}},
      {"%2 = sqrt %0", {float_bits(1.0f), 0x7FC00000, 0, 0x7FC00000}},
  };
  for (const Case& c : cases) {
    auto r = calculate(expr(c.inst), env);
    ASSERT_TRUE(r.has_value()) << c.inst << ": " << r.error().message();
    EXPECT_EQ(tensor_words(*r), c.words) << c.inst;
    EXPECT_EQ(r->element_type, ElementType::Float32{}) << c.inst;
    EXPECT_EQ(r->shape, x.shape) << c.inst;
  }
  auto bad = calculate(expr("%2 = exp %1"), env);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Invalid type reference of `f32` to tensor of type `RawInt32`");
}

TEST(VecProgCalculator, InstructionList) {
  const Tensor input = words_tensor({ax("a", 2)}, ElementType::RawInt32{}, {1, 2});
  CalcEnv env;
  env.insert_borrowed(Operand::tensor(0), input);
  auto insts = parse_insts("%1 = %0 +_fxp i1 %2 = iN %3 = %1");
  ASSERT_TRUE(insts.has_value());
  auto r = calculate_instructions(*insts, env);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "symbolic operands should be resolved before calculation");
  ASSERT_TRUE(env.get(Operand::tensor(1)).has_value());
  EXPECT_FALSE(env.get(Operand::tensor(3)).has_value());
  EXPECT_EQ(tensor_words(**env.get(Operand::tensor(1))), (std::vector<uint32_t>{2, 3}));
}

TEST(VecProgCalculator, BinaryWithConstant) {
  struct Case {
    std::string inst;
    Tensor input;
    std::vector<uint32_t> words;
    ElementType result;
  };
  const std::vector<Case> cases = {
      {"%1 = %0 + f1.0", words_tensor({ax("a", 1)}, ElementType::RawInt32{}, {float_bits(2.0f)}), {float_bits(3.0f)},
       ElementType::Float32{}},
      {"%1 = %0 &_f f-0.0", words_tensor({ax("a", 2)}, ElementType::Float32{}, {float_bits(-2.5f), float_bits(4.0f)}),
       {0x80000000u, 0}, ElementType::Float32{}},
      {"%1 = i-8 >> %0", words_tensor({ax("a", 1)}, ElementType::RawInt32{}, {1}), {static_cast<uint32_t>(-4)},
       ElementType::RawInt32{}},
      {"%1 = %0 >> i-8", words_tensor({ax("a", 1)}, ElementType::RawInt32{}, {1}), {0}, ElementType::RawInt32{}},
  };
  for (const auto& c : cases) {
    CalcEnv env;
    env.insert_borrowed(Operand::tensor(0), c.input);
    auto r = calculate(expr(c.inst), env);
    ASSERT_TRUE(r.has_value()) << c.inst << ": " << r.error().message();
    EXPECT_EQ(tensor_words(*r), c.words) << c.inst;
    EXPECT_EQ(r->element_type, c.result) << c.inst;
  }
}

TEST(VecProgCalculator, BinaryOfTensorsAligns) {
  // A quantized operand needs its per-tensor parameter to be a valid tensor.
  const ElementType int32{ElementType::Int32{QuantizationInfo{{QuantizationParameter{-1.0, 1.0}}, {}}}};
  const Tensor ab = words_tensor({ax("a", 2), ax("b", 3)}, int32, {1, 2, 3, 4, 5, 6});
  const Tensor ba = words_tensor({ax("b", 3), ax("a", 2)}, ElementType::RawInt32{}, {10, 40, 20, 50, 30, 60});
  const Tensor a = words_tensor({ax("a", 2)}, ElementType::RawInt32{}, {100, 200});
  CalcEnv env;
  env.insert_borrowed(Operand::tensor(0), ab);
  env.insert_borrowed(Operand::tensor(1), ba);
  env.insert_borrowed(Operand::tensor(2), a);
  auto t = calculate(expr("%3 = %0 *_i %1"), env);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->element_type, ElementType::RawInt32{});
  EXPECT_EQ(tensor_words(*t), (std::vector<uint32_t>{10, 40, 90, 160, 250, 360}));
  auto b = calculate(expr("%3 = %0 +_fxp %2"), env);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(tensor_words(*b), (std::vector<uint32_t>{101, 102, 103, 204, 205, 206}));
}

TEST(VecProgCalculator, AlignWordsOfScalar) {
  const Tensor s = words_tensor({}, ElementType::RawInt32{}, {7});
  auto w = align_words(TensorShape(TaggedShape({ax("a", 2), ax("b", 3)})), s, 6);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(*w, std::vector<uint32_t>(6, 7));
}

TEST(VecProgCalculator, AlignOperandPartitioning) {
  auto buffer = [](std::vector<AxisTagSize> partitioning, std::vector<AxisTagSize> in_slice) {
    BufferShape b;
    b.partitioning_shape = std::move(partitioning);
    b.in_slice_shape = std::move(in_slice);
    b.tail_shape_alignment = 1;
    return TensorShape(std::move(b));
  };
  const DynArray<uint32_t> words = DynArray<uint32_t>::from_vec({2, 3}, {1, 2, 3, 4, 5, 6});
  const TensorShape target = buffer({ax("p", 2)}, {ax("a", 3)});

  // A broadcast partitioning axis matches any target axis of its size.
  auto aligned = align_operand(words.view(), buffer({{AxisTag::broadcast(), 2}}, {ax("a", 3)}), target);
  ASSERT_TRUE(aligned.has_value()) << aligned.error().message();
  EXPECT_EQ(aligned->to_vec(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));

  struct Case {
    TensorShape value;
    TensorShape target;
  };
  const std::vector<Case> incompatible = {
      {buffer({ax("p", 2)}, {ax("a", 3)}), buffer({ax("p", 2), ax("q", 1)}, {ax("a", 3)})},
      {buffer({ax("q", 2)}, {ax("a", 3)}), target},
      {buffer({{AxisTag::broadcast(), 2}}, {ax("a", 3)}), buffer({ax("p", 4)}, {ax("a", 3)})},
  };
  for (const Case& c : incompatible) {
    auto r = align_operand(words.view(), c.value, c.target);
    ASSERT_FALSE(r.has_value()) << c.value.to_string();
    EXPECT_EQ(r.error().message(), fmt::format("partitioning shapes are not compatible(input: {}, target: {})",
                                               c.value, c.target));
  }
}

TEST(VecProgCalculator, Branch) {
  const Tensor x = words_tensor({ax("a", 3)}, ElementType::RawInt32{}, {static_cast<uint32_t>(-3), 0, 5});
  CalcEnv env;
  env.insert_borrowed(Operand::tensor(0), x);
  auto r = calculate(expr("%1 = if %0 <_unsigned i2 { %0 } else { i9 }"), env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(tensor_words(*r), (std::vector<uint32_t>{9, 0, 9}));
  EXPECT_EQ(r->element_type, ElementType::RawInt32{});
  EXPECT_FALSE(env.get(Operand::tensor(1)).has_value());

  const Tensor bf = words_tensor({ax("a", 3)}, ElementType::Bfloat16{}, {1, 2, 3});
  env.insert_borrowed(Operand::tensor(5), bf);
  auto bad = calculate(expr("%1 = if %0 < i2 { %5 } else { i9 }"), env);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Invalid type reference of `i32` to tensor of type `Bfloat16`");
}

TEST(VecProgCalculator, FilterCompaction) {
  // x[a][b] = {{1, 2, 3}, {4, 5, 6}}; "%0 > i2" holds for 3, 4, 5, 6.
  const Tensor x = words_tensor({ax("a", 2), ax("b", 3)}, ElementType::RawInt32{}, {1, 2, 3, 4, 5, 6});
  struct Case {
    std::string inst;
    std::vector<std::string> labels;
    std::vector<uint64_t> sizes;
    std::vector<uint32_t> words;
  };
  const std::vector<Case> cases = {
      // Per row of a: 3 only, then 4, 5, 6 filling the axis exactly.
      {"%1 = filter_compaction(%0 > i2, t[b], max_size: 3) %0", {"a", "L"}, {2, 3}, {3, 0, 0, 4, 5, 6}},
      // Groups run along a for each b; the kept axis keeps its place.
      {"%1 = filter_compaction(%0 > i2, t[a], max_size: 2) %0", {"b", "L"}, {3, 2}, {4, 0, 5, 0, 3, 6}},
      {"%1 = filter_compaction(%0 > i2, p[0], max_size: M = 2) %0", {"b", "M"}, {3, 2}, {4, 0, 5, 0, 3, 6}},
      {"%1 = filter_compaction(%0 > i2, t[b a], max_size: 6) %0", {"L"}, {6}, {3, 4, 5, 6, 0, 0}},
      // Nothing passes: every group is all padding.
      {"%1 = filter_compaction(%0 > i9, t[b], max_size: 2) %0", {"a", "L"}, {2, 2}, {0, 0, 0, 0}},
      {"%1 = filter_compaction(%0 > i9, t[b], max_size: 0) %0", {"a", "L"}, {2, 0}, {}},
      // The condition may read another tensor than the compacted one.
      {"%1 = filter_compaction(%2 == i1, t[b], max_size: 2) %0", {"a", "L"}, {2, 2}, {1, 3, 5, 0}},
  };
  const Tensor odd = words_tensor({ax("a", 2), ax("b", 3)}, ElementType::RawInt32{}, {1, 0, 1, 0, 1, 0});
  CalcEnv env;
  env.insert_borrowed(Operand::tensor(0), x);
  env.insert_borrowed(Operand::tensor(2), odd);
  for (const auto& c : cases) {
    auto r = calculate(expr(c.inst), env);
    ASSERT_TRUE(r.has_value()) << c.inst << ": " << r.error().message();
    EXPECT_EQ(r->shape.kind(), TensorShapeKind::MultiShape) << c.inst;
    std::vector<std::string> labels;
    for (const auto& a : std::get<TensorShape::MultiShape>(r->shape.value).inner.projection_tag_sizes()) {
      labels.emplace_back(a.tag.label().text());
    }
    EXPECT_EQ(labels, c.labels) << c.inst;
    EXPECT_EQ(r->shape.to_sizes(), c.sizes) << c.inst;
    EXPECT_EQ(r->element_type, ElementType::RawInt32{}) << c.inst;
    // A layout with an empty axis holds no words (and has no view).
    if (r->shape.logical_volume() == 0) {
      EXPECT_TRUE(c.words.empty()) << c.inst;
      continue;
    }
    EXPECT_EQ(tensor_words(*r), c.words) << c.inst;
  }
}

TEST(VecProgCalculator, FilterCompactionFloatAndDynamicSize) {
  const Tensor x = words_tensor({ax("a", 4)}, ElementType::Float32{},
                                {float_bits(-1.0f), float_bits(2.5f), float_bits(0.5f), float_bits(3.0f)});
  CalcEnv env;
  env.insert_borrowed(Operand::tensor(0), x);
  auto f = std::get<Expression::FilterCompaction>(expr("%1 = filter_compaction(%0 > f1.0, t[a], max_size: 3) %0").value);
  f.max_size = FilterMaxSize{FilterMaxSize::Dynamic{SymExpr::node_as_given(SymExprOp::Add, SymExpr::const_int(1), SymExpr::const_int(2))}};
  auto r = calculate(Expression{f}, env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->element_type, ElementType::Float32{});
  EXPECT_EQ(r->shape.to_sizes(), (std::vector<uint64_t>{3}));
  EXPECT_EQ(tensor_words(*r), (std::vector<uint32_t>{float_bits(2.5f), float_bits(3.0f), 0}));
}

TEST(VecProgCalculator, FilterCompactionErrors) {
  const Tensor x = words_tensor({ax("a", 2), ax("b", 3)}, ElementType::RawInt32{}, {1, 2, 3, 4, 5, 6});
  const Tensor bf = words_tensor({ax("a", 2), ax("b", 3)}, ElementType::Bfloat16{}, {1, 2, 3, 4, 5, 6});
  CalcEnv env;
  env.insert_borrowed(Operand::tensor(0), x);
  env.insert_borrowed(Operand::tensor(3), bf);
  struct Case {
    std::string inst;
    std::string message;
  };
  const std::vector<Case> cases = {
      // One more kept element than the axis holds; the first group to
      // overflow is reported.
      {"%1 = filter_compaction(%0 > i2, t[b], max_size: 2) %0", "The filtered elements 3 exceeded the max size 2."},
      {"%1 = filter_compaction(%0 > i0, t[a], max_size: 1) %0", "The filtered elements 2 exceeded the max size 1."},
      {"%1 = filter_compaction(%0 > i5, t[b], max_size: 0) %0", "The filtered elements 1 exceeded the max size 0."},
      {"%1 = filter_compaction(%0 > i2, t[b], max_size: 3) %3",
       "Invalid type reference of `i32` to tensor of type `Bfloat16`"},
      {"%1 = filter_compaction(%0 > i2, t[b], max_size: 3) %7", "operand %7 is not defined"},
      {"%1 = filter_compaction(%7 > i2, t[b], max_size: 3) %0", "operand %7 is not defined"},
  };
  for (const auto& c : cases) {
    auto r = calculate(expr(c.inst), env);
    ASSERT_FALSE(r.has_value()) << c.inst;
    EXPECT_EQ(r.error().message(), c.message) << c.inst;
  }
  auto f = std::get<Expression::FilterCompaction>(expr("%1 = filter_compaction(%0 > i2, t[b], max_size: 3) %0").value);
  f.max_size = FilterMaxSize{FilterMaxSize::Dynamic{SymExpr::var("n")}};
  auto unbound = calculate(Expression{f}, env);
  ASSERT_FALSE(unbound.has_value());
  EXPECT_EQ(unbound.error().message(), "Unknown variable: n");
  f.max_size = FilterMaxSize{FilterMaxSize::Dynamic{SymExpr::const_int(-1)}};
  auto negative = calculate(Expression{f}, env);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().message(), "out of range integral type conversion attempted");
  f.axes = ReduceAxes{ReduceAxes::Position{{2}}};
  f.max_size = FilterMaxSize{FilterMaxSize::Static{3}};
  EXPECT_PANIC((void)calculate(Expression{f}, env), "index out of bounds: the len is 2 but the index is 2");
}

TEST(VecProgCalculator, Program) {
  const Tensor x = words_tensor({ax("a", 2)}, ElementType::Float32{}, {float_bits(1.0f), float_bits(2.0f)});
  const VectorOps ops = parse_vector_ops("inputs: [%0] %1 = %0").value();
  auto r = calculate_vector_ops(ops, std::span<const Tensor>(&x, 1));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->shape, x.shape);
  EXPECT_EQ(tensor_words(*r), tensor_words(x));
}

// The deepest branches the readers accept are typed and evaluated.
TEST(VecProgCalculator, DeepestBranches) {
  const Tensor x = words_tensor({ax("a", 2)}, ElementType::Float32{}, {float_bits(1.0f), float_bits(-2.0f)});
  for (const bool through_instructions : {false, true}) {
    SCOPED_TRACE(through_instructions);
    auto ops = parse_vector_ops(testkit::nested_branches(MAX_BRANCH_NESTING, through_instructions));
    ASSERT_TRUE(ops.has_value()) << ops.error().message();
    auto type = ops->output_type({DefType{x.shape, x.element_type}});
    ASSERT_TRUE(type.has_value()) << type.error().message();
    EXPECT_EQ(type->shape, x.shape);
    auto r = calculate_vector_ops(*ops, std::span<const Tensor>(&x, 1));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(tensor_words(*r), tensor_words(x));
  }
}

}  // namespace
}  // namespace korvane::ir
