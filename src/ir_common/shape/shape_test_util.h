// Builders shared by the shape tests.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/panic_text.h"
#include "config/editions.h"
#include "config/global.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane::shape_test {

inline AxisTagSize ls(const char* label, uint64_t stride, uint64_t size) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), stride), size};
}
inline AxisTagSizeStride lss(const char* label, uint64_t tag_stride, uint64_t size, int64_t stride) {
  return AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::owned(label), tag_stride), size, stride};
}

inline Config config_with(uint32_t chips, uint32_t clusters, uint32_t slices) {
  Config c = config::editions::tessarin_s();
  c.mutable_fields().num_chips = chips;
  c.mutable_fields().num_clusters = clusters;
  c.mutable_fields().num_slices = slices;
  return c;
}

using korvane::testkit::panic_text;

}  // namespace korvane::shape_test
