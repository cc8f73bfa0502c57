// The element types the dot-product engine computes with, for the operand
// that streams through it (the input) and the operand it holds (the filter).
#pragma once

#include "base/error.h"
#include "ir_common/element_type.h"

namespace korvane::ir {

// Float32 is taken as Bfloat16, 4- and 8-bit integers widen by one bit;
// other kinds fail with "unsupported type conversion".
Result<ElementType> dpe_input_type(const ElementType& element_type);
// As `dpe_input_type`, but the integer kinds stay as they are (quantization
// parameters included) and the widened RawInt5 and RawInt9 are accepted.
Result<ElementType> dpe_filter_type(const ElementType& element_type);

}  // namespace korvane::ir
