#include "tu/lane_shape.h"

#include <fmt/format.h>

namespace korvane::tu::lane {
namespace {

// The edits whose multi-shape operation the layout library does not offer
// yet report so instead of guessing a layout.
Error missing(std::string_view what) { return Error(fmt::format("not yet implemented: {}", what)); }

}  // namespace

Result<void> insert_axis(MultiShape& shape, AxisClass c, uint64_t divisor, uint64_t size, std::string_view label) {
  KV_TRY(shape.pack_range(c, divisor, size, AxisTagLabel::owned(label)));
  return {};
}

Result<uint64_t> find_axis(MultiShape& shape, AxisClass c, std::string_view label) {
  const auto found = KV_TRY(shape.get_labelled(c, label));
  return found.second.projection->size();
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
  (void)shape;
  (void)c;
  (void)start;
  (void)length;
  return std::unexpected(missing(fmt::format("narrowing axis {}", label)));
}

Result<void> prepare_buffered_concat(MultiShape& shape, AxisClass c) {
  (void)shape;
  (void)c;
  return std::unexpected(missing("buffered concat"));
}

Result<MultiShape> promote_partitioning(const MultiShape& shape, std::span<const AxisTagSize> promoted) {
  (void)shape;
  (void)promoted;
  return std::unexpected(missing("partitioning promotion"));
}

Result<MultiShape> local_reduce_output(const MultiShape& shape, std::span<const std::string> reduce_axes,
                                       bool has_original_shape) {
  (void)shape;
  (void)reduce_axes;
  (void)has_original_shape;
  return std::unexpected(missing("local reduce output"));
}

Result<void> normalize_shape(MultiShape& shape) {
  for (AxisClass c : shape.classes()) KV_TRY(shape.resync_class(c));
  return {};
}

}  // namespace korvane::tu::lane
