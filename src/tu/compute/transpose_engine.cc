#include "tu/compute/transpose_engine.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/align.h"
#include "config/global.h"
#include "hw/register_error.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "tu/compute/commit_unit.h"
#include "tu/compute/shape_edit.h"
#include "tu/unit_records.h"

namespace korvane::tu {

namespace {

constexpr std::string_view kFlit = "flit";
constexpr std::string_view kInLast = "in_last";
constexpr std::string_view kOutLast = "out_last";
constexpr std::string_view kIncludingOutLast = "including_out_last";

bool is_4bit(const ElementType& t) {
  const ElementKind k = t.kind();
  return k == ElementKind::Float4e2m1 || k == ElementKind::RawInt4 || k == ElementKind::Int4;
}

// The bit width, 0 for the kinds without one (RawInt5, RawInt9).
uint64_t bit_width(const ElementType& t) {
  const ElementKind k = t.kind();
  if (k == ElementKind::RawInt5 || k == ElementKind::RawInt9) return 0;
  return t.size_in_bits();
}

AxisTagLabel label_of(std::string_view text) { return AxisTagLabel::owned(text); }

}  // namespace

std::pair<uint64_t, uint64_t> sram_access_length(const ElementType& element_type) {
  const uint64_t bits = element_type.size_in_bits();
  if (bits == 0) panic("attempt to divide by zero");
  const uint64_t total = uint64_t{global_config().sram_access_width()} * 8;
  return {total / bits, total % bits};
}

uint64_t te_io_length(const ElementType& element_type) {
  const uint64_t w = global_config().te_io_width();
  return is_4bit(element_type) ? w * 2 : w;
}

Result<hw::TransposeEngine> te_register(uint64_t fetch_in_cols, uint64_t fetch_in_rows, uint64_t fetch_out_rows,
                                        uint64_t bits, uint64_t fetch_in_width_shift) {
  for (uint64_t v : {fetch_in_cols, fetch_in_rows, fetch_out_rows, fetch_in_width_shift}) {
    if (v >= 256) return std::unexpected(hw::RegisterError::out_of_range().to_error());
  }
  if (fetch_out_rows != 0) {
    const Config& c = global_config();
    std::vector<uint64_t> permitted;
    for (uint64_t w = c.te_io_width(); w != 0 && w <= c.int_acc_width(); w <<= 1) permitted.push_back(w);
    if (std::find(permitted.begin(), permitted.end(), fetch_in_cols) == permitted.end()) {
      return err("invalid fetch_in_row_width: {}. Permitted values are {}", fetch_in_cols, permitted);
    }
    const uint64_t te_output_bits = uint64_t{c.sram_access_width()} * 8;
    if (fetch_in_rows * bits > te_output_bits) {
      return err("fetch_in_rows({}) * data_bits({}) <= te_output_bits({})", fetch_in_rows, bits, te_output_bits);
    }
    if (fetch_out_rows > fetch_in_cols) {
      return err("fetch_out_rows({}) <= fetch_in_row_width({})", fetch_out_rows, fetch_in_cols);
    }
    if (bits != 4 && bits != 8 && bits != 16 && bits != 32) return err("invalid data_size_in_bits({})", bits);
  }
  hw::TransposeEngine r;
  r.fetch_in_cols = static_cast<uint8_t>(fetch_in_cols);
  r.fetch_in_rows = static_cast<uint8_t>(fetch_in_rows);
  r.fetch_out_rows = static_cast<uint8_t>(fetch_out_rows);
  r.data_type = static_cast<uint8_t>(std::countr_zero(std::max<uint64_t>(bits, 1)) - 2);
  r.fetch_in_width_shift = static_cast<uint8_t>(fetch_in_width_shift);
  return r;
}

Result<void> TransposeEngine::verify() const {
  const uint64_t bits = bit_width(element_type);
  if (bits != 4 && bits != 8 && bits != 16 && bits != 32) return err("invalid element type {}", element_type);
  const uint64_t shift =
      te_valid_length_multiple == 0 ? 64 : static_cast<uint64_t>(std::countr_zero(te_valid_length_multiple));
  if (fetch_in_cols != 0) KV_TRY(te_register(fetch_in_cols, fetch_in_rows, fetch_out_rows, bits, shift));
  const uint64_t io = global_config().te_io_width();
  if (bits == 4 && fetch_in_cols < 2 * io) return err("invalid fetch_in_cols({}) for 4bit data", fetch_in_cols);
  const uint64_t effective = fetch_in_cols == 0 ? 0 : shift;
  if (!(effective == 0 || (effective == 1 && bits <= 16))) {
    return err("invalid fetch_in_width_shift({}) for element_type {}", effective, element_type);
  }
  return {};
}

Result<std::pair<MultiShape, uint64_t>> sliced_shape_for_transpose(const MultiShape& shape,
                                                                   const ElementType& element_type,
                                                                   std::optional<uint64_t> valid_flit_length,
                                                                   bool pack_including_out_last) {
  const uint64_t flit_len = element_type.length_from_bytes(global_config().fetch_network_width());
  MultiShape copy = shape;
  KV_TRY(copy.pack_range(AxisClass::InSlice, 1, flit_len, label_of(kFlit)));
  auto [pos, view] = KV_TRY(copy.get_labelled(AxisClass::InSlice, kFlit));
  (void)pos;
  const uint64_t w = te_io_length(element_type);
  if (w == 0) panic("attempt to divide by zero");
  const uint64_t flit_size = view.projection->size();
  const uint64_t v = valid_flit_length.value_or(flit_size);
  const uint64_t a = align::align_up(v, w);
  const uint64_t g = std::min(align::align_up(flit_size, w), a);
  const uint64_t multiple = g / w;
  KV_TRY(slice_axis(copy, AxisClass::InSlice, kFlit, 0, g));
  KV_TRY(strip_label(copy, AxisClass::InSlice, kFlit));
  if (!pack_including_out_last) return std::pair{std::move(copy), multiple};
  const auto boundary = copy.volume_boundary(AxisClass::InSlice, a, false);
  if (boundary) {
    const auto& [axis, position, m] = *boundary;
    (void)position;
    KV_TRY(copy.pack_range(AxisClass::InSlice, a, a * (axis->packed_size() / m), label_of(kIncludingOutLast)));
  } else {
    KV_TRY(copy.pack_range(AxisClass::InSlice, a, a, label_of(kIncludingOutLast)));
  }
  return std::pair{std::move(copy), multiple};
}

Result<void> output_shape_for_transpose(TransposeEngine& engine, std::optional<uint64_t> valid_in_last,
                                        const AxisProj& transposed_axis) {
  const ElementType& type = engine.element_type;
  const uint64_t flit_len = type.length_from_bytes(global_config().fetch_network_width());
  MultiShape shape = engine.sliced_shape;
  KV_TRY(shape.position_of(AxisClass::InSlice, transposed_axis));
  const uint64_t cols = KV_TRY(shape.stride_in_class(AxisClass::InSlice, transposed_axis));
  const uint64_t rows = std::min(sram_access_length(type).first, transposed_axis.packed_size());
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, cols, label_of(kInLast)));
  uint64_t out_rows = 0;
  if (valid_in_last) {
    out_rows = *valid_in_last;
  } else {
    auto [in_pos, in_view] = KV_TRY(shape.get_labelled(AxisClass::InSlice, kInLast));
    (void)in_pos;
    out_rows = in_view.projection->size();
  }
  const uint64_t p = KV_TRY(shape.position_of(AxisClass::InSlice, transposed_axis));
  if (transposed_axis.packed_size() == rows) {
    ProjectionView view = KV_TRY(shape.projection_at(AxisClass::InSlice, {p}));
    add_outer_and_inner_alias(*view.projection, label_of(kOutLast));
  } else {
    const AxisTagLabel carried[] = {label_of(kOutLast)};
    KV_TRY(shape.split_projection(AxisClass::InSlice, p, rows, carried, label_of(kIncludingOutLast),
                                  label_of(kOutLast)));
  }
  auto [path, out_last] = KV_TRY(shape.take_labelled(AxisClass::InSlice, kOutLast));
  (void)path;
  KV_TRY(shape.push_projection(AxisClass::InSlice, std::move(out_last)));
  KV_TRY(pad_axis(shape, AxisClass::InSlice, kOutLast, 0, flit_len - rows));
  KV_TRY(slice_axis(shape, AxisClass::InSlice, kInLast, 0, out_rows));
  KV_TRY(strip_label(shape, AxisClass::InSlice, kInLast));
  KV_TRY(strip_label(shape, AxisClass::InSlice, kOutLast));
  engine.output_shape = std::move(shape);
  engine.fetch_in_cols = cols;
  engine.fetch_in_rows = rows;
  engine.fetch_out_rows = out_rows;
  return {};
}

