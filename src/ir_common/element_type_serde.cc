// Stored forms of element types and their quantization.
//
// `ElementType` is an externally tagged enumeration of 24 kinds in
// declaration order (the variant index of the index-based forms). The six
// quantized kinds are struct variants with the single field
// `quantization_info`, e.g. {"Int8": {"quantization_info":
// {"quantization_parameters": [{"min": -1.0, "max": 1.0}], "axes": [0]}}};
// every other kind is its bare name.
#include <cstddef>
#include <utility>
#include <variant>

#include "ir_common/element_type.h"
#include "ir_common/quantization.h"
#include "serde/serde.h"

namespace korvane {

KV_RECORD(QuantizationParameter, min, max);
KV_RECORD_OPTIONS(QuantizationParameter, .cbor_expect = CborExpect::TypeName,
                  .cbor_int_range = IntRange::Bits128);
KV_RECORD(QuantizationInfo, quantization_parameters, axes);
KV_RECORD_OPTIONS(QuantizationInfo, .cbor_expect = CborExpect::TypeName,
                  .cbor_int_range = IntRange::Bits128);

#define KV_QUANTIZED_KIND(Kind)                                                        \
  KV_RECORD(ElementType::Kind, quantization_info);                                     \
  KV_RECORD_OPTIONS(ElementType::Kind, .cbor_expect = CborExpect::TypeName,            \
                    .cbor_int_range = IntRange::Bits128)
KV_QUANTIZED_KIND(Uint8);
KV_QUANTIZED_KIND(Int8);
KV_QUANTIZED_KIND(Int32);
KV_QUANTIZED_KIND(Int4);
KV_QUANTIZED_KIND(Int4Decoded);
KV_QUANTIZED_KIND(DoubleInt4);
#undef KV_QUANTIZED_KIND

KV_VARIANT(ElementType, value, Float32, Bfloat16, Float16, Float8e4m3, Float8e5m2, Float4e2m1,
           Float4e2m1Decoded, Float64, Bool, RawInt4, RawInt5, RawInt8, RawInt9, RawUint8, RawInt16,
           RawInt32, RawInt64, Uint8, Int8, Int32, Int4, Int4Decoded, DoubleInt4, Index);
KV_ENUM_OPTIONS(ElementType, .cbor_expect = CborExpect::TypeName);

namespace {

// The content of a quantized kind: a map keyed `quantization_info`, and in
// CBOR also the one-element array of its field values, as every struct
// variant.
template <class K>
const RecordDesc& quantized_kind_desc(Form form) {
  static const RecordDesc positional = [] {
    RecordDesc d = record_desc<K>();
    d.options.positional = true;
    return d;
  }();
  return form == Form::Cbor ? positional : record_desc<K>();
}

template <size_t... I>
bool read_kind(Reader& r, ElementType::Variant& value, size_t index, const EnumDesc& d,
               std::index_sequence<I...>) {
  bool ok = false;
  (void)((I == index ? (ok = [&] {
            using K = std::variant_alternative_t<I, ElementType::Variant>;
            K& kind = value.template emplace<I>();
            if constexpr (std::is_empty_v<K>) {
              (void)kind;
              return true;
            } else {
              return r.read_record(
                  quantized_kind_desc<K>(r.form()), &d.variants[I],
                  [&](Reader& fr, size_t) { return kv_read(fr, kind.quantization_info); }, [](size_t) {});
            }
          }(),
                       true)
                    : false) ||
         ...);
  return ok;
}

}  // namespace

void kv_write(Writer& w, const QuantizationParameter& p) { write_generic(w, p); }
bool kv_read(Reader& r, QuantizationParameter& p) { return read_generic(r, p); }
void kv_write(Writer& w, const QuantizationInfo& info) { write_generic(w, info); }
bool kv_read(Reader& r, QuantizationInfo& info) { return read_generic(r, info); }

void kv_write(Writer& w, const ElementType& et) { write_generic(w, et); }

bool kv_read(Reader& r, ElementType& et) {
  const EnumDesc& d = enum_desc<ElementType>();
  return r.read_enum(d, [&](Reader& pr, size_t i) {
    return read_kind(pr, et.value, i, d, std::make_index_sequence<std::variant_size_v<ElementType::Variant>>{});
  });
}

}  // namespace korvane
