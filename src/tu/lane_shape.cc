#include "tu/lane_shape.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/global.h"
#include "ir_common/multi_shape/lane_ops.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "tu/compute/shape_edit.h"

namespace korvane::tu::lane {
namespace {

constexpr AxisClass IN_SLICE = AxisClass::InSlice;

uint64_t ve_width() { return global_config().ve_max_access_width(); }

// Whether the projection stands for one of the reduce axes: it carries an
// alias of that name, or (once the lanes were rebuilt) its tensor axis has
// that label.
bool is_reduce_axis(const AxisProj& p, std::span<const std::string> reduce_axes, bool by_tag) {
  for (const std::string& r : reduce_axes) {
    if (aliases_contain(p.aliases(), r)) return true;
    if (by_tag) {
      const AxisTag tag = proj_axis_tag(p);
      if (tag.has_label(r)) return true;
    }
  }
  return false;
}

bool is_pack_alias(const AxisProj& p) {
  auto base = p.base_axis();
  return base && base->first->is_pack_alias();
}

// The lane axes taken apart and packed again at full and half width.
Result<void> rebuild_lanes(MultiShape& shape) {
  KV_TRY(dissolve_axes(shape, IN_SLICE, "ve_fp_way"));
  KV_TRY(dissolve_axes(shape, IN_SLICE, "ve_way"));
  KV_TRY(insert_axis(shape, IN_SLICE, 1, ve_width(), "ve_way"));
  KV_TRY(insert_axis(shape, IN_SLICE, 1, ve_width() / 2, "ve_fp_way"));
  return {};
}

}  // namespace

Result<void> insert_axis(MultiShape& shape, AxisClass c, uint64_t divisor, uint64_t size, std::string_view label) {
  KV_TRY(shape.pack_range(c, divisor, size, AxisTagLabel::owned(label)));
  return {};
}

Result<uint64_t> find_axis(MultiShape& shape, AxisClass c, std::string_view label) {
  auto found = shape.find_alias_path(c, label);
  if (!found) return err("cannot find {}", label);
  return found->second->size();
}

Result<void> remove_axis(MultiShape& shape, AxisClass c, std::string_view label) {
  KV_TRY(shape.take_labelled(c, label));
  return {};
}

Result<void> remove_last_axis(MultiShape& shape) {
  if (shape.shape.empty()) panic("Sholud have last axis");
  ProjList& list = shape.shape.entries.back().second;
  if (list.empty()) panic("Sholud have last axis");
  list.pop_back();
  return {};
}

Result<void> append_axis(MultiShape& shape, AxisClass c, std::string_view label, uint64_t size) {
  return shape.push_projection(
      c, AxisProj::new_axis(BaseAxis::orig(), AxisTag::label_stride(AxisTagLabel::owned(label), 1), size));
}

Result<void> dissolve_axes(MultiShape& shape, AxisClass c, std::string_view label) {
  return shape.remove_marker(c, label);
}

Result<void> align_lanes(MultiShape& shape, AxisClass c, uint64_t width) {
  return shape.relayout_class(c, ClassRelayout{ClassRelayout::AlignTail{}}, width);
}

Result<void> narrow_axis(MultiShape& shape, AxisClass c, std::string_view label, uint64_t start, uint64_t length) {
  return slice_labelled_projection(shape, c, label, start, length);
}

Result<void> prepare_buffered_concat(MultiShape& shape, AxisClass c) {
  auto found = shape.find_alias_path(c, "ve_way");
  if (!found) return {};
  const AxisProj& way = *found->second;
  if (way.size() != 1 || way.packed_size() != 2) return {};
  return slice_projection(shape, c, std::move(found->first), 0, 1);
}

Result<MultiShape> promote_partitioning(const MultiShape& shape, std::span<const AxisTagSize> promoted) {
  return promote_to_partitioning(shape, promoted);
}

Result<LocalReduceOutput> local_reduce_output(const MultiShape& shape, std::span<const std::string> reduce_axes,
                                              bool has_original_shape) {
  MultiShape work = shape;
  MultiShape result = shape;
  if (has_original_shape) {
    KV_TRY(rebuild_lanes(work));
    KV_TRY(rebuild_lanes(result));
  }

  // Every reduce axis must be a whole, unpadded axis of the tensor.
  for (const AxisProj& x : work.get_shape(IN_SLICE)) {
    const bool reduced = is_reduce_axis(x, reduce_axes, has_original_shape);
    if (!reduced) continue;
    if (!has_original_shape && projection_padding(x) != 0) return err("reduce axis should not have padding");
    if (is_pack_alias(x)) {
      return err("cannot reduce pack alias: !reduce_axes.contains(&x.axis_label()) || !x.is_pack_alias() ({}) != "
                 "true ({})",
                 false, true);
    }
  }
  // A packed group is reduced whole or kept whole.
  for (const AxisProj& x : work.get_shape(IN_SLICE)) {
    const auto* pk = x.as_pack();
    if (!pk || is_reduce_axis(x, reduce_axes, has_original_shape)) continue;
    uint64_t reduced = 0;
    uint64_t axes = 0;
    for (const AxisProj& a : pk->sub_shape.axes) {
      if (a.is_empty_pack()) continue;
      ++axes;
      if (is_reduce_axis(a, reduce_axes, has_original_shape)) ++reduced;
    }
    if (reduced != 0 && reduced != axes) return err("is_all_reduce_or_non_reduce ({}) != true ({})", false, true);
  }

  // The reduce axes leave; the half-width lanes are packed again.
  for (const std::string& r : reduce_axes) {
    if (result.find_alias_path(IN_SLICE, r)) {
      KV_TRY(result.take_labelled(IN_SLICE, r));
      continue;
    }
    if (!has_original_shape) continue;
    const std::span<const AxisProj> list = result.get_shape(IN_SLICE);
    for (uint64_t i = 0; i < list.size(); ++i) {
      if (!proj_axis_tag(list[i]).has_label(r)) continue;
      KV_TRY(result.remove_projection_at(IN_SLICE, i));
      break;
    }
  }
  KV_TRY(dissolve_axes(result, IN_SLICE, "ve_fp_way"));
  KV_TRY(insert_axis(result, IN_SLICE, 1, ve_width() / 2, "ve_fp_way"));

  // The remaining lanes, read off the result's place in the input.
  const Projection projection = KV_TRY(project_class(result, shape, IN_SLICE));
  const uint64_t half = ve_width() / 2;
  if (half == 0) panic("attempt to divide by zero");
  LocalReduceOutput out;
  uint64_t before_pop = 1;
  for (const AxisDesc& a : projection.axes) {
    const uint64_t stride = a.stride < 0 ? 0 : static_cast<uint64_t>(a.stride);
    const ReduceLane lane{a.size, stride / half};
    if (lane.lane_count != 0) {
      before_pop *= lane.size;
    } else {
      out.in_lane_volume *= lane.size;
    }
    out.lanes.push_back(lane);
  }
  if (before_pop > ACC_MAX_SIZE) {
    return err("non_reduce_volume_before_pop({}) <= acc_max_size({})", before_pop, ACC_MAX_SIZE);
  }
  if (projection.axes.empty()) panic("called `Option::unwrap()` on a `None` value");
  out.lane_factor = projection.axes.back().stride != 0 ? 1 : half;
  out.shape = std::move(result);
  return out;
}

Result<void> normalize_shape(MultiShape& shape) {
  for (AxisClass c : shape.classes()) KV_TRY(shape.resync_class(c));
  return {};
}

}  // namespace korvane::tu::lane
