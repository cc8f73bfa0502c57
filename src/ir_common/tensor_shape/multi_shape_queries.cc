#include "ir_common/tensor_shape/multi_shape_queries.h"

#include <algorithm>

#include "base/check.h"
#include "base/error.h"
#include "base/int_math.h"

namespace korvane {
namespace {

void collect_leaves(std::span<const AxisProj> projections, std::vector<const AxisProj*>& out) {
  for (const AxisProj& p : projections) {
    if (const AxisProj::Pack* pack = p.as_pack()) {
      collect_leaves(pack->sub_shape.axes, out);
    } else {
      out.push_back(&p);
    }
  }
}

}  // namespace

std::vector<const AxisProj*> leaf_projections(std::span<const AxisProj> projections) {
  std::vector<const AxisProj*> out;
  collect_leaves(projections, out);
  return out;
}

std::vector<const AxisProj*> projs_of_classes(const MultiShape& shape, std::span<const AxisClass> classes) {
  std::vector<std::pair<size_t, const ProjList*>> selected;
  for (const auto& [c, list] : shape.shape) {
    const auto it = std::find(classes.begin(), classes.end(), c);
    if (it != classes.end()) selected.emplace_back(static_cast<size_t>(it - classes.begin()), &list);
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const AxisProj*> out;
  for (const auto& [rank, list] : selected) collect_leaves(*list, out);
  return out;
}

std::pair<std::vector<const AxisProj*>, const Packing*> projs_of_classes_with_packing(
    const MultiShape& shape, std::span<const AxisClass> classes) {
  return {projs_of_classes(shape, classes), &shape.packing};
}

const AxisProj& proj_at(const MultiShape& shape, uint8_t index) {
  const std::vector<AxisClass> classes = shape.classes();
  const std::vector<const AxisProj*> flat = projs_of_classes(shape, classes);
  if (index >= flat.size())
    panic_index_out_of_bounds(flat.size(), index);
  return *flat[index];
}

bool has_partitioning_and_in_slice(const MultiShape& shape) {
  return shape.shape.contains(AxisClass::Partitioning) && shape.shape.contains(AxisClass::InSlice);
}

uint64_t packed_volume(std::span<const std::pair<AxisClass, ProjList>> entries, uint64_t start) {
  uint64_t v = start;
  for (const auto& entry : entries) {
    for (const AxisProj& p : entry.second) {
      v = mul_or_panic(v, p.packed_size());
    }
  }
  return v;
}

}  // namespace korvane
