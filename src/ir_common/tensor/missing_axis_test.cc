#include "ir_common/tensor/missing_axis.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/shape/buffer_shape.h"

namespace korvane {
namespace {

AxisTagSize axis(const char* label, uint64_t size) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::from_static(label), 1), size};
}

TEST(CollectMissingAxis, AxesOfEveryPartAreFound) {
  BufferShape shape;
  shape.chip_shape = {AxisTagSize{AxisTag::dummy(), 2}};
  shape.cluster_shape = {axis("c", 2)};
  shape.partitioning_shape = {axis("p", 4)};
  shape.in_slice_shape = {axis("i", 3)};
  shape.tail_shape = {axis("t", 8), axis("u", 5)};
  shape.tail_shape_alignment = 64;

  struct Case {
    std::string name;
    AxisTagSize axis;
    bool missing;
  };
  std::vector<Case> cases = {
      {"chip", AxisTagSize{AxisTag::dummy(), 2}, false},
      {"cluster", axis("c", 2), false},
      {"partitioning", axis("p", 4), false},
      {"in-slice", axis("i", 3), false},
      {"tail", axis("u", 5), false},
      {"other size", axis("t", 4), true},
      {"other stride", AxisTagSize{AxisTag::label_stride(AxisTagLabel::from_static("t"), 2), 8}, true},
      {"other label", axis("x", 8), true},
      {"other kind", AxisTagSize{AxisTag::none(), 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxisTagSizeSet missing = {axis("z", 1)};
    collect_missing_axis(shape, missing, c.axis);
    EXPECT_EQ(missing.size(), c.missing ? 2u : 1u);
    EXPECT_EQ(missing.contains(c.axis), c.missing);
    // A second time the set does not grow.
    collect_missing_axis(shape, missing, c.axis);
    EXPECT_EQ(missing.size(), c.missing ? 2u : 1u);
  }
}

}  // namespace
}  // namespace korvane
