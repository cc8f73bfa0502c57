#include "tu/branch_cond.h"

#include <cmath>

#include <fmt/format.h>

namespace korvane::tu {
namespace {

// The wrapping absolute value: the magnitude of INT32_MIN stays INT32_MIN.
int32_t i32_magnitude(int32_t v) {
  return v < 0 ? static_cast<int32_t>(static_cast<uint32_t>(0) - static_cast<uint32_t>(v)) : v;
}

// Clears the sign bit of a value below zero; flips it for a NaN.
float f32_magnitude(float v) {
  if (std::isnan(v)) return f32_from_bits(f32_to_bits(v) ^ 0x80000000u);
  return v < 0.0f ? -v : v;
}

// The boundary in the kind of x, stopping on a mismatch.
int32_t i32_boundary(const PoValue& b) {
  if (!b.is_i32()) panic("internal error: entered unreachable code: not i32");
  return b.as_i32();
}
float f32_boundary(const PoValue& b) {
  if (!b.is_f32()) panic("internal error: entered unreachable code: not f32");
  return b.as_f32();
}

void check_same_kind(const PoValue& a, const PoValue& b) {
  if (a.is_i32()) (void)i32_boundary(b);
  else (void)f32_boundary(b);
}

}  // namespace

bool matches(const InputCmp& cmp, const PoValue& x) {
  switch (cmp.value.index()) {
    case 0:  // Equal
      return *cmp.boundary() == x;
    case 1: {  // Less
      const PoValue& b = *cmp.boundary();
      if (x.is_i32()) return x.as_i32() < i32_boundary(b);
      return normalize_f32(x.as_f32()) < normalize_f32(f32_boundary(b));
    }
    case 2: {  // Greater
      const PoValue& b = *cmp.boundary();
      if (x.is_i32()) return x.as_i32() > i32_boundary(b);
      return x.as_f32() > f32_boundary(b);
    }
    case 3: {  // LessUnsigned
      const PoValue& b = *cmp.boundary();
      if (x.is_i32()) return i32_magnitude(x.as_i32()) < i32_magnitude(i32_boundary(b));
      return normalize_f32(f32_magnitude(x.as_f32())) < normalize_f32(f32_magnitude(f32_boundary(b)));
    }
    case 4: {  // GreaterUnsigned
      const PoValue& b = *cmp.boundary();
      if (x.is_i32()) return i32_magnitude(x.as_i32()) > i32_magnitude(i32_boundary(b));
      return f32_magnitude(x.as_f32()) > f32_magnitude(f32_boundary(b));
    }
    case 5:  // True
      return true;
    case 6:  // False
      return false;
    default:
      KV_PANIC("not implemented: {} not supported. deprecate other variants.", cmp.variant_name());
  }
}

bool le(const PoValue& a, const PoValue& b) {
  check_same_kind(a, b);
  if (a.is_i32()) return a.as_i32() <= b.as_i32();
  return normalize_f32(a.as_f32()) <= normalize_f32(b.as_f32());
}

bool ge(const PoValue& a, const PoValue& b) {
  check_same_kind(a, b);
  if (a.is_i32()) return a.as_i32() >= b.as_i32();
  return a.as_f32() >= b.as_f32();
}

bool is_nan(const PoValue& a) { return a.is_f32() && std::isnan(a.as_f32()); }

Result<size_t> position(const InputCmp& cmp, const BranchCmps& cmps) {
  for (size_t i = 0; i < cmps.cmps.size(); ++i)
    if (cmps.cmps[i] == cmp) return i;
  return err("Matched InputCmp not found in BranchCmps");
}

}  // namespace korvane::tu
