// The projection of a layout's in-slice axes onto another layout's in-slice
// class: for every leaf axis of the target's class, outermost first, its size
// and its element stride in the source (0 when the source lacks the axis).
#pragma once

#include "base/error.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/projection.h"

namespace korvane::tu {

// Axes are matched by equal tags; projections other than plain axes and
// packs of them fail with "unsupported projection {}".
Result<Projection> project_in_slice_class(const MultiShape& target, const MultiShape& source);

}  // namespace korvane::tu
