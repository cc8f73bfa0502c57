#include "ir/vector_ops/type_checker.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ir/vector_ops/vector_ops_testing.h"
#include "ir/vector_ops/broadcast.h"

#include "ir/vector_ops/parser.h"

namespace korvane::ir {
namespace {

using testkit::dynamic;
using testkit::tagged;
using testkit::unlabeled;

const ElementType kF32 = ElementType::Float32{};
const ElementType kRawI32 = ElementType::RawInt32{};
const ElementType kBf16 = ElementType::Bfloat16{};

ElementType int8_range(double min, double max) {
  return ElementType::Int8{QuantizationInfo{{QuantizationParameter{min, max}}, {}}};
}
ElementType int32() { return ElementType::Int32{QuantizationInfo{{QuantizationParameter{0, 1}}, {}}}; }

struct TypeCase {
  std::string program;
  std::vector<DefType> inputs;
  Result<DefType> expected;
};

Result<DefType> type_fails(std::string message) { return std::unexpected(Error(std::move(message))); }

void run(const std::vector<TypeCase>& cases) {
  for (const TypeCase& c : cases) {
    auto program = parse_vector_ops(c.program);
    ASSERT_TRUE(program.has_value()) << c.program << ": " << program.error().message();
    auto got = program->output_type(c.inputs);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.program << ": " << got.error().message();
      EXPECT_EQ(got->shape, c.expected->shape)
          << c.program << ": " << got->shape.debug_string();
      EXPECT_EQ(got->element_type, c.expected->element_type) << c.program;
    } else {
      ASSERT_FALSE(got.has_value()) << c.program;
      EXPECT_EQ(got.error().message(), c.expected.error().message()) << c.program;
    }
  }
}

const TensorShape kAB = tagged({{"A", 4}, {"B", 8}});
const TensorShape kScalar = tagged_shape({});

TEST(VecOpsTypeCheck, InstructionRules) {
  run({
      {"inputs: [%0]\n%1 = i3", {{kAB, kF32}}, DefType{kScalar, kRawI32}},
      {"inputs: [%0]\n%1 = f3", {{kAB, kF32}}, DefType{kScalar, kF32}},
      {"inputs: [%0]\n%1 = iN", {{kAB, kF32}}, DefType{kScalar, kRawI32}},
      {"inputs: [%0]\n%1 = %0", {{kAB, int8_range(-1, 1)}}, DefType{kAB, int8_range(-1, 1)}},
      {"inputs: [%0]\n%1 = %0 f32_to_bf16(mock)", {{kAB, kF32}}, DefType{kAB, kF32}},
      {"inputs: [%0]\n%1 = %2", {{kAB, kF32}}, type_fails("tensor(#%2) is undefined")},
      {"inputs: [%0]\n%1 = %1", {{kAB, kF32}}, type_fails("tensor(#%1) is undefined")},
      {"inputs: [%0]\n%0 = %0", {{kAB, kF32}}, type_fails("tensor(%0) should be defined only once")},
      {"inputs: [%0]\n%1 = %0\n%1 = %0", {{kAB, kF32}},
       type_fails("tensor(%1) should be defined only once")},
      {"inputs: [%0]\n%1 = exp %0", {{kAB, kF32}}, DefType{kAB, kF32}},
      {"inputs: [%0]\n%1 = exp f1.0", {{kAB, kF32}}, type_fails("should be tensor")},
      {"inputs: [%0]\n%1 = sqrt %0", {{kAB, kRawI32}}, type_fails("element type(raw_i32) should be float")},
      {"inputs: [%0]\n%1 = %0 + f1.0", {{kAB, kF32}}, DefType{kAB, kF32}},
      {"inputs: [%0]\n%1 = i1 + %0", {{kAB, kF32}}, type_fails("type mismatch(should be int)")},
      {"inputs: [%0]\n%1 = f1.0 *_i %0", {{kAB, kRawI32}}, type_fails("type mismatch(should be float)")},
      {"inputs: [%0]\n%1 = f1.0 &_i %0", {{kAB, kF32}}, DefType{kAB, kRawI32}},
      {"inputs: [%0, %1]\n%2 = %0 &_f %1", {{kAB, kRawI32}, {kAB, kBf16}}, DefType{kAB, kF32}},
      {"inputs: [%0, %1]\n%2 = %0 +_fxp %1", {{kAB, int32()}, {kAB, kRawI32}},
       DefType{kAB, kRawI32}},
      {"inputs: [%0, %1]\n%2 = %0 +_fxp %1", {{kAB, kF32}, {kAB, kBf16}},
       type_fails("Input type mismatch(op: +_fxp, operand: f32)")},
      {"inputs: [%0]\n%1 = i1 +_fxp i2", {{kAB, kF32}}, type_fails("it should be propagated in primitive IR")},
      {"inputs: [%0]\n%1 = i1 + i2", {{kAB, kF32}}, type_fails("type mismatch(should be int)")},
      {"inputs: [%0, %1]\n%2 = %0 + %1", {{tagged({{"A", 4}, {"B", 1}}), kF32}, {tagged({{"B", 8}}), kF32}},
       DefType{tagged({{"A", 4}, {"B", 8}}), kF32}},
      {"inputs: [%0, %1]\n%2 = %0 + %1", {{tagged({{"A", 3}}), kF32}, {tagged({{"A", 4}}), kF32}},
       type_fails("shape should be compatible(lhs: [A_1=3], rhs: [A_1=4])")},
      {"inputs: [%0]\n%1 = +_fxp_sat t[A] %0", {{kAB, kBf16}}, DefType{tagged({{"B", 8}}), kBf16}},
      {"inputs: [%0]\n%1 = max_f t[A] %0", {{kAB, kRawI32}},
       type_fails("type mismatch(op: max_f, operand: raw_i32)")},
      {"inputs: [%0]\n%1 = + t[A B A] %0", {{kAB, kF32}}, DefType{kScalar, kF32}},
      {"inputs: [%0]\n%1 = + t[C] %0", {{kAB, kF32}}, type_fails("undefined axis to reduce")},
      {"inputs: [%0]\n%1 = + p[1] %0", {{kAB, kF32}}, DefType{tagged({{"A", 4}, {"B", 1}}), kF32}},
      {"inputs: [%0]\n%1 = + p[2] %0", {{kAB, kF32}}, type_fails("undefined axis to reduce")},
      {"inputs: [%0]\n%1 = cumsum t[Z] %0", {{kAB, kRawI32}}, DefType{kAB, kRawI32}},
      {"inputs: [%0]\n%1 = %0 to_f8", {{kAB, int8_range(0, 1)}}, DefType{kAB, kF32}},
      {"inputs: [%0]\n%1 = %0 to_i8", {{kAB, kF32}}, DefType{kAB, kRawI32}},
      {"inputs: [%0]\n%1 = %0 to_f8", {{kAB, kF32}},
       type_fails("type mismatch(conversion: to_f8, operand: f32)")},
      {"inputs: [%0]\n%1 = i3 to_f8", {{kAB, kF32}}, type_fails("should be tensor")},
      {"inputs: [%0]\n%1 = %0 as_i", {{kAB, kBf16}}, DefType{kAB, kRawI32}},
      {"inputs: [%0]\n%1 = %0 as_f", {{kAB, kRawI32}}, DefType{kAB, kF32}},
      // Every instruction is typed, also those the output does not use.
      {"inputs: [%0]\n%1 = exp %0\n%2 = %0", {{kAB, kRawI32}},
       type_fails("element type(raw_i32) should be float")},
  });
}

TEST(VecOpsTypeCheck, MaskMulIsFloat) {
  Expression::Binary mask{BinOp::MaskMulF, Operand::tensor(0), Operand::tensor(1)};
  TypeMap map{{DefId{0}, {kAB, kF32}}, {DefId{1}, {kAB, kF32}}};
  auto ok = type_of_expression(mask, map);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->element_type, kF32);
  map.insert_or_assign(DefId{1}, DefType{kAB, kRawI32});
  auto bad = type_of_expression(mask, map);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Input type mismatch(op: *_mask, operand: raw_i32)");
}

