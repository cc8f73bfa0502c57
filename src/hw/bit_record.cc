#include "hw/bit_record.h"

#include <fmt/format.h>

namespace korvane::hw {
namespace bit_detail {

uint64_t read_bits(const uint8_t* bytes, unsigned offset, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    const unsigned bit = offset + i;
    if ((bytes[bit / 8] >> (bit % 8)) & 1u) v |= uint64_t{1} << i;
  }
  return v;
}

void write_bits(uint8_t* bytes, unsigned offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned bit = offset + i;
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    if ((value >> i) & 1u) {
      bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | mask);
    } else {
      bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] & ~mask);
    }
  }
}

void panic_out_of_bounds(std::string_view record, std::string_view field) {
  panic(fmt::format("value out of bounds for field {}.{}", record, field));
}

void panic_invalid_bit_pattern(std::string_view record, std::string_view field) {
  panic(fmt::format("value contains invalid bit pattern for field {}.{}", record, field));
}

std::string debug_bit_record(std::string_view name, std::span<const BitFieldDef> defs, const uint8_t* bytes) {
  std::string out = fmt::format("{} {{ ", name);
  unsigned offset = 0;
  bool first = true;
  for (const BitFieldDef& d : defs) {
    const uint64_t v = read_bits(bytes, offset, d.width);
    offset += d.width;
    if (d.kind == BitFieldKind::Reserved) continue;
    if (!first) out += ", ";
    first = false;
    out += d.name;
    out += ": ";
    if (d.kind != BitFieldKind::Bits && v >= d.valid_codes) {
      out += fmt::format("Err(InvalidBitPattern {{ invalid_bytes: {} }})", v);
    } else if (d.kind == BitFieldKind::Enum) {
      out += d.variant_names[v];
    } else {
      out += fmt::format("{}", v);
    }
  }
  out += " }";
  return out;
}

}  // namespace bit_detail

uint8_t op_mode_code(uint8_t kind, uint8_t argument) {
  switch (kind) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 21:
      return argument & 1u;
    case 14:
      return argument < 3 ? argument : static_cast<uint8_t>(argument + 1);
    default:
      return argument;
  }
}

}  // namespace korvane::hw
