#include "serde/testing.h"
#include "ir_common/axis/tree_reader.h"

#include <gtest/gtest.h>

#include "base/panic_text.h"

#include <optional>
#include <string>
#include <vector>

#include "ir_common/axis/axis_tag.h"
#include "ir_common/axis/fetch_network.h"

namespace korvane {
namespace {

using serde_testing::ReadCase;
using serde_testing::run_read_cases;
using serde_testing::tree;

AxisTagLabel label(const char* text) { return AxisTagLabel::owned(text); }

TEST(AxisTreeReader, AxisTag) {
  const std::string ls_a = R"({"label":{"inner":"a"},"stride":2})";
  const std::vector<ReadCase<AxisTag>> cases = {
      {R"("None")", AxisTag::none(), ""},
      {R"("Broadcast")", AxisTag::broadcast(), ""},
      {R"("Dummy")", AxisTag::dummy(), ""},
      {R"("LabelStride")", std::nullopt, "missing enum variant content"},
      {R"("SparseLabelStride")", std::nullopt, "missing enum variant content"},
      {R"("dummy")", std::nullopt, "unknown enum variant"},
      {R"({"LabelStride":)" + ls_a + "}", AxisTag::label_stride(label("a"), 2), ""},
      // Keys are tried in variant order, not in document order; a unit
      // variant's value is not looked at.
      {R"({"Dummy":5,"LabelStride":)" + ls_a + "}", AxisTag::label_stride(label("a"), 2), ""},
      {R"({"LabelStride":7,"None":[1]})", AxisTag::none(), ""},
      {R"({"Broadcast":null,"Other":1})", AxisTag::broadcast(), ""},
      {R"({"ModSkewedLabelStride":{"label":{"inner":"m"},"stride":1,"skewing_axis":{"tag":"Dummy","size":4}}})",
       AxisTag::mod_skewed(label("m"), 1, AxisTagSize{AxisTag::dummy(), 4}), ""},
      {R"({"SparseLabelStride":{"inner":{"sparse_axis":{"symbol":{"inner":"s"},"valid_length":3,"stride":2},)"
       R"("label":{"inner":"a"},"stride":4}}})",
       AxisTag::sparse(SparseAxis{SparseAxisSymbol(CowStr(std::string("s"))), 3, 2}, label("a"), 4), ""},
      {"{}", std::nullopt, "unknown enum variant"},
      {R"({"Other":{}})", std::nullopt, "unknown enum variant"},
      {"3", std::nullopt, "invalid value (enum variant expected)"},
      {"null", std::nullopt, "invalid value (enum variant expected)"},
      {R"(["None"])", std::nullopt, "invalid value (enum variant expected)"},
      {R"({"LabelStride":3})", std::nullopt, "invalid value (object expected)"},
      {R"({"LabelStride":{}})", std::nullopt, "field errors (label: missing field, stride: missing field)"},
      {R"({"LabelStride":{"label":"a","stride":-1}})", std::nullopt,
       "field errors (label: invalid value (object expected), stride: value is out of bounds)"},
      {R"({"LabelStride":{"label":{"inner":5},"stride":1.5}})", std::nullopt,
       "field errors (label: field errors (inner: invalid value (string expected)), stride: conversion not "
       "supported)"},
      {R"({"LabelStride":{"label":{"inner":"a"},"stride":"2"}})", std::nullopt,
       "field errors (stride: invalid value (unsigned integer expected))"},
      {R"({"ModSkewedLabelStride":{"label":{"inner":"m"},"stride":1,"skewing_axis":{"tag":"Odd"}}})", std::nullopt,
       "field errors (skewing_axis: field errors (tag: unknown enum variant, size: missing field))"},
      {R"({"LabelSymbolicStride":{"label":{"inner":"a"}}})", std::nullopt,
       "field errors (inner: missing field)"},
      {R"({"SparseLabelStride":{"inner":{"sparse_axis":{"symbol":{"inner":"s"},"valid_length":3},)"
       R"("label":{"inner":"a"},"stride":"x"}}})",
       std::nullopt,
       "field errors (inner: field errors (sparse_axis: field errors (stride: missing field), stride: invalid "
       "value (unsigned integer expected)))"},
  };
  run_read_cases(cases, read_axis_tag);
}

// An object of the members, moved in (an initializer list would copy the
// nested trees).
ValueTree object_of(std::string k1, ValueTree v1, std::string k2 = {}, ValueTree v2 = {}, std::string k3 = {},
                    ValueTree v3 = {}) {
  std::vector<ValueMember> members;
  members.push_back(ValueMember{std::move(k1), std::move(v1)});
  if (!k2.empty()) members.push_back(ValueMember{std::move(k2), std::move(v2)});
  if (!k3.empty()) members.push_back(ValueMember{std::move(k3), std::move(v3)});
  return ValueTree::object(std::move(members));
}

// A document tree of `depth` nested skewing axes, as a reader of another
// document form could hand over.
ValueTree skewed_tree(int depth) {
  ValueTree tag = ValueTree::string("None");
  for (int i = 0; i < depth; ++i) {
    ValueTree axis = object_of("tag", std::move(tag), "size", ValueTree::unsigned_int(1));
    ValueTree fields = object_of("label", object_of("inner", ValueTree::string("m")), "stride",
                                 ValueTree::unsigned_int(1), "skewing_axis", std::move(axis));
    tag = object_of("ModSkewedLabelStride", std::move(fields));
  }
  return tag;
}

TEST(AxisTreeReader, DeepSkewingAxesAreRefused) {
  // A document tree holds at most 127 levels, three per skewing axis, so the
  // deepest tree that can be handed over reads; a deeper one cannot be built.
  auto fine = read_axis_tag(skewed_tree(40));
  ASSERT_TRUE(fine.has_value()) << fine.error().message().substr(0, 200);
  EXPECT_TRUE(fine->to_string().starts_with("m_1(+%m_1(+%"));
  EXPECT_EQ(testkit::panic_text([] { (void)skewed_tree(1500); }),
            "a value tree nests at most 127 levels of arrays and objects");
}

TEST(AxisTreeReader, TagRecords) {
  run_read_cases(std::vector<ReadCase<AxisTagLabel>>{
                {R"({"inner":"x/f"})", label("x/f"), ""},
                {R"({"inner":"x","other":1})", label("x"), ""},
                {R"("x")", std::nullopt, "invalid value (object expected)"},
                {"{}", std::nullopt, "field errors (inner: missing field)"},
                {R"({"inner":1})", std::nullopt, "field errors (inner: invalid value (string expected))"},
            },
            read_axis_tag_label);
  run_read_cases(std::vector<ReadCase<SparseAxis>>{
                {R"({"symbol":{"inner":"s"},"valid_length":0,"stride":18446744073709551615})",
                 SparseAxis{SparseAxisSymbol(CowStr(std::string("s"))), 0, UINT64_MAX}, ""},
                {R"({"symbol":"s","valid_length":-3,"stride":true})", std::nullopt,
                 "field errors (symbol: invalid value (object expected), valid_length: value is out of bounds, "
                 "stride: invalid value (unsigned integer expected))"},
            },
            read_sparse_axis);
  run_read_cases(std::vector<ReadCase<SparseLabelStride>>{
                {R"({"label":{"inner":"a"}})", std::nullopt,
                 "field errors (sparse_axis: missing field, stride: missing field)"},
            },
            read_sparse_label_stride);
  Result<LabelSymbolicStride, RecordReadError> symbolic = read_label_symbolic_stride(tree(R"({"stride":1})"));
  ASSERT_FALSE(symbolic);
  EXPECT_EQ(symbolic.error().message().substr(0, 36), "field errors (label: missing field, ");
}

TEST(AxisTreeReader, BroadcastKinds) {
  const std::string t = R"("dim0_volume":2,"dim1_volume":3)";
  const std::vector<ReadCase<BroadcastKind>> cases = {
      {R"("Direct")", BroadcastKind{BroadcastKind::Direct{}}, ""},
      {R"({"Direct":7,"Transpose":{)" + t + "}}", BroadcastKind{BroadcastKind::Direct{}}, ""},
      {R"({"Transpose":{)" + t + "}}", BroadcastKind{BroadcastKind::Transpose{2, 3}}, ""},
      {R"({"Dim0Broadcast":{)" + t + R"(,"dim0_chunk_volume":4,"tile_label":null}})",
       BroadcastKind{BroadcastKind::Dim0Broadcast{2, 3, 4, std::nullopt}}, ""},
      {R"({"CustomDim1Broadcast":{"broadcast_axes":[{"class_stride":1,"size":2,"slice_size":3}],)"
       R"("dim0_chunk_volume":5}})",
       BroadcastKind{BroadcastKind::CustomDim1Broadcast{{CustomBroadcastAxisInfo{1, 2, 3}}, 5}}, ""},
      {R"("Transpose")", std::nullopt, "missing enum variant content"},
      {R"("Broadcast")", std::nullopt, "unknown enum variant"},
      {"{}", std::nullopt, "unknown enum variant"},
      {"1", std::nullopt, "invalid value (enum variant expected)"},
      {R"({"Transpose":[2,3]})", std::nullopt, "invalid value (object expected)"},
      {R"({"Transpose":{"dim0_volume":2}})", std::nullopt, "field errors (dim1_volume: missing field)"},
      // An optional field must still be present.
      {R"({"Dim1Broadcast":{)" + t + R"(,"dim0_chunk_volume":4}})", std::nullopt,
       "field errors (tile_label: missing field)"},
      // The first faulty element is the list's error, without its index.
      {R"({"CustomDim1Broadcast":{"broadcast_axes":[{"class_stride":1,"size":2,"slice_size":3},{"size":1}],)"
       R"("dim0_chunk_volume":-1}})",
       std::nullopt,
       "field errors (broadcast_axes: field errors (class_stride: missing field, slice_size: missing field), "
       "dim0_chunk_volume: value is out of bounds)"},
      {R"({"CustomDim1Broadcast":{"broadcast_axes":{},"dim0_chunk_volume":1}})", std::nullopt,
       "field errors (broadcast_axes: invalid value (array expected))"},
  };
  run_read_cases(cases, read_broadcast_kind);
  run_read_cases(std::vector<ReadCase<CustomBroadcastAxisInfo>>{
                {R"({"size":"x","slice_size":1})", std::nullopt,
                 "field errors (class_stride: missing field, size: invalid value (unsigned integer expected))"},
                {"[1,2,3]", std::nullopt, "invalid value (object expected)"},
            },
            read_custom_broadcast_axis_info);
}

}  // namespace
}  // namespace korvane
