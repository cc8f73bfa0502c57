// How the chip decides a value's branch: the evaluation of a branch
// comparison on a value, the ordering primitives used for branch
// declarations, and the lookup of a comparison in a comparison list.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "tu/pass_ops.h"

namespace korvane::tu {

// Evaluates `Equal` to `False` (the comparison-list variants). The less-side
// comparisons normalise before comparing, the greater-side ones compare the
// stored values. A boundary of the other kind stops (but for `Equal`, which
// is then false); the declaration-only variants stop as unsupported.
bool matches(const InputCmp& cmp, const PoValue& x);

// a <= b: i32 signed; f32 normalised first, false with a NaN.
bool le(const PoValue& a, const PoValue& b);
// a >= b: i32 signed; f32 on the stored values, false with a NaN.
bool ge(const PoValue& a, const PoValue& b);
bool is_nan(const PoValue& a);

// Index of the first entry equal to `cmp`; "Matched InputCmp not found in
// BranchCmps" when there is none.
Result<size_t> position(const InputCmp& cmp, const BranchCmps& cmps);

}  // namespace korvane::tu
