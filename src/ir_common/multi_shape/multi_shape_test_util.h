// Builders of projections for the multi-shape tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ir_common/multi_shape/multi_shape.h"

namespace korvane::multi_shape_testing {

// `Axis` {Orig, LabelStride(label, stride), size}.
inline AxisProj ax(std::string_view label, uint64_t stride, uint64_t size) {
  return AxisProj::new_axis(BaseAxis::orig(), AxisTag::label_stride(AxisTagLabel::owned(label), stride), size);
}
// `Axis` of stride 1.
inline AxisProj ax(std::string_view label, uint64_t size) { return ax(label, 1, size); }
inline AxisProj tile(std::string_view label, uint64_t size) {
  return AxisProj::new_axis(BaseAxis::tile(), AxisTag::label_stride(AxisTagLabel::owned(label), 1), size);
}
inline AxisProj pk(std::vector<AxisProj> axes, uint64_t lpad = 0, uint64_t rpad = 0) {
  return AxisProj::Pack{SubShape{lpad, std::move(axes), rpad}, {}};
}
inline AxisProj named(AxisProj p, std::vector<AliasKind> aliases) {
  p.aliases() = std::move(aliases);
  return p;
}
inline AliasKind outer(std::string_view name) { return AliasKind::outer(AxisTagLabel::owned(name)); }
inline AliasKind inner(std::string_view name) { return AliasKind::inner(AxisTagLabel::owned(name)); }
inline std::vector<AxisProj> list(std::initializer_list<AxisProj> ps) { return std::vector<AxisProj>(ps); }
inline std::vector<uint64_t> packed_sizes(std::span<const AxisProj> ps) {
  std::vector<uint64_t> out;
  for (const auto& p : ps) out.push_back(p.packed_size());
  return out;
}
// Axes "a", "b", ... of the given sizes, stride 1 each.
inline std::vector<AxisProj> sized(std::initializer_list<uint64_t> sizes) {
  std::vector<AxisProj> out;
  char name = 'a';
  for (uint64_t s : sizes) out.push_back(ax(std::string(1, name++), s));
  return out;
}
inline MultiShape one_class(AxisClass c, std::vector<AxisProj> projections) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(c, std::move(projections));
  return MultiShape::new_shape(std::move(classes));
}

}  // namespace korvane::multi_shape_testing
