// Making the axes that one address generator walks over several memory views
// of the same data projections of their own in each view's multi-shape.
#pragma once

#include <span>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/projection/axis_class.h"
#include "ir_common/projection/projection.h"

namespace korvane {

struct MultiShape;

// Carves every generator axis (an axis the shape does not yet hold with that
// tag and size) in the first listed class that holds its tag. A generator
// axis whose tag no listed class holds is left alone.
Result<void> carve_axes_in_classes(std::span<const AxisClass> classes, MultiShape& shape,
                                   std::span<const AxisTagSize> generator_axes);

// Builds the array view of the RAM shapes over the common factorisation (one
// configuration per RAM shape) and carves its axes in the common
// factorisation and in every RAM shape; "ram_shapes.len() ({}) !=
// gen_configs_for_ram.len() ({})".
Result<void> carve_generator_axes(MultiShape& common, std::span<MultiShape* const> ram_shapes,
                                  std::vector<ProjectionOptions> gen_configs_for_ram);

}  // namespace korvane
