#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/global.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/shape/tagged_shape.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

AxisTagSize tsz(std::string_view label, uint64_t size) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size};
}

uint64_t slices() { return global_config().num_slices(); }

struct BufferCase {
  std::string name;
  std::vector<std::pair<AxisClass, ProjList>> classes;
  uint64_t tail_alignment;
  std::vector<AxisTagSize> in_slice;
  std::vector<AxisTagSize> tail;
};

TEST(MultiToBufferShape, Table) {
  const AxisClass P = AxisClass::Partitioning;
  const AxisClass H = AxisClass::InSlice;
  const AxisClass MR = AxisClass::TrfMacRows;
  const AxisClass T = AxisClass::Access;
  const ProjList part = list({ax("p", slices())});
  const BufferCase cases[] = {
      {"access tail", {{P, part}, {MR, sized({2})}, {H, list({ax("h", 4)})}, {T, list({ax("t", 8)})}}, 8,
       {tsz("a", 2), tsz("h", 4)}, {tsz("t", 8)}},
      {"empty access", {{P, part}, {H, list({ax("h", 4)})}, {T, {}}}, 8, {tsz("h", 4)}, {}},
      {"no in-slice", {{P, part}, {MR, sized({2})}}, 8, {tsz("a", 2)}, {}},
      {"alignment 1", {{P, part}, {H, sized({2, 4})}}, 1, {tsz("a", 2), tsz("b", 4)}, {}},
      {"one tail axis", {{P, part}, {H, sized({2, 4, 8})}}, 8, {tsz("a", 2), tsz("b", 4)}, {tsz("c", 8)}},
      {"whole in-slice tail", {{P, part}, {H, sized({4, 2, 2})}}, 8, {}, {tsz("a", 4), tsz("b", 2), tsz("c", 2)}},
      {"split dropped", {{AxisClass::Split, list({ax("s", 3)})}, {P, part}, {H, sized({8})}}, 8, {}, {tsz("a", 8)}},
      // A pack whose trailing positions stay below the alignment: its own
      // axes are the tail.
      {"single pack", {{P, part}, {H, list({ax("a", 2), pk({ax("b", 2), ax("c", 3)}, 0, 2)})}}, 8, {tsz("a", 2)},
       {tsz("b", 2), tsz("c", 3)}},
      // Trailing positions of a whole aligned block: a `Dummy` in-slice axis
      // counts the blocks.
      {"dummy blocks", {{P, part}, {H, list({ax("a", 2), pk({ax("b", 2), ax("c", 3)}, 0, 10)})}}, 8,
       {tsz("a", 2), AxisTagSize{AxisTag::dummy(), 2}}, {tsz("b", 2), tsz("c", 3)}},
      // Two empty packs at the inner end merge into one.
      {"empty packs", {{P, part}, {H, list({ax("a", 2), ax("b", 2), pk({}, 0, 1), pk({}, 0, 1)})}}, 8, {tsz("a", 2)},
       {tsz("b", 2), AxisTagSize{AxisTag::dummy(), 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiShape s = MultiShape::new_shape(c.classes);
    s.tail_alignment = c.tail_alignment;
    Result<BufferShape> b = MultiShape::to_buffer_shape(s);
    ASSERT_TRUE(b.has_value()) << b.error().chain();
    EXPECT_TRUE(b->chip_shape.empty());
    EXPECT_TRUE(b->cluster_shape.empty());
    EXPECT_EQ(b->partitioning_shape, (std::vector<AxisTagSize>{tsz("p", slices())}));
    EXPECT_EQ(b->in_slice_shape, c.in_slice);
    EXPECT_EQ(b->tail_shape, c.tail);
    EXPECT_EQ(b->tail_shape_alignment, c.tail_alignment);
  }
}

TEST(MultiToBufferShape, PaddedPackUnifiesTail) {
  // A pack with leading positions goes into the tail whole and sets the gap
  // flag: a tail of several axes becomes one "UNIFIED" axis.
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Partitioning, list({ax("p", slices())}));
  cs.emplace_back(AxisClass::InSlice, list({ax("a", 2), pk({ax("b", 2), ax("c", 3)}, 2, 0)}));
  MultiShape s = MultiShape::new_shape(std::move(cs));
  Result<BufferShape> b = MultiShape::to_buffer_shape(s);
  ASSERT_TRUE(b.has_value()) << b.error().chain();
  ASSERT_EQ(b->tail_shape.size(), 1u);
  EXPECT_EQ(b->tail_shape[0].tag, AxisTag::label_stride("UNIFIED", 1));
}

TEST(MultiToBufferShape, PartitioningMismatch) {
  std::vector<std::pair<AxisClass, ProjList>> cs;
  cs.emplace_back(AxisClass::Partitioning, list({ax("p", slices() * 2)}));
  cs.emplace_back(AxisClass::InSlice, sized({8}));
  Result<BufferShape> b = MultiShape::to_buffer_shape(MultiShape::new_shape(std::move(cs)));
  ASSERT_FALSE(b.has_value());
  BufferShape expected;
  expected.partitioning_shape = {tsz("p", slices() * 2)};
  expected.tail_shape = {tsz("a", 8)};
  expected.tail_shape_alignment = 8;
  EXPECT_EQ(b.error().message(), expected.to_string());
  EXPECT_NE(b.error().chain().find("invalid partitioning shape volume"), std::string::npos);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(MultiToBufferShape, BufferShapeText) {
  BufferShape b;
  b.tail_shape_alignment = 64;
  const std::string part = axes_to_string({});
  EXPECT_EQ(b.to_string(), fmt::format("{0} | {0} | {0} | {0} | {0}(64)", part));
  b.tail_shape = {AxisTagSize{AxisTag::label_stride("e", 1), 4}};
  EXPECT_EQ(b.to_string(), fmt::format("{0} | {0} | {0} | {0} | {1}(64)", part, axes_to_string(b.tail_shape)));
}

}  // namespace
}  // namespace korvane
