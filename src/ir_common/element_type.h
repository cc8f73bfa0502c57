// The element type of a tensor: the number format of one element, its sizes
// in the three accountings (storage, generated code, host calculation), its
// family, its value range and, for the quantized kinds, the quantization that
// maps codes to real values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "ir_common/quantization.h"
#include "serde/enum.h"

namespace korvane {

// The kinds of `ElementType`, in declaration order (the variant index).
KV_ENUM(ElementKind, Float32, Bfloat16, Float16, Float8e4m3, Float8e5m2, Float4e2m1,
        Float4e2m1Decoded, Float64, Bool, RawInt4, RawInt5, RawInt8, RawInt9, RawUint8, RawInt16,
        RawInt32, RawInt64, Uint8, Int8, Int32, Int4, Int4Decoded, DoubleInt4, Index);

// The printed name of a kind ("f32", "raw_i4", "double_i4", ...).
std::string_view element_kind_text(ElementKind kind);

class ElementType {
 public:
  // One struct per kind, in declaration order. The quantized kinds carry
  // their quantization.
  struct Float32 { friend bool operator==(const Float32&, const Float32&) = default; };
  struct Bfloat16 { friend bool operator==(const Bfloat16&, const Bfloat16&) = default; };
  struct Float16 { friend bool operator==(const Float16&, const Float16&) = default; };
  struct Float8e4m3 { friend bool operator==(const Float8e4m3&, const Float8e4m3&) = default; };
  struct Float8e5m2 { friend bool operator==(const Float8e5m2&, const Float8e5m2&) = default; };
  struct Float4e2m1 { friend bool operator==(const Float4e2m1&, const Float4e2m1&) = default; };
  struct Float4e2m1Decoded {
    friend bool operator==(const Float4e2m1Decoded&, const Float4e2m1Decoded&) = default;
  };
  struct Float64 { friend bool operator==(const Float64&, const Float64&) = default; };
  struct Bool { friend bool operator==(const Bool&, const Bool&) = default; };
  struct RawInt4 { friend bool operator==(const RawInt4&, const RawInt4&) = default; };
  struct RawInt5 { friend bool operator==(const RawInt5&, const RawInt5&) = default; };
  struct RawInt8 { friend bool operator==(const RawInt8&, const RawInt8&) = default; };
  struct RawInt9 { friend bool operator==(const RawInt9&, const RawInt9&) = default; };
  struct RawUint8 { friend bool operator==(const RawUint8&, const RawUint8&) = default; };
  struct RawInt16 { friend bool operator==(const RawInt16&, const RawInt16&) = default; };
  struct RawInt32 { friend bool operator==(const RawInt32&, const RawInt32&) = default; };
  struct RawInt64 { friend bool operator==(const RawInt64&, const RawInt64&) = default; };
  struct Uint8 {
    QuantizationInfo quantization_info;
    friend bool operator==(const Uint8&, const Uint8&) = default;
  };
  struct Int8 {
    QuantizationInfo quantization_info;
    friend bool operator==(const Int8&, const Int8&) = default;
  };
  struct Int32 {
    QuantizationInfo quantization_info;
    friend bool operator==(const Int32&, const Int32&) = default;
  };
  struct Int4 {
    QuantizationInfo quantization_info;
    friend bool operator==(const Int4&, const Int4&) = default;
  };
  struct Int4Decoded {
    QuantizationInfo quantization_info;
    friend bool operator==(const Int4Decoded&, const Int4Decoded&) = default;
  };
  struct DoubleInt4 {
    QuantizationInfo quantization_info;
    friend bool operator==(const DoubleInt4&, const DoubleInt4&) = default;
  };
  struct Index { friend bool operator==(const Index&, const Index&) = default; };

  using Variant =
      std::variant<Float32, Bfloat16, Float16, Float8e4m3, Float8e5m2, Float4e2m1,
                   Float4e2m1Decoded, Float64, Bool, RawInt4, RawInt5, RawInt8, RawInt9, RawUint8,
                   RawInt16, RawInt32, RawInt64, Uint8, Int8, Int32, Int4, Int4Decoded, DoubleInt4,
                   Index>;

  Variant value;

  ElementType() = default;  // Float32
  template <class K>
    requires std::is_constructible_v<Variant, K&&>
  ElementType(K&& kind) : value(std::forward<K>(kind)) {}  // NOLINT: implicit by design

  friend bool operator==(const ElementType&, const ElementType&) = default;

  ElementKind kind() const { return static_cast<ElementKind>(value.index()); }

  // The quantization of a quantized kind; nullptr for the other kinds.
  const QuantizationInfo* quantization_info() const;
  QuantizationInfo* quantization_info();
  bool is_quantized() const { return quantization_info() != nullptr; }

  // ---- Storage sizes ----
  // Bytes of one element. Stops for the packed 4-bit kinds and the widened
  // kinds `RawInt5` and `RawInt9`, which have no whole-byte storage size.
  uint64_t size_in_bytes() const;
  // Bits of one element: 4 for the packed 4-bit kinds; stops for `RawInt5`
  // and `RawInt9`.
  uint64_t size_in_bits() const;
  // Bytes of n consecutive elements; an odd count of a packed 4-bit kind
  // takes a whole last byte.
  uint64_t size_in_bytes_with_length(uint64_t n) const;
  // Elements in b bytes; stops when b bytes are not a whole number of
  // elements.
  uint64_t length_from_bytes(uint64_t b) const;

