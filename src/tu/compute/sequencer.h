// The memory-access walk of a tensor-unit sequencer: the layout it reads, its
// element type, the read axes (outermost first, element strides, with a base
// offset) and the tail alignment its consumer needs.
#pragma once

#include <cstdint>

#include "ir_common/element_type.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape/buffer_shape.h"
#include "serde/serde.h"

namespace korvane::tu {

struct Sequencer {
  BufferShape source_shape;
  ElementType element_type;
  Projection projection;
  uint64_t target_tail_shape_alignment = 0;

  friend bool operator==(const Sequencer&, const Sequencer&) = default;
};
KV_RECORD(Sequencer, source_shape, element_type, projection, target_tail_shape_alignment);

}  // namespace korvane::tu
