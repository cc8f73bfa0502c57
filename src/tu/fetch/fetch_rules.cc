#include "tu/fetch/fetch_rules.h"

#include <fmt/format.h>

#include "config/global.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane::tu {

namespace {

using K = ElementKind;

bool is_int4_kind(K k) { return k == K::RawInt4 || k == K::Int4 || k == K::DoubleInt4; }

}  // namespace

std::optional<TypeConversion> type_conversion(const ElementType& input, const ElementType& output) {
  const K in = input.kind();
  const K out = output.kind();
  if (in == out) return TypeConversion::None;
  switch (out) {
    case K::RawInt5:
      if (is_int4_kind(in)) return TypeConversion::Int4ToInt5;
      break;
    case K::RawInt32:
    case K::Int32:
      if (is_int4_kind(in)) return TypeConversion::Int4ToInt32;
      if (in == K::Bool || in == K::RawInt8 || in == K::Int8) return TypeConversion::Int8ToInt32;
      if (in == K::RawInt16) return TypeConversion::Int16ToInt32;
      break;
    case K::RawInt9:
      if (is_int4_kind(in)) return TypeConversion::Int4ToInt9;
      if (in == K::RawInt8 || in == K::Int8) return TypeConversion::Int8ToInt9;
      if (in == K::RawInt16) return TypeConversion::Int16ToInt9;
      break;
    case K::Float32:
      if (in == K::Float8e4m3) return TypeConversion::Float8e4m3ToFloat32;
      if (in == K::Float8e5m2) return TypeConversion::Float8e5m2ToFloat32;
      if (in == K::Bfloat16) return TypeConversion::Bfloat16ToFloat32;
      if (in == K::Float16) return TypeConversion::Float16ToFloat32;
      break;
    case K::Bfloat16:
      if (in == K::Float32) return TypeConversion::Float32ToBfloat16;
      if (in == K::Float8e4m3) return TypeConversion::Float8e4m3ToBfloat16;
      if (in == K::Float8e5m2) return TypeConversion::Float8e5m2ToBfloat16;
      break;
    default:
      break;
  }
  return std::nullopt;
}

bool is_same_storage_type(const ElementType& a, const ElementType& b) {
  auto storage = [](K k) {
    switch (k) {
      case K::Int4: return K::RawInt4;
      case K::Int8: return K::RawInt8;
      case K::Uint8: return K::RawUint8;
      case K::Int32: return K::RawInt32;
      default: return k;
    }
  };
  return storage(a.kind()) == storage(b.kind());
}

Error unsupported_type_conversion(const ElementType& input, const ElementType& output) {
  return Error(fmt::format("unsupported fetch type conversion {}, {}", debug_string(input), debug_string(output)));
}

Result<TypeConversion> fetch_type_conversion_of(const ElementType& input, const ElementType& output) {
  if (is_same_storage_type(input, output)) return TypeConversion::None;
  std::optional<TypeConversion> c = type_conversion(input, output);
  if (!c) return std::unexpected(unsupported_type_conversion(input, output));
  return *c;
}

bool is_zero_point_capable(TypeConversion c) {
  return c == TypeConversion::Int4ToInt5 || c == TypeConversion::Int4ToInt32 || c == TypeConversion::Int8ToInt9 ||
         c == TypeConversion::Int8ToInt32 || c == TypeConversion::Int4ToInt9;
}

Result<uint32_t> sram_words(uint64_t byte_count) {
  const uint64_t width = global_config().sram_access_width();
  if (byte_count == 0) return 0u;
  if (width == 0 || byte_count % width != 0) return err("{} is not aligned to {}", byte_count, width);
  const uint64_t words = byte_count / width;
  if (words > UINT32_MAX) return err("out of range integral type conversion attempted");
  return static_cast<uint32_t>(words);
}

std::vector<uint64_t> fetch_slices(std::optional<std::span<const uint64_t>> slices) {
  if (slices) return std::vector<uint64_t>(slices->begin(), slices->end());
  const Config& c = global_config();
  const uint64_t n = c.num_slices_per_execution();
  std::vector<uint64_t> all(n);
  for (uint64_t i = 0; i < n; ++i) all[i] = i;
  return all;
}

std::optional<size_t> resolve_selector(const AxisSelector& selector, std::span<const AxisTagSizeStride> axes) {
  if (std::holds_alternative<AxisSelector::AfterLast>(selector.value)) return axes.size();
  return selector.find_in(axes);
}

std::optional<size_t> find_axis(const AxisTagSizeStride& axis, std::span<const AxisTagSizeStride> axes) {
  for (size_t i = 0; i < axes.size(); ++i)
    if (axes[i] == axis) return i;
  return std::nullopt;
}

void rebase_selectors(std::vector<AxisSelector>& selectors, std::span<const AxisTagSizeStride> axes,
                      uint64_t prefix_len) {
  std::vector<AxisSelector> kept;
  for (const AxisSelector& s : selectors) {
    std::optional<size_t> p = resolve_selector(s, axes);
    if (!p) panic("called `Option::unwrap()` on a `None` value");
    if (*p < prefix_len) continue;
    kept.emplace_back(AxisSelector::Index{*p - prefix_len});
  }
  selectors = std::move(kept);
}

std::optional<AxisTagSize> first_wide_axis(const BufferShape& shape) {
  for (const auto* list : {&shape.in_slice_shape, &shape.tail_shape})
    for (const AxisTagSize& a : *list)
      if (a.size > 1) return a;
  return std::nullopt;
}

void scale_tail(BufferShape& shape, uint64_t factor) {
  if (shape.tail_shape.empty()) {
    shape.tail_shape.push_back(AxisTagSize::from_label_stride(AxisTagLabel("last"), 1, factor));
  } else {
    shape.tail_shape.back().size *= factor;
  }
  shape.tail_shape_alignment *= factor;
}

}  // namespace korvane::tu
