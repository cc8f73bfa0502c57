// Small rules shared by the fetch-path unit models: the element conversion
// of the fetch path, SRAM word counts, the slices a fetch touches, axis
// selection in axis lists and two edits of buffer shapes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "hw/main_fetch_unit.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane {
class ElementType;
struct BufferShape;
}  // namespace korvane

namespace korvane::tu {

using hw::TypeConversion;

// The zero-point part of a fetch's register values: the conversion code,
// how many zero points it subtracts (0, 1 or 2), the zero points, and for two
// zero points the loop dimension of the quantization axis.
struct ConversionInfo {
  TypeConversion type_conversion = TypeConversion::None;
  uint8_t num_zero_points = 0;
  std::array<int8_t, 2> zero_points{};
  std::optional<uint8_t> last_dim;
  friend bool operator==(const ConversionInfo&, const ConversionInfo&) = default;
};

// The conversion the fetch path applies between two element types: `None`
// when the kinds are equal (quantization ignored), a conversion code, or
// nothing when the pair is unsupported.
std::optional<TypeConversion> type_conversion(const ElementType& input, const ElementType& output);

// Equal kinds, or both of one raw/quantized pair of the same width
// ({RawInt4, Int4}, {RawInt8, Int8}, {RawUint8, Uint8}, {RawInt32, Int32}).
bool is_same_storage_type(const ElementType& a, const ElementType& b);

// "unsupported fetch type conversion {:?}, {:?}" with the debug forms.
Error unsupported_type_conversion(const ElementType& input, const ElementType& output);

// The type conversion with raw and quantized integers of one width taken as
// one kind; an unsupported pair gives unsupported_type_conversion.
Result<TypeConversion> fetch_type_conversion_of(const ElementType& input, const ElementType& output);

// Zero-point capable conversions: the 4- and 8-bit integer widenings.
bool is_zero_point_capable(TypeConversion c);

// SRAM access words in `byte_count` bytes: "{} is not aligned to {}" (the
// byte count and sram_access_width) when not a multiple, "out of range
// integral type conversion attempted" when the count exceeds 32 bits.
Result<uint32_t> sram_words(uint64_t byte_count);

// The given slice indices, or every slice of the execution.
std::vector<uint64_t> fetch_slices(std::optional<std::span<const uint64_t>> slices);

// The position a selector names in an axis list: `Tag` the first axis with
// that tag, `Index` from the left, `LastIndex` from the right, `Last` the
// innermost axis, `AfterLast` the end (always found, at n).
std::optional<size_t> resolve_selector(const AxisSelector& selector, std::span<const AxisTagSizeStride> axes);
// The same by the axis itself: the position of the first equal axis.
std::optional<size_t> find_axis(const AxisTagSizeStride& axis, std::span<const AxisTagSizeStride> axes);

// Re-targets selectors on `axes` to the list without its first
// `prefix_len` axes: selectors below the prefix are dropped, the others
// become `Index` selectors. A selector that names nothing stops.
void rebase_selectors(std::vector<AxisSelector>& selectors, std::span<const AxisTagSizeStride> axes,
                      uint64_t prefix_len);

// The first axis of size above 1 among the in-slice axes, then the tail.
std::optional<AxisTagSize> first_wide_axis(const BufferShape& shape);

// Multiplies the last tail axis (or a new tail axis "last" of size
// `factor`) and the tail alignment by `factor`.
void scale_tail(BufferShape& shape, uint64_t factor);

}  // namespace korvane::tu
