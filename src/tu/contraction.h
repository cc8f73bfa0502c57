// The mapping of one tensor contraction (an einsum, a matrix multiplication
// or a convolution) onto the tensor unit: for every axis, the level of the
// unit's hierarchy it is placed at, from the split over executions down to
// the innermost loop, with the element types the unit computes in and the
// labels the vector engine reduces.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "serde/enum.h"
#include "serde/serde.h"

namespace korvane::tu {

// The levels, in the order of the level lists (and of every walk over them).
KV_ENUM(AxisSlot, Split, Chip, Cluster, SliceDummy, Pe, Slice, VeGat, Gat, Segment, OuterAcc, VeAcc, Acc,
        ShiftReuseAcc, FeedReuse, FeedReuseAcc, MacRows, DpeRegTile, DpeElementwise, Lat);

inline constexpr size_t NUM_AXIS_SLOTS = 19;

// The level's printed name: its field name, with "↓" after the levels whose
// axes are all summed over ("ve_acc↓").
std::string_view level_name(AxisSlot slot);
// The field name ("shift_reuse_acc").
std::string_view level_field_name(AxisSlot slot);

struct TuContractionAxis {
  AxisTag tag;
  uint64_t size = 0;
  // The input is the same for every position of the axis.
  bool is_input_tile = false;
  // The filter is the same for every position of the axis.
  bool is_filter_tile = false;
  // The axis is summed over (it does not index the output).
  bool is_contraction = false;

  friend bool operator==(const TuContractionAxis&, const TuContractionAxis&) = default;
};
KV_RECORD(TuContractionAxis, tag, size, is_input_tile, is_filter_tile, is_contraction);

using AxisList = std::vector<TuContractionAxis>;

struct TuContraction {
  ElementType dpe_element_type;
  ElementType trf_element_type;
  AxisList split;
  AxisList chip;
  AxisList cluster;
  AxisList slice_dummy;
  AxisList pe;
  AxisList slice;
  AxisList ve_gat;
  AxisList gat;
  AxisList segment;
  AxisList outer_acc;
  AxisList ve_acc;
  AxisList acc;
  AxisList shift_reuse_acc;
  AxisList feed_reuse;
  AxisList feed_reuse_acc;
  AxisList mac_rows;
  AxisList dpe_reg_tile;
  AxisList dpe_elementwise;
  AxisList lat;
  std::vector<AxisTagLabel> ve_reduce_labels;

  const AxisList& level(AxisSlot slot) const;
  AxisList& level(AxisSlot slot);

  friend bool operator==(const TuContraction&, const TuContraction&) = default;
};
KV_RECORD(TuContraction, dpe_element_type, trf_element_type, split, chip, cluster, slice_dummy, pe, slice, ve_gat,
          gat, segment, outer_acc, ve_acc, acc, shift_reuse_acc, feed_reuse, feed_reuse_acc, mac_rows, dpe_reg_tile,
          dpe_elementwise, lat, ve_reduce_labels);

// Every level, in walking order.
std::array<AxisSlot, NUM_AXIS_SLOTS> all_axis_slots();
// The eleven loop levels, `Segment` to `Lat`.
std::span<const AxisSlot> loop_axis_slots();

// The role of an axis label in a contraction.
struct AxisRole {
  bool is_input_tile = false;
  bool is_filter_tile = false;
  bool is_contraction = false;
  friend bool operator==(const AxisRole&, const AxisRole&) = default;
};

// The axes of one level from tagged sizes, in order, each with the flags of
// its label. Fails with "axis {tag} has no label" for an unlabelled tag and
// "no role given for axis label {label}" for a label the map lacks.
Result<AxisList> axes_from_tag_sizes(std::span<const AxisTagSize> tag_sizes,
                                     const std::map<AxisTagLabel, AxisRole>& roles);

// The tag of the filter's copy of an axis: the label with "/f" appended; none
// for an unlabelled tag.
std::optional<AxisTag> filter_relabel(const AxisTag& tag);

// The loop-level axes that belong to the filter copy of `tag`'s axis, by
// ascending stride (stable). Stops for a tag without label, and for a
// selected axis without integer stride.
std::vector<const TuContractionAxis*> filter_label_axes(const TuContraction& contraction, const AxisTag& tag);

// The text form: the two element types on their own lines, then the table.
std::string to_string(const TuContraction& contraction);

}  // namespace korvane::tu

template <>
struct fmt::formatter<korvane::tu::TuContraction> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::tu::TuContraction& c, fmt::format_context& ctx) const;
};
