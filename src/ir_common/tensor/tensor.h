// The host tensor record: a shape, an element type, the data `Buffer`, the
// memory space, a name, the framework tensors it stems from and two
// metadata tables. The same record describes the tensors of every IR graph
// (data only for constants) and carries every value the host computes.
//
// The typed operations (views, array stores) are declared here and defined
// in tensor_typed.h, which their users include.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "ir_common/buffer_type.h"
#include "ir_common/element_type.h"
#include "ir_common/shape_with_stride.h"
#include "ir_common/tensor/buffer.h"
#include "ir_common/tensor/metadata.h"
#include "ir_common/tensor/tensor_element.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "ndarray/dyn_array.h"

namespace korvane {

class IntervalSet;

// A tensor of the imported framework graph: an output of one of its nodes.
struct TensorUid {
  // No member initialisers: the variant below must see the struct as
  // default-constructible while TensorUid is still being defined (the
  // variant value-initialises it, so `index` starts at 0).
  struct PyTorch {
    std::string node;
    uint64_t index;
    friend bool operator==(const PyTorch&, const PyTorch&) = default;
    friend auto operator<=>(const PyTorch&, const PyTorch&) = default;
  };
  std::variant<PyTorch> value;

  friend bool operator==(const TensorUid&, const TensorUid&) = default;
  friend auto operator<=>(const TensorUid&, const TensorUid&) = default;
};

// "(node, index)".
std::string to_string(const TensorUid& uid);

// Where a tensor comes from.
struct TensorSource {
  struct Some {
    std::set<TensorUid> tensor_uids;
    friend bool operator==(const Some&, const Some&) = default;
  };
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<Some, None, Unknown> value = Unknown{};

  friend bool operator==(const TensorSource&, const TensorSource&) = default;
};

// "none", "unknown", or "{" + the uids in runs of four (", " inside a run,
// ",\n" between runs) + "}".
std::string to_string(const TensorSource& source);

// Stored forms: `TensorUid` {"PyTorch": {"node", "index"}}; `TensorSource`
// {"Some": {"tensor_uids": [...]}}, "None" or "Unknown".
void kv_write(Writer& w, const TensorUid& uid);
bool kv_read(Reader& r, TensorUid& uid);
void kv_write(Writer& w, const TensorSource& source);
bool kv_read(Reader& r, TensorSource& source);

// The layout through which a tensor's buffer is viewed: sizes, strides in
// elements (empty: row-major) and the element offset of the first element.
struct TensorViewLayout {
  ShapeWithStride layout;
  uint64_t element_offset = 0;
};

// Bytes of a shape's data: the packed 4-bit kinds and `RawInt5` half a byte
// per element (rounded up), `RawInt9` one byte, the others their size.
uint64_t size_in_bytes_of(const TensorShape& shape, const ElementType& element_type);
// Bytes of a shape's data on the host: packed 4-bit kinds half a byte per
// element (rounded up), `RawInt5` one byte, `RawInt9` two, the others their
// size.
uint64_t calculation_size_in_bytes_of(const TensorShape& shape, const ElementType& element_type);
// The bytes of the host calculation buffer that hold a shape's elements, as
// merged half-open intervals: the positions that the strided layout touches
// for a `StridedShape` and a `DramShape` (its intra-chip part), the whole
// buffer for every other kind, nothing when the buffer has no byte.
IntervalSet occupied_byte_ranges_of(const TensorShape& shape, const ElementType& element_type);
// A quantized element type with an empty `axes` list must carry exactly one
// parameter: "per-tensor quantization({}) should have a single parameter".
Result<void> check_quantization(const ElementType& element_type);

class Tensor {
 public:
  TensorShape shape;
  ElementType element_type;
  Buffer buffer;
  BufferType buffer_type = BufferType::Sram;
  std::optional<std::string> name = std::string();
  TensorSource source;
  MetadataStore metadata;

  // ---- Construction ----

  // A scalar `Float32` descriptor with the defaults below, for readers.
  Tensor() = default;

  // A descriptor without data: `Sram`, source `Unknown`, an empty name, no
  // metadata and an empty buffer on a block of its own. The quantization
  // rule is not applied.
  Tensor(TensorShape shape, ElementType element_type);
  // The shape as an `UnlabeledShape` of the sizes.
  Tensor(std::vector<uint64_t> sizes, ElementType element_type);
  // The shape as a `TaggedShape` of the axes.
  Tensor(std::vector<AxisTagSize> axes, ElementType element_type);
  static Tensor from_shape_kind(korvane::BufferShape shape, ElementType element_type);
  // The other tensor's descriptor (shape, element type, name, source, buffer
  // type) with an empty buffer and no metadata.
  static Tensor empty_like(const Tensor& other);

