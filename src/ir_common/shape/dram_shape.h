// DRAM shapes: which part of a tensor each chip holds (the inter-chip axes,
// whose sizes multiply to the number of chips) and how one chip's part lies
// in that chip's DRAM (the intra-chip strided axes).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "serde/serde.h"

namespace korvane {

struct ReshapeMapping;
class TensorShape;
struct SplitDramShape;

struct DramShape {
  TaggedShape inter_chip_axes;
  StridedShape intra_chip_axes;

  // "Negative strides are not supported." for a negative intra-chip stride;
  // "self.inter_chip_axes.volume() ({}) != global_config().num_chips() ({})"
  // when the inter-chip volume is not the configured chip count.
  Result<void> check() const;

  // One `Dummy` inter-chip axis of the configured chip count.
  static DramShape from_legacy_strided_shape(StridedShape intra_chip_axes);
  // The DRAM form of a shape of another kind, given as its strided form:
  // "legacy dram shapes should not be exist in multichip compilation" when
  // more than one chip is configured.
  static Result<DramShape> try_from_legacy(StridedShape strided);
  // The inter-chip axes of `inner`; intra-chip axes: the split axes, then
  // the inner intra-chip axes, offset 0.
  static DramShape from_split_dram_shape(const SplitDramShape& shape);

  // A DRAM shape is copied, a split DRAM shape merged (split axes before the
  // inner intra-chip axes); any other kind goes through its strided form and
  // try_from_legacy.
  static Result<DramShape> try_from_tensor_shape(const TensorShape& shape);
  // Its inter-chip axes have volume 1 or are all `Dummy`: then the shape is
  // equivalent to its intra-chip layout.
  bool is_trivially_distributed() const;

  // A copy of the first intra-chip axis with that tag.
  Result<AxisTagSizeStride> intra_chip_axis(const AxisTag& tag) const;
  // A copy without the first intra-chip axis with that tag.
  Result<DramShape> without_intra_chip_axis(const AxisTag& tag) const;

  // Positions one chip's part covers: 0 when a size is 0, else offset + 1 +
  // sum (size - 1) * stride.
  uint64_t intra_chip_span() const;
  // The inter-chip axes with contiguous strides times the span, then the
  // intra-chip axes.
  std::vector<AxisTagSizeStride> whole_dram_view() const;

  // Rewrites the shape in terms of the output axes of a reshape. A failure
  // after the padding step leaves the shape partly rewritten.
  Result<void> apply_reshape_mapping(const ReshapeMapping& mapping);

  // "{inter-chip}|{intra-chip}".
  std::string to_string() const;

  friend bool operator==(const DramShape&, const DramShape&) = default;
};
KV_RECORD(DramShape, inter_chip_axes, intra_chip_axes);

struct SplitDramShape {
  // The split-off intra-chip axes; offset 0.
  StridedShape split;
  // The rest; intra-chip offset 0.
  DramShape inner;
  // Per label, the size an intra-chip axis had before it was aligned up.
  std::vector<std::pair<AxisTagLabel, uint64_t>> valid_sizes;

  // Validates and builds.
  static Result<SplitDramShape> create(StridedShape split, DramShape inner,
                                       std::vector<std::pair<AxisTagLabel, uint64_t>> valid_sizes);
  // The offsets must be 0, no stride negative, and `inner` must pass its
  // check.
  Result<void> check() const;

  friend bool operator==(const SplitDramShape&, const SplitDramShape&) = default;
};
KV_RECORD(SplitDramShape, split, inner, valid_sizes);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::DramShape> : fmt::formatter<std::string_view> {
  auto format(const korvane::DramShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};
