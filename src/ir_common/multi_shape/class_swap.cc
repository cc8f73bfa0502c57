#include <utility>

#include <fmt/format.h>

#include "base/int_math.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/projection/projection.h"

namespace korvane {

namespace {

// Packs the class's positions between the two strides and appends a copy of
// the pack without its names, unless it is a plain tile axis.
Result<void> push_tile(MultiShape& shape, AxisClass c, uint64_t base_stride, uint64_t limit_stride,
                       ProjList& tiles) {
  // Every tile is found again by its name: the name of the previous one
  // comes off first, so that each call hands back the pack it made.
  if (ProjList* list = shape.shape.find(c)) {
    for (auto& p : *list) p.remove_alias("tile");
  }
  const auto [position, tile] = KV_TRY(shape.pack_range(c, base_stride, limit_stride, AxisTagLabel("tile")));
  (void)position;
  const AxisProj::Axis* axis = tile->as_axis();
  if (axis != nullptr && axis->kind.is_tile()) return {};
  tiles.push_back(without_aliases(*tile));
  return {};
}

}  // namespace

Result<ProjList> MultiShape::swap_class_layout(AxisClass c, const MultiShape& swap_target) {
  const ExtProjection projection =
      KV_TRY(ExtProjection::infer(*this, swap_target, ProjectionOptions::for_class(false, c, false)));
  if (!projection.indirect_map.indirect_vecs.empty() || !projection.indirect_map.tag_to_indirect_tag.empty()) {
    return err("indirect_map is not empty");
  }
  ProjList tiles;
  uint64_t volume = class_volume(c);
  for (const auto& axis : projection.projection.axes) {
    if (axis.stride == 0) continue;
    const uint64_t stride = static_cast<uint64_t>(axis.stride);
    const uint64_t extent = wrapping_mul(axis.size, stride);
    if (extent > volume) {
      return err("swap_target {} should not be transposed shape of self {}", swap_target, *this);
    }
    KV_TRY(push_tile(*this, c, extent, volume, tiles));
    volume = stride;
  }
  if (volume != 1) KV_TRY(push_tile(*this, c, 1, volume, tiles));

  ProjList target;
  if (const ProjList* list = swap_target.shape.find(c)) target = *list;
  ProjList* own = shape.find(c);
  if (own == nullptr) return std::unexpected(class_missing_error(c, *this));
  *own = std::move(target);
  return tiles;
}

}  // namespace korvane