  // A tensor around a buffer (no `Bool` normalisation), with the defaults of
  // the constructor. When the quantization rule fails, the error's message
  // is the tensor's display text and its cause the rule's error.
  static Result<Tensor> from_buffer(TensorShape shape, ElementType element_type, Buffer buffer);
  static Result<Tensor> from_buffer(std::vector<uint64_t> sizes, ElementType element_type, Buffer buffer);
  static Result<Tensor> from_buffer(std::vector<AxisTagSize> axes, ElementType element_type, Buffer buffer);

  // ---- Data ----

  // The buffer; the rest of the record is released.
  Buffer into_buffer() && { return std::move(buffer); }

  // The quantization rule of the element type (`korvane::check_quantization`).
  Result<void> check_quantization() const { return korvane::check_quantization(element_type); }
  // On-chip memory spaces need a buffer-like shape: "Shape {} does not match
  // buffer type {}".
  Result<void> check_buffer_type() const;
  // The agreements between the fields that the stored-form reader checks,
  // so that a tensor read from outside can be sized, printed and converted:
  // the size in bytes of a static shape fits in 64 bits ("the size in bytes
  // of a tensor of shape {} cannot be computed: {}"); a buffer with data
  // holds at least that many bytes ("the buffer holds {} bytes, but a tensor
  // of shape {} and element type {} needs {}"); a quantized tensor with data
  // has the parameters its layout needs (the quantization rule, and for
  // per-axis quantization the axes and parameter count). An empty buffer is
  // a descriptor without data and always agrees.
  Result<void> validate() const;

  // Releases the old buffer, installs the new one (a `Bool` tensor gets the
  // 0/1 normalised copy) and applies the quantization rule; the buffer stays
  // installed when the rule fails.
  Result<void> set_buffer(Buffer new_buffer);
  // The byte vector is adopted without copying.
  Result<void> set_buffer(std::vector<uint8_t> bytes);
  // As set_buffer; on failure the tensor is released and only the error
  // returned.
  Result<Tensor> with_buffer(Buffer new_buffer) &&;
  Result<Tensor> with_bytes(std::vector<uint8_t> bytes) &&;
  // Installs the array's elements in row-major order (its storage taken
  // over when already row-major). Neither shape nor element type is compared.
  template <WritableTensorElement T>
  Result<void> take_array(DynArray<T> array);

  // ---- Sizes and fresh buffers ----

  // Bytes of the data on the chip (`size_in_bytes_of`).
  uint64_t size_in_bytes() const { return size_in_bytes_of(shape, element_type); }
  // size_in_bytes() divided by the configured number of chips.
  uint64_t size_in_bytes_per_chip() const;
  // Bytes of the data on the host (`calculation_size_in_bytes_of`).
  uint64_t calculation_size_in_bytes() const { return calculation_size_in_bytes_of(shape, element_type); }
  // The bytes of the host buffer that hold elements (`occupied_byte_ranges_of`).
  IntervalSet occupied_byte_ranges() const;
  // A fresh buffer of the calculation size (contents unspecified; a `Bool`
  // tensor's holds only 0 and 1).
  void allocate_buffer();
  // A fresh buffer of zero bits; stops with "not yet implemented" for the
  // 8-bit floats, `RawInt5` and `RawInt9`.
  void fill_zeros();
  // A fresh buffer whose every element is the zero point.
  void fill_zero_point();

  // ---- Typed access (tensor_typed.h) ----

  // The sizes, strides and element offset of the shape's strided form; an
  // error for shapes without a concrete layout.
  Result<TensorViewLayout> view_layout() const;

  template <TensorElementType T>
  Result<DynArrayView<T>> view() const;
  template <WritableTensorElement T>
  Result<DynArrayViewMut<T>> view_mut();
  // Row-major over the padded sizes from element 0; only f32, bf16, i8, u8
  // and i32.
  template <TensorElementType T>
  Result<DynArrayView<T>> padded_view() const;
  // The buffer views at the tensor's layout, without the element-type test.
  template <TensorElementType T>
  Result<DynArrayView<T>> view_unchecked() const;
  template <TensorElementType T>
  Result<DynArrayViewMut<T>> view_mut_unchecked();
  // Gives the shape the array's sizes and the data the array's elements in
  // the tensor's own layout.
  template <WritableTensorElement T>
  Result<void> set_array(const DynArrayView<T>& array);
  template <WritableTensorElement T>
  Result<void> set_array(const DynArray<T>& array) {
    return set_array(array.view());
  }

