// The tabular text of a buffer strided shape. It sits apart from the other
// buffer shape code because it needs the table renderer.
#include <fmt/format.h>

#include "base/text_table.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane {

namespace {

// One part: a column per axis; rows tags, sizes, strides.
std::string part_table(const std::vector<AxisTagSizeStride>& axes) {
  TextTableRows rows(3);
  for (const AxisTagSizeStride& a : axes) {
    rows[0].push_back(fmt::format("{}", a.tag));
    rows[1].push_back(fmt::format("{}", a.size));
    rows[2].push_back(fmt::format("{}", a.stride));
  }
  return render_text_table(rows, ASCII_TEXT_TABLE);
}

}  // namespace

std::string BufferStridedShape::to_string() const {
  const TextTableRows outer = {{part_table(chip_shape.axes), part_table(cluster_shape.axes),
                                part_table(partitioning_shape.axes), part_table(in_slice_shape.axes),
                                part_table(tail_shape.axes)}};
  return "BufferStridedShape\n" + render_text_table(outer, BORDERLESS_TEXT_TABLE);
}

}  // namespace korvane
