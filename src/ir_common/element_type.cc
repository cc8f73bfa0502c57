#include "ir_common/element_type.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/check.h"
#include "base/float_text.h"
#include "base/int_math.h"

namespace korvane {
namespace {

using K = ElementKind;

constexpr int8_t kNoWidthClass = -1;

// What every accounting says of one kind. A storage size of 0 means the kind
// has no whole-byte storage size; `storage_bits` 0 means it has no storage
// width at all.
struct KindInfo {
  std::string_view text;
  uint64_t storage_bytes;
  uint64_t storage_bits;
  uint64_t codegen_bits;
  uint64_t calculation_bits;
  int8_t width_class;
};

constexpr std::array<KindInfo, enum_count<ElementKind>()> kKinds = {{
    {"f32", 4, 32, 32, 32, 3},
    {"bf16", 2, 16, 16, 16, 2},
    {"f16", 2, 16, 16, 16, 2},
    {"f8_e4", 1, 8, 8, 8, 1},
    {"f8_e5", 1, 8, 8, 8, 1},
    {"f4_e2", 0, 4, 4, 4, 5},
    {"f4_e2_decoded", 1, 8, 8, 8, 5},
    {"f64", 8, 64, 64, 64, 4},
    {"bool", 1, 8, 8, 8, 0},
    {"raw_i4", 0, 4, 4, 4, 5},
    {"raw_i5", 0, 0, 4, 8, kNoWidthClass},
    {"raw_i8", 1, 8, 8, 8, 1},
    {"raw_i9", 0, 0, 8, 16, kNoWidthClass},
    {"raw_u8", 1, 8, 8, 8, 1},
    {"raw_i16", 2, 16, 16, 16, 2},
    {"raw_i32", 4, 32, 32, 32, 3},
    {"raw_i64", 8, 64, 64, 64, 4},
    {"u8", 1, 8, 8, 8, 1},
    {"i8", 1, 8, 8, 8, 1},
    {"i32", 4, 32, 32, 32, 3},
    {"i4", 0, 4, 4, 4, 5},
    {"i4_decoded", 1, 8, 8, 8, 5},
    {"double_i4", 1, 8, 8, 8, 1},
    {"index", 8, 64, 64, 64, kNoWidthClass},
}};

const KindInfo& info_of(ElementKind k) { return kKinds[enum_index(k)]; }

// Two elements per byte: the byte count of n elements is n − ⌊n/2⌋.
bool is_packed_4bit(ElementKind k) {
  return k == K::Float4e2m1 || k == K::RawInt4 || k == K::Int4;
}

uint64_t packed_bytes(uint64_t n) { return n - n / 2; }

// b bytes as a number of elements of `bits` bits; the count must be exact.
uint64_t length_from_bits(uint64_t b, uint64_t bits) {
  const uint64_t total = mul_or_panic<uint64_t>(b, 8);
  const uint64_t rem = total % bits;
  if (rem != 0) panic_assert_eq(fmt::format("{}", rem), "0");
  return total / bits;
}

}  // namespace

std::string_view element_kind_text(ElementKind kind) { return info_of(kind).text; }

const QuantizationInfo* ElementType::quantization_info() const {
  return const_cast<ElementType*>(this)->quantization_info();
}

QuantizationInfo* ElementType::quantization_info() {
  switch (kind()) {
    case K::Uint8: return &std::get<Uint8>(value).quantization_info;
    case K::Int8: return &std::get<Int8>(value).quantization_info;
    case K::Int32: return &std::get<Int32>(value).quantization_info;
    case K::Int4: return &std::get<Int4>(value).quantization_info;
    case K::Int4Decoded: return &std::get<Int4Decoded>(value).quantization_info;
    case K::DoubleInt4: return &std::get<DoubleInt4>(value).quantization_info;
    default: return nullptr;
  }
}

uint64_t ElementType::size_in_bytes() const {
  switch (kind()) {
    case K::Float4e2m1: panic("size_in_bytes of f4e2m1 should not be used");
    case K::RawInt4:
    case K::Int4: panic("size_in_bytes of i4 should not be used");
    case K::RawInt5: panic("size_in_bytes of i5 should not be used");
    case K::RawInt9:
      panic(
          "i9 has two types of size_in_bytes. 1 == codegen size(10 bits is considered as 1 byte). "
          "2 == calcluation size backed by i16 buffer.");
    default: return info_of(kind()).storage_bytes;
  }
}

uint64_t ElementType::size_in_bits() const {
  switch (kind()) {
    case K::RawInt5:
    case K::RawInt9:
      panic_unreachable(
          "not implemented intentionally. use "
          "calculation/codegen_size_in_bits for these types.");
    default: return info_of(kind()).storage_bits;
  }
}

uint64_t ElementType::size_in_bytes_with_length(uint64_t n) const {
  if (is_packed_4bit(kind())) return packed_bytes(n);
  return mul_or_panic(n, size_in_bytes());
}

uint64_t ElementType::length_from_bytes(uint64_t b) const {
  return length_from_bits(b, size_in_bits());
}

uint64_t ElementType::codegen_size_in_bits() const { return info_of(kind()).codegen_bits; }

uint64_t ElementType::codegen_size_in_bytes_with_length(uint64_t n) const {
  switch (kind()) {
    case K::Float4e2m1:
    case K::RawInt4:
    case K::RawInt5:
    case K::Int4: return packed_bytes(n);
    case K::RawInt9: return n;
    default: return mul_or_panic(n, size_in_bytes());
  }
}

uint64_t ElementType::codegen_length_from_bytes(uint64_t b) const {
  return length_from_bits(b, codegen_size_in_bits());
}

uint64_t ElementType::calculation_size_in_bits() const {
  return info_of(kind()).calculation_bits;
}

uint64_t ElementType::calculation_length_from_bytes(uint64_t b) const {
  return length_from_bits(b, calculation_size_in_bits());
}

uint64_t ElementType::calculation_size_in_bytes_from_codegen(uint64_t b) const {
  const uint64_t n = codegen_length_from_bytes(b);
  switch (kind()) {
    case K::Float4e2m1:
    case K::RawInt4:
    case K::Int4: return packed_bytes(n);
    case K::RawInt5: return n;
    case K::RawInt9: return mul_or_panic<uint64_t>(n, 2);
    default: return mul_or_panic(n, size_in_bytes());
  }
}

bool ElementType::is_float() const { return enum_index(kind()) <= enum_index(K::Float64); }

bool ElementType::is_integer() const {
  const auto i = enum_index(kind());
  return i >= enum_index(K::RawInt4) && i <= enum_index(K::DoubleInt4);
}

bool ElementType::is_ve_supported() const {
  const auto k = kind();
  return k == K::Float32 || k == K::RawInt32 || k == K::Int32;
}

bool ElementType::is_raw_int() const {
  const auto i = enum_index(kind());
  return i >= enum_index(K::RawInt4) && i <= enum_index(K::RawInt64);
}

bool ElementType::is_raw_int32() const { return kind() == K::RawInt32; }

bool ElementType::is_int32() const { return kind() == K::RawInt32 || kind() == K::Int32; }

bool ElementType::is_bool() const { return kind() == K::Bool; }

bool ElementType::is_index() const { return kind() == K::Index; }

uint8_t ElementType::width_class() const {
  const int8_t c = info_of(kind()).width_class;
  if (c == kNoWidthClass) panic_unreachable();
  return static_cast<uint8_t>(c);
}

Result<QuantizationParameter> ElementType::value_range() const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (kind()) {
    case K::Float32:
    case K::Bfloat16:
    case K::Float16:
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::Float4e2m1:
    case K::Float4e2m1Decoded:
    case K::Float64: return QuantizationParameter{-inf, inf};
    case K::Bool: return QuantizationParameter{0.0, 1.0};
    case K::RawInt4: return QuantizationParameter{-8.0, 7.0};
    case K::RawInt5: return QuantizationParameter{-16.0, 15.0};
    case K::RawInt8: return QuantizationParameter{-128.0, 127.0};
    case K::RawInt9: return QuantizationParameter{-256.0, 255.0};
    case K::RawUint8: return QuantizationParameter{0.0, 255.0};
    case K::RawInt16: return QuantizationParameter{-32768.0, 32767.0};
    case K::RawInt32: return QuantizationParameter{-2147483648.0, 2147483647.0};
    // 2^63 − 1 is not a 64-bit float; the nearest one is 2^63.
    case K::RawInt64:
      return QuantizationParameter{static_cast<double>(std::numeric_limits<int64_t>::min()),
                                   static_cast<double>(std::numeric_limits<int64_t>::max())};
    case K::Index: panic("not implemented");
    default: {
      const auto& params = quantization_info()->quantization_parameters;
      if (params.size() != 1)
        return err("length of quantization parameter ({}) should match 1", params.size());
      return params.front();
    }
  }
}

std::string to_string(const ElementType& et) {
  const std::string_view name = element_kind_text(et.kind());
  const QuantizationInfo* info = et.quantization_info();
  if (info == nullptr) return std::string(name);
  const auto& params = info->quantization_parameters;
  if (params.empty()) {
    // Nothing to derive a scale or zero point from.
    return fmt::format("{}\n{}\n(s: none, o: none) x 0", name, to_string(*info));
  }
  // The first parameter's scale and zero point, whatever the count.
  ElementType first = et;
  first.quantization_info()->quantization_parameters.resize(1);
  return fmt::format("{}\n{}\n(s: {}, o: {}) x {}", name, to_string(*info),
                     float_display(first.scale()), first.zero_point(), params.size());
}

std::string debug_string(const ElementType& et) {
  const std::string_view name = enum_name(et.kind());
  const QuantizationInfo* info = et.quantization_info();
  if (info == nullptr) return std::string(name);
  return fmt::format("{} {{ quantization_info: {} }}", name, debug_string(*info));
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::ElementType>::format(
    const korvane::ElementType& v, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(korvane::to_string(v), ctx);
}
