#include "tu/compute/element_type_rules.h"

#include <algorithm>

#include <fmt/core.h>

#include "config/global.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane::tu {

namespace {

using K = ElementKind;

[[noreturn]] void unreachable() { panic("internal error: entered unreachable code"); }

bool is_8bit_wide(K k) {
  return k == K::Float8e4m3 || k == K::Float8e5m2 || k == K::RawInt8 || k == K::RawInt9 || k == K::Int8 ||
         k == K::DoubleInt4;
}
bool is_4bit_wide(K k) { return k == K::RawInt4 || k == K::RawInt5 || k == K::Int4; }
bool is_int4_family(K k) { return k == K::RawInt4 || k == K::Int4 || k == K::DoubleInt4; }

ElementType built(Result<ElementType> r) {
  if (!r) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", r.error().message()));
  return *std::move(r);
}

}  // namespace

uint64_t mac_width(const ElementType& element_type) {
  const uint64_t w = global_config().mac_width();
  const K k = element_type.kind();
  if (is_8bit_wide(k)) return w;
  if (is_4bit_wide(k)) return 2 * w;
  if (k == K::Bfloat16) return w / 2;
  KV_PANIC("internal error: entered unreachable code: mac_width is not defined for {}", debug_string(element_type));
}

uint64_t feed_buffer_width(const ElementType& element_type) {
  const uint64_t w = global_config().shift_register_width();
  const K k = element_type.kind();
  if (is_8bit_wide(k)) return w;
  if (is_4bit_wide(k)) return 2 * w;
  if (k == K::Bfloat16) return w / 2;
  KV_PANIC("internal error: entered unreachable code: feed_buffer_width is not defined for {}",
           debug_string(element_type));
}

namespace {

// (maximum left padding, maximum right padding) of the feed buffer.
std::pair<uint64_t, uint64_t> feed_buffer_padding(const ElementType& element_type) {
  switch (element_type.kind()) {
    case K::Bfloat16:
      return {3, 4};
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::RawInt8:
    case K::RawInt9:
    case K::Int8:
      return {7, 8};
    case K::RawInt4:
    case K::RawInt5:
    case K::Int4:
      return {15, 16};
    case K::DoubleInt4:
      return {15 / 2, 16 / 2};
    default:
      unreachable();
  }
}

}  // namespace

std::pair<int64_t, int64_t> feed_buffer_padding_range(const ElementType& element_type) {
  const auto [left, right] = feed_buffer_padding(element_type);
  return {-static_cast<int64_t>(left), static_cast<int64_t>(right)};
}

uint64_t feed_buffer_padding_span(const ElementType& element_type) {
  if (element_type.kind() == K::DoubleInt4) return (15 + 16) / 2;
  const auto [left, right] = feed_buffer_padding(element_type);
  return left + right;
}

uint64_t init_shift_limit(const ElementType& element_type) {
  switch (element_type.kind()) {
    case K::Bfloat16:
      return 4;
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::RawInt8:
    case K::RawInt9:
    case K::Int8:
      return 8;
    case K::RawInt4:
    case K::RawInt5:
    case K::Int4:
    case K::DoubleInt4:
      return 16;
    default:
      unreachable();
  }
}

Result<int64_t> checked_init_shift(const ElementType& element_type, int64_t shift) {
  const auto limit = static_cast<int64_t>(init_shift_limit(element_type));
  const bool double_int4 = element_type.kind() == K::DoubleInt4;
  // DoubleInt4 counts two values per byte: both bounds are halved.
  const int64_t low = double_int4 ? -((limit - 1) >> 1) : -(limit - 1);
  const int64_t high = double_int4 ? limit >> 1 : limit;
  if (shift < low || shift > high) return err("invalid init_shift: {}", shift);
  return double_int4 ? shift * 2 : shift;
}

ElementType reg_read_element_type(const ElementType& element_type, bool int4_to_int8) {
  switch (element_type.kind()) {
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2:
      return element_type;
    case K::RawInt4:
    case K::Int4:
      if (int4_to_int8) return ElementType::RawInt8{};
      return built(ElementType::int4_from_scale(0, 1.0));
    case K::DoubleInt4:
      if (int4_to_int8) return ElementType::RawInt8{};
      return built(ElementType::double_int4_from_scale(0, 1.0));
    case K::RawInt8:
    case K::Int8:
      return ElementType::RawInt8{};
    case K::RawInt9:
      return ElementType::RawInt9{};
    default:
      unreachable();
  }
}

