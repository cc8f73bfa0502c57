#include "ir/kernel_read/computation_type.h"

#include <bit>
#include <cstring>
#include <span>

#include "arith/half.h"
#include "arith/narrow.h"
#include "base/check.h"
#include "ir/kernel_read/zero_point.h"
#include "ir_common/tensor/tensor.h"

namespace korvane::ir {
namespace {

using K = ElementKind;

constexpr uint32_t CANONICAL_NAN = 0x7FC00000;

template <class T>
T load(std::span<const uint8_t> bytes, uint64_t index) {
  T value;
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

uint32_t float_word(float value) {
  if (value != value) return CANONICAL_NAN;
  return std::bit_cast<uint32_t>(value);
}

bool is_packed(ElementKind kind) { return kind == K::RawInt4 || kind == K::Float4e2m1; }

}  // namespace

Result<std::pair<std::vector<uint32_t>, bool>> widen_to_lanes(const Tensor& tensor, uint64_t count) {
  const ElementType& et = tensor.element_type;
  const K kind = et.kind();
  switch (kind) {
    case K::Float32:
    case K::RawInt32:
    case K::Bfloat16:
    case K::Float16:
    case K::Float8e5m2:
    case K::Float8e4m3:
    case K::Float4e2m1:
    case K::Bool:
    case K::RawUint8:
    case K::RawInt8:
    case K::Int8:
    case K::RawInt16:
    case K::RawInt4:
      break;
    case K::Int32:
      if (et.zero_point() != 0) panic_unreachable(debug_string(et));
      break;
    default:
      panic_unreachable(debug_string(et));
  }
  const std::span<const uint8_t> bytes = tensor.buffer.as_bytes();
  const uint64_t needed = is_packed(kind) ? (count + 1) / 2 : count * et.size_in_bytes();
  if (bytes.size() < needed) {
    return err("the buffer holds {} bytes where the read needs {}", bytes.size(), needed);
  }
  // Subtracted from every `Int8` code; the other kinds carry no zero point
  // here.
  const uint32_t int8_zero_point = kind == K::Int8 ? static_cast<uint32_t>(et.zero_point()) : 0;
  std::vector<uint32_t> words(count);
  const bool is_float = et.is_float();
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t w = 0;
    switch (kind) {
      case K::Float32:
        // The bits of a Float32 input stay as they are.
      case K::RawInt32:
      case K::Int32:
        w = load<uint32_t>(bytes, i);
        break;
      case K::Bfloat16: {
        const uint16_t b = load<uint16_t>(bytes, i);
        if ((b & 0x7F80) == 0x7F80 && (b & 0x7F) != 0) {
          w = CANONICAL_NAN;
        } else if ((b & 0x7F80) == 0) {
          w = uint32_t(b & 0x8000) << 16;
        } else {
          w = uint32_t(b) << 16;
        }
        break;
      }
      case K::Float16:
        w = float_word(f16::from_bits(load<uint16_t>(bytes, i)).to_f32());
        break;
      case K::Float8e5m2:
        // The 8-bit format is the upper byte of a 16-bit float.
        w = float_word(f16::from_bits(uint16_t(uint16_t(bytes[i]) << 8)).to_f32());
        break;
      case K::Float8e4m3:
        w = float_word(f8_e4::from_bits(bytes[i]).to_f32());
        break;
      case K::Float4e2m1:
        w = float_word(f4_e2::from_bits((bytes[i / 2] >> ((i % 2) * 4)) & 0xF).to_f32());
        break;
      case K::Bool:
      case K::RawUint8:
        w = bytes[i];
        break;
      case K::RawInt8:
        w = static_cast<uint32_t>(int32_t(static_cast<int8_t>(bytes[i])));
        break;
      case K::Int8:
        w = static_cast<uint32_t>(int32_t(static_cast<int8_t>(bytes[i]))) - int8_zero_point;
        break;
      case K::RawInt16:
        w = static_cast<uint32_t>(int32_t(static_cast<int16_t>(load<uint16_t>(bytes, i))));
        break;
      case K::RawInt4: {
        const uint8_t nibble = (bytes[i / 2] >> ((i % 2) * 4)) & 0xF;
        w = static_cast<uint32_t>(int32_t(static_cast<int8_t>(uint8_t(nibble << 4)) >> 4));
        break;
      }
      default:
        panic_unreachable(debug_string(et));
    }
    words[i] = w;
  }
  return std::pair{std::move(words), is_float};
}

void convert_to_computation_type(Tensor& tensor) {
  const ElementType& et = tensor.element_type;
  const K kind = et.kind();
  if (kind == K::Float32 || kind == K::RawInt32) return;
  if (kind == K::Int32 && et.zero_point() == 0) return;
  const uint64_t bytes = tensor.buffer.as_bytes().size();
  uint64_t count = 0;
  if (is_packed(kind)) {
    count = bytes * 2;
  } else {
    switch (kind) {
      case K::Bfloat16:
      case K::Float16:
      case K::Float8e4m3:
      case K::Float8e5m2:
      case K::Bool:
      case K::RawInt8:
      case K::RawUint8:
      case K::RawInt16:
      case K::Int8:
        count = bytes / et.size_in_bytes();
        break;
      default:
        panic_unreachable(debug_string(et));
    }
  }
  auto widened = widen_to_lanes(tensor, count);
  // The count was taken from the buffer itself, so it always fits.
  if (!widened) panic(widened.error().message());
  tensor.element_type = widened->second ? ElementType(ElementType::Float32{}) : ElementType(ElementType::RawInt32{});
  auto installed = tensor.set_buffer(Buffer::from_vec(std::move(widened->first)));
  // The 32-bit lane types carry no quantization, so nothing can refuse them.
  if (!installed) panic(installed.error().message());
}

Result<void> subtract_zero_point(Tensor& tensor, ElementType target) {
  const std::vector<uint64_t> sizes = tensor.shape.to_sizes();
  const K kind = tensor.element_type.kind();
  switch (kind) {
    case K::Uint8:
    case K::Int8:
    case K::Int32:
    case K::Int4Decoded:
      return subtract_zero_points(kind, tensor, *tensor.element_type.quantization_info(), sizes, std::move(target));
    case K::Int4: {
      // Only a decoded copy is worked on, so a failure leaves the packed
      // tensor as it was.
      Tensor decoded = KV_TRY(Tensor(tensor).try_into_decoded());
      QuantizationInfo info = *decoded.element_type.quantization_info();
      KV_TRY(subtract_zero_points(K::Int4Decoded, decoded, std::move(info), sizes, std::move(target)));
      tensor = std::move(decoded);
      return {};
    }
    case K::Bool: {
      // false and true are the codes 0 and 1 of an `Int8` whose zero point
      // is 0. A copy is worked on, so a failure leaves the tensor as it was.
      Tensor as_int8 = tensor;
      as_int8.element_type = ElementType::Int8{QuantizationInfo{{QuantizationParameter{-128.0, 127.0}}, {}}};
      QuantizationInfo info = *as_int8.element_type.quantization_info();
      KV_TRY(subtract_zero_points(K::Int8, as_int8, std::move(info), sizes, std::move(target)));
      tensor = std::move(as_int8);
      return {};
    }
    case K::RawInt4:
    case K::RawInt8:
    case K::RawInt16:
    case K::RawInt32:
      if (target.kind() != K::RawInt32) return err("not supported by HW");
      convert_to_computation_type(tensor);
      return {};
    case K::DoubleInt4:
      panic("not implemented");
    default:
      panic_unreachable(to_string(tensor.element_type));
  }
}

}  // namespace korvane::ir
