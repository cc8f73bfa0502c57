#include "ir_common/tensor/buffer_view.h"

#include <fmt/format.h>

#include "base/int_math.h"

namespace korvane::buffer_view_detail {

namespace {

std::string layout_text(const ShapeWithStride& layout) {
  return fmt::format("ShapeWithStride {{ shape: [{}], stride: [{}] }}", fmt::join(layout.shape, ", "),
                     fmt::join(layout.stride, ", "));
}

}  // namespace

Result<uint64_t> check_view(const Buffer& buffer, const ShapeWithStride& layout, uint64_t element_offset,
                            uint64_t width, std::string_view type_name, bool check_bool) {
  uint64_t span = layout.volume();
  uint64_t end = span + element_offset;
  uint64_t byte_end = end;
  if (width > 1) {
    auto product = checked_mul(end, width);
    if (!product) return err("overflow");
    byte_end = *product;
  }
  if (byte_end > buffer.size())
    return err("out of bounds for {} - end: {}, offset: {}, size: {}", layout_text(layout), byte_end,
               buffer.offset(), buffer.size());
  uint64_t start = buffer.offset() + element_offset * width;
  const uint8_t* address = buffer.mem()->ptr() + start;
  if (width > 1 && reinterpret_cast<uintptr_t>(address) % width != 0)
    return err("pointer {:#x} not aligned to {} for type {}", reinterpret_cast<uintptr_t>(address), width,
               type_name);
  if (check_bool && span != 0 && buffer.mem()->capacity() != 0) {
    for (uint64_t i = 0; i < span; ++i) {
      uint8_t b = address[i];
      if (b > 1) return err("invalid bool at element {}: 0x{:02x}", i, b);
    }
  }
  return start;
}

StridedArrayShape view_shape(const ShapeWithStride& layout) { return layout.array_shape(); }

}  // namespace korvane::buffer_view_detail
