// The write stage of a tensor kernel: how the values produced by the kernel's
// reads, contraction and vector program are committed into its output tensor
// by the commit unit. A write may reorder axes and add or drop axes of size
// one between its input and its output; it changes nothing else of the shape.
// Each value is either converted into the output's element type or, with
// transmutation, stored with its 32-bit pattern unchanged.
//
// Generic over the size type S of an axis, like the rest of the kernel:
// `uint64_t` for static kernels, `SymExpr` for symbolic ones. In the symbolic
// form an axis is of size one only when its size is the constant 1.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/kernel_read/read.h"
#include "ir/kernel_read/read_serde.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/serde.h"

namespace korvane::ir {

// A relabel map: label text to new label text. One map renames every axis
// label a kernel's parts hold; a label the map lacks is an error.
using LabelMap = std::unordered_map<std::string, std::string, FxHash>;

// One row of a kernel's text table: two cells.
using ListingRow = std::pair<std::string, std::string>;

// Whether an axis size counts as one (the constant 1 in the symbolic form;
// an expression that may evaluate to 1 does not).
inline bool is_unit_size(uint64_t size) { return size == 1; }
inline bool is_unit_size(const SymExpr& size) { return size.is_const_int(1); }

// "shape: [tag=size, ...], element_type: f32".
template <class S>
std::string descriptor_text(const GenericTensorDescriptor<S>& descriptor);

// Renames the label of a labelled tag through the map: "label {} not in
// relabel map" when the map lacks it. Tags without a label are left as they
// are.
Result<void> relabel_tag(AxisTag& tag, const LabelMap& map);

template <class S>
struct GenericWrite {
  GenericTensorDescriptor<S> input;
  GenericTensorDescriptor<S> output;
  // Set: the 32-bit pattern is stored unchanged under the output's type.
  bool has_transmutation = false;

  friend bool operator==(const GenericWrite&, const GenericWrite&) = default;

  const GenericTaggedShape<S>& input_shape() const { return input.shape; }
  const GenericTaggedShape<S>& output_shape() const { return output.shape; }

  // Whether the commit unit can perform the write: every input axis carries
  // a (symbolic) label-stride tag, both shapes hold the same multiset of
  // non-unit axes, and the element types convert (or transmute). The first
  // failed rule is the error.
  Result<void> verify() const;

  // Renames the labels of the input's, then the output's axis tags, each
  // looked up once. Entries visited before a failure stay renamed. Static
  // form only.
  Result<void> relabel(const LabelMap& map)
    requires std::same_as<S, uint64_t>;

  // The two rows of the kernel table: ("Write", input text) and ("", output
  // text, followed by " (transmute)" when transmuting).
  std::vector<ListingRow> listing_rows() const;
};

using Write = GenericWrite<uint64_t>;
using SymWrite = GenericWrite<SymExpr>;

extern template struct GenericWrite<uint64_t>;
extern template struct GenericWrite<SymExpr>;

// Stored forms.
KV_RECORD(Write, input, output, has_transmutation);
KV_RECORD_OPTIONS(Write, .name = "GenericWrite");
KV_RECORD(SymWrite, input, output, has_transmutation);
KV_RECORD_OPTIONS(SymWrite, .name = "GenericWrite");

}  // namespace korvane::ir
