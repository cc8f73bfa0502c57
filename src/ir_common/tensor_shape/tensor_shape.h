// The shape of a tensor: one of sixteen kinds, each wrapping the shape record
// of its layout (unlabeled sizes, tagged axes, strided axes, on-chip buffer
// layouts, DRAM and scratchpad layouts, multi-shapes) or, for the scalar
// kind, nothing. Every operation is one match over the kind; a kind an
// operation was not written for either gives an error value naming the
// shape or stops (a `Panic`) with a fixed text:
//   "not implemented: Unimplemented for DynamicShape kind, {kind}" where a
//   dynamic kind's sizes are needed as numbers;
//   "not yet implemented" for kinds not written yet (mostly `SpmShape`);
//   "internal error: entered unreachable code" for kinds that cannot occur.
//
// Sizes and counts are unsigned 64-bit, strides signed 64-bit. Axis
// positions count from the outermost axis (0) over the kind's flat axis
// order (a `BufferShape`'s chip, cluster, partitioning, in-slice and tail
// lists one after another; a `SplitShape`'s split axes first; a
// `DramShape`'s inter-chip axes first; a `MultiShape`'s projections as
// listed by its class entries).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/shape/dram_shape.h"
#include "ir_common/shape/spm_shape.h"
#include "ir_common/shape/split_shape.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/shape/unlabeled_shape.h"
#include "serde/enum.h"
#include "serde/serde.h"

namespace korvane {

// The strided view through which host code addresses the buffer of a
// tensor: element (c_0, ..., c_n-1) lies at offset + sum c_k * strides[k].
// `strides` is empty in the aligned form (see to_aligned_strided_shape).
struct StridedLayout {
  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  uint64_t offset = 0;

  friend bool operator==(const StridedLayout&, const StridedLayout&) = default;
};

// The kinds in their fixed order, which is also the stored variant index.
KV_ENUM(TensorShapeKind, UnlabeledShape, DynamicUnlabeledShape, BufferShape, TaggedShape,
        DynamicTaggedShape, StridedShape, DynamicStridedShape, WrappedScalarShape, BufferStridedShape,
        MultiShape, SplitShape, DramShape, SpmShape, SplitDramShape, SplitUnlabeledShape,
        DynamicSplitUnlabeledShape);

class TensorShape {
 public:
  struct UnlabeledShape {
    korvane::UnlabeledShape inner;
    friend bool operator==(const UnlabeledShape&, const UnlabeledShape&) = default;
  };
  struct DynamicUnlabeledShape {
    korvane::DynamicUnlabeledShape inner;
    friend bool operator==(const DynamicUnlabeledShape&, const DynamicUnlabeledShape&) = default;
  };
  struct BufferShape {
    korvane::BufferShape inner;
    friend bool operator==(const BufferShape&, const BufferShape&) = default;
  };
  struct TaggedShape {
    korvane::TaggedShape inner;
    friend bool operator==(const TaggedShape&, const TaggedShape&) = default;
  };
  struct DynamicTaggedShape {
    korvane::DynamicTaggedShape inner;
    friend bool operator==(const DynamicTaggedShape&, const DynamicTaggedShape&) = default;
  };
  struct StridedShape {
    korvane::StridedShape inner;
    friend bool operator==(const StridedShape&, const StridedShape&) = default;
  };
  struct DynamicStridedShape {
    korvane::DynamicStridedShape inner;
    friend bool operator==(const DynamicStridedShape&, const DynamicStridedShape&) = default;
  };
  struct WrappedScalarShape {
    friend bool operator==(const WrappedScalarShape&, const WrappedScalarShape&) = default;
  };
  struct BufferStridedShape {
    korvane::BufferStridedShape inner;
    friend bool operator==(const BufferStridedShape&, const BufferStridedShape&) = default;
  };
  struct MultiShape {
    korvane::MultiShape inner;
    friend bool operator==(const MultiShape&, const MultiShape&) = default;
  };
  struct SplitShape {
    korvane::SplitShape inner;
    friend bool operator==(const SplitShape&, const SplitShape&) = default;
  };
  struct DramShape {
    korvane::DramShape inner;
    friend bool operator==(const DramShape&, const DramShape&) = default;
  };
  struct SpmShape {
    korvane::SpmShape inner;
    friend bool operator==(const SpmShape&, const SpmShape&) = default;
  };
  struct SplitDramShape {
    korvane::SplitDramShape inner;
    friend bool operator==(const SplitDramShape&, const SplitDramShape&) = default;
  };
  struct SplitUnlabeledShape {
    korvane::SplitUnlabeledShape inner;
    friend bool operator==(const SplitUnlabeledShape&, const SplitUnlabeledShape&) = default;
  };
  struct DynamicSplitUnlabeledShape {
    korvane::DynamicSplitUnlabeledShape inner;
    friend bool operator==(const DynamicSplitUnlabeledShape&, const DynamicSplitUnlabeledShape&) = default;
  };

