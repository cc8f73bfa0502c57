#include "ir/tensor_kernel/kernel_checks.h"
#include "ir/kernel_read/read_testing.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::make_read;
using testkit::shape;

template <class T>
void expect_result(const Result<T>& result, const std::string& error, const std::string& name) {
  if (error.empty()) {
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error().message();
  } else {
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().message(), error) << name;
  }
}

TEST(ReadKernelChecks, ReadGroup) {
  Read index = make_read({ax("i", 4)}, ElementType::RawInt8{});
  index.table_lookup = TableLookUp::table(ElementType::Float16{});
  index.subtraction = Subtraction::tensor();
  const Read table = make_read({ax("t", 16)}, ElementType::Float16{});
  const Read zero_points = make_read({ax("i", 4)}, ElementType::Float16{});
  // The table check comes first: a missing table is reported even though
  // the zero-point tensor is missing as well.
  expect_result(verify_read_group(index, nullptr, nullptr), "Condition failed: `!self.has_table_lookup()`",
                "no table");
  expect_result(verify_read_group(index, &table, nullptr), "Condition failed: `!self.has_subtraction_tensor()`",
                "no zero-point tensor");
  expect_result(verify_read_group(index, &table, &zero_points),
                "Condition failed: `matches!(subtraction_tensor.input.element_type, ElementType::RawInt4 "
                "|\nElementType::RawInt8)`",
                "zero points of a float type");
  Read plain = make_read({ax("a", 4)});
  expect_result(verify_read_group(plain, nullptr, nullptr), "", "plain");
  expect_result(verify_read_group(plain, nullptr, &zero_points), "Condition failed: `self.has_subtraction_tensor()`",
                "unwanted zero points");
  Read raw = make_read({ax("a", 4)}, ElementType::RawInt8{});
  raw.subtraction = Subtraction::tensor();
  const Read raw_zero_points = make_read({ax("a", 4)}, ElementType::RawInt8{});
  expect_result(verify_read_group(raw, nullptr, &raw_zero_points), "", "tensor zero points");
  const SymRead sym{};
  EXPECT_FALSE(verify_read_group<SymExpr>(sym, &sym, nullptr).has_value());
}

TEST(ReadKernelChecks, ZeroPointsAndEinsumTypes) {
  const Read plain = make_read({ax("a", 4)});
  Read single = make_read({ax("a", 4)}, ElementType::RawInt8{});
  single.subtraction = Subtraction::single(3);
  Read raw32 = make_read({ax("a", 4)}, ElementType::RawInt32{});
  struct Case {
    std::string name;
    std::vector<const Read*> main_reads;
    bool has_ein_ops;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plain without einsum", {&plain, &plain}, false, ""},
      {"zero point without einsum", {&single}, false, "Only ein_ops inputs can have zero point"},
      {"later zero point without einsum", {&plain, &single}, false, "Only ein_ops inputs can have zero point"},
      {"einsum with one group", {&plain}, true, "At least two inputs should be given"},
      {"einsum operands with zero points", {&single, &single, &plain}, true, ""},
      {"zero point on third group", {&single, &single, &single}, true, "Only ein_ops inputs can have zero point"},
  };
  for (const auto& c : cases) {
    expect_result(verify_zero_point_placement<uint64_t>(c.main_reads, c.has_ein_ops), c.error, c.name);
  }

  Read transmuted = raw32;
  transmuted.has_transmutation = true;
  struct TypeCase {
    std::string name;
    std::vector<const Read*> main_reads;
    ElementType einops_input_type;
    std::string error;
  };
  const std::vector<TypeCase> type_cases = {
      {"floats", {&plain, &plain}, ElementType::Float32{}, ""},
      {"raw first", {&raw32, &plain}, ElementType::Float32{},
       "Type mismatch between Read output and EinOps input: &read_output_type (RawInt32) != einops_input_type "
       "(Float32)"},
      {"transmuted first", {&transmuted, &plain}, ElementType::Float32{}, ""},
      {"raw second", {&plain, &raw32}, ElementType::Float32{},
       "Type mismatch between Read output and EinOps input: &read_output_type (RawInt32) != einops_input_type "
       "(Float32)"},
      {"third not compared", {&single, &single, &plain}, ElementType::RawInt32{}, ""},
  };
  for (const auto& c : type_cases) {
    expect_result(verify_einsum_operand_types<uint64_t>(c.main_reads, c.einops_input_type), c.error, c.name);
  }
}

