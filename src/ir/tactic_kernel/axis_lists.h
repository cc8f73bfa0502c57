// Axis-list helpers of the tactic-kernel checks: unit axes dropped, axes
// removed by label, the text of a list in messages, and the broadcast of the
// substream inputs of a vector program onto its mainstream input.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ir/kernel_read/read.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane::ir {

// Copies of the axes whose size is not one (the integer 1, or exactly the
// constant `ConstInt(1)`: no simplification), in their order.
template <class S>
std::vector<GenericAxisTagSize<S>> non_unit_axes(std::span<const GenericAxisTagSize<S>> axes);

// `non_unit_axes`, stably sorted by tag, then by size. Two shapes with equal
// results agree up to unit axes and axis order.
template <class S>
std::vector<GenericAxisTagSize<S>> sorted_non_unit_axes(const GenericTaggedShape<S>& shape);

// Removes every axis whose tag carries one of `labels` (compared by text).
// Unlabelled axes stay; the rest keep their order.
template <class S>
void remove_axes_with_labels(std::vector<GenericAxisTagSize<S>>& axes, std::vector<AxisTagLabel> labels);

// Removes every axis whose label text equals `label`, whatever its stride.
template <class S>
void remove_axes_with_label(std::vector<GenericAxisTagSize<S>>& axes, std::string_view label);

// "[a=4, b=8]": each axis as "{tag}={size}".
template <class S>
std::string axis_list_text(std::span<const GenericAxisTagSize<S>> axes);

// Whether every substream shape broadcasts with the mainstream shape by the
// vector program's shape rule (mainstream on the left). Stops at the first
// that does not; the reason is dropped.
template <class S>
bool substreams_broadcastable(const GenericTaggedShape<S>& mainstream,
                              std::span<const GenericTensorDescriptor<S>> substreams);

}  // namespace korvane::ir
