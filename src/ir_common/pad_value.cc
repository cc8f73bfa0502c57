#include "ir_common/pad_value.h"

#include <fmt/format.h>

#include "arith/narrow.h"
#include "base/check.h"
#include "ir_common/element_type.h"

namespace korvane {
namespace {

using K = ElementKind;

[[noreturn]] void wrong_width(const ElementType& et, int bytes) {
  KV_PANIC("element type({}) should be {}B", et, bytes);
}

// The value must be an unsigned pattern of at most `n` bits.
uint64_t fit_unsigned(uint64_t bits, int n) {
  if ((bits >> n) != 0) panic_assertion_failed(fmt::format("bits >> {} == 0", n));
  return bits;
}

// The value must fit `n` bits either as an unsigned pattern or as a
// sign-extended negative number.
uint64_t fit_signed_or_unsigned(uint64_t bits, int n) {
  if ((bits >> n) != 0 && ((~bits) >> (n - 1)) != 0)
    panic_assertion_failed("bits >> n == 0 || !bits >> (n - 1) == 0");
  return bits;
}

// The first zero point of the type, which must lie in [lo, hi], the code range
// of the kind. A quantization parameter that does not contain zero gives a
// zero point outside it; that stops here with a plain message rather than
// wrapping into an unrelated code.
int32_t zero_point_in(const ElementType& et, int32_t lo, int32_t hi, std::string_view code) {
  const std::vector<int32_t> zero_points = et.zero_points();
  if (zero_points.empty()) panic_index_out_of_bounds(0, 0);
  const int32_t z = zero_points[0];
  if (z < lo || z > hi) KV_PANIC("zero point {} does not fit for {}", z, code);
  return z;
}

i4 zero_point_i4(const ElementType& et) {
  return i4::make(static_cast<int8_t>(zero_point_in(et, -8, 7, "i4")));
}

uint8_t byte_of(int8_t v) { return static_cast<uint8_t>(v); }

// The element pattern of the two eight-byte kinds; any Custom value fits.
uint64_t pad_bits_8b(const ElementType& et, const PadValue& pad) {
  const auto* custom = std::get_if<PadValue::Custom>(&pad.value);
  const bool is_min = std::holds_alternative<PadValue::Min>(pad.value);
  switch (et.kind()) {
    case K::Float64:
      if (custom) return custom->bits;
      return is_min ? 0xFFF0000000000000ULL : 0;
    case K::RawInt64:
      if (custom) return custom->bits;
      if (is_min) return 0x8000000000000000ULL;
      return static_cast<uint64_t>(int64_t{zero_point_in(et, INT32_MIN, INT32_MAX, "i64")});
    default: wrong_width(et, 8);
  }
}

}  // namespace

std::string to_string(const PadValue& pad) {
  if (std::holds_alternative<PadValue::Zero>(pad.value)) return "Zero";
  if (std::holds_alternative<PadValue::Min>(pad.value)) return "Min";
  return fmt::format("Custom(0x{:x})", std::get<PadValue::Custom>(pad.value).bits);
}

uint8_t pad_bits_1b(const ElementType& et, const PadValue& pad) {
  const auto* custom = std::get_if<PadValue::Custom>(&pad.value);
  const bool is_min = std::holds_alternative<PadValue::Min>(pad.value);
  switch (et.kind()) {
    case K::Float8e4m3:
      if (custom) return static_cast<uint8_t>(fit_unsigned(custom->bits, 8));
      return is_min ? 0xFE : 0x00;
    case K::Float8e5m2:
      if (custom) return static_cast<uint8_t>(fit_unsigned(custom->bits, 8));
      return is_min ? 0xFC : 0x00;
    case K::Float4e2m1:
    case K::Float4e2m1Decoded:
      if (custom) return static_cast<uint8_t>(fit_unsigned(custom->bits, 4));
      return is_min ? 0x0F : 0x00;
    case K::Bool:
      if (custom) return static_cast<uint8_t>(fit_unsigned(custom->bits, 1));
      return 0;
    case K::RawInt4:
    case K::Int4:
    case K::Int4Decoded:
      if (custom) {
        const uint64_t bits = fit_signed_or_unsigned(custom->bits, 4);
        return byte_of(i4::make(static_cast<int8_t>(bits)).get());
      }
      return byte_of(is_min ? int8_t{-8} : zero_point_i4(et).get());
    case K::RawInt5:
      if (custom) {
        const uint64_t bits = fit_signed_or_unsigned(custom->bits, 5);
        return byte_of(i5::make(static_cast<int8_t>(bits)).get());
      }
      if (is_min) return byte_of(-16);
      return byte_of(i5::make(static_cast<int8_t>(zero_point_in(et, -16, 15, "i5"))).get());
    case K::RawInt8:
    case K::Int8:
      if (custom) return static_cast<uint8_t>(fit_signed_or_unsigned(custom->bits, 8));
      return is_min ? 0x80 : byte_of(static_cast<int8_t>(zero_point_in(et, -128, 127, "i8")));
    case K::RawUint8:
    case K::Uint8:
      if (custom) return static_cast<uint8_t>(fit_unsigned(custom->bits, 8));
      return is_min ? 0x00 : static_cast<uint8_t>(zero_point_in(et, 0, 255, "u8"));
    case K::DoubleInt4: {
      if (custom) {
        const di4 pair = di4::from_bits(static_cast<uint8_t>(fit_unsigned(custom->bits, 8)));
        return di4::from_pair(pair.first(), pair.second()).bits;
      }
      if (is_min) return di4::MIN.bits;
      const i4 z = zero_point_i4(et);
      return di4::with_high(di4::with_low(di4::from_bits(0), z), z).bits;
    }
    default: wrong_width(et, 1);
  }
}

uint16_t pad_bits_2b(const ElementType& et, const PadValue& pad) {
  const auto* custom = std::get_if<PadValue::Custom>(&pad.value);
  const bool is_min = std::holds_alternative<PadValue::Min>(pad.value);
  switch (et.kind()) {
    case K::Bfloat16:
      if (custom) return static_cast<uint16_t>(fit_unsigned(custom->bits, 16));
      return is_min ? 0xFF80 : 0x0000;
    case K::Float16:
      if (custom) return static_cast<uint16_t>(fit_unsigned(custom->bits, 16));
      return is_min ? 0xFC00 : 0x0000;
    case K::RawInt9:
      if (custom) {
        const uint64_t bits = fit_unsigned(custom->bits, 16);
        return static_cast<uint16_t>(i9::make(static_cast<int16_t>(bits)).get());
      }
      if (is_min) return 0xFF00;
      return static_cast<uint16_t>(i9::make(static_cast<int16_t>(zero_point_in(et, -256, 255, "i9"))).get());
    case K::RawInt16:
      if (custom) return static_cast<uint16_t>(fit_signed_or_unsigned(custom->bits, 16));
      return is_min ? 0x8000 : static_cast<uint16_t>(zero_point_in(et, INT16_MIN, INT16_MAX, "i16"));
    default: wrong_width(et, 2);
  }
}

uint32_t pad_bits_4b(const ElementType& et, const PadValue& pad) {
  const auto* custom = std::get_if<PadValue::Custom>(&pad.value);
  const bool is_min = std::holds_alternative<PadValue::Min>(pad.value);
  switch (et.kind()) {
    case K::Float32:
      if (custom) return static_cast<uint32_t>(fit_unsigned(custom->bits, 32));
      return is_min ? 0xFF800000U : 0U;
    case K::RawInt32:
    case K::Int32:
      if (custom) return static_cast<uint32_t>(fit_signed_or_unsigned(custom->bits, 32));
      return is_min ? 0x80000000U : static_cast<uint32_t>(zero_point_in(et, INT32_MIN, INT32_MAX, "i32"));
    default: wrong_width(et, 4);
  }
}

uint32_t pad_fill_word(const ElementType& et, const PadValue& pad) {
  uint64_t pattern = 0;
  switch (et.kind()) {
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::Float4e2m1:
    case K::Float4e2m1Decoded:
    case K::Bool:
    case K::RawInt4:
    case K::RawInt5:
    case K::RawInt8:
    case K::RawInt9:
    case K::RawUint8:
    case K::Uint8:
    case K::Int8:
    case K::Int4:
    case K::Int4Decoded:
    case K::DoubleInt4: pattern = pad_bits_1b(et, pad); break;
    case K::Bfloat16:
    case K::Float16:
    case K::RawInt16: pattern = pad_bits_2b(et, pad); break;
    case K::Float32:
    case K::RawInt32:
    case K::Int32: pattern = pad_bits_4b(et, pad); break;
    case K::Float64:
    case K::RawInt64:
    case K::Index: pattern = pad_bits_8b(et, pad); break;
  }

  uint64_t width = 0;
  switch (et.kind()) {
    case K::Float4e2m1:
    case K::RawInt4:
    case K::Int4: width = 4; break;
    case K::RawInt5:
      panic_unreachable(
          "not implemented intentionally. use "
          "calculation/codegen_size_in_bits for these types.");
    default: width = et.size_in_bytes() * 8; break;
  }
  if (width >= 32) return static_cast<uint32_t>(pattern);

  pattern &= (uint64_t{1} << width) - 1;
  uint32_t word = 0;
  for (uint64_t shift = 0; shift < 32; shift += width) word |= static_cast<uint32_t>(pattern << shift);
  return word;
}

Result<PadValue> nan_pad_value(const ElementType& et) {
  switch (et.kind()) {
    case K::Float32: return PadValue{PadValue::Custom{0x7FC00000}};
    case K::Bfloat16: return PadValue{PadValue::Custom{0x7FC0}};
    case K::Float16: return PadValue{PadValue::Custom{0x7E00}};
    case K::Float8e4m3: return PadValue{PadValue::Custom{0x7F}};
    case K::Float8e5m2: return PadValue{PadValue::Custom{0x7E}};
    case K::Float4e2m1: return err("Float4e2m1 does not support NAN pad value");
    case K::Float4e2m1Decoded:
    case K::Float64: panic("not yet implemented");
    default: return err("NAN pad value for float type is supported only");
  }
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::PadValue>::format(const korvane::PadValue& v,
                                                                        fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(korvane::to_string(v), ctx);
}
