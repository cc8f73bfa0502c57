#include "tu/operation_unit.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "base/align.h"
#include "base/int_math.h"
#include "config/global.h"
#include "serde/json.h"
#include "tu/compute/shape_edit.h"
#include "tu/compute/tu_ops_error.h"

namespace korvane::tu {

namespace {

using K = ElementKind;

uint64_t product_of_sizes(const Projection& projection) {
  uint64_t v = 1;
  for (const auto& axis : projection.axes) v = saturating_mul(v, axis.size);
  return v;
}

// The product of the sizes of the accumulated (stride 0) axes.
uint64_t accumulated_product(const Projection& projection) {
  uint64_t v = 1;
  for (const auto& axis : projection.axes)
    if (axis.stride == 0) v = saturating_mul(v, axis.size);
  return v;
}

// Elements of the input type one access of the engine takes.
uint64_t expected_access_width(K k) {
  const uint64_t w = global_config().mac_width();
  switch (k) {
    case K::Bfloat16:
      return w / 2;
    case K::RawInt5:
      return 2 * w;
    default:
      return w;
  }
}

bool is_power_of_two(uint64_t v) { return std::has_single_bit(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Feed buffer

namespace {

bool in_compute_set(K k) {
  switch (k) {
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2:
    case K::RawInt4:
    case K::RawInt5:
    case K::RawInt8:
    case K::RawInt9:
    case K::Int8:
    case K::Int4:
    case K::DoubleInt4:
      return true;
    default:
      return false;
  }
}

uint64_t product(std::span<const uint64_t> values) {
  uint64_t v = 1;
  for (uint64_t x : values) v = saturating_mul(v, x);
  return v;
}

std::string list_text(std::span<const uint64_t> values) { return fmt::format("[{}]", fmt::join(values, ", ")); }

std::string operation_text(const InitialOperation& op) {
  if (const auto* pad = std::get_if<InitialOperation::ZeroPadLeft>(&op.value))
    return fmt::format("ZeroPadLeft {{ amount: {} }}", pad->amount);
  return fmt::format("Slice {{ offset: {} }}", std::get<InitialOperation::Slice>(op.value).offset);
}

// The sizes of the in-slice part of the buffer's output: the input's
// in-slice axes, then the strided window axis cut to the frames, decomposed
// into the frame sizes from the innermost outwards, then one axis per
// tiling. Degenerate windows, steps and frames leave the axes undecomposed.
std::vector<uint64_t> output_in_slice_sizes(const FeedBuffer& fb) {
  std::vector<uint64_t> sizes;
  for (const AxisTagSize& axis : fb.input_shape.in_slice_shape) sizes.push_back(axis.size);
  const Sliding& sliding = fb.sliding;
  const uint64_t frames = product(sliding.frame_sizes);
  uint64_t window = sliding.window_size;
  if (sliding.step != 0) window = (window + sliding.step - 1) / sliding.step;
  sizes.push_back(std::min(window, frames));
  size_t k = 0;
  for (size_t i = sliding.frame_sizes.size(); i-- > 0;) {
    const uint64_t frame = sliding.frame_sizes[i];
    if (k >= sizes.size() || frame == 0) break;
    const size_t at = sizes.size() - 1 - k;
    if (sizes[at] == frame) break;
    const uint64_t outer = sizes[at] / frame;
    sizes[at] = frame;
    sizes.insert(sizes.begin() + static_cast<std::ptrdiff_t>(at), outer);
    ++k;
  }
  for (uint64_t tiling : fb.tilings) sizes.push_back(tiling);
  return sizes;
}

}  // namespace

std::string sliding_debug(const Sliding& sliding) {
  return fmt::format("Sliding {{ window_size: {}, frame_sizes: {}, step: {} }}", sliding.window_size,
                     list_text(sliding.frame_sizes), sliding.step);
}

std::string FeedBuffer::debug_text() const {
  std::vector<std::string> ops;
  for (const InitialOperation& op : operations) ops.push_back(operation_text(op));
  return fmt::format(
      "FeedBuffer {{ input_shape: {}, element_type: {}, operations: [{}], sliding: {}, tilings: {}, num_channels: {}, "
      "input_transpose: {}, initial_shift_dim: {} }}",
      to_json(input_shape), debug_string(element_type), fmt::join(ops, ", "), sliding_debug(sliding),
      list_text(tilings), num_channels, input_transpose,
      initial_shift_dim ? fmt::format("Some({})", *initial_shift_dim) : std::string("None"));
}

uint64_t FeedBuffer::output_width() const {
  const uint64_t w0 = input_shape.aligned_tail_shape_volume();
  const uint64_t limit = feed_buffer_width(element_type);
  uint64_t width = 0;
  for (const InitialOperation& op : operations) {
    uint64_t w = 0;
    if (const auto* pad = std::get_if<InitialOperation::ZeroPadLeft>(&op.value)) {
      w = std::min(saturating_add(w0, pad->amount), limit);
    } else {
      const uint64_t offset = std::get<InitialOperation::Slice>(op.value).offset;
      if (offset > w0) KV_PANIC("attempt to subtract with overflow");
      w = w0 - offset;
    }
    width = std::max(width, w);
  }
  const uint64_t frames = product(sliding.frame_sizes);
  const uint64_t span = sliding.frame_sizes.empty()
                            ? sliding.window_size
                            : saturating_add(saturating_mul(frames - 1, sliding.step), sliding.window_size);
  return std::max(width, span);
}

Result<BufferShape> FeedBuffer::output_shape() const {
  if (input_shape.tail_shape.size() != 1) return err("invalid input tail shape");
  BufferShape shape = input_shape;
  const AxisTagSize row = shape.tail_shape.front();
  const uint64_t frames = product(sliding.frame_sizes);
  const uint64_t positions =
      sliding.step == 0 ? frames : std::min(frames, align::div_ceil(output_width(), sliding.step));
  // The windows start `step` elements apart along the row's own axis.
  AxisTag frame_tag = AxisTag::none();
  if (const auto* labelled = std::get_if<AxisTag::LabelStride>(&row.tag.value))
    frame_tag = AxisTag::label_stride(labelled->label, saturating_mul(labelled->stride, sliding.step));
  shape.tail_shape = {AxisTagSize{row.tag, sliding.window_size}};
  shape.in_slice_shape.push_back(AxisTagSize{frame_tag, positions});
  for (size_t k = 0; k < sliding.frame_sizes.size(); ++k) {
    const uint64_t frame = sliding.frame_sizes[sliding.frame_sizes.size() - 1 - k];
    if (k >= shape.in_slice_shape.size()) break;
    const size_t index = shape.in_slice_shape.size() - 1 - k;
    AxisTagSize& axis = shape.in_slice_shape[index];
    if (axis.size == frame) break;
    if (frame == 0 || axis.size % frame != 0)
      return err("invalid frame size({}) of axis size({})", frame, axis.size);
    AxisTag outer_tag = AxisTag::none();
    if (const auto* labelled = std::get_if<AxisTag::LabelStride>(&axis.tag.value))
      outer_tag = AxisTag::label_stride(labelled->label, saturating_mul(labelled->stride, frame));
    const AxisTagSize outer{std::move(outer_tag), axis.size / frame};
    axis.size = frame;
    shape.in_slice_shape.insert(shape.in_slice_shape.begin() + static_cast<std::ptrdiff_t>(index), outer);
  }
  for (uint64_t tiling : tilings) shape.in_slice_shape.push_back(AxisTagSize{AxisTag::none(), tiling});
  shape.tail_shape_alignment = mac_width(element_type);
  return shape;
}

Result<void> FeedBuffer::verify() const {
  const Config& c = global_config();
  if (!in_compute_set(element_type.kind())) return err("unsupported element type");
  const auto [min_pad, max_slice] = feed_buffer_padding_range(element_type);
  const uint64_t max_left_pad = static_cast<uint64_t>(-min_pad);
  const uint64_t max_step = feed_buffer_padding_span(element_type);
  if (sliding.step > max_step) return err("invalid step of sliding: {}", sliding_debug(sliding));
  if (sliding.window_size > mac_width(element_type))
    return err("invalid window size of sliding: {}", sliding_debug(sliding));
  if (num_channels != 1 && num_channels != 2) return err("invalid num_channels({})", num_channels);
  if (input_shape.tail_shape.size() != 1) return err("invalid input tail shape");
  const uint64_t q = saturating_mul(num_channels, element_type.codegen_length_from_bytes(c.fetch_network_width()));
  if (q == 0 || input_shape.tail_shape_alignment % q != 0) return err("invalid input tail shape");
  const uint64_t buffer = feed_buffer_width(element_type);
  if (input_shape.aligned_tail_shape_volume() > saturating_mul(div_or_panic(buffer + q - 1, q), q))
    return err("invalid input tail shape");
  if (operations.size() != 8) return err("invalid operations vector of length ({})", operations.size());
  if (!initial_shift_dim) {
    for (const InitialOperation& op : operations)
      if (op != operations.front()) return err("Only the first operation will be applied when initial_shift_dim unset");
  }
  for (const InitialOperation& op : operations) {
    if (const auto* pad = std::get_if<InitialOperation::ZeroPadLeft>(&op.value)) {
      if (pad->amount > max_left_pad) return err("invalid left_zero_pad");
    } else if (std::get<InitialOperation::Slice>(op.value).offset > static_cast<uint64_t>(max_slice)) {
      return err("invalid slice_offset");
    }
  }
  if (initial_shift_dim) {
    const uint64_t d = *initial_shift_dim;
    if (d >= input_shape.in_slice_shape.size()) return err("invalid initial_shift_dim");
    const uint64_t size = output_in_slice_sizes(*this)[d];
    if (size > 8) return err("invalid size({}) for initial_shift_dim({})", size, d);
  }
  return {};
}

Result<FeedBuffer> FeedBuffer::new_buffer(BufferShape input_shape, ElementType element_type,
                                          InitialOperation operation, Sliding sliding, std::vector<uint64_t> tilings,
                                          uint64_t num_channels) {
  FeedBuffer fb{std::move(input_shape),
                std::move(element_type),
                std::vector<InitialOperation>(8, operation),
                std::move(sliding),
                std::move(tilings),
                num_channels,
                false,
                std::nullopt};
  if (auto ok = fb.verify(); !ok) return std::unexpected(std::move(ok).error().wrap(fb.debug_text()));
  return fb;
}

Result<FeedBuffer> feed_buffer_for_tail(const BufferShape& input_shape, const ElementType& element_type,
                                        uint64_t num_channels) {
  uint64_t tail = 1;
  for (const AxisTagSize& axis : input_shape.tail_shape) tail = saturating_mul(tail, axis.size);
  if (tail > mac_width(element_type)) return err("invalid input tail shape");
  return FeedBuffer::new_buffer(input_shape, element_type, InitialOperation{InitialOperation::ZeroPadLeft{0}},
                                Sliding{tail, {}, 1}, {}, num_channels);
}

Result<std::tuple<MultiShape, uint64_t, uint64_t>> feed_buffer_multi_shape_output(const FeedBufferMultiShape& feed_buffer,
                                                                                   bool double_flit) {
  constexpr std::string_view kLabel = "feed_buffer";
  const ElementType& et = feed_buffer.element_type;
  MultiShape shape = feed_buffer.input_shape;
  if (shape.shape.contains(AxisClass::Access)) KV_TRY(fold_access_into_in_slice(shape));
  const uint64_t words = double_flit ? 2 : 1;
  const uint64_t n = et.codegen_length_from_bytes(uint64_t{global_config().fetch_network_width()} * words);
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, n, AxisTagLabel::owned(kLabel)));
  auto [index, axis] = KV_TRY(shape.take_labelled(AxisClass::InSlice, kLabel));
  (void)index;
  if (shape.shape.contains(AxisClass::Access)) {
    KV_TRY(set_class_axes(shape, AxisClass::Access, ProjList{std::move(axis)}));
  } else {
    shape.shape.insert_or_assign(AxisClass::Access, ProjList{std::move(axis)});
  }
  KV_TRY(strip_label(shape, AxisClass::Access, kLabel));
  const auto [left, right] = feed_buffer_padding_range(et);
  const uint64_t front = static_cast<uint64_t>(-left);
  const uint64_t back = static_cast<uint64_t>(right);
  KV_TRY(shape.pack_range(AxisClass::Access, 1, shape.class_volume(AxisClass::Access), AxisTagLabel::owned(kLabel)));
  KV_TRY(pad_axis(shape, AxisClass::Access, kLabel, front, back));
  KV_TRY(strip_label(shape, AxisClass::Access, kLabel));
  return std::tuple{std::move(shape), front, back};
}

MultiShape DotProductEngineMultiShape::input_shape() const {
  MultiShape shape = computation_shape;
  if (auto removed = shape.remove_class(AxisClass::TrfMacRows); !removed)
    KV_PANIC("called `Result::unwrap()` on an `Err` value: {}", removed.error().message());
  return shape;
}

uint64_t DotProductEngineMultiShape::reduced_volume() const {
  const uint64_t products = product_of_sizes(lat_projection);
  if (lat_reduce_volume == 0) KV_PANIC("attempt to divide by zero");
  if (products % lat_reduce_volume != 0)
    KV_PANIC("assertion `left == right` failed\n  left: {}\n right: 0", products % lat_reduce_volume);
  return products / lat_reduce_volume;
}

uint64_t DotProductEngineMultiShape::accumulated_volume() const {
  return div_or_panic(accumulated_product(acc_projection), lat_reduce_volume);
}

uint64_t DotProductEngineMultiShape::mac_rows() const { return computation_shape.class_volume(AxisClass::TrfMacRows); }

uint64_t DotProductEngineMultiShape::access_volume_per_lat() const {
  const uint64_t access = computation_shape.class_volume(AxisClass::Access);
  if (lat_reduce_volume == 0) KV_PANIC("attempt to divide by zero");
  if (access % lat_reduce_volume != 0)
    KV_PANIC("assertion `left == right` failed\n  left: {}\n right: 0", access % lat_reduce_volume);
  return access / lat_reduce_volume;
}

bool DotProductEngineMultiShape::acc_init_needed() const {
  return acc_reduce_op == ReduceOp::Max && accumulated_volume() > 1;
}

uint32_t DotProductEngineMultiShape::acc_init_value() const {
  if (acc_reduce_op != ReduceOp::Max || accumulated_volume() < 2) return 0;
  switch (input_element_type.kind()) {
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2:
      return 0x0000FF7F;
    case K::RawInt4:
    case K::Int4:
    case K::DoubleInt4:
      return static_cast<uint32_t>(-16);
    case K::RawInt8:
    case K::Int8:
      return static_cast<uint32_t>(-256);
    default:
      return 0;
  }
}

ElementType DotProductEngineMultiShape::accumulation_element_type() const {
  return dot_product_output_element_type(input_element_type);
}

uint8_t DotProductEngineMultiShape::data_type_code() const {
  switch (input_element_type.kind()) {
    case K::RawInt4:
    case K::RawInt5:
    case K::Int4:
    case K::DoubleInt4:
      return 0;
    case K::RawInt8:
    case K::RawInt9:
    case K::Int8:
      return 1;
    case K::Float8e4m3:
      return 2;
    case K::Float8e5m2:
      return 3;
    case K::Bfloat16:
      return 4;
    default:
      KV_PANIC("internal error: entered unreachable code");
  }
}

uint64_t DotProductEngineMultiShape::elements_per_byte() const {
  (void)data_type_code();
  const K k = input_element_type.kind();
  return k == K::RawInt4 || k == K::Int4 ? 2 : 1;
}

Result<void> DotProductEngineMultiShape::verify() const {
  const Config& c = global_config();
  // 1. The classes of the computation.
  for (AxisClass cls : {AxisClass::InSlice, AxisClass::TrfMacRows, AxisClass::Access}) {
    if (computation_shape.shape.find(cls) == nullptr)
      return err("computation_shape must contain InSlice, TrfMacRows, Access");
  }
  // 2. The accumulator width of the input type; a type without one can
  // never match its filter.
  const K input = input_element_type.kind();
  const std::optional<uint64_t> width = try_max_acc_width(input_element_type);
  if (!width) return err("input/filter type mismatch");
  const uint64_t reduced = reduced_volume();
  if (reduced > *width) return err("reduced_volume {} is greater than acc_width {}", reduced, *width);
  // 3. The output fills whole GAT data words.
  const uint64_t output_access = output_shape.class_volume(AxisClass::Access);
  const uint64_t gat = c.gat_data_width();
  if (gat == 0 ? output_access != 0 : output_access % gat != 0)
    return err("Output shape should be multiple of gat_data_width");
  // 4. The operand types.
  const bool same_type_input = input == K::Bfloat16 || input == K::Float8e4m3 || input == K::Float8e5m2 ||
                               input == K::RawInt5 || input == K::RawInt9;
  if (!same_type_input || filter_element_type != input_element_type) return err("input/filter type mismatch");
  // 5. The access width of the input type.
  const uint64_t access = input_shape().class_volume(AxisClass::Access);
  if (const uint64_t expected = expected_access_width(input); access != expected)
    return err("{}: self.input_shape().class_volume(Access) ({}) != mac_width ({})",
               "invalid aligned_tail_shape_volume", access, expected);
  // 6. The accumulator width of the accumulated type.
  if (reduced > max_acc_width(accumulation_element_type())) return err("truncating valid output");
  // 7. The local adder tree.
  if (!is_power_of_two(lat_reduce_volume)) return err("invalid tail contraction axis sizes");
  // 8. Max mode accumulates on one MAC row only.
  const uint64_t rows = mac_rows();
  if (acc_reduce_op == ReduceOp::Max) {
    const uint64_t v = accumulated_product(acc_projection) >> std::countr_zero(lat_reduce_volume);
    if (rows != 1 && v > 1) return err("max mode only supports single mac_rows");
  }
  // 9. The MAC rows.
  if (!is_power_of_two(rows) || rows > c.mac_height()) return err("invalid mac rows({})", rows);
  // 10. Rounding modes other than away from zero.
  if (fxp_shift_rounding_mode != FxpShiftRoundingMode::AwayFromZero) {
    const auto kind = c.architecture_kind();
    if (!kind || *kind != ArchitectureKind::TessarinS)
      return err("fxp rounding mode other than away from zero is only supported in tessarin-s");
  }
  return {};
}

RegReadCacheMode OperationUnitMultiShape::reg_read_cache_mode() const {
  const RegReadCacheMode mode = tensor_register_file_sequencer.reg_read_cache_mode;
  if (mode != RegReadCacheMode::RegReadCacheNormalMode && mode != RegReadCacheMode::RegReadCacheBypassMode)
    KV_PANIC(
        "internal error: entered unreachable code: reg_read_cache_mode should be pre-calculated to bypass or normal "
        "using determine_reg_read_cache_mode");
  return mode;
}

uint8_t OperationUnitMultiShape::reduced_axis_count() const {
  const auto& levels = temporal_computation.stream_from_ram_shapes;
  if (levels.empty()) KV_PANIC("index out of bounds: the len is 0 but the index is 0");
  uint64_t count = 0;
  for (const auto& axis : levels.front().projection.axes)
    if (axis.stride == 0) ++count;
  if (count > 0xFF) KV_PANIC("called `Result::unwrap()` on an `Err` value: TryFromIntError(())");
  return static_cast<uint8_t>(count);
}

MultiShape OperationUnitMultiShape::flat_output_shape() const {
  MultiShape shape = dot_product_engine.output_shape;
  if (auto folded = fold_access_into_in_slice(shape); !folded)
    KV_PANIC("called `Result::unwrap()` on an `Err` value: {}", folded.error().message());
  return shape;
}

uint64_t OperationUnitMultiShape::total_volume() const {
  const uint64_t access = feed_buffer.feed_buffer_shape.class_volume(AxisClass::Access);
  if (access == 0) KV_PANIC("attempt to divide by zero");
  uint64_t broadcast = 1;
  // The strided entries grouped into runs that continue each other in
  // memory, innermost first.
  std::vector<AxisTagSizeStride> runs;
  const auto& axes = feed_buffer.projection.axes;
  for (size_t i = axes.size(); i-- > 0;) {
    const AxisTagSizeStride& axis = axes[i];
    if (axis.stride == 0) {
      broadcast = saturating_mul(broadcast, axis.size);
      continue;
    }
    if (axis.size == 1) continue;
    if (!runs.empty()) {
      AxisTagSizeStride& run = runs.back();
      const auto span = checked_mul<int64_t>(run.stride, static_cast<int64_t>(run.size));
      if (span.has_value() && *span == axis.stride) {
        run.size = saturating_mul(run.size, axis.size);
        continue;
      }
    }
    runs.push_back(axis);
  }
  uint64_t volume = broadcast;
  for (size_t i = 0; i < runs.size(); ++i) {
    uint64_t size = runs[i].size;
    if (i == 0) size = saturating_mul(div_or_panic(size + access - 1, access), access);
    volume = saturating_mul(volume, size);
  }
  return volume;
}

Result<StridedShape> OperationUnitMultiShape::temporal_projection() const {
  const auto& levels = temporal_computation.stream_from_ram_shapes;
  if (levels.size() < 3) KV_PANIC("index out of bounds: the len is {} but the index is 2", levels.size());
  std::vector<AxisTagSizeStride> axes = levels[2].projection.axes;
  int64_t smallest = 0;
  for (const AxisTagSizeStride& axis : axes)
    if (axis.stride > 0 && (smallest == 0 || axis.stride < smallest)) smallest = axis.stride;
  if (smallest > 0)
    for (AxisTagSizeStride& axis : axes) axis.stride /= smallest;
  for (AxisTagSizeStride& axis : axes) {
    if (axis.stride == 0) break;
    axis.stride = 0;
  }
  StridedShape shape;
  shape.axes = std::move(axes);
  KV_TRY(shape.validate());
  return shape;
}

Result<StridedAccess> mac_split_projection(const OperationUnitMultiShape& operation_unit) {
  const auto& operands = operation_unit.temporal_computation.stream_from_ram_shapes;
  if (operands.size() < 2) KV_PANIC("index out of bounds: the len is {} but the index is 1", operands.size());
  const Projection& access = operands[1].projection;
  const TensorRegisterFileSequencerMultiShape& sequencer = operation_unit.tensor_register_file_sequencer;
  const ElementType element_type = trf_output_element_type(sequencer.element_type, sequencer.int4_to_int8);
  // The MAC side is made of whole innermost axes, so splitting there adds
  // no axis boundary and the list itself is the split form.
  std::vector<AxisTagSizeStride> axes = access.axes;
  int64_t offset = access.base;
  if (element_type.kind() == ElementKind::DoubleInt4) {
    for (AxisTagSizeStride& axis : axes) axis.stride = wrapping_mul(axis.stride, int64_t{2});
    offset = wrapping_mul(offset, int64_t{2});
  }
  return strided_access(axes, offset);
}

Result<void> OperationUnitMultiShape::verify() const {
  const auto& levels = temporal_computation.stream_from_ram_shapes;
  if (levels.size() < 3) KV_PANIC("index out of bounds: the len is {} but the index is 2", levels.size());
  // The strided entries from the first reduced one onwards.
  uint64_t f = 1;
  bool counting = false;
  for (const auto& axis : levels[2].projection.axes) {
    if (axis.stride == 0) counting = true;
    if (counting && axis.stride != 0) f = saturating_mul(f, axis.size);
  }
  const DotProductEngineMultiShape& dpe = dot_product_engine;
  if (dpe.acc_reduce_op == ReduceOp::Max && dpe.accumulated_volume() > 1) {
    if (f >= 2) return std::unexpected(insufficient_accumulator(f));
  } else {
    uint64_t lat = dpe.lat_reduce_volume;
    if (dpe.input_element_type.kind() == ElementKind::DoubleInt4) lat = saturating_mul(lat, uint64_t{2});
    const uint64_t shift = lat <= 1 ? 0 : static_cast<uint64_t>(std::bit_width(lat) - 1);
    const uint64_t capacity =
        accumulator_capacity(dpe.mac_rows(), dpe.acc_major_mode, dpe.input_element_type, shift);
    if (f > capacity) return std::unexpected(insufficient_accumulator(f));
  }
  KV_TRY(temporal_projection());
  KV_TRY(mac_split_projection(*this));
  return {};
}

}  // namespace korvane::tu