Result<bool> needs_transpose_engine(const MultiShape& input_shape, const MultiShape& output_shape) {
  const std::span<const AxisProj> in = input_shape.get_shape(AxisClass::InSlice);
  const std::span<const AxisProj> out = output_shape.get_shape(AxisClass::InSlice);
  if (in.empty()) panic("internal error: entered unreachable code: input without in-slice axes");
  const std::optional<AxisTag> a = proj_axis_tag(in.back());
  const std::optional<AxisTag> b = out.empty() ? std::nullopt : std::optional<AxisTag>(proj_axis_tag(out.back()));
  const bool same = b.has_value() && *a == *b;
  const Projection projection = KV_TRY(project_class(output_shape, input_shape, AxisClass::InSlice));
  const uint64_t k = strided_level_count(std::span<const AxisDesc>(projection.axes));
  const bool covered = k < projection.axes.size() &&
                       static_cast<int64_t>(projection.axes[k].size) * projection.axes[k].stride >=
                           static_cast<int64_t>(in.back().packed_size());
  return !(same || covered);
}

Result<bool> needs_transpose_engine_after_cast(const MultiShape& input_shape, const MultiShape& output_shape,
                                               const ElementType& element_type) {
  const ElementKind kind = element_type.kind();
  if (kind == ElementKind::Float32 || kind == ElementKind::RawInt32 || kind == ElementKind::Int32)
    return needs_transpose_engine(input_shape, output_shape);
  const uint64_t width = global_config().ve_max_access_width();
  if (width == 0) panic("attempt to divide by zero");
  const CastCompaction cast = KV_TRY(CastCompaction::new_unit(input_shape, element_type, output_shape.tail_alignment / width));
  const MultiShape compacted = KV_TRY(cast.output_shape());
  return needs_transpose_engine(compacted, output_shape);
}

}  // namespace korvane::tu
