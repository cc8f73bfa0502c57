// The shape rules of the pass nodes: how each operation changes the layout
// of the stream, over the lane axes "ve_way" (the engine's full width) and
// "ve_fp_way" (half of it) of the in-slice class.
#include <fmt/format.h>

#include "base/overloaded.h"
#include "config/global.h"
#include "tu/lane_shape.h"
#include "tu/ve_pass.h"

namespace korvane::tu {
namespace {

constexpr AxisClass IN_SLICE = AxisClass::InSlice;

uint64_t ve_width() { return global_config().ve_max_access_width(); }

Result<MultiShape> filter_shape(const VePassOp::Filter& f, MultiShape shape) {
  if (f.is_reduce && f.is_reduce_last) {
    KV_TRY(lane::remove_last_axis(shape));
    KV_TRY(lane::align_lanes(shape, IN_SLICE, ve_width()));
    return shape;
  }
  if (f.is_reduce) {
    KV_TRY(lane::remove_axis(shape, IN_SLICE, "group"));
    return shape;
  }
  if (!f.max_size) return shape;
  if (!shape.shape.contains(IN_SLICE)) return std::unexpected(class_missing_error(IN_SLICE, shape));
  for (const AxisTagLabel& label : f.filter_axes) KV_TRY(lane::remove_axis(shape, IN_SLICE, label.text()));
  const AxisTagLabel compacted = f.compacted_label.value_or(AxisTagLabel());
  KV_TRY(lane::append_axis(shape, IN_SLICE, compacted.text(), *f.max_size));
  KV_TRY(lane::align_lanes(shape, IN_SLICE, ve_width()));
  return shape;
}

Result<MultiShape> split_shape(const VePassOp::Split& s, MultiShape shape) {
  KV_TRY(lane::insert_axis(shape, IN_SLICE, 1, ve_width() / 2, "ve_fp_way"));
  if (s.mode == SplitConcatMode::Buffering) return shape;
  KV_TRY(lane::find_axis(shape, IN_SLICE, "ve_way"));
  KV_TRY(lane::narrow_axis(shape, IN_SLICE, "ve_way", 0, 1));
  KV_TRY(lane::dissolve_axes(shape, IN_SLICE, "ve_way"));
  return shape;
}

Result<MultiShape> concat_shape(const VePassOp::Concat& c, MultiShape shape) {
  // A buffered concatenation first cuts a half-used "ve_way" axis to its
  // valid position; then both modes agree.
  if (c.mode == SplitConcatMode::Buffering) KV_TRY(lane::prepare_buffered_concat(shape, IN_SLICE));
  const uint64_t size = KV_TRY(lane::find_axis(shape, IN_SLICE, "ve_fp_way"));
  KV_TRY(lane::narrow_axis(shape, IN_SLICE, "ve_fp_way", 0, size));
  KV_TRY(lane::dissolve_axes(shape, IN_SLICE, "ve_fp_way"));
  KV_TRY(lane::dissolve_axes(shape, IN_SLICE, "ve_way"));
  KV_TRY(lane::insert_axis(shape, IN_SLICE, 1, ve_width(), "ve_way"));
  return shape;
}

}  // namespace

Result<MultiShape> output_shape(const VePassOp& op, const MultiShape& input, bool has_original_shape) {
  MultiShape shape = input;
  return std::visit(
      Overloaded{
          [&](const VePassOp::Filter& f) { return filter_shape(f, std::move(shape)); },
          [&](const VePassOp::Split& s) { return split_shape(s, std::move(shape)); },
          [&](const VePassOp::Concat& c) { return concat_shape(c, std::move(shape)); },
          [&](const VePassOp::LocalReduce& r) -> Result<MultiShape> {
            if (r.store_mode == StoreMode::Snoop) return shape;
            if (r.ops.size() > 1) panic("not yet implemented");
            lane::LocalReduceOutput out = KV_TRY(lane::local_reduce_output(shape, r.reduce_axes, has_original_shape));
            return std::move(out.shape);
          },
          [&](const VePassOp::GlobalReduce& g) -> Result<MultiShape> {
            if (g.promoted_partitioning_shape)
              return lane::promote_partitioning(shape, *g.promoted_partitioning_shape);
            KV_TRY(lane::insert_axis(shape, AxisClass::Partitioning, 1, g.reduction_ratio, "global_reduce"));
            return shape;
          },
          [&](const auto&) -> Result<MultiShape> { return shape; },
      },
      op.value);
}

Result<MultiShape> VePass::compute_output_shape() const {
  MultiShape shape = input_shape;
  const bool has_original = original_shape.has_value();
  for (const VePassNode& node : nodes) shape = KV_TRY(tu::output_shape(node.pass_op, shape, has_original));
  KV_TRY(lane::normalize_shape(shape));
  return shape;
}

std::optional<MultiShape> VePass::shape_after_leading_global_reduce() const {
  if (nodes.empty() || !nodes.front().pass_op.is<VePassOp::GlobalReduce>()) return input_shape;
  if (nodes.size() == 1) return std::nullopt;
  Result<MultiShape> shape = tu::output_shape(nodes.front().pass_op, input_shape, false);
  if (!shape) panic("called `Result::unwrap()` on an `Err` value");
  return *std::move(shape);
}

}  // namespace korvane::tu