  // ---- 4-bit encodings ----

  // `Float4e2m1` → `Float4e2m1Decoded`, `RawInt4` and `Int4` → `Int4Decoded`
  // (one value per byte); other kinds unchanged. Stops when the quantization
  // rule fails.
  Tensor into_decoded() &&;
  // `Float4e2m1Decoded` → `Float4e2m1`, `Int4Decoded` → `Int4` (two values
  // per byte).
  Tensor into_encoded() &&;
  // `RawInt4`/`Int4` → `DoubleInt4` over a `BufferShape` whose last tail
  // axis is halved; the bytes are unchanged.
  Tensor into_double_int4() &&;
  // `DoubleInt4` → `Int4Decoded` over a `BufferShape` whose last tail axis
  // is doubled.
  Tensor double_int4_into_decoded() &&;
  // into_decoded, the quantization rule's error returned instead of stopping.
  Result<Tensor> try_into_decoded() &&;

  // ---- Float and quantized conversions ----

  // Every element as a 64-bit float, quantized kinds dequantized.
  Result<DynArray<double>> to_f64_array() const;
  // Stores the values converted (quantized, saturated, packed) to the
  // tensor's element type.
  Result<void> assign_f64_array(const DynArray<double>& array);
  // Quantized elements re-expressed in the 32-bit computation type.
  Result<DynArray<int32_t>> to_computation_i32_array() const;
  // `Bool` → `RawInt32` and `Int8` → `RawInt9`, keeping the stored integers.
  Result<void> cast_raw(ElementType new_type);

  // Field by field; buffers compare by their bytes.
  friend bool operator==(const Tensor&, const Tensor&) = default;
};

// The stored form "TensorLike": a map of the seven fields in declaration
// order; the buffer as its bytes, the name as a text (an absent name is
// written as the empty text). A missing "buffer_type" reads as `Sram`, a
// missing "metadata" as an empty store. A tensor that fails validate() is
// refused with that error's text.
void kv_write(Writer& w, const Tensor& tensor);
bool kv_read(Reader& r, Tensor& tensor);

// The tensor's display text: element type, shape, a buffer line, buffer
// type, name lines and "source: ...", each line ended by a newline.
std::string to_string(const Tensor& tensor);

// The element step of the `Int8` → `RawInt9` conversion: x − zero point for
// each value; fails for a zero point outside −128..=127.
Result<std::vector<int16_t>> subtract_zero_point_i8(std::span<const int8_t> values, int32_t zero_point);
Result<DynArray<int16_t>> subtract_zero_point_i8(const DynArrayView<int8_t>& values, int32_t zero_point);

// The per-element parameters of a quantized tensor: zero point and scale of
// every element in row-major order of `sizes`.
std::vector<std::pair<int32_t, double>> element_quantization(const ElementType& element_type,
                                                             std::span<const uint64_t> sizes);

namespace tensor_detail {
// "Invalid type reference of `{name}` to tensor of type `{debug form}`".
Error invalid_type_reference(std::string_view type_name, const ElementType& element_type);
// "TypeId::of::<A>() ({}) != TypeId::of::<{}>() ({})".
Error type_identity_mismatch(std::string_view requested, std::string_view required);
// Sets the shape's axis sizes one by one; "invalid new sizes: self.ndim()
// ({}) != sizes.len() ({})" when the counts differ.
Result<void> set_sizes(TensorShape& shape, std::span<const uint64_t> sizes);
// The strides with which `source` (shape, strides) is read at every
// position of `target`: trailing axes matched, size-1 axes and missing
// leading axes repeated (stride 0). Fails when it does not fit.
Result<ArrayStrides> broadcast_strides(std::span<const uint64_t> source_shape,
                                       std::span<const int64_t> source_strides,
                                       std::span<const uint64_t> target);
}  // namespace tensor_detail

}  // namespace korvane

template <>
struct fmt::formatter<korvane::Tensor> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::Tensor& t, fmt::format_context& ctx) const;
};
