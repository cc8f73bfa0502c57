// The value of the elements that padding, scratch initialisation and masking
// write: the element standing for zero, the lowest element of the kind, or
// explicit bits. Also the element bit patterns such a value stands for and
// the 32-bit word that memory-set commands repeat over memory.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "base/error.h"
#include "serde/serde.h"

namespace korvane {

class ElementType;

struct PadValue {
  // The element for the real value 0: the zero point of a quantized kind.
  struct Zero {
    friend bool operator==(const Zero&, const Zero&) = default;
  };
  // The lowest element: negative infinity where the format has one.
  struct Min {
    friend bool operator==(const Min&, const Min&) = default;
  };
  // A raw bit pattern, checked against the element width when used.
  struct Custom {
    uint64_t bits = 0;
    friend bool operator==(const Custom&, const Custom&) = default;
  };

  std::variant<Zero, Min, Custom> value;

  friend bool operator==(const PadValue&, const PadValue&) = default;
};
KV_NEWTYPE(PadValue::Custom, bits);
KV_VARIANT(PadValue, value, Zero, Min, Custom);

// "Zero", "Min" or "Custom(0x{:x})".
std::string to_string(const PadValue& pad);

// The element pattern of a one-byte kind (also the 4-bit and 5-bit kinds,
// whose codes come back as sign-extended bytes), a two-byte kind and a
// four-byte kind. A kind of another width stops with "element type({})
// should be nB"; a Custom value that does not fit the element stops with the
// failed assertion.
uint8_t pad_bits_1b(const ElementType& et, const PadValue& pad);
uint16_t pad_bits_2b(const ElementType& et, const PadValue& pad);
uint32_t pad_bits_4b(const ElementType& et, const PadValue& pad);

// The 32-bit word that, repeated over memory, fills it with elements equal to
// the pad value. Stops for the kinds that have no fill word (`RawInt5`,
// `RawInt9`, `Index`).
uint32_t pad_fill_word(const ElementType& et, const PadValue& pad);

// A Custom value holding the not-a-number pattern of a float kind.
Result<PadValue> nan_pad_value(const ElementType& et);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::PadValue> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::PadValue& v, fmt::format_context& ctx) const;
};