  // The order is the stored variant index: never reorder.
  using Variant = std::variant<UnlabeledShape, DynamicUnlabeledShape, BufferShape, TaggedShape,
                               DynamicTaggedShape, StridedShape, DynamicStridedShape, WrappedScalarShape,
                               BufferStridedShape, MultiShape, SplitShape, DramShape, SpmShape,
                               SplitDramShape, SplitUnlabeledShape, DynamicSplitUnlabeledShape>;
  Variant value;

  // The scalar shape.
  TensorShape() : value(WrappedScalarShape{}) {}
  template <class K>
    requires std::is_constructible_v<Variant, K&&>
  TensorShape(K&& kind) : value(std::forward<K>(kind)) {}  // NOLINT: implicit by design
  // A shape of the kind of the payload record.
  TensorShape(korvane::UnlabeledShape s) : value(UnlabeledShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::DynamicUnlabeledShape s) : value(DynamicUnlabeledShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::BufferShape s) : value(BufferShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::TaggedShape s) : value(TaggedShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::DynamicTaggedShape s) : value(DynamicTaggedShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::StridedShape s) : value(StridedShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::DynamicStridedShape s) : value(DynamicStridedShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::BufferStridedShape s) : value(BufferStridedShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::MultiShape s) : value(MultiShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::SplitShape s) : value(SplitShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::DramShape s) : value(DramShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::SpmShape s) : value(SpmShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::SplitDramShape s) : value(SplitDramShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::SplitUnlabeledShape s) : value(SplitUnlabeledShape{std::move(s)}) {}  // NOLINT
  TensorShape(korvane::DynamicSplitUnlabeledShape s)  // NOLINT
      : value(DynamicSplitUnlabeledShape{std::move(s)}) {}

  friend bool operator==(const TensorShape&, const TensorShape&) = default;

  // --- Kinds ---

  TensorShapeKind kind() const { return static_cast<TensorShapeKind>(value.index()); }
  // "UnlabeledShape", ..., "DynamicSplitUnlabeledShape".
  std::string_view kind_name() const;

  // One of the on-chip slice layouts (buffer, buffer strided, multi-shape,
  // split). Dynamic unlabeled and dynamic strided shapes stop; `SpmShape`
  // stops with "not yet implemented".
  bool is_sram_layout() const;
  // The tail alignment of the on-chip kinds, none for the others.
  // `DramShape` and `SpmShape` stop with "not yet implemented".
  std::optional<uint64_t> tail_shape_alignment() const;
  // Stores the alignment where tail_shape_alignment reads it (0 included);
  // "Given shape({:?}) does not have tail shape alignment." for kinds without
  // one, the shape unchanged.
  Result<void> try_set_tail_shape_alignment(uint64_t new_tail_alignment);

  // --- Text forms ---

