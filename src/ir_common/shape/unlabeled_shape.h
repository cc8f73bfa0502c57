// Unlabeled shapes: a plain list of axis sizes, outermost first, with no
// axis tags and no layout (an empty list is the scalar shape). Where an
// unlabeled axis needs a tag, axis k is named by the decimal text of k.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/serde.h"

namespace korvane {

template <class S>
struct GenericTaggedShape;
class TensorShape;
struct DynamicUnlabeledShape;

struct UnlabeledShape {
  std::vector<uint64_t> sizes;

  // The constant sizes of a dynamic shape, or the error of the first size
  // that is not a non-negative integer constant.
  static Result<UnlabeledShape> try_from_dynamic(const DynamicUnlabeledShape& shape);
  // The sizes of a tagged shape whose axes carry the labels "0", "1", ...
  // with stride 1; positions missing before the last label are filled with
  // size-1 axes. Errors: "No label", the integer parser's error, the length
  // mismatch, "incompatible with UnlabeledShape".
  static Result<UnlabeledShape> try_from_tagged_shape(GenericTaggedShape<uint64_t> tagged);

  // The output of a convolution over this input (batch, channels, then the
  // spatial axes): each spatial size is that of the padded input under the
  // dilated kernel and the stride. Every list needs an entry per spatial
  // axis; a bad kernel, stride or padded size stops.
  UnlabeledShape conv_output_shape(std::span<const uint64_t> kernel, uint64_t out_channels,
                                   std::span<const uint64_t> stride,
                                   std::span<const std::pair<uint64_t, uint64_t>> padding,
                                   std::span<const uint64_t> dilation) const;

  size_t ndim() const { return sizes.size(); }

  // "[2, 3, 4]".
  std::string to_string() const;

  friend bool operator==(const UnlabeledShape&, const UnlabeledShape&) = default;
};
KV_RECORD(UnlabeledShape, sizes);

struct DynamicUnlabeledShape {
  std::vector<SymExpr> sizes;

  // New size j is a copy of old size permutation[j]. A permutation of
  // another length, or a position past the end, stops before the shape
  // changes.
  void permute(std::span<const uint64_t> permutation);
  // Replaces every size by the constant at the same position; a list of
  // another length stops.
  void set_sizes(std::span<const uint64_t> new_sizes);

  // The unlabeled, dynamic unlabeled and tagged kinds (the latter through
  // UnlabeledShape::try_from_tagged_shape); "cannot convert {} into
  // DynamicUnlabeledShape" for the others.
  static Result<DynamicUnlabeledShape> try_from_tensor_shape(const TensorShape& shape);

  size_t ndim() const { return sizes.size(); }

  // "Dynamic[" the sizes' texts joined by ", " "]".
  std::string to_string() const;

  friend bool operator==(const DynamicUnlabeledShape&, const DynamicUnlabeledShape&) = default;
};
KV_RECORD(DynamicUnlabeledShape, sizes);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::UnlabeledShape> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::UnlabeledShape& s, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::DynamicUnlabeledShape> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::DynamicUnlabeledShape& s, fmt::format_context& ctx) const;
};
