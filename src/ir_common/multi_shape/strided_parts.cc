#include <utility>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/projection/projection.h"

namespace korvane {

Result<StridedParts> MultiShape::to_strided_parts(bool unpack) const {
  MultiShape target;
  if (!unpack) {
    target = *this;
  } else {
    std::vector<std::pair<AxisClass, ProjList>> classes;
    for (const auto& [c, list] : shape) {
      ProjList leaves;
      for (const auto& p : list) {
        const auto found = proj_leaves(&p);
        // A pack holding no axis stays as it is: dropping it would lose its
        // positions.
        if (found.empty()) leaves.push_back(p);
        for (const AxisProj* l : found) leaves.push_back(*l);
      }
      classes.emplace_back(c, std::move(leaves));
    }
    target = MultiShape::from_classes_synced(std::move(classes));
    target.offset_shape = offset_shape;
  }
  ProjectionOptions options;
  options.ram_classes = class_strides(true);
  options.stream_classes = target.classes();
  const ExtProjection projection = KV_TRY(ExtProjection::infer(*this, target, std::move(options)));
  if (!projection.indirect_map.indirect_vecs.empty() || !projection.indirect_map.tag_to_indirect_tag.empty()) {
    return err("indirect_map is not empty");
  }
  StridedParts parts;
  for (const auto& a : projection.projection.axes) {
    if (a.stride < 0) return err("out of range integral type conversion attempted");
    parts.sizes.push_back(a.size);
    parts.strides.push_back(static_cast<uint64_t>(a.stride));
  }
  if (projection.projection.base < 0) return err("out of range integral type conversion attempted");
  parts.offset = static_cast<uint64_t>(projection.projection.base);
  return parts;
}

}  // namespace korvane
