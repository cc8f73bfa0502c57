#include "base/align.h"

namespace korvane::align {

Result<uint64_t> normalize_index(int64_t index, int64_t len) {
  if (!(wrapping_neg(len) <= index && index < len))
    return err("index {} is out of range {}", index, len);
  return static_cast<uint64_t>(index >= 0 ? index : index + len);
}

void panic_align_zero() { panic("assertion `left != right` failed\n  left: 0\n right: 0"); }

}  // namespace korvane::align