  // The payload's text form ("WrappedScalarShape" for the scalar kind).
  std::string to_string() const;
  // The kind name and `{ inner: ... }` with the payload's debug form, on one
  // line, or laid out over several lines with `alternate`.
  std::string debug_string(bool alternate = false) const;

  // --- Element counts ---

  // Element slots the layout occupies, empty slots included.
  uint64_t volume() const;
  // The product of all axis sizes.
  uint64_t logical_volume() const;
  // The part of volume() one chip holds.
  uint64_t intra_chip_volume() const;
  SymExpr symbolic_volume() const;
  SymExpr symbolic_logical_volume() const;
  SymExpr symbolic_element_count() const;

  // --- Conversions between kinds ---

  // With `dynamic`, a `DynamicUnlabeledShape` of the sizes; otherwise an
  // `UnlabeledShape`, each size a non-negative constant (else its conversion
  // error).
  static Result<TensorShape> from_sym_sizes(std::span<const SymExpr> sizes, bool dynamic);
  // The tagged axes of the unlabeled (positional tags), tagged, dynamic
  // tagged (sizes must be constants), strided and split unlabeled kinds with
  // integer sizes; "cannot convert into
  // OriginalShape from {}" for the others.
  Result<korvane::TaggedShape> to_original_shape() const;

  Result<korvane::BufferShape> to_buffer_shape() const;
  Result<std::vector<AxisTagSize>> to_tagged_shape() const;
  Result<std::vector<DynamicAxisTagSize>> to_dynamic_tagged_shape() const;
  // None where no multi-shape form exists.
  std::optional<korvane::MultiShape> to_multi_shape() const;
  Result<korvane::SplitDramShape> to_split_dram_shape() const;
  // The shape without its split level (a copy for kinds without one).
  TensorShape split_inner_shape() const;
  // The split level as tagged axes (empty for kinds without one).
  std::vector<AxisTagSize> split_axes() const;
  // The static shape of a dynamic kind whose sizes are all constants; "already
  // static shape" for the static kinds.
  Result<TensorShape> to_static_shape() const;
  // A buffer shape becomes its one-axis unified form; "Shape: {:?}" for the
  // other kinds.
  Result<void> unify();

  // --- Sizes, strides, axis counts and bytes ---

  std::vector<uint64_t> to_sizes() const;
  // The sizes with the tail padding of buffer layouts applied.
  std::vector<uint64_t> to_padded_sizes() const;
  // Some size is the constant 0.
  bool is_empty() const;
  std::vector<SymExpr> to_symbolic_sizes() const;
  std::vector<SymExpr> to_symbolic_padded_sizes() const;
  std::vector<SymExpr> to_symbolic_strides() const;
  // The concrete strides: a buffer shape's layout strides, a strided shape's
  // own (each must be non-negative), row-major over to_padded_sizes()
  // otherwise.
  std::vector<uint64_t> to_strides() const;
  uint64_t ndim() const;
  uint64_t partitioning_ndim() const;
  uint64_t cluster_outermost_index() const;
  uint64_t partitioning_outermost_index() const;
  uint64_t size_in_bytes(const ElementType& element_type) const;
  uint64_t calculation_size_in_bytes(const ElementType& element_type) const;

  // --- Axis sizes by position ---

  // The stored size of the axis at flat position `i`.
  const uint64_t& operator[](uint8_t i) const;
  // A writable reference to it, for the kinds that allow it.
  uint64_t& index_mut(uint8_t i);

  // --- Strided layouts ---

