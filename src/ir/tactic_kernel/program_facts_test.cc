#include "ir/tactic_kernel/program_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/tactic_kernel/tactic_kernel_testing.h"

namespace korvane::ir {
namespace {

using namespace testkit;

TensorDescriptor d(std::vector<AxisTagSize> axes, ElementType et = ElementType::Float32{}) {
  return {TaggedShape(std::move(axes)), std::move(et)};
}

LabelSet labels(std::initializer_list<const char*> texts) {
  LabelSet set;
  for (const char* t : texts) set.insert(t);
  return set;
}

TEST(TacticKernelProgramFacts, ReadLabels) {
  Read slid = read(d({ax("s", 8), ax("c", 2)}));
  slid.slides.push_back({tag("s"), 3});
  Read broadcasting = read(d({ax("c", 2)}));
  broadcasting.broadcasts.push_back({tag("b"), 4});
  struct Case {
    std::string name;
    std::vector<Read> reads;
    LabelSet expected;
  };
  const std::vector<Case> cases = {
      {"no reads", {}, {}},
      {"shared labels count once", {read(d({ax("m", 4), ax("n", 8)})), read(d({ax("n", 8), ax("m", 4)}))},
       labels({"m", "n"})},
      {"a slide delivers its replacement axes", {slid},
       [&] {
         LabelSet set;
         for (const auto& axis : slid.output_shape().inner) set.insert(std::string(axis.tag.label().text()));
         return set;
       }()},
      {"broadcasts deliver their axes", {broadcasting}, labels({"c", "b"})},
  };
  for (const Case& c : cases) {
    TensorKernel k;
    k.reads = c.reads;
    EXPECT_EQ(read_labels(k), c.expected) << c.name;
  }
  // Sliding replaces the slid label.
  TensorKernel k;
  k.reads = {slid};
  EXPECT_FALSE(read_labels(k).contains("s"));

  SymTensorKernel sym;
  sym.reads.push_back(read(desc<SymExpr>({ax<SymExpr>("m", 4), {tag("n"), SymExpr::var("n")}})));
  EXPECT_EQ(read_labels(sym), labels({"m", "n"}));
}

TEST(TacticKernelProgramFacts, ValueTypes) {
  const std::vector<TensorDescriptor> two = {d({ax("m", 4), ax("n", 8)}), d({ax("n", 8)}, ElementType::RawInt32{})};
  struct Case {
    std::string name;
    std::string program;
    std::vector<TensorDescriptor> inputs;
    size_t entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty program", "inputs: []", {}, 0, ""},
      {"inputs and one definition", "inputs: [%0, %1]\n%2 = %0 * %0", two, 3, ""},
      {"input redefined", "inputs: [%0, %1]\n%1 = exp %0", two, 0, "tensor(%1) should be defined only once"},
      {"type error", "inputs: [%0, %1]\n%2 = exp %1", two, 0, "element type(raw_i32) should be float"},
  };
  for (const Case& c : cases) {
    VectorOps ops = c.program == "inputs: []" ? VectorOps{} : program(c.program);
    const Result<TypeMap> types = value_types(ops, c.inputs);
    if (c.error.empty()) {
      ASSERT_TRUE(types.has_value()) << c.name << ": " << types.error().message();
      EXPECT_EQ(types->size(), c.entries) << c.name;
    } else {
      ASSERT_FALSE(types.has_value()) << c.name;
      EXPECT_EQ(types.error().message(), c.error) << c.name;
    }
  }

  const VectorOps ops = program("inputs: [%0, %1]\n%2 = %0 * %0");
  const TypeMap types = value_types(ops, two).value();
  EXPECT_EQ(types.at(DefId{0}), (DefType{TensorShape(two[0].shape), ElementType::Float32{}}));
  EXPECT_EQ(types.at(DefId{1}), (DefType{TensorShape(two[1].shape), ElementType::RawInt32{}}));

  // A repeated input takes the later type.
  const VectorOps twice{{DefId{0}, DefId{0}}, {}};
  EXPECT_EQ(value_types(twice, two).value().at(DefId{0}).element_type, ElementType(ElementType::RawInt32{}));

  const std::vector<SymTensorDescriptor> sym = {desc<SymExpr>({ax<SymExpr>("m", 4)})};
  const TypeMap sym_types = value_types(program("inputs: [%0]\n%1 = exp %0"), sym).value();
  EXPECT_EQ(sym_types.at(DefId{1}).shape, TensorShape(sym[0].shape));

  EXPECT_THROW((void)value_types(ops, std::vector<TensorDescriptor>{two[0]}), Panic);
}

TEST(TacticKernelProgramFacts, DescriptorOfValueType) {
  // A symbolic tagged shape keeps its axes and the element type.
  const DynamicTaggedShape hw({{tag("h"), SymExpr::var("n")}, {tag("w"), SymExpr(4)}});
  const Result<SymTensorDescriptor> sym = descriptor_of_value_type(DefType{TensorShape(hw), ElementType::Float32{}});
  ASSERT_TRUE(sym.has_value()) << sym.error().message();
  EXPECT_EQ(*sym, (SymTensorDescriptor{hw, ElementType::Float32{}}));

  // A static tagged shape's sizes become constants.
  const Result<SymTensorDescriptor> fixed =
      descriptor_of_value_type(DefType{TensorShape(TaggedShape({ax("m", 4)})), ElementType::RawInt32{}});
  ASSERT_TRUE(fixed.has_value()) << fixed.error().message();
  EXPECT_EQ(*fixed, (SymTensorDescriptor{DynamicTaggedShape({{tag("m"), SymExpr(4)}}), ElementType::RawInt32{}}));

  // A shape kind without an axis-list form yields no descriptor.
  const Result<SymTensorDescriptor> scalar = descriptor_of_value_type(DefType{TensorShape{}, ElementType::Float32{}});
  ASSERT_FALSE(scalar.has_value());
  EXPECT_EQ(scalar.error().message(), "cannot convert into OriginalShape from WrappedScalarShape");
}

TEST(TacticKernelProgramFacts, InstructionGroupsAndCounts) {
  const std::vector<TensorDescriptor> inputs = {d({ax("h", 4), ax("w", 8)}), d({ax("w", 8), ax("h", 4)}),
                                                d({ax("w", 8)})};
  struct Case {
    std::string name;
    std::string program;
    size_t reduces;
    size_t binaries;
    bool agree;
  };
  const std::vector<Case> cases = {
      {"only a reduce", "inputs: [%0, %1, %2]\n%3 = + t[w] %0\n%4 = %3 + %1\n%5 = %4 + %2", 1, 0, true},
      {"axes in another order count", "inputs: [%0, %1, %2]\n%3 = %0 + %1\n%4 = %3 + %2", 0, 1, true},
      {"a value with itself", "inputs: [%0, %1, %2]\n%3 = %0 + %0\n%4 = %3 + %1\n%5 = %4 + %2", 0, 1, true},
      {"a constant", "inputs: [%0, %1, %2]\n%3 = %0 + f1.0\n%4 = %3 + %1\n%5 = %4 + %2", 0, 1, true},
      {"reduces over one axis agree",
       "inputs: [%0, %1, %2]\n%3 = + t[w] %0\n%4 = max_f t[w] %0\n%5 = %3 + %4", 2, 1, true},
      {"reduces over other axes differ",
       "inputs: [%0, %1, %2]\n%3 = + t[w] %0\n%4 = + t[h] %0", 2, 0, false},
      {"A B A differs at the second",
       "inputs: [%0, %1, %2]\n%3 = + t[w] %0\n%4 = + t[h] %0\n%5 = + t[w] %1\n%6 = %3 + %5", 3, 1, false},
      {"A A B differs at the third",
       "inputs: [%0, %1, %2]\n%3 = + t[w] %0\n%4 = + t[w] %1\n%5 = + t[h] %0", 3, 0, false},
      {"equal shapes, other result types",
       "inputs: [%0, %1, %2]\n%3 = + t[w] %0\n%4 = %0 as_i\n%5 = min_i t[w] %4", 2, 0, false},
  };
  for (const Case& c : cases) {
    const VectorOps ops = program(c.program);
    const Result<TypeMap> typed = value_types(ops, inputs);
    ASSERT_TRUE(typed.has_value()) << c.name << ": " << typed.error().message();
    const TypeMap& types = *typed;
    const auto [reduces, others] = split_reduce_instructions(ops.insts);
    EXPECT_EQ(reduces.size(), c.reduces) << c.name;
    EXPECT_EQ(reduces.size() + others.size(), ops.insts.size()) << c.name;
    for (size_t i = 1; i < others.size(); ++i) EXPECT_LT(others[i - 1], others[i]) << c.name;
    EXPECT_EQ(count_binary_tensor_instructions(others, types), c.binaries) << c.name;
    EXPECT_EQ(reduce_types_agree(types, reduces), c.agree) << c.name;
  }

  const VectorOps ops = program("inputs: [%0]\n%1 = + t[w] %0");
  const TypeMap types = value_types(ops, std::vector<TensorDescriptor>{inputs[0]}).value();
  const auto [result, input] = reduce_type_pair(types, ops.insts[0]);
  EXPECT_EQ(result, &types.at(DefId{1}));
  EXPECT_EQ(input, &types.at(DefId{0}));
  EXPECT_THROW((void)reduce_type_pair(types, parse_inst("%1 = exp %0").value()), Panic);
}

}  // namespace
}  // namespace korvane::ir