TEST(ReadKernelChecks, VectorOpsInputs) {
  const ElementType f32 = ElementType::Float32{};
  const TensorDescriptor main{shape({ax("a", 4), ax("c", 8)}), f32};
  struct Case {
    std::string name;
    std::vector<TensorDescriptor> inputs;
    size_t count;
    TensorDescriptor output;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"single", {main}, 1, main, ""},
      {"count", {main}, 2, main, "input_descriptors.len() (1) != vector_ops.inputs.len() (2)"},
      {"first is not the output", {main}, 1, {shape({ax("a", 4)}), f32},
       "&input_descriptors[0] (TensorDescriptor { shape: [a_1=4, c_1=8], element_type: Float32 }) != &output "
       "(TensorDescriptor { shape: [a_1=4], element_type: Float32 })"},
      {"quantized input", {main, {shape({ax("a", 4)}), ElementType::int8_from_scale(3, 0.5).value()}}, 2, main,
       "VectorOps inputs should be integer or Float32"},
      {"unit axis of another tag", {main, {shape({ax("a", 4), ax("b", 1)}), f32}}, 2, main,
       "non-broadcastable: mainstream [a_1=4, c_1=8] vs. substream [a_1=4, b_1=1]"},
      {"unit axis", {main, {shape({ax("a", 1)}), ElementType::RawInt32{}}}, 2, main, ""},
      {"other size", {main, {shape({ax("a", 2)}), f32}}, 2, main,
       "non-broadcastable: mainstream [a_1=4, c_1=8] vs. substream [a_1=2]"},
      {"free order", {main, {shape({ax("c", 8), ax("a", 4)}), f32}}, 2, main, ""},
      {"scalar substream", {main, {shape({}), f32}}, 2, main, ""},
      {"repeated tag, last size", {{shape({ax("a", 4), ax("a", 8)}), f32}, {shape({ax("a", 8)}), f32}}, 2,
       {shape({ax("a", 4), ax("a", 8)}), f32}, ""},
      {"repeated tag, first size", {{shape({ax("a", 4), ax("a", 8)}), f32}, {shape({ax("a", 4)}), f32}}, 2,
       {shape({ax("a", 4), ax("a", 8)}), f32},
       "non-broadcastable: mainstream [a_1=4, a_1=8] vs. substream [a_1=4]"},
      {"scalar mainstream", {{shape({}), f32}, {shape({ax("a", 1)}), f32}}, 2, {shape({}), f32},
       "non-broadcastable: mainstream [] vs. substream [a_1=1]"},
  };
  for (const auto& c : cases) {
    expect_result(verify_vector_ops_inputs<uint64_t>(c.inputs, c.count, c.output), c.error, c.name);
  }

  // Symbolic sizes compare structurally; a variable is never trivial.
  const SymTensorDescriptor sym_main{DynamicTaggedShape{{{AxisTag::from_label("a"), SymExpr::var("n")}}}, f32};
  const SymTensorDescriptor sym_unit{DynamicTaggedShape{{{AxisTag::from_label("a"), SymExpr(1)}}}, f32};
  const SymTensorDescriptor sym_other{DynamicTaggedShape{{{AxisTag::from_label("a"), SymExpr::var("m")}}}, f32};
  const std::vector<SymTensorDescriptor> fits = {sym_main, sym_unit, sym_main};
  expect_result(verify_vector_ops_inputs<SymExpr>(fits, 3, sym_main), "", "symbolic fits");
  const std::vector<SymTensorDescriptor> misfit = {sym_main, sym_other};
  expect_result(verify_vector_ops_inputs<SymExpr>(misfit, 2, sym_main),
                "non-broadcastable: mainstream Dynamic[a_1=n] vs. substream Dynamic[a_1=m]", "symbolic misfit");
}

TEST(ReadKernelChecks, WriteInputTags) {
  const std::string b_tag = "LabelStride { label: AxisTagLabel { inner: \"b\" }, stride: 1 }";
  const std::string a_tag = "LabelStride { label: AxisTagLabel { inner: \"a\" }, stride: 1 }";
  struct Case {
    std::string name;
    TaggedShape write_input;
    TaggedShape output;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"same", shape({ax("a", 4), ax("b", 8)}), shape({ax("a", 2), ax("b", 8)}), ""},
      {"unit axes ignored", shape({ax("x", 1), ax("a", 4)}), shape({ax("a", 4), ax("y", 1)}), ""},
      {"missing tag", shape({ax("a", 4), ax("b", 1)}), shape({ax("a", 4), ax("c", 1), ax("b", 8)}),
       "self.write.input().shape.iter_non_trivial_tags().collect_vec() ([" + a_tag +
           "]) != output.shape.iter_non_trivial_tags().collect_vec() ([" + a_tag + ", " + b_tag + "])"},
      {"order matters", shape({ax("a", 4), ax("b", 8)}), shape({ax("b", 8), ax("a", 4)}),
       "self.write.input().shape.iter_non_trivial_tags().collect_vec() ([" + a_tag + ", " + b_tag +
           "]) != output.shape.iter_non_trivial_tags().collect_vec() ([" + b_tag + ", " + a_tag + "])"},
      {"empty", shape({}), shape({ax("a", 1)}), ""},
  };
  for (const auto& c : cases) expect_result(verify_write_input_tags(c.write_input, c.output), c.error, c.name);

  const DynamicTaggedShape sym_write{{{AxisTag::from_label("a"), SymExpr::var("n")}}};
  const DynamicTaggedShape sym_unit{{{AxisTag::from_label("a"), SymExpr(1)}}};
  EXPECT_FALSE(verify_write_input_tags(sym_write, sym_unit).has_value());
  EXPECT_TRUE(verify_write_input_tags(sym_unit, DynamicTaggedShape{}).has_value());
}

}  // namespace
}  // namespace korvane::ir
