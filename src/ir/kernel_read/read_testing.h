// Test support, for *_test.cc files only: axis tags, tagged axes,
// descriptors and reads built from short label lists.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ir/kernel_read/read.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/tagged_shape.h"

namespace korvane::testkit {

// The tag `label_stride`.
inline AxisTag tag(const char* label, uint64_t stride = 1) {
  return AxisTag::label_stride(AxisTagLabel::owned(label), stride);
}

// The axis `label_stride=size`.
inline AxisTagSize ax(const char* label, uint64_t size, uint64_t stride = 1) { return {tag(label, stride), size}; }

inline TaggedShape shape(std::vector<AxisTagSize> axes) { return TaggedShape(std::move(axes)); }

inline ir::TensorDescriptor desc(std::vector<AxisTagSize> axes, ElementType et = ElementType::Float32{}) {
  return {TaggedShape(std::move(axes)), std::move(et)};
}

// A plain read of `input`: no lookup, subtraction or reshaping.
template <class S>
ir::GenericRead<S> read(ir::GenericTensorDescriptor<S> input) {
  ir::GenericRead<S> r;
  r.input = std::move(input);
  return r;
}

// A plain read of the axes.
inline ir::Read make_read(std::vector<AxisTagSize> axes, ElementType et = ElementType::Float32{}) {
  return read(desc(std::move(axes), std::move(et)));
}

}  // namespace korvane::testkit
