// The host element representations in which tensor and buffer data are read
// and written, with the element-type kinds whose data each holds, its width
// (equal to its alignment) and the name it has in messages.
//
// The packed 4-bit kinds (`Float4e2m1`, `RawInt4`, `Int4`) hold two elements
// per byte and have no representation: they are unpacked first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "arith/half.h"
#include "arith/narrow.h"
#include "ir_common/element_type.h"

namespace korvane {

template <class T>
struct TensorElement;

namespace tensor_element_detail {
template <ElementKind... Kinds>
struct KindSet {
  static constexpr bool contains([[maybe_unused]] ElementKind k) { return ((k == Kinds) || ...); }
};
}  // namespace tensor_element_detail

#define KV_TENSOR_ELEMENT(TYPE, NAME_TEXT, ...)                                        \
  template <>                                                                          \
  struct TensorElement<TYPE> {                                                         \
    static constexpr std::string_view NAME = NAME_TEXT;                                \
    static constexpr bool accepts(ElementKind k) {                                     \
      return tensor_element_detail::KindSet<__VA_ARGS__>::contains(k);                 \
    }                                                                                  \
  }

KV_TENSOR_ELEMENT(i4, i4::TYPE_NAME, ElementKind::Int4Decoded);
KV_TENSOR_ELEMENT(i5, i5::TYPE_NAME, ElementKind::RawInt5);
KV_TENSOR_ELEMENT(i9, i9::TYPE_NAME, ElementKind::RawInt9);
KV_TENSOR_ELEMENT(di4, di4::TYPE_NAME, ElementKind::DoubleInt4);
KV_TENSOR_ELEMENT(f4_e2, f4_e2::TYPE_NAME, ElementKind::Float4e2m1Decoded);
KV_TENSOR_ELEMENT(f8_e4, f8_e4::TYPE_NAME, ElementKind::Float8e4m3);
KV_TENSOR_ELEMENT(f8_e5, f8_e5::TYPE_NAME, ElementKind::Float8e5m2);
KV_TENSOR_ELEMENT(bf16, "korvane::bf16", ElementKind::Bfloat16);
KV_TENSOR_ELEMENT(f16, "korvane::f16", ElementKind::Float16);
KV_TENSOR_ELEMENT(int8_t, "i8", ElementKind::RawInt8, ElementKind::Int8);
KV_TENSOR_ELEMENT(bool, "bool", ElementKind::Bool);
KV_TENSOR_ELEMENT(double, "f64", ElementKind::Float64);
KV_TENSOR_ELEMENT(float, "f32", ElementKind::Float32);
KV_TENSOR_ELEMENT(uint8_t, "u8", ElementKind::RawUint8, ElementKind::Uint8);
// The index representation: pointer-sized, read-only for tensors.
KV_TENSOR_ELEMENT(uint64_t, "usize", ElementKind::Index);
KV_TENSOR_ELEMENT(int32_t, "i32", ElementKind::RawInt32, ElementKind::Int32);
KV_TENSOR_ELEMENT(int16_t, "i16", ElementKind::RawInt16);
KV_TENSOR_ELEMENT(int64_t, "i64", ElementKind::RawInt64);
// Raw lanes of buffers only: no element type is stored in them.
KV_TENSOR_ELEMENT(uint32_t, "u32");
KV_TENSOR_ELEMENT(uint16_t, "u16");

#undef KV_TENSOR_ELEMENT

template <class T>
concept TensorElementType = requires { TensorElement<T>::NAME; };

// Representations through which a tensor may be written (every one but the
// index representation).
template <class T>
concept WritableTensorElement = TensorElementType<T> && !std::is_same_v<T, uint64_t>;

}  // namespace korvane