TEST(VecOpsTypeCheck, ConditionsAndBranches) {
  const TensorShape kE = tagged({{"E", 16}});
  run({
      {"inputs: [%0]\n%1 = if %0 == i0 { i0 } else { i1 }", {{kE, kRawI32}}, DefType{kE, kRawI32}},
      {"inputs: [%0, %1]\n%2 = if %1 == i0 { i0 } else { i1 }", {{kE, kRawI32}, {kE, kRawI32}},
       type_fails("condition lhs should be VE mainstream if both branches are scalar: "
             "condition.lhs.tensor_id()? (DefId(1)) != DefId(0) (DefId(0))")},
      {"inputs: [%0]\n%1 = if %0 == i0 { %0 } else { f1.0 }", {{kE, kF32}},
       type_fails("element types of condition should be identital")},
      {"inputs: [%0]\n%1 = if %0 == fN { %0 } else { f1.0 }", {{kE, kF32}}, DefType{kE, kF32}},
      {"inputs: [%0]\n%1 = if %0 == fN { %0 } else { f1.0 }", {{kE, kRawI32}},
       type_fails("element types of condition should be identital")},
      {"inputs: [%0]\n%1 = if f1.0 == %0 { %0 } else { f1.0 }", {{kE, kF32}},
       type_fails("lhs of condition should be tensor")},
      {"inputs: [%0, %1]\n%2 = if %0 < %1 { %0 } else { %1 }", {{kE, kRawI32}, {kE, int8_range(0, 1)}},
       type_fails("element types of both branch(t0: raw_i32, t1: i8) should be identical")},
      {"inputs: [%0, %1]\n%2 = if %0 < %1 { %0 } else { %0 }", {{kE, kF32}, {kE, kRawI32}},
       type_fails("element types of condition should be identital")},
      {"inputs: [%0, %1]\n%2 = if %0 < %1 { %0 } else { %0 }",
       {{tagged({{"E", 1}, {"A", 2}}), kF32}, {tagged({{"E", 16}, {"A", 2}}), kF32}},
       type_fails("condition should be broadcastable to lhs's shape.: cond_shape (" +
             tagged({{"E", 16}, {"A", 2}}).debug_string() + ") != t_cond_lhs.0 (" +
             tagged({{"E", 1}, {"A", 2}}).debug_string() + ")")},
      // Definitions of the true block are seen by the false block and after
      // the branch.
      {"inputs: [%0]\n%1 = if %0 > f0.0 { %2 = exp %0 %2 } else { %3 = %2 * f2.0 %3 }\n%4 = %2 + %3",
       {{kE, kF32}}, DefType{kE, kF32}},
      {"inputs: [%0]\n%1 = if %0 > f0.0 { %2 = exp %0 %2 } else { %2 = f1.0 %2 }", {{kE, kF32}},
       type_fails("tensor(%2) should be defined only once")},
      // Equal volumes: the false block's shape is chosen and must absorb the
      // condition's.
      {"inputs: [%0, %1, %2]\n%3 = if %0 > f0.0 { %1 } else { %2 }",
       {{tagged({{"A", 2}}), kF32}, {tagged({{"A", 4}}), kF32}, {tagged({{"B", 4}}), kF32}},
       type_fails("one shape should include all axes in other shape")},
      {"inputs: [%0, %1, %2]\n%3 = if %0 > f0.0 { %1 } else { %2 }",
       {{tagged({{"B", 4}}), kF32}, {tagged({{"A", 4}}), kF32}, {tagged({{"B", 4}}), kF32}},
       DefType{tagged({{"B", 4}}), kF32}},
      {"inputs: [%0, %1]\n%2 = if %0 > f0.0 { %1 } else { %0 }",
       {{tagged({{"A", 4}}), kF32}, {tagged({{"A", 1}, {"B", 8}}), kF32}},
       type_fails("condition should be broadcastable to branch's shape.: t_branch.0.clone() (" +
             tagged({{"A", 1}, {"B", 8}}).debug_string() + ") != cond_broadcasted_shape (" +
             tagged({{"A", 4}, {"B", 8}}).debug_string() + ")")},
  });
}

