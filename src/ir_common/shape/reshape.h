// The axis groups of a reshape and their application to layouts.
//
// A reshape keeps the elements in order and only regroups them into axes.
// `ReshapeMapping` pairs each run of input axes with the run of output axes
// of the same volume, found from the innermost axis outwards; size-1 axes
// take part in no group.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/shape/tagged_shape.h"

namespace korvane {

struct AxisListHash {
  size_t operator()(const std::vector<AxisTagSize>& axes) const;
};

// Hash of a tag by full equality, for the relabel tables.
struct AxisTagHash {
  size_t operator()(const AxisTag& tag) const;
};
using RelabelMap = std::unordered_map<AxisTag, AxisTag, AxisTagHash>;

struct ReshapeMapping {
  // Input group (outermost first) to output group.
  std::unordered_map<std::vector<AxisTagSize>, std::vector<AxisTagSize>, AxisListHash> inner;

  // Unequal volumes stop with an equality-assertion failure (input volume
  // left, output volume right). Zero-size axes that do not close in one
  // group give an error.
  static Result<ReshapeMapping> create(std::span<const AxisTagSize> input, std::span<const AxisTagSize> output);

  // Every source axis whose label has a padding grows by it; the single
  // target of such a group grows to the padded volume. A padded group with
  // several targets gives "cannot pad reshape mapping group {} -> {}".
  Result<ReshapeMapping> with_paddings(const std::map<std::string, uint64_t, std::less<>>& paddings) const;

  // "ReshapeMapping(" the map's listing ")".
  std::string debug_string() const;

  friend bool operator==(const ReshapeMapping&, const ReshapeMapping&) = default;
};

// Walks two lists of equal volume position by position, splitting the larger
// of two different sizes into an outer axis of the smaller size and an inner
// axis of the quotient; "impossible to apply reshape mapping" when the larger
// is not a multiple of the smaller.
Result<void> align_axis_lists(std::vector<AxisTagSize>& a, std::vector<AxisTagSize>& b);

// The source axes of all entries, ordered by label then descending stride
// and merged where contiguous.
std::vector<AxisTagSize> reshape_mapping_source_axes(const ReshapeMapping& mapping);

// Rewrites a tagged axis list in terms of the output axes of a reshape. With
// `broadcast_unmapped`, axes that get no new tag become `Broadcast`. On error
// the list is unchanged.
Result<void> apply_reshape_mapping(TaggedShape& shape, const ReshapeMapping& mapping, bool broadcast_unmapped);

namespace reshape_detail {

// The label of a tag, when it has one.
std::optional<std::string_view> label_text(const AxisTag& tag);
// Carves each axis of `carved` whose label is in `labels` out of the first
// piece that has a remainder around it.
void carve_into_pieces(std::vector<AxisTagSize>& pieces, std::span<const AxisTagSize> carved,
                       std::span<const std::string> labels);
// The entries that a one-to-one relabel or a piece-target walk adds to the
// relabel table; `present` are the tags of the layout searched.
void pair_pieces(std::span<const AxisTagSize> pieces, std::span<const AxisTagSize> targets,
                 std::span<const AxisTag> present, RelabelMap& relabel);

}  // namespace reshape_detail

}  // namespace korvane
