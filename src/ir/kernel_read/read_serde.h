// The stored form of a read and of the descriptors that flow through a
// kernel. A read is written as "GenericRead" (eight keys) and read back
// through "GenericReadCompat", which also accepts older records that hold
// their broadcasts under "tiles". Include this header wherever a read, a
// descriptor or a record holding them is written or read, so that every
// translation unit sees the same reader.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ir/kernel_read/read.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/pad_value.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/serde.h"

namespace korvane::ir {

KV_RECORD(TensorDescriptor, shape, element_type);
KV_RECORD_OPTIONS(TensorDescriptor, .name = "GenericTensorDescriptor");
KV_RECORD(SymTensorDescriptor, shape, element_type);
KV_RECORD_OPTIONS(SymTensorDescriptor, .name = "GenericTensorDescriptor");

KV_NEWTYPE(TableLookUp::Table, element_type);
KV_VARIANT(TableLookUp, value, None, TableLookUp);

KV_RECORD(Padding<uint64_t>, axis, left, right, value);
KV_RECORD_OPTIONS(Padding<uint64_t>, .name = "GenericPadding");
KV_RECORD(Padding<SymExpr>, axis, left, right, value);
KV_RECORD_OPTIONS(Padding<SymExpr>, .name = "GenericPadding");
KV_RECORD(Slide<uint64_t>, axis, window);
KV_RECORD_OPTIONS(Slide<uint64_t>, .name = "GenericSlide");
KV_RECORD(Slide<SymExpr>, axis, window);
KV_RECORD_OPTIONS(Slide<SymExpr>, .name = "GenericSlide");
KV_RECORD(Stride<uint64_t>, axis, step);
KV_RECORD_OPTIONS(Stride<uint64_t>, .name = "GenericStride");
KV_RECORD(Stride<SymExpr>, axis, step);
KV_RECORD_OPTIONS(Stride<SymExpr>, .name = "GenericStride");
KV_RECORD(Broadcast<uint64_t>, axis, size);
KV_RECORD_OPTIONS(Broadcast<uint64_t>, .name = "GenericBroadcast");
KV_RECORD(Broadcast<SymExpr>, axis, size);
KV_RECORD_OPTIONS(Broadcast<SymExpr>, .name = "GenericBroadcast");

// The form in which a read is accepted: the written keys, except that the
// broadcasts may be left out or given under `tiles` instead.
template <class S>
struct GenericReadCompat {
  GenericTensorDescriptor<S> input;
  TableLookUp table_lookup;
  bool has_transmutation = false;
  Subtraction subtraction;
  std::vector<Padding<S>> paddings;
  std::vector<Slide<S>> slides;
  std::vector<Stride<S>> strides;
  std::optional<std::vector<Broadcast<S>>> broadcasts;
  std::optional<std::vector<Broadcast<S>>> tiles;

  friend bool operator==(const GenericReadCompat&, const GenericReadCompat&) = default;

  // "GenericReadCompat contains both broadcasts and tiles" when both are
  // given (also both empty); otherwise the broadcasts are `broadcasts`, else
  // `tiles`, else none.
  Result<GenericRead<S>> into_read() &&;
};
using ReadCompat = GenericReadCompat<uint64_t>;
using SymReadCompat = GenericReadCompat<SymExpr>;

KV_RECORD(ReadCompat, input, table_lookup, has_transmutation, subtraction, paddings, slides, strides,
          broadcasts, tiles);
KV_RECORD_OPTIONS(ReadCompat, .name = "GenericReadCompat", .defaults = "broadcasts, tiles");
KV_RECORD(SymReadCompat, input, table_lookup, has_transmutation, subtraction, paddings, slides, strides,
          broadcasts, tiles);
KV_RECORD_OPTIONS(SymReadCompat, .name = "GenericReadCompat", .defaults = "broadcasts, tiles");

KV_RECORD(Read, input, table_lookup, has_transmutation, subtraction, paddings, slides, strides, broadcasts);
KV_RECORD_OPTIONS(Read, .name = "GenericRead");
KV_RECORD(SymRead, input, table_lookup, has_transmutation, subtraction, paddings, slides, strides,
          broadcasts);
KV_RECORD_OPTIONS(SymRead, .name = "GenericRead");

// Reads go through `GenericReadCompat` in the self-describing forms; the
// compact form holds exactly the written fields.
bool kv_read(Reader& r, Read& read);
bool kv_read(Reader& r, SymRead& read);

}  // namespace korvane::ir
