// The read side of a tensor kernel: how one operand is fetched. A read names
// the tensor layout it reads, how the fetched values are transformed (table
// lookup, zero-point subtraction, reinterpretation of 32-bit words) and how
// the input's axes are reshaped on the way in (paddings, sliding windows,
// strides, broadcasts). Axes are always named by their tag, never by
// position.
//
// Every record is generic over the size type S of an axis: `uint64_t` for
// static shapes and `SymExpr` for symbolic ones. Both instances obey the same
// rules; only the arithmetic on sizes differs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/pad_value.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/subtraction.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane {
class TensorShape;
}

namespace korvane::ir {

// The layout and element type of a tensor.
template <class S>
struct GenericTensorDescriptor {
  GenericTaggedShape<S> shape;
  ElementType element_type;

  friend bool operator==(const GenericTensorDescriptor&, const GenericTensorDescriptor&) = default;
};
using TensorDescriptor = GenericTensorDescriptor<uint64_t>;
using SymTensorDescriptor = GenericTensorDescriptor<SymExpr>;

// Whether the fetched values are indices into a table. The table itself is
// fetched by the companion read that follows the read in its kernel.
struct TableLookUp {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  // The payload is the element type of the table's values.
  struct Table {
    ElementType element_type;
    friend bool operator==(const Table&, const Table&) = default;
  };
  std::variant<None, Table> value;

  static TableLookUp none() { return {None{}}; }
  static TableLookUp table(ElementType element_type) { return {Table{std::move(element_type)}}; }
  bool is_table() const { return std::holds_alternative<Table>(value); }

  friend bool operator==(const TableLookUp&, const TableLookUp&) = default;
};

template <class S>
struct Padding {
  AxisTag axis;
  S left{};
  S right{};
  PadValue value;

  friend bool operator==(const Padding&, const Padding&) = default;
};

// The axis becomes a frame axis and a window axis of size `window`.
template <class S>
struct Slide {
  AxisTag axis;
  S window{};

  friend bool operator==(const Slide&, const Slide&) = default;
};

template <class S>
struct Stride {
  AxisTag axis;
  S step{};

  friend bool operator==(const Stride&, const Stride&) = default;
};

// A new axis along which the values are repeated.
template <class S>
struct Broadcast {
  AxisTag axis;
  S size{};

  friend bool operator==(const Broadcast&, const Broadcast&) = default;
};

template <class S>
struct GenericRead {
  GenericTensorDescriptor<S> input;
  TableLookUp table_lookup;
  bool has_transmutation = false;
  Subtraction subtraction;
  std::vector<Padding<S>> paddings;
  std::vector<Slide<S>> slides;
  std::vector<Stride<S>> strides;
  std::vector<Broadcast<S>> broadcasts;

  friend bool operator==(const GenericRead&, const GenericRead&) = default;

  // --- Queries ---

  const GenericTensorDescriptor<S>& get_input() const { return input; }
  const std::vector<GenericAxisTagSize<S>>& input_shape() const { return input.shape.inner; }
  bool has_table_lookup() const { return table_lookup.is_table(); }
  bool has_subtraction_tensor() const { return subtraction.is_tensor(); }
  // The type the lookup delivers, or the input's type without a lookup.
  ElementType table_lookup_output_element_type() const;
  // Always plain `Float32` or `RawInt32`: floats unless exactly one of "the
  // looked-up type is an integer kind" and "the words are transmuted" holds.
  ElementType output_element_type() const;

  // The axes the read delivers: paddings, then slides, then strides, then
  // broadcasts, each group in list order. A slide replaces its axis by the
  // frame axis and, right behind it, the window axis. Stops on a read that
  // breaks the invariants its verification establishes, and with "slide
  // axis should have stride 1 (axis: {})" for a slid axis with an integer
  // stride other than 1.
  GenericTaggedShape<S> output_shape() const;
  GenericTensorDescriptor<S> output_descriptor() const {
    return {output_shape(), output_element_type()};
  }

  // --- Checks ---

  // The read by itself; the first failed rule is the error.
  Result<void> verify() const;
  // verify(), then the rules linking the read and its subtraction tensor
  // (none: the read must not subtract a tensor).
  Result<void> verify(const GenericRead* subtraction_tensor) const;
  Result<void> verify_with_subtraction_tensor(const GenericRead* subtraction_tensor) const {
    return verify(subtraction_tensor);
  }
  // The rules linking the read (the indices) and its table read.
  Result<void> verify_table_lookup(const GenericRead* table) const;
};

using Read = GenericRead<uint64_t>;
using SymRead = GenericRead<SymExpr>;

extern template struct GenericRead<uint64_t>;
extern template struct GenericRead<SymExpr>;

// The float kinds: `Float32` to `Float64`; everything else counts as an
// integer kind.
bool is_float_kind(const ElementType& element_type);

// The tags of the two axes a slide makes: a copy of a labelled tag whose
// label is followed by "/f" (frame) or "/w" (window). None for `None`,
// `Broadcast` and `Dummy`.
std::optional<AxisTag> frame_tag(const AxisTag& tag);
std::optional<AxisTag> window_tag(const AxisTag& tag);

// --- Helpers of the descriptors that flow through a kernel ---

// Equal kinds, or one of the pairs RawInt4/Int4, RawInt8/Int8,
// RawUint8/Uint8, RawInt32/Int32; quantization parameters play no part.
bool has_same_raw_type(const ElementType& a, const ElementType& b);

// Removes the first axis whose tag equals `tag`; "invalid index" (shape
// unchanged) when there is none.
template <class S>
Result<void> remove_axis(GenericTaggedShape<S>& shape, const AxisTag& tag);

// The descriptor an einsum reduce hands on: its input without the reduced
// axes, the element type unchanged. Every tag must name an input axis.
template <class S>
GenericTensorDescriptor<S> reduce_output_descriptor(const GenericTensorDescriptor<S>& input,
                                                    std::span<const AxisTag> axes);

// A descriptor from a value's shape and element type (as the vector program
// reports its output). Static sizes accept the shapes with a tagged form;
// symbolic sizes accept unlabelled and tagged shapes, static or symbolic,
// and fail with "cannot convert into OriginalShape from {kind}" otherwise.
Result<TensorDescriptor> descriptor_from_shape_and_type(TensorShape shape,
                                                        ElementType element_type);
Result<SymTensorDescriptor> sym_descriptor_from_shape_and_type(TensorShape shape,
                                                               ElementType element_type);

}  // namespace korvane::ir
