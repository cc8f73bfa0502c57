// Packing the projections that realise a list of tensor axes.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/check.h"
#include "base/error.h"
#include "base/int_math.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {

namespace {

// A projection of the class and how many of its positions make one step of
// the tensor axis it belongs to (1 except for the innermost projection of
// an axis that is split further inside).
struct Entry {
  const AxisProj* projection;
  uint64_t inner_count;
};

}  // namespace

Result<const AxisProj*> MultiShape::pack_tagged_axes(AxisClass c, std::vector<AxisTag> tags, AxisTagLabel label,
                                                     std::optional<uint64_t> size, bool strict) {
  // Only the class's own list is searched: a tag nested in a pack cannot be
  // packed together with its neighbours.
  std::vector<Entry> entries;
  for (const AxisTag& tag : tags) {
    auto run = find_tag_axes(c, tag, std::nullopt, true);
    if (!run) return err("cannot find tag {}", tag);
    for (size_t i = 0; i < run->axes.size(); ++i) {
      const bool last = i + 1 == run->axes.size();
      entries.push_back(Entry{run->axes[i].second, last ? run->step : 1});
    }
  }
  std::vector<const AxisProj*> projections;
  projections.reserve(entries.size());
  for (const Entry& e : entries) projections.push_back(e.projection);
  const std::vector<uint64_t> strides = strides_in_class(c, projections);

  // The tagged axes must form one contiguous block, outermost first.
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    const Entry& x = entries[i];
    const Entry& y = entries[i + 1];
    if (*x.projection == *y.projection) continue;
    if (x.inner_count != 1) return err("*inner_size ({}) != 1 ({})", x.inner_count, 1);
    const uint64_t outer_of_y = y.projection->packed_size() * strides[i + 1];
    if (strides[i] != outer_of_y) {
      return err("*x_stride ({}) != y.size() * *y_stride ({})", strides[i], outer_of_y);
    }
  }

  if (entries.empty()) panic_index_out_of_bounds(0, 0);
  const uint64_t base = entries.back().inner_count * strides.back();
  const uint64_t extent = entries.front().projection->packed_size() * strides.front();

  uint64_t w = extent;
  if (size) {
    auto product = checked_mul(*size, base);
    if (!product) panic("attempt to multiply with overflow");
    w = *product;
  }
  if (w == 0) panic("attempt to calculate the remainder with a divisor of zero");
  const uint64_t r = extent % w;
  const uint64_t limit = r == 0 ? w : extent;
  if (strict && size && r != 0) return err("invalid custom size {}", *size);

  if (w != base || entries.size() > 1) {
    auto [pos, packed] = KV_TRY(pack_range(c, base, limit, label));
    (void)pos;
    return packed;
  }

  // One whole projection of one position step: it only takes the label.
  const AxisProj wanted = *entries.front().projection;
  for (auto& [cls, list] : shape) {
    for (AxisProj& p : list) {
      if (p != wanted) continue;
      add_outer_and_inner_alias(p, std::move(label));
      return &p;
    }
  }
  return err("cannot find {}", wanted);
}

}  // namespace korvane
