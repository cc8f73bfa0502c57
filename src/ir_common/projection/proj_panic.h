// Stops shared by the projection code.
#pragma once

#include <cstddef>

namespace korvane {

class AxisTag;

// Two lists walked pairwise must have the same length; otherwise stops with
// the equality-assertion failure of the two lengths.
void check_same_length(size_t a, size_t b);
// A numeric tag stride must not be 0 (the not-equal assertion failure).
void check_stride_not_zero(const AxisTag& tag);

}  // namespace korvane
