#include "ir_common/multi_shape/generator_axes.h"

#include <algorithm>
#include <utility>

#include "ir_common/multi_shape/array_view.h"
#include "ir_common/multi_shape/multi_shape.h"

namespace korvane {

namespace {

AxisTag own_tag(const AxisProj& p) {
  if (const auto* s = std::get_if<AxisProj::SymAxis>(&p.value)) return s->axis.tag;
  return p.tag_size().tag;
}

}  // namespace

Result<void> carve_axes_in_classes(std::span<const AxisClass> classes, MultiShape& shape,
                                   std::span<const AxisTagSize> generator_axes) {
  // The axes the shape holds before any carve; carved axes are not added.
  std::vector<AxisTagSize> present;
  for (const auto& [c, list] : shape.shape)
    for (const auto& p : list) present.push_back(AxisTagSize{own_tag(p), p.packed_size()});

  for (const auto& g : generator_axes) {
    if (std::find(present.begin(), present.end(), g) != present.end()) continue;
    const AxisClass* holder = nullptr;
    for (const AxisClass& c : classes) {
      if (shape.find_tag_axes(c, g.tag, std::nullopt, false)) {
        holder = &c;
        break;
      }
    }
    if (holder == nullptr) continue;
    const bool exact = shape.find_tag_axes(*holder, g.tag, g.size, false).has_value();
    KV_TRY(shape.carve_axis(*holder, g.tag, g.size, exact, std::nullopt));
  }
  return {};
}

Result<void> carve_generator_axes(MultiShape& common, std::span<MultiShape* const> ram_shapes,
                                  std::vector<ProjectionOptions> gen_configs_for_ram) {
  if (ram_shapes.size() != gen_configs_for_ram.size()) {
    return err("ram_shapes.len() ({}) != gen_configs_for_ram.len() ({})", ram_shapes.size(),
               gen_configs_for_ram.size());
  }
  std::vector<ArrayViewRequest> requests;
  requests.reserve(ram_shapes.size());
  for (size_t i = 0; i < ram_shapes.size(); ++i) {
    requests.emplace_back(*ram_shapes[i], std::move(gen_configs_for_ram[i]));
  }
  const MultiShapeArrayView view = KV_TRY(MultiShapeArrayView::new_view(common, std::move(requests)));
  const std::vector<AxisTagSize>& generator_axes = view.compact_axes;

  std::vector<AxisClass> classes;
  auto add_classes = [&](const MultiShape& s) {
    for (const auto& [c, list] : s.shape)
      if (std::find(classes.begin(), classes.end(), c) == classes.end()) classes.push_back(c);
  };
  add_classes(common);
  for (const MultiShape* s : ram_shapes) add_classes(*s);

  KV_TRY(carve_axes_in_classes(classes, common, generator_axes));
  for (MultiShape* s : ram_shapes) KV_TRY(carve_axes_in_classes(classes, *s, generator_axes));
  return {};
}

}  // namespace korvane
