#include "ir/vector_program/output_descriptor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/vector_ops/parser.h"

namespace korvane::ir {
namespace {

VectorOps program_of(std::vector<uint64_t> inputs, std::vector<std::string> texts) {
  VectorOps ops;
  for (uint64_t i : inputs) ops.inputs.push_back(DefId{i});
  for (const auto& text : texts) {
    auto inst = parse_inst(text);
    if (!inst.has_value()) ADD_FAILURE() << text << ": " << inst.error().message();
    ops.insts.push_back(inst.value_or(Instruction{}));
  }
  return ops;
}

TEST(VecProgOutputDescriptor, BothSizeForms) {
  const TensorDescriptor a{TaggedShape({{AxisTag::from_label("a"), 4}, {AxisTag::from_label("b"), 2}}),
                           ElementType::Float32{}};
  const TensorDescriptor b{TaggedShape({{AxisTag::from_label("a"), 1}}), ElementType::RawInt32{}};
  const VectorOps copy = program_of({0}, {"%1 = %0"});
  auto same = vector_ops_output_descriptor(copy, std::vector<TensorDescriptor>{a});
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(*same, a);

  const VectorOps bits = program_of({0, 1}, {"%2 = %0 *_i %1"});
  auto mismatch = vector_ops_output_descriptor(bits, std::vector<TensorDescriptor>{a, b});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "Input type mismatch(op: *_i, operand: f32)");
  TensorDescriptor a_raw = a;
  a_raw.element_type = ElementType::RawInt32{};
  auto raw = vector_ops_output_descriptor(bits, std::vector<TensorDescriptor>{a_raw, b});
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  EXPECT_EQ(*raw, a_raw);

  const SymTensorDescriptor n{DynamicTaggedShape{{{AxisTag::from_label("a"), SymExpr::var("n")}}},
                              ElementType::Float32{}};
  auto sym = vector_ops_output_descriptor(copy, std::vector<SymTensorDescriptor>{n});
  ASSERT_TRUE(sym.has_value()) << sym.error().message();
  EXPECT_EQ(*sym, n);

  EXPECT_THROW((void)vector_ops_output_descriptor(copy, std::vector<TensorDescriptor>{a, b}), Panic);
}

}  // namespace
}  // namespace korvane::ir
