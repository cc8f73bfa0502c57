#include "serde/testing.h"
#include "ir_common/tensor_shape/tree_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane {
namespace {

using serde_testing::ReadCase;
using serde_testing::run_read_cases;
using serde_testing::tree;

AxisTagSize ls(const char* label, uint64_t size) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size};
}

const char* const AXIS_A = R"({"tag":{"LabelStride":{"label":{"inner":"a"},"stride":1}},"size":4})";

TEST(TensorShapeTreeReader, TensorShape) {
  const std::string tagged = std::string(R"({"TaggedShape":{"inner":{"inner":[)") + AXIS_A + "]}}}";
  const std::vector<ReadCase<TensorShape>> cases = {
      {R"("WrappedScalarShape")", TensorShape(), ""},
      {R"({"WrappedScalarShape":17})", TensorShape(), ""},
      {R"({"UnlabeledShape":{"inner":{"sizes":[2,3]}}})", TensorShape(UnlabeledShape{{2, 3}}), ""},
      {tagged, TensorShape(TaggedShape({ls("a", 4)})), ""},
      {R"({"StridedShape":{"inner":{"axes":[],"offset":5},"extra":1}})", TensorShape(StridedShape{{}, 5}), ""},
      {R"("SpmShape")", std::nullopt, "missing enum variant content"},
      {R"("UnlabeledShape")", std::nullopt, "missing enum variant content"},
      {R"("Scalar")", std::nullopt, "unknown enum variant"},
      {"{}", std::nullopt, "unknown enum variant"},
      {"2", std::nullopt, "invalid value (enum variant expected)"},
      {R"({"BufferShape":5})", std::nullopt, "invalid value (object expected)"},
      {R"({"BufferShape":{}})", std::nullopt, "field errors (inner: missing field)"},
      // The kind order decides, so the faulty BufferShape wins over a good
      // TaggedShape.
      {R"({"TaggedShape":{"inner":{"inner":[]}},"BufferShape":{}})", std::nullopt,
       "field errors (inner: missing field)"},
      {R"({"UnlabeledShape":{"inner":{"sizes":[2,-3]}}})", std::nullopt,
       "field errors (inner: field errors (sizes: value is out of bounds))"},
      {R"({"BufferShape":{"inner":{"chip_shape":{"inner":[]},"cluster_shape":[],"tail_shape_alignment":1.0}}})",
       std::nullopt,
       "field errors (inner: field errors (cluster_shape: invalid value (object expected), partitioning_shape: "
       "missing field, in_slice_shape: missing field, tail_shape: missing field, tail_shape_alignment: "
       "conversion not supported))"},
      {R"({"DramShape":{"inner":{"inter_chip_axes":{"inner":[{"tag":"Dummy"}]},"intra_chip_axes":{"axes":[]}}}})",
       std::nullopt,
       "field errors (inner: field errors (inter_chip_axes: field errors (inner: field errors (size: missing "
       "field)), intra_chip_axes: field errors (offset: missing field)))"},
  };
  run_read_cases(cases, read_tensor_shape);
}

TEST(TensorShapeTreeReader, SplitShapes) {
  BufferShape empty_buffer;
  const std::string buffer =
      R"({"chip_shape":{"inner":[]},"cluster_shape":{"inner":[]},"partitioning_shape":{"inner":[]},)"
      R"("in_slice_shape":{"inner":[]},"tail_shape":{"inner":[]},"tail_shape_alignment":0})";
  run_read_cases(std::vector<ReadCase<SplitShape>>{
                {std::string(R"({"split":{"inner":[)") + AXIS_A + R"(]},"inner":)" + buffer + "}",
                 SplitShape{TaggedShape({ls("a", 4)}), empty_buffer}, ""},
                {R"({"split":[]})", std::nullopt,
                 "field errors (split: invalid value (object expected), inner: missing field)"},
                {"[]", std::nullopt, "invalid value (object expected)"},
            },
            read_split_shape);

  const std::string dram = R"({"inter_chip_axes":{"inner":[]},"intra_chip_axes":{"axes":[],"offset":0}})";
  const std::string head = R"({"split":{"axes":[],"offset":0},"inner":)" + dram + R"(,"valid_sizes":)";
  const SplitDramShape expected{StridedShape{}, DramShape{}, {{AxisTagLabel::owned("a"), 3}}};
  run_read_cases(std::vector<ReadCase<SplitDramShape>>{
                {head + R"([[{"inner":"a"},3]]})", expected, ""},
                // Elements past the second of a pair are not looked at.
                {head + R"([[{"inner":"a"},3,"x"]]})", expected, ""},
                {head + "3}", std::nullopt, "field errors (valid_sizes: invalid value (array expected))"},
                {head + R"([[{"inner":"a"}]]})", std::nullopt,
                 "field errors (valid_sizes: invalid value (an array of length 2 expected))"},
                {head + R"([[{"inner":"a"},3],[{"inner":"b"},-1],[1]]})", std::nullopt,
                 "field errors (valid_sizes: value is out of bounds)"},
                {R"({"inner":{}})", std::nullopt,
                 "field errors (split: missing field, inner: field errors (inter_chip_axes: missing field, "
                 "intra_chip_axes: missing field), valid_sizes: missing field)"},
            },
            read_split_dram_shape);
}

}  // namespace
}  // namespace korvane