  // ---- Code-generation sizes ----
  uint64_t codegen_size_in_bits() const;
  uint64_t codegen_size_in_bytes_with_length(uint64_t n) const;
  uint64_t codegen_length_from_bytes(uint64_t b) const;

  // ---- Host calculation sizes ----
  uint64_t calculation_size_in_bits() const;
  uint64_t calculation_length_from_bytes(uint64_t b) const;
  // Converts a byte count in code-generation accounting to calculation
  // accounting.
  uint64_t calculation_size_in_bytes_from_codegen(uint64_t b) const;

  // ---- Families ----
  bool is_float() const;
  bool is_integer() const;
  bool is_ve_supported() const;
  bool is_raw_int() const;
  bool is_raw_int32() const;
  bool is_int32() const;
  bool is_bool() const;
  bool is_index() const;

  // The element-width class used to check that a reinterpreting move keeps
  // the width: 0 bool, 1 8-bit, 2 16-bit, 3 32-bit, 4 64-bit, 5 4-bit.
  // Stops for `RawInt5`, `RawInt9` and `Index`.
  uint8_t width_class() const;

  // The real interval the kind can hold; for a quantized kind its single
  // quantization parameter. Stops for `Index`.
  Result<QuantizationParameter> value_range() const;

  // ---- Quantization (scale and zero point of code q: scale × (q − zero point)) ----
  // The quantized kinds must hold exactly one parameter; the others give 1.0
  // and 0.
  double scale() const;
  int32_t zero_point() const;
  std::pair<int32_t, double> zero_point_and_scale() const;
  // One entry per parameter; [1.0] and [0] for the non-quantized kinds.
  std::vector<double> scales() const;
  std::vector<int32_t> zero_points() const;

  // Per-tensor quantized types from a zero point and a scale.
  static Result<ElementType> int4_from_scale(int32_t zero_point, double scale);
  static Result<ElementType> int4_decoded_from_scale(int32_t zero_point, double scale);
  static Result<ElementType> double_int4_from_scale(int32_t zero_point, double scale);
  static Result<ElementType> int8_from_scale(int32_t zero_point, double scale);
  static Result<ElementType> int32_from_scale(double scale);
  // A per-axis `Int32`, one parameter per scale, varying along `axis`.
  static Result<ElementType> int32_from_scales(std::span<const double> scales, uint8_t axis);
  // A per-tensor `Int8` covering the observed range [min, max] widened to
  // contain zero.
  static Result<ElementType> int8_from_min_max(double min, double max);

  // The parameter index of every element of a shape (its axis sizes), in
  // row-major order. Fails for the non-quantized kinds.
  Result<QuantizationParameterIndices> quantization_parameter_indices(
      std::span<const uint64_t> shape) const;

  // ---- Derived types (derived_element_type.cc) ----
  // The 32-bit type in which values of this type are computed: `Float32` for
  // the float kinds up to `Float4e2m1`, `RawInt32` for `Bool` and the raw
  // integers up to `RawInt32`, and for the quantized kinds an `Int32` with
  // the same scales, zero point 0 and the same axes. "unsupported type: {}"
  // for `Float4e2m1Decoded`, `Float64`, `RawInt64` and `Index`; "abnormal
  // scale: {}" for a zero or non-finite scale.
  Result<ElementType> computation_type() const;
  // The type in which the dot-product engine receives an operand whose zero
  // point is subtracted on the way: `Float32` becomes `Bfloat16`, 4- and
  // 8-bit integers widen by one bit; "unsupported type conversion" for the
  // kinds the engine cannot take.
  Result<ElementType> dpe_operand_type_with_subtraction() const;
  // As above without subtraction: the integer kinds stay as they are
  // (quantization included) and the widened `RawInt5` and `RawInt9` are
  // accepted.
  Result<ElementType> dpe_operand_type() const;
  // The stored type of an engine operand type (`RawInt9` to `RawInt8`,
  // `RawInt5` to `RawInt4`). Stops with "not yet implemented" for the kinds
  // that are no engine operand type.
  ElementType narrowed_operand_type() const;
  // Becomes `new_type`; a quantized new kind keeps this type's quantization,
  // or, when this type has none, gets its value range as the single
  // parameter. The quantization `new_type` brings along is discarded. Stops
  // for `Index` (no value range).
  void replace_keeping_quantization(ElementType new_type);
};

// The display form: the printed name; for a quantized kind
// "{name}\n{quantization info}\n(s: {scale}, o: {zero point}) x {count}".
std::string to_string(const ElementType& et);
// The debug form: variant names and fields.
std::string debug_string(const ElementType& et);

// Stored form (element_type_serde.cc): the enumeration of the 24 kinds in
// declaration order; the quantized kinds are struct variants with the single
// field `quantization_info`.
void kv_write(Writer& w, const ElementType& et);
bool kv_read(Reader& r, ElementType& et);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::ElementType> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::ElementType& v,
                                       fmt::format_context& ctx) const;
};
