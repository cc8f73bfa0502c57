#include "ir/kernel_read/debug_form.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::ir {
namespace {

TEST(ReadDebugForm, TagsAndTheirParts) {
  const AxisTagSize skew{AxisTag::from_label("h"), 3};
  struct Case {
    std::string name;
    std::string actual;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"none", debug_form(AxisTag::none()), "None"},
      {"broadcast", debug_form(AxisTag::broadcast()), "Broadcast"},
      {"dummy", debug_form(AxisTag::dummy()), "Dummy"},
      {"label stride", debug_form(AxisTag::from_label("C")),
       "LabelStride { label: AxisTagLabel { inner: \"C\" }, stride: 1 }"},
      {"mod skewed", debug_form(AxisTag::mod_skewed("w", 2, skew)),
       "ModSkewedLabelStride { label: AxisTagLabel { inner: \"w\" }, stride: 2, skewing_axis: h_1=3 }"},
      {"symbolic stride", debug_form(AxisTag::label_symbolic_stride("N", SymExpr(1))),
       "LabelSymbolicStride { inner: LabelSymbolicStride { label: AxisTagLabel { inner: \"N\" }, stride: "
       "ConstInt(1) } }"},
      {"sparse", debug_form(AxisTag::sparse(SparseAxis{"k", 96, 2}, "c", 4)),
       "SparseLabelStride { inner: SparseLabelStride { sparse_axis: SparseAxis { symbol: SparseAxisSymbol { "
       "inner: \"k\" }, valid_length: 96, stride: 2 }, label: AxisTagLabel { inner: \"c\" }, stride: 4 } }"},
      {"escaped label", debug_form(AxisTagLabel::owned("a\"b\\c\nd\te\r\x01'")),
       "AxisTagLabel { inner: \"a\\\"b\\\\c\\nd\\te\\r\\u{1}'\" }"},
      {"record", debug_form(LabelSymbolicStride{"n", SymExpr::var("s")}),
       "LabelSymbolicStride { label: AxisTagLabel { inner: \"n\" }, stride: Var(\"s\") }"},
      {"largest index", debug_form_axis_index(255), "AxisIndex(255)"},
      {"smallest index", debug_form_axis_index(0), "AxisIndex(0)"},
      {"negative constant", debug_form(SymExpr(-1)), "ConstInt(-1)"},
      {"bool", debug_form(SymExpr::const_bool(false)), "ConstBool(false)"},
      {"operation", debug_form(SymExpr::node_as_given(SymExprOp::Add, SymExpr(2), SymExpr::var("x"))),
       "BinOp { inner: BinOp { op: Add, args: [ConstInt(2), Var(\"x\")] } }"},
      {"hex lower", debug_form(AxisTag::label_stride("a", 255), {false, DebugHex::Lower}),
       "LabelStride { label: AxisTagLabel { inner: \"a\" }, stride: ff }"},
      {"hex upper", debug_form_axis_index(171, {false, DebugHex::Upper}), "AxisIndex(AB)"},
      {"hex negative", debug_form(SymExpr(-1), {false, DebugHex::Lower}), "ConstInt(ffffffffffffffff)"},
      {"expanded", debug_form(AxisTag::from_label("C"), {true, DebugHex::Off}),
       "LabelStride {\n    label: AxisTagLabel {\n        inner: \"C\",\n    },\n    stride: 1,\n}"},
      {"expanded tuple", debug_form_axis_index(7, {true, DebugHex::Off}), "AxisIndex(\n    7,\n)"},
      {"expanded unit", debug_form(AxisTag::broadcast(), {true, DebugHex::Off}), "Broadcast"},
      {"expanded list",
       debug_form(SymExpr::node_as_given(SymExprOp::Mul, SymExpr(2), SymExpr(3)), {true, DebugHex::Off}),
       "BinOp {\n    inner: BinOp {\n        op: Mul,\n        args: [\n            ConstInt(\n                2,\n"
       "            ),\n            ConstInt(\n                3,\n            ),\n        ],\n    },\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(ReadDebugForm, AxesAndDescriptors) {
  const std::vector<AxisTagSize> axes = {{AxisTag::from_label("a"), 4}, {AxisTag::from_label("b"), 8}};
  const std::vector<DynamicAxisTagSize> dyn = {{AxisTag::from_label("a"), SymExpr::var("n")},
                                               {AxisTag::from_label("b"), SymExpr(2)}};
  const AxisTag a = AxisTag::from_label("a");
  const AxisTag none = AxisTag::none();
  const std::vector<const AxisTag*> tags = {&a, &none};
  struct Case {
    std::string name;
    std::string actual;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"axis", debug_form(axes[0]), "a_1=4"},
      {"dynamic axis", debug_form(dyn[0]), "a_1=n"},
      {"axis list", debug_form(std::span<const AxisTagSize>(axes)), "[a_1=4, b_1=8]"},
      {"empty list", debug_form(std::span<const AxisTagSize>()), "[]"},
      {"dynamic list", debug_form(std::span<const DynamicAxisTagSize>(dyn)), "[a_1=n, b_1=2]"},
      {"tag list", debug_form(std::span<const AxisTag* const>(tags)),
       "[LabelStride { label: AxisTagLabel { inner: \"a\" }, stride: 1 }, None]"},
      {"descriptor", debug_form(TensorDescriptor{TaggedShape(axes), ElementType::Float32{}}),
       "TensorDescriptor { shape: [a_1=4, b_1=8], element_type: Float32 }"},
      {"symbolic descriptor", debug_form(SymTensorDescriptor{DynamicTaggedShape{dyn}, ElementType::RawInt32{}}),
       "SymTensorDescriptor { shape: Dynamic[a_1=n, b_1=2], element_type: RawInt32 }"},
      {"join none", join_axes({}, ", "), ""},
      {"join one", join_axes(std::span<const DynamicAxisTagSize>(dyn).first(1), ", "), "a_1=n"},
      {"join two", join_axes(dyn, " x "), "a_1=n x b_1=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
}  // namespace korvane::ir