TEST(VecOpsTypeCheck, FilterCompaction) {
  const TensorShape kTK = tagged({{"T", 4}, {"K", 32}});
  const TensorShape kDyn = dynamic({{"T", SymExpr::const_int(4)}, {"K", SymExpr::var("n")}});
  run({
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[K], max_size: 8) %0",
       {{kTK, kF32}, {kTK, kRawI32}}, DefType{tagged({{"T", 4}, {"L", 8}}), kF32}},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, p[1], max_size: M = 8) %0",
       {{kTK, kF32}, {kTK, kRawI32}}, DefType{tagged({{"T", 4}, {"M", 8}}), kF32}},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[Z], max_size: 8) %0",
       {{kTK, kF32}, {kTK, kRawI32}}, DefType{tagged({{"T", 4}, {"K", 32}, {"L", 8}}), kF32}},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[K], max_size: (2 * 4)) %0",
       {{kTK, kF32}, {kTK, kRawI32}}, DefType{tagged({{"T", 4}, {"L", 8}}), kF32}},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[K], max_size: 8) %0",
       {{kTK, kF32}, {kTK, kF32}}, type_fails("element types of condition should be identital")},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[K], max_size: K) %0",
       {{kDyn, kF32}, {kTK, kRawI32}},
       DefType{dynamic({{"T", SymExpr::const_int(4)}, {"K", SymExpr::var("K")}}), kF32}},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[K], max_size: 8) %0",
       {{kDyn, kF32}, {kTK, kRawI32}}, type_fails("expected dynamic max size")},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[K], max_size: 8) i0",
       {{kDyn, kF32}, {kTK, kRawI32}}, type_fails("should be tensor")},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, p[7], max_size: 8) %0",
       {{kTK, kF32}, {kTK, kRawI32}},
       type_fails("filter axis position(7) should name a labelled axis of shape " + kTK.debug_string())},
      {"inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[K], max_size: 8) %0",
       {{unlabeled({4}), kF32}, {kTK, kRawI32}},
       type_fails("unsupported shape for vector ops: " + unlabeled({4}).debug_string())},
  });
}

TEST(VecOpsTypeCheck, FilterCompactionUnboundVariable) {
  auto program = parse_vector_ops(
      "inputs: [%0, %1]\n%2 = filter_compaction(%1 >= i5, t[K], max_size: n + 1) %0");
  ASSERT_TRUE(program.has_value());
  const TensorShape kTK = tagged({{"T", 4}, {"K", 32}});
  auto got = program->output_type({{kTK, kF32}, {kTK, kRawI32}});
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().message().empty());
}

TEST(VecOpsTypeCheck, DriverLeavesEarlierEntries) {
  auto insts = parse_insts("%1 = exp %0\n%2 = %0 +_fxp i1\n%3 = %1");
  ASSERT_TRUE(insts.has_value());
  TypeMap map{{DefId{0}, {kAB, kF32}}};
  auto r = type_check_insts(*insts, map);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Input type mismatch(op: +_fxp, operand: f32)");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.contains(DefId{1}));

  TypeMap untouched{{DefId{0}, {kAB, kF32}}};
  EXPECT_TRUE(type_check_insts({}, untouched).has_value());
  EXPECT_EQ(untouched.size(), 1u);
}

}  // namespace
}  // namespace korvane::ir
