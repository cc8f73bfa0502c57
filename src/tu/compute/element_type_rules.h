// Per-element-type rules of the tensor unit's compute path: MAC widths,
// initial-shift bounds, the types a register-file read hands to the MAC
// rows, the register-read type code and the accumulator widths. All are
// pure functions of the element type and the process-wide `Config`.
//
// The compute set (the kinds the dot-product engine and register-file reads
// accept) is Bfloat16, Float8e4m3, Float8e5m2, RawInt4, RawInt5, RawInt8,
// RawInt9, Int8, Int4 and DoubleInt4. Kinds outside the set that reach these
// functions are broken invariants and stop with texts that begin "internal
// error: entered unreachable code".
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.h"
#include "ir_common/element_type.h"

namespace korvane {
struct BufferShape;
struct BufferStridedShape;
}  // namespace korvane

namespace korvane::tu {

KV_ENUM(AccMajorMode, RowMajor, ColMajor);

// Elements of the type that one MAC row takes per step: Config.mac_width for
// the 8-bit-wide kinds (DoubleInt4 included), twice that for the 4-bit-wide
// kinds, half of it for Bfloat16.
uint64_t mac_width(const ElementType& element_type);

// Elements of the type the feed buffer's shift register holds:
// Config.shift_register_width, twice or half of it by the same groups as
// mac_width.
uint64_t feed_buffer_width(const ElementType& element_type);

// The padding the feed buffer can add around a row: (-maximum left padding,
// maximum right padding), and their span; 3/4 for Bfloat16, 7/8 for the
// 8-bit kinds, 15/16 for the 4-bit kinds, DoubleInt4 halving the 4-bit
// values. Other kinds stop with the unreachable text.
std::pair<int64_t, int64_t> feed_buffer_padding_range(const ElementType& element_type);
uint64_t feed_buffer_padding_span(const ElementType& element_type);

// Elements of the type in eight bytes (a DoubleInt4 byte counting two).
uint64_t init_shift_limit(const ElementType& element_type);
// The stored form of a valid initial shift s: -(limit - 1) <= s <= limit,
// both bounds halved for DoubleInt4, whose stored shift is s * 2; else
// "invalid init_shift: {}".
Result<int64_t> checked_init_shift(const ElementType& element_type, int64_t shift);

// The type of the values a register-file read hands to the MAC rows.
ElementType reg_read_element_type(const ElementType& element_type, bool int4_to_int8);
// The type the register-file sequencer presents downstream.
ElementType trf_output_element_type(const ElementType& element_type, bool int4_to_int8);
// The two-bit `reg_types` register code of a read.
uint8_t reg_types_code(const ElementType& stored, const ElementType& read);

// The accumulator width of a type (fp_acc_width, int_acc_width or half of
// it for DoubleInt4); nothing for a type the engine does not accumulate.
std::optional<uint64_t> try_max_acc_width(const ElementType& element_type);
// The same; a type without one stops.
uint64_t max_acc_width(const ElementType& element_type);
// The accumulator entries available to `mac_rows` rows.
uint64_t accumulator_capacity(uint64_t mac_rows, AccMajorMode acc_major_mode, const ElementType& element_type,
                              uint64_t shift);

// The buffer of a fetch-path shape as the MAC rows take it: every axis of
// the five parts keeps its tag and size and drops its stride, and the tail
// is aligned to `mac_width` of the element type.
BufferShape buffer_shape_for_mac(const BufferStridedShape& shape, const ElementType& element_type);

}  // namespace korvane::tu
