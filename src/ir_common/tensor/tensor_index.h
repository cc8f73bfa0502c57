// The key of a tensor in a graph and in its tensor map: one unsigned 64-bit
// number, printed "T" followed by the number.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "base/fxhash.h"
#include "serde/serde.h"

namespace korvane {

struct TensorIndex {
  uint64_t value = 0;

  friend bool operator==(const TensorIndex&, const TensorIndex&) = default;
  friend auto operator<=>(const TensorIndex&, const TensorIndex&) = default;
};
KV_NEWTYPE(TensorIndex, value);
inline void hash_value(FxHasher& h, const TensorIndex& t) { h.write_u64(t.value); }

// "T12".
inline std::string to_string(const TensorIndex& t) { return fmt::format("T{}", t.value); }

}  // namespace korvane

template <>
struct fmt::formatter<korvane::TensorIndex> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const korvane::TensorIndex& t, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "T{}", t.value);
  }
};
