// Element types that follow from another by a fixed rule of the chip: the
// computation type, the dot-product engine's operand types and their stored
// counterparts, and the replacement of a type that keeps its quantization.
#include <climits>
#include <cmath>
#include <utility>

#include "arith/quantize.h"
#include "base/check.h"
#include "base/error.h"
#include "base/float_text.h"
#include "ir_common/element_type.h"

namespace korvane {

namespace {
using K = ElementKind;
}  // namespace

Result<ElementType> ElementType::computation_type() const {
  switch (kind()) {
    case K::Float32:
    case K::Bfloat16:
    case K::Float16:
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::Float4e2m1:
      return ElementType(Float32{});
    case K::Bool:
    case K::RawInt4:
    case K::RawInt5:
    case K::RawInt8:
    case K::RawInt9:
    case K::RawUint8:
    case K::RawInt16:
    case K::RawInt32:
      return ElementType(RawInt32{});
    case K::Uint8:
    case K::Int8:
    case K::Int32:
    case K::Int4:
    case K::Int4Decoded:
    case K::DoubleInt4: {
      // Same scale per group, zero point 0: the extreme 32-bit codes
      // dequantized with that scale bound the parameter.
      QuantizationInfo info;
      for (const double s : scales()) {
        if (s == 0.0 || !std::isfinite(s)) return err("abnormal scale: {}", float_display(s));
        info.quantization_parameters.push_back(
            {dequantize_i32(INT32_MIN, 0, s), dequantize_i32(INT32_MAX, 0, s)});
      }
      info.axes = quantization_info()->axes;
      return ElementType(Int32{std::move(info)});
    }
    case K::Float4e2m1Decoded:
    case K::Float64:
    case K::RawInt64:
    case K::Index:
      break;
  }
  return err("unsupported type: {}", to_string(*this));
}

Result<ElementType> ElementType::dpe_operand_type_with_subtraction() const {
  switch (kind()) {
    case K::Float32: return ElementType(Bfloat16{});
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2: return *this;
    case K::RawInt4:
    case K::Int4: return ElementType(RawInt5{});
    case K::RawInt8:
    case K::Int8: return ElementType(RawInt9{});
    default: return err("unsupported type conversion");
  }
}

Result<ElementType> ElementType::dpe_operand_type() const {
  switch (kind()) {
    case K::Float32: return ElementType(Bfloat16{});
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::RawInt4:
    case K::RawInt5:
    case K::RawInt8:
    case K::RawInt9:
    case K::Int8:
    case K::Int4: return *this;
    default: return err("unsupported type conversion");
  }
}

ElementType ElementType::narrowed_operand_type() const {
  switch (kind()) {
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::Int8: return *this;
    case K::RawInt8:
    case K::RawInt9: return RawInt8{};
    case K::RawInt5: return RawInt4{};
    default: panic("not yet implemented");
  }
}

void ElementType::replace_keeping_quantization(ElementType new_type) {
  QuantizationInfo kept;
  if (QuantizationInfo* old = quantization_info()) {
    kept = std::move(*old);
  } else {
    // Every kind without quantization but `Index` has a value range; for
    // `Index` value_range() stops.
    Result<QuantizationParameter> range = value_range();
    if (!range) panic_unwrap_err();
    kept.quantization_parameters.push_back(*range);
  }
  *this = std::move(new_type);
  if (QuantizationInfo* info = quantization_info()) *info = std::move(kept);
}

}  // namespace korvane
