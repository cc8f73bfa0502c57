// Stored forms of the shape records: every record comes back unchanged from
// every form, and its JSON text has the keys, order and value kinds of the
// stored format.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ir_common/shape/buffer_shape.h"
#include "ir_common/shape/dram_shape.h"
#include "ir_common/shape/shape_test_util.h"
#include "ir_common/shape/split_shape.h"
#include "ir_common/shape/spm_shape.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/shape/unlabeled_shape.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "serde/cbor.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane {
namespace {

using serde_testing::expect_round_trips;
using shape_test::ls;
using shape_test::lss;

SymExpr c(int64_t v) { return SymExpr::const_int(v); }
SymExpr var(const char* name) { return SymExpr::var(name); }

// The JSON of the axis "h_1=2" and of the strided axis "w_1=4:1".
constexpr const char* kH = R"({"tag":{"LabelStride":{"label":{"inner":"h"},"stride":1}},"size":2})";
constexpr const char* kW = R"({"tag":{"LabelStride":{"label":{"inner":"w"},"stride":1}},"size":4,"stride":1})";

std::vector<uint8_t> bytes(std::initializer_list<int> head, std::string_view text = "") {
  std::vector<uint8_t> out;
  for (int b : head) out.push_back(static_cast<uint8_t>(b));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A round trip of `value` and its JSON text against the text written out by
// hand; the hand-written text must also read back to the value.
template <class T>
void expect_stored_form(const T& value, const std::string& json, const std::string& label) {
  expect_round_trips(value, label);
  EXPECT_EQ(to_json(value), json) << label;
  Result<T> back = from_json<T>(json);
  ASSERT_TRUE(back) << label << ": " << back.error().message();
  EXPECT_TRUE(*back == value) << label;
}

TEST(ShapeSerde, TaggedShapes) {
  expect_stored_form(TaggedShape(), R"({"inner":[]})", "EmptyTagged");
  expect_stored_form(TaggedShape({ls("h", 1, 2)}), fmt::format(R"({{"inner":[{}]}})", kH), "Tagged");
  const TaggedShape mixed({AxisTagSize{AxisTag::broadcast(), 3}, AxisTagSize{AxisTag::dummy(), 1}, ls("c", 8, 4)});
  expect_round_trips(mixed, "TaggedMixed");
  expect_stored_form(DynamicTaggedShape{{DynamicAxisTagSize{AxisTag::label_stride("h", 1), var("n")}}},
                     R"({"inner":[{"tag":{"LabelStride":{"label":{"inner":"h"},"stride":1}},"size":{"Var":"n"}}]})",
                     "DynamicTagged");

  // Key order does not matter on reading.
  Result<TaggedShape> swapped =
      from_json<TaggedShape>(R"({"inner":[{"size":2,"tag":{"LabelStride":{"label":{"inner":"h"},"stride":1}}}]})");
  ASSERT_TRUE(swapped) << swapped.error().message();
  EXPECT_EQ(*swapped, TaggedShape({ls("h", 1, 2)}));
  // A symbolic size where a plain one is stored.
  EXPECT_FALSE(from_json<TaggedShape>(
      R"({"inner":[{"tag":{"LabelStride":{"label":{"inner":"h"},"stride":1}},"size":{"Var":"n"}}]})"));

  Result<TaggedShape, CborError> from_symbolic =
      from_cbor<TaggedShape>(to_cbor(DynamicTaggedShape{{DynamicAxisTagSize{AxisTag::none(), var("n")}}}));
  ASSERT_FALSE(from_symbolic);
  EXPECT_EQ(from_symbolic.error().message(), "invalid type: map, expected integer");

  // An empty shape: a one-entry map, "inner", an empty array.
  EXPECT_EQ(to_cbor(TaggedShape()), concat({bytes({0xA1, 0x65}, "inner"), bytes({0x80})}));
}

TEST(ShapeSerde, UnlabeledShapes) {
  expect_stored_form(UnlabeledShape{}, R"({"sizes":[]})", "EmptyUnlabeled");
  expect_stored_form(UnlabeledShape{{2, 3, UINT64_MAX}}, R"({"sizes":[2,3,18446744073709551615]})", "Unlabeled");
  expect_stored_form(DynamicUnlabeledShape{{var("N"), c(64)}}, R"({"sizes":[{"Var":"N"},{"ConstInt":64}]})",
                     "DynamicUnlabeled");
  // A one-entry map, "sizes", then one expression per size.
  const std::vector<uint8_t> cbor = to_cbor(DynamicUnlabeledShape{{c(1)}});
  const std::vector<uint8_t> head = bytes({0xA1, 0x65}, "sizes");
  ASSERT_GE(cbor.size(), head.size() + 1);
  EXPECT_EQ(std::vector<uint8_t>(cbor.begin(), cbor.begin() + head.size()), head);
  EXPECT_EQ(cbor[head.size()], 0x81);
  EXPECT_FALSE(from_json<UnlabeledShape>(R"({"sizes":[-1]})"));
  EXPECT_FALSE(from_json<UnlabeledShape>(R"({})"));
}

TEST(ShapeSerde, StridedShapes) {
  expect_stored_form(StridedShape{}, R"({"axes":[],"offset":0})", "EmptyStrided");
  expect_stored_form(StridedShape{{lss("w", 1, 4, 1)}, 7}, fmt::format(R"({{"axes":[{}],"offset":7}})", kW), "Strided");
  expect_round_trips(StridedShape{{lss("w", 1, 4, -3), AxisTagSizeStride{AxisTag::broadcast(), 2, 0}}, 0},
                     "StridedNegative");
  expect_stored_form(DynamicStridedShape{{DynamicAxisTagSizeStride{AxisTag::none(), var("n"), c(1)}}, 5},
                     R"({"axes":[{"tag":"None","size":{"Var":"n"},"stride":{"ConstInt":1}}],"offset":5})",
                     "DynamicStrided");
}

TEST(ShapeSerde, BufferShapes) {
  const BufferShape buffer{{AxisTagSize{AxisTag::dummy(), 2}}, {}, {ls("h", 1, 2)}, {}, {}, 8};
  expect_stored_form(buffer,
                     fmt::format(R"({{"chip_shape":{{"inner":[{{"tag":"Dummy","size":2}}]}},)"
                                 R"("cluster_shape":{{"inner":[]}},"partitioning_shape":{{"inner":[{}]}},)"
                                 R"("in_slice_shape":{{"inner":[]}},"tail_shape":{{"inner":[]}},)"
                                 R"("tail_shape_alignment":8}})",
                                 kH),
                     "Buffer");
  expect_round_trips(BufferShape{}, "EmptyBuffer");

  const BufferStridedShape strided{Projection{},      Projection{}, Projection{{lss("w", 1, 4, 1)}, 0},
                                   Projection{{}, 3}, Projection{}, 16};
  expect_stored_form(strided,
                     fmt::format(R"({{"chip_shape":{{"axes":[],"base":0}},"cluster_shape":{{"axes":[],"base":0}},)"
                                 R"("partitioning_shape":{{"axes":[{}],"base":0}},)"
                                 R"("in_slice_shape":{{"axes":[],"base":3}},"tail_shape":{{"axes":[],"base":0}},)"
                                 R"("tail_shape_alignment":16}})",
                                 kW),
                     "BufferStrided");
}

TEST(ShapeSerde, DramShapes) {
  const DramShape dram{TaggedShape({ls("h", 1, 2)}), StridedShape{{lss("w", 1, 4, 1)}, 0}};
  const std::string dram_json =
      fmt::format(R"({{"inter_chip_axes":{{"inner":[{}]}},"intra_chip_axes":{{"axes":[{}],"offset":0}}}})", kH, kW);
  expect_stored_form(dram, dram_json, "Dram");

  expect_stored_form(SplitDramShape{StridedShape{}, dram, {}},
                     fmt::format(R"({{"split":{{"axes":[],"offset":0}},"inner":{},"valid_sizes":[]}})", dram_json),
                     "SplitDramNoValidSizes");
  // Each valid size is a two-item sequence: label, then size, in the
  // record's order.
  const SplitDramShape split{StridedShape{{lss("w", 1, 4, 1)}, 0}, dram, {{"w", 3}, {"h", 1}}};
  expect_stored_form(split,
                     fmt::format(R"({{"split":{{"axes":[{}],"offset":0}},"inner":{},)"
                                 R"("valid_sizes":[[{{"inner":"w"}},3],[{{"inner":"h"}},1]]}})",
                                 kW, dram_json),
                     "SplitDram");
  EXPECT_FALSE(from_json<SplitDramShape>(fmt::format(R"({{"split":{{"axes":[],"offset":0}},"inner":{}}})", dram_json)));
}

TEST(ShapeSerde, SpmShapes) {
  const SpmShape spm{TaggedShape(), TaggedShape({ls("h", 1, 2)}), TaggedShape(), TaggedShape()};
  expect_stored_form(spm,
                     fmt::format(R"({{"chip":{{"inner":[]}},"cluster":{{"inner":[{}]}},"pe":{{"inner":[]}},)"
                                 R"("in_pe":{{"inner":[]}}}})",
                                 kH),
                     "Spm");
  // Four entries, each key with its text head, each value a tagged shape.
  const std::vector<uint8_t> empty_tagged = concat({bytes({0xA1, 0x65}, "inner"), bytes({0x80})});
  EXPECT_EQ(to_cbor(SpmShape{}),
            concat({bytes({0xA4, 0x64}, "chip"), empty_tagged, bytes({0x67}, "cluster"), empty_tagged,
                    bytes({0x62}, "pe"), empty_tagged, bytes({0x65}, "in_pe"), empty_tagged}));
  EXPECT_FALSE(from_json<SpmShape>(R"({"chip":{"inner":[]},"cluster":{"inner":[]},"pe":{"inner":[]}})"));
}

TEST(ShapeSerde, SplitShapes) {
  const BufferShape buffer{{}, {}, {ls("h", 1, 2)}, {}, {}, 0};
  expect_stored_form(SplitShape{TaggedShape({ls("h", 1, 2)}), buffer},
                     fmt::format(R"({{"split":{{"inner":[{}]}},"inner":{{"chip_shape":{{"inner":[]}},)"
                                 R"("cluster_shape":{{"inner":[]}},"partitioning_shape":{{"inner":[{}]}},)"
                                 R"("in_slice_shape":{{"inner":[]}},"tail_shape":{{"inner":[]}},)"
                                 R"("tail_shape_alignment":0}}}})",
                                 kH, kH),
                     "Split");

  // Split entries are two-item sequences: the axis position, then the factor.
  expect_stored_form(SplitUnlabeledShape{{{0, 4}, {1, 2}}, UnlabeledShape{{2, 3}}},
                     R"({"split":[[0,4],[1,2]],"inner":{"sizes":[2,3]}})", "SplitUnlabeled");
  expect_stored_form(SplitUnlabeledShape{}, R"({"split":[],"inner":{"sizes":[]}})", "EmptySplitUnlabeled");
  expect_stored_form(DynamicSplitUnlabeledShape{{{0, var("k")}}, DynamicUnlabeledShape{{var("N"), c(64)}}},
                     R"({"split":[[0,{"Var":"k"}]],"inner":{"sizes":[{"Var":"N"},{"ConstInt":64}]}})",
                     "DynamicSplitUnlabeled");
  // The axis position is an 8-bit number.
  EXPECT_FALSE(from_json<SplitUnlabeledShape>(R"({"split":[[256,4]],"inner":{"sizes":[2]}})"));
}

TEST(ShapeSerde, KindsInsideTensorShape) {
  struct Case {
    std::string name;
    TensorShape shape;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"Unlabeled", TensorShape(UnlabeledShape{{2}}), R"({"UnlabeledShape":{"inner":{"sizes":[2]}}})"},
      {"Tagged", TensorShape(TaggedShape()), R"({"TaggedShape":{"inner":{"inner":[]}}})"},
      {"Spm", TensorShape(SpmShape{}),
       R"({"SpmShape":{"inner":{"chip":{"inner":[]},"cluster":{"inner":[]},"pe":{"inner":[]},"in_pe":{"inner":[]}}}})"},
      {"SplitUnlabeled", TensorShape(SplitUnlabeledShape{{{0, 2}}, UnlabeledShape{{3}}}),
       R"({"SplitUnlabeledShape":{"inner":{"split":[[0,2]],"inner":{"sizes":[3]}}}})"},
      {"DynamicSplitUnlabeled", TensorShape(DynamicSplitUnlabeledShape{{}, DynamicUnlabeledShape{}}),
       R"({"DynamicSplitUnlabeledShape":{"inner":{"split":[],"inner":{"sizes":[]}}}})"},
  };
  for (const Case& k : cases) expect_stored_form(k.shape, k.json, k.name);
}

}  // namespace
}  // namespace korvane
