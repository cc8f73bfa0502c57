// The stored form of a buffer shape: its five axis lists are written as
// tagged shapes, so the record goes through a mirror with those fields.
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/shape/tagged_shape.h"

namespace korvane {

namespace {

struct StoredBufferShape {
  TaggedShape chip_shape;
  TaggedShape cluster_shape;
  TaggedShape partitioning_shape;
  TaggedShape in_slice_shape;
  TaggedShape tail_shape;
  uint64_t tail_shape_alignment = 0;
};
KV_RECORD(StoredBufferShape, chip_shape, cluster_shape, partitioning_shape, in_slice_shape, tail_shape,
          tail_shape_alignment);
KV_RECORD_OPTIONS(StoredBufferShape, .name = "BufferShape");

}  // namespace

void kv_write(Writer& w, const BufferShape& shape) {
  const StoredBufferShape stored{TaggedShape(shape.chip_shape),         TaggedShape(shape.cluster_shape),
                                 TaggedShape(shape.partitioning_shape), TaggedShape(shape.in_slice_shape),
                                 TaggedShape(shape.tail_shape),         shape.tail_shape_alignment};
  write_value(w, stored);
}

bool kv_read(Reader& r, BufferShape& shape) {
  StoredBufferShape stored;
  if (!read_value(r, stored)) return false;
  shape = BufferShape{std::move(stored.chip_shape.inner),         std::move(stored.cluster_shape.inner),
                      std::move(stored.partitioning_shape.inner), std::move(stored.in_slice_shape.inner),
                      std::move(stored.tail_shape.inner),         stored.tail_shape_alignment};
  return true;
}

}  // namespace korvane
