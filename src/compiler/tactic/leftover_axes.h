// The parts of a kernel's computation axes that the operand axis lists of a
// candidate layout do not cover, and the outer axes that candidates order.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fxhash.h"
#include "base/ordered_map.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane::compiler {

struct LabelContext;

// A list of tagged axes (an operand's layout, an order, an extra list).
using AxisList = std::vector<AxisTagSize>;
// Tagged axes by their tag: the computation axes of a kernel (each with its
// full extent), the outer axes of a population.
using AxisMap = OrderedMap<AxisTag, AxisTagSize>;
// The product of the sizes of the pieces of each tag.
using PieceVolumes = std::unordered_map<AxisTag, uint64_t, FxHash>;

// For every computation axis that is not `Dummy`, in the map's order: its
// full size divided by the size of the outer axis of the same tag times the
// piece volume of the tag (each 1 when absent). A zero divisor stops with
// "attempt to divide by zero", a remainder with "leftover of {axis}: {size}
// is not a multiple of {divisor}".
OrderedMap<AxisTag, uint64_t> leftover_factors(const AxisMap& computation_axes, const AxisMap& outer_axes,
                                               const PieceVolumes& piece_volumes);

// One one-axis list per leftover factor of 2 or more whose tag carries a
// label, in the leftovers' order: the label, the factor as size and stride
// 1; with the compiler configuration's `allow_hp_lowering` and a label the
// context contains, the stride is the computation axis's full size divided
// by the factor instead (the tag must then be a computation axis, and a
// remainder stops).
std::vector<AxisList> leftover_axis_lists(const OrderedMap<AxisTag, uint64_t>& leftovers,
                                          const AxisMap& computation_axes, const LabelContext& context);

// The orderable element of one outer axis: the list of the axes it places.
AxisList outer_axis_element(const std::pair<AxisTag, AxisTagSize>& entry);

}  // namespace korvane::compiler
