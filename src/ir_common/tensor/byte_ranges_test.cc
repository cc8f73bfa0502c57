#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/interval_set.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_test_util.h"

namespace korvane {
namespace {

using tensor_test::unlabeled;

TensorShape strided(std::vector<uint64_t> sizes, std::vector<int64_t> strides, uint64_t offset = 0) {
  StridedShape s = StridedShape::from_sizes_and_strides(std::move(sizes), std::move(strides));
  s.offset = offset;
  return TensorShape(std::move(s));
}

// Inclusive (first, last) pairs.
std::vector<std::pair<uint64_t, uint64_t>> inclusive(const IntervalSet& set) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const Interval& i : set.iter()) out.emplace_back(i.start, i.end - 1);
  return out;
}

TEST(OccupiedByteRanges, PerShapeKind) {
  AxisTagSize p{AxisTag::label_stride(AxisTagLabel::from_static("p"), 1), 2};
  AxisTagSize t{AxisTag::label_stride(AxisTagLabel::from_static("t"), 1), 3};
  BufferShape padded;
  padded.partitioning_shape = {p};
  padded.tail_shape = {t};
  padded.tail_shape_alignment = 4;
  ElementType int4 = ElementType::Int4{QuantizationInfo{{{-1, 1}}, {}}};

  struct Case {
    std::string name;
    TensorShape shape;
    ElementType element_type;
    std::vector<std::pair<uint64_t, uint64_t>> expected;
  };
  std::vector<Case> cases = {
      {"dense", TensorShape(UnlabeledShape{{2, 3}}), ElementType::Float32{}, {{0, 23}}},
      {"no element", TensorShape(UnlabeledShape{{2, 0}}), ElementType::Float32{}, {}},
      {"scalar", TensorShape(), ElementType::RawInt8{}, {{0, 0}}},
      {"tail padding counts", TensorShape(padded), ElementType::Float32{}, {{0, 31}}},
      {"strided with a gap", strided({2, 2}, {4, 1}), ElementType::Float32{}, {{0, 7}, {16, 23}}},
      {"strided, touching rows", strided({2, 2}, {2, 1}), ElementType::Float32{}, {{0, 15}}},
      {"strided, overlapping rows", strided({2, 3}, {2, 1}), ElementType::Float32{}, {{0, 19}}},
      {"axes in any order", strided({2, 2}, {1, 4}), ElementType::Float32{}, {{0, 7}, {16, 23}}},
      {"offset", strided({2}, {3}, 1), ElementType::RawInt8{}, {{1, 1}, {4, 4}}},
      {"repeating axis", strided({3, 2}, {0, 1}), ElementType::Float32{}, {{0, 7}}},
      {"strided without element", strided({2, 0}, {4, 1}), ElementType::Float32{}, {}},
      {"two bytes per RawInt9", strided({2}, {2}), ElementType::RawInt9{}, {{0, 1}, {4, 5}}},
      {"packed 4-bit", strided({3}, {1}), int4, {{0, 1}}},
      // An element in the high half of a byte occupies that byte.
      {"packed 4-bit, odd positions", strided({2}, {2}, 1), int4, {{0, 1}}},
      {"packed 4-bit, far apart", strided({2}, {4}, 1), int4, {{0, 0}, {2, 2}}},
      {"dram", TensorShape(DramShape::from_legacy_strided_shape(std::get<TensorShape::StridedShape>(
                                                                    strided({2, 2}, {4, 1}).value)
                                                                    .inner)),
       ElementType::Float32{}, {{0, 7}, {16, 23}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inclusive(occupied_byte_ranges_of(c.shape, c.element_type)), c.expected);
  }
  EXPECT_EQ(inclusive(unlabeled({2, 3}, ElementType::Float32{}).occupied_byte_ranges()),
            (std::vector<std::pair<uint64_t, uint64_t>>{{0, 23}}));
}

}  // namespace
}  // namespace korvane
