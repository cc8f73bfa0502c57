#include "ir_common/shape/strided_shape.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_common/shape/shape_test_util.h"

namespace korvane {
namespace {

using shape_test::lss;

AxisTagSizeStride tss(AxisTag tag, uint64_t size, int64_t stride) { return AxisTagSizeStride{std::move(tag), size, stride}; }

TEST(ShapeStrided, MergeAxes) {
  struct Case {
    const char* name;
    std::vector<AxisTagSizeStride> axes;
    uint64_t offset;
    std::string want;
  };
  const AxisTag sparse_a = AxisTag::sparse(SparseAxis{SparseAxisSymbol{"s"}, 4, 1}, AxisTagLabel::owned("a"), 4);
  const AxisTag sparse_b = AxisTag::sparse(SparseAxis{SparseAxisSymbol{"t"}, 4, 1}, AxisTagLabel::owned("a"), 1);
  const Case cases[] = {
      {"one label walked contiguously", {lss("a", 8, 4, 8), lss("a", 1, 8, 1)}, 0, "[a_1=32:1]"},
      {"three axes", {lss("a", 16, 2, 16), lss("a", 4, 4, 4), lss("a", 1, 4, 1)}, 0, "[a_1=32:1]"},
      {"memory gap", {lss("a", 8, 4, 16), lss("a", 1, 8, 1)}, 0, "[a_8=4:16, a_1=8:1]"},
      {"label gap", {lss("a", 16, 4, 8), lss("a", 1, 8, 1)}, 0, "[a_16=4:8, a_1=8:1]"},
      {"two labels", {lss("a", 1, 2, 8), lss("b", 1, 8, 1)}, 0, "[a_1=2:8, b_1=8:1]"},
      {"unit and empty axes dropped", {lss("a", 8, 4, 8), lss("b", 1, 1, 100), lss("c", 1, 0, 3), lss("a", 1, 8, 1)},
       0, "[a_1=32:1]"},
      {"untagged axes", {tss(AxisTag::none(), 2, 6), tss(AxisTag::none(), 3, 2)}, 0, "[None=6:2]"},
      {"broadcast axes", {tss(AxisTag::broadcast(), 2, 0), tss(AxisTag::broadcast(), 3, 0)}, 0, "[Broadcast=6:0]"},
      {"untagged and tagged stay apart", {tss(AxisTag::none(), 2, 8), lss("a", 1, 8, 1)}, 0, "[None=2:8, a_1=8:1]"},
      {"offset kept", {lss("a", 8, 4, 8), lss("a", 1, 8, 1)}, 5, "5:[a_1=32:1]"},
      {"sparse axes of different records stay apart", {tss(sparse_a, 2, 4), tss(sparse_b, 4, 1)}, 0,
       fmt::format("[{}=2:4, {}=4:1]", sparse_a, sparse_b)},
      {"no axes", {}, 0, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StridedShape s{c.axes, c.offset};
    s.merge_axes();
    EXPECT_EQ(s.to_string(), c.want);
  }
}

TEST(ShapeStrided, StrideAxisCeil) {
  const StridedShape s{{lss("a", 1, 4, 10), lss("b", 1, 10, 1), lss("a", 1, 3, 40)}, 7};
  // The first axis of the tag is coarsened, rounding its size up; the offset stays.
  EXPECT_EQ(s.stride_axis_ceil(AxisTag::label_stride(AxisTagLabel::owned("b"), 1), 4).to_string(),
            "7:[a_1=4:10, b_1=3:4, a_1=3:40]");
  EXPECT_EQ(s.stride_axis_ceil(AxisTag::label_stride(AxisTagLabel::owned("a"), 1), 2).to_string(),
            "7:[a_1=2:20, b_1=10:1, a_1=3:40]");
  EXPECT_EQ(s.to_string(), "7:[a_1=4:10, b_1=10:1, a_1=3:40]");
  // Tags compare in all fields: the label alone does not find an axis.
  EXPECT_EQ(shape_test::panic_text([&] { (void)s.stride_axis_ceil(AxisTag::label_stride(AxisTagLabel::owned("b"), 2), 2); }),
            "called `Option::unwrap()` on a `None` value");
}

}  // namespace
}  // namespace korvane
