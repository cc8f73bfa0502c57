#include "tu/compute/class_projection.h"

#include <fmt/format.h>

namespace korvane::tu {

namespace {

struct Leaf {
  AxisTag tag;
  uint64_t size = 0;
  int64_t stride = 0;
};

// The leaves of a projection whose first position lies at `stride` × k.
Result<void> collect_leaves(const AxisProj& p, int64_t stride, std::vector<Leaf>& out) {
  if (const auto* a = p.as_axis()) {
    out.push_back(Leaf{a->axis.tag, a->axis.size, stride});
    return {};
  }
  if (const auto* pk = p.as_pack()) {
    const auto& axes = pk->sub_shape.axes;
    std::vector<int64_t> strides(axes.size());
    int64_t s = stride;
    for (size_t i = axes.size(); i > 0; --i) {
      strides[i - 1] = s;
      s *= static_cast<int64_t>(axes[i - 1].packed_size());
    }
    for (size_t i = 0; i < axes.size(); ++i) KV_TRY(collect_leaves(axes[i], strides[i], out));
    return {};
  }
  return err("unsupported projection {}", p);
}

Result<std::vector<Leaf>> class_leaves(const MultiShape& shape) {
  const std::span<const AxisProj> list = shape.get_shape(AxisClass::InSlice);
  std::vector<int64_t> strides(list.size());
  int64_t s = 1;
  for (size_t i = list.size(); i > 0; --i) {
    strides[i - 1] = s;
    s *= static_cast<int64_t>(list[i - 1].packed_size());
  }
  std::vector<Leaf> out;
  for (size_t i = 0; i < list.size(); ++i) KV_TRY(collect_leaves(list[i], strides[i], out));
  return out;
}

}  // namespace

Result<Projection> project_in_slice_class(const MultiShape& target, const MultiShape& source) {
  const std::vector<Leaf> source_leaves = KV_TRY(class_leaves(source));
  const std::vector<Leaf> target_leaves = KV_TRY(class_leaves(target));
  Projection out;
  for (const Leaf& t : target_leaves) {
    int64_t stride = 0;
    for (const Leaf& s : source_leaves) {
      if (s.tag == t.tag) {
        stride = s.stride;
        break;
      }
    }
    out.axes.push_back(AxisDesc{t.tag, t.size, stride});
  }
  return out;
}

}  // namespace korvane::tu