ElementType trf_output_element_type(const ElementType& element_type, bool int4_to_int8) {
  switch (element_type.kind()) {
    case K::RawInt4:
    case K::Int4:
    case K::DoubleInt4:
      if (int4_to_int8) return built(ElementType::int8_from_scale(element_type.zero_point(), 1.0));
      return element_type;
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::RawInt5:
    case K::RawInt8:
    case K::RawInt9:
    case K::Int8:
      return element_type;
    default:
      unreachable();
  }
}

uint8_t reg_types_code(const ElementType& stored, const ElementType& read) {
  const K s = stored.kind();
  const K r = read.kind();
  if (s == K::Bfloat16 && r == K::Bfloat16) return 3;
  if (s == K::Float8e4m3 && r == K::Float8e4m3) return 2;
  if (s == K::Float8e5m2 && r == K::Float8e5m2) return 2;
  if (is_int4_family(s) && is_int4_family(r)) return 0;
  if (is_int4_family(s) && (r == K::RawInt8 || r == K::Int8)) return 1;
  const auto int8ish = [](K k) { return k == K::RawInt8 || k == K::RawInt9 || k == K::Int8; };
  if (int8ish(s) && int8ish(r)) return 2;
  unreachable();
}

std::optional<uint64_t> try_max_acc_width(const ElementType& element_type) {
  const Config& c = global_config();
  switch (element_type.kind()) {
    case K::Float32:
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2:
      return c.fp_acc_width();
    case K::RawInt4:
    case K::RawInt5:
    case K::RawInt8:
    case K::RawInt9:
    case K::RawInt32:
    case K::Int8:
    case K::Int32:
    case K::Int4:
      return c.int_acc_width();
    case K::DoubleInt4:
      return c.int_acc_width() / 2;
    default:
      return std::nullopt;
  }
}

uint64_t max_acc_width(const ElementType& element_type) {
  if (std::optional<uint64_t> width = try_max_acc_width(element_type)) return *width;
  KV_PANIC("internal error: entered unreachable code: max_acc_width is not defined for {}",
           debug_string(element_type));
}

uint64_t accumulator_capacity(uint64_t mac_rows, AccMajorMode acc_major_mode, const ElementType& element_type,
                              uint64_t shift) {
  const Config& c = global_config();
  if (acc_major_mode == AccMajorMode::RowMajor) {
    if (mac_rows == 0) panic("attempt to divide by zero");
    return uint64_t{c.accumulator_size()} * (c.mac_height() / mac_rows);
  }
  // The eight floating kinds are Float32 .. Float64 in declaration order.
  const bool floating = static_cast<size_t>(element_type.kind()) <= static_cast<size_t>(K::Float64);
  const uint64_t a = floating ? c.fp_acc_width() : c.int_acc_width();
  uint64_t m = mac_width(element_type);
  if (element_type.kind() == K::DoubleInt4) m <<= 1;
  m = shift >= 64 ? 0 : m >> shift;
  const uint64_t d = std::min(a, m);
  if (d == 0) panic("attempt to divide by zero");
  if (a % d != 0) panic("assertion failed: acc_width % width == 0");
  return (a / d) * c.accumulator_size();
}

namespace {

std::vector<AxisTagSize> unstrided(const Projection& part) {
  std::vector<AxisTagSize> axes;
  axes.reserve(part.axes.size());
  for (const AxisTagSizeStride& axis : part.axes) axes.push_back(AxisTagSize{axis.tag, axis.size});
  return axes;
}

}  // namespace

BufferShape buffer_shape_for_mac(const BufferStridedShape& shape, const ElementType& element_type) {
  BufferShape out;
  out.chip_shape = unstrided(shape.chip_shape);
  out.cluster_shape = unstrided(shape.cluster_shape);
  out.partitioning_shape = unstrided(shape.partitioning_shape);
  out.in_slice_shape = unstrided(shape.in_slice_shape);
  out.tail_shape = unstrided(shape.tail_shape);
  out.tail_shape_alignment = mac_width(element_type);
  return out;
}

}  // namespace korvane::tu