  StridedLayout to_strided_shape() const;
  // Sizes to_padded_sizes(), no strides, offset 0; a strided shape fails.
  Result<StridedLayout> to_aligned_strided_shape() const;
};

KV_RECORD(TensorShape::UnlabeledShape, inner);
KV_RECORD(TensorShape::DynamicUnlabeledShape, inner);
KV_RECORD(TensorShape::BufferShape, inner);
KV_RECORD(TensorShape::TaggedShape, inner);
KV_RECORD(TensorShape::DynamicTaggedShape, inner);
KV_RECORD(TensorShape::StridedShape, inner);
KV_RECORD(TensorShape::DynamicStridedShape, inner);
KV_RECORD(TensorShape::BufferStridedShape, inner);
KV_RECORD(TensorShape::MultiShape, inner);
KV_RECORD(TensorShape::SplitShape, inner);
KV_RECORD(TensorShape::DramShape, inner);
KV_RECORD(TensorShape::SpmShape, inner);
KV_RECORD(TensorShape::SplitDramShape, inner);
KV_RECORD(TensorShape::SplitUnlabeledShape, inner);
KV_RECORD(TensorShape::DynamicSplitUnlabeledShape, inner);
KV_VARIANT(TensorShape, value, UnlabeledShape, DynamicUnlabeledShape, BufferShape, TaggedShape,
           DynamicTaggedShape, StridedShape, DynamicStridedShape, WrappedScalarShape, BufferStridedShape,
           MultiShape, SplitShape, DramShape, SpmShape, SplitDramShape, SplitUnlabeledShape,
           DynamicSplitUnlabeledShape);
KV_ENUM_OPTIONS(TensorShape, .cbor_expect = CborExpect::TypeName);

// Structural: equal shapes hash alike.
void hash_value(FxHasher& h, const TensorShape& s);

// --- Per-kind helpers ---

// "{split}|{inter-chip}|{intra-chip}", then " @ [label=size, ...]" when there
// are valid sizes.
std::string split_dram_shape_to_string(const korvane::SplitDramShape& shape);
// "BufferStridedShape", a line break, then one table per part (tags, sizes,
// strides) side by side.
std::string buffer_strided_shape_to_string(const korvane::BufferStridedShape& shape);
// "base: {base}", a line break, then one table row per axis.
std::string projection_table_text(const Projection& projection);

// Sizes and strides of the split shape's strided axes (each stride must be
// non-negative), offset 0.
StridedLayout split_shape_to_strided_layout(const korvane::SplitShape& shape);
// Sizes and strides of the five parts in order, offset the shape's offset.
StridedLayout buffer_strided_shape_to_strided_layout(const korvane::BufferStridedShape& shape);
// A copy of `inner`, with the split axes put in front of its in-slice axes
// when `merge_split` is set.
korvane::BufferShape split_shape_to_buffer_shape(const korvane::SplitShape& shape, bool merge_split);

// The inter-chip axes with contiguous strides scaled by the intra-chip span,
// then the intra-chip axes; the intra-chip offset.
StridedLayout dram_strided_layout(const korvane::DramShape& shape);
// Keeps only the axes of size 2 or more (offset unchanged).
void remove_trivial_dram_axes(korvane::DramShape& shape);

// The flat position of the first axis whose tag equals `tag`.
std::optional<uint64_t> kind_axis_position(const korvane::BufferShape& shape, const AxisTag& tag);
std::optional<uint64_t> kind_axis_position(const korvane::SplitShape& shape, const AxisTag& tag);
std::optional<uint64_t> kind_axis_position(const korvane::SplitDramShape& shape, const AxisTag& tag);
std::optional<uint64_t> kind_axis_position(const korvane::MultiShape& shape, const AxisTag& tag);

// The axis at a flat position over the five lists; past the end stops.
const AxisTagSize& buffer_axis_at(const korvane::BufferShape& shape, uint8_t position);
// The strided axis at a flat position over the five parts, or none.
const AxisTagSizeStride* buffer_strided_axis_at(const korvane::BufferStridedShape& shape, uint8_t position);
// As buffer_strided_axis_at; past the end stops with the index-out-of-bounds
// text.
const AxisTagSizeStride& buffer_strided_axis(const korvane::BufferStridedShape& shape, uint8_t index);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::TensorShape> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::TensorShape& s, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::StridedLayout> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::StridedLayout& l, fmt::format_context& ctx) const;
};
