// The contraction of a tensor kernel: the elementwise product of its first
// two read groups, computed by the dot-product engine, followed by an
// optional sum or maximum over a list of axes. The record keeps the product's
// descriptor (the left operand's) and the reduction, not the operands.
#pragma once

#include <cstdint>
#include <concepts>
#include <string>
#include <vector>

#include "base/error.h"
#include "ir/kernel_read/read.h"
#include "ir/kernel_write/reduce.h"
#include "ir/kernel_write/write.h"
#include "ir_common/axis/axis_tag.h"
#include "serde/serde.h"

namespace korvane::ir {

template <class S>
struct GenericEinOps {
  GenericReduce<S> reduce;
  // Describes the multiplication; only listings print it.
  std::string mul_source;

  friend bool operator==(const GenericEinOps&, const GenericEinOps&) = default;

  // The contraction of two operands, which must span the same set of tags
  // on their axes of size other than one (sizes and order are not
  // compared). The product's descriptor is lhs; no reduction yet (`Add`, no
  // axes). Fails with "lhs and rhs should have same tags: ..." listing both
  // tag sets.
  static Result<GenericEinOps> create(GenericTensorDescriptor<S> lhs,
                                      GenericTensorDescriptor<S> rhs);

  // Sets the reduction (input, axes, mode, empty source), keeping
  // `mul_source`. "already reduced" when the record already reduces a
  // non-empty list of axes.
  Result<GenericEinOps> reduced(GenericTensorDescriptor<S> input, std::vector<AxisTag> axes,
                                ReduceMode mode) &&;

  // Whether the dot-product engine can run the contraction: "DPE allows only
  // add and max for reducing", "axis_tag should be label_stride", "reduced
  // tags should exist", "unsupported element type for reduce", checked in
  // this order.
  Result<void> verify() const;

  // Renames the labels of the input's axis tags, then of the reduced tags.
  // Tags visited before a failure stay renamed. Static form only.
  Result<void> relabel(const LabelMap& map)
    requires std::same_as<S, uint64_t>;

  // The rows of the kernel table: ("EinOps", input text), ("", "(mul source:
  // ...)") when there is one, and ("", "reduce: {op} {tags}" with the source
  // as a trailing comment).
  std::vector<ListingRow> listing_rows() const;
};

using EinOps = GenericEinOps<uint64_t>;
using SymEinOps = GenericEinOps<SymExpr>;

extern template struct GenericEinOps<uint64_t>;
extern template struct GenericEinOps<SymExpr>;

KV_RECORD(EinOps, reduce, mul_source);
KV_RECORD_OPTIONS(EinOps, .name = "GenericEinOps");
KV_RECORD(SymEinOps, reduce, mul_source);
KV_RECORD_OPTIONS(SymEinOps, .name = "GenericEinOps");

}  // namespace korvane::ir
