#include "tu/unit_records.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "base/indexer.h"
#include "base/int_math.h"
#include "config/global.h"
#include "serde/json.h"
#include "tu/compute/shape_edit.h"
#include "tu/compute/tu_ops_error.h"
#include "base/debug_form.h"
#include "tu/debug_render.h"
#include "tu/fetch/valid_count_generator.h"

namespace korvane::tu {

uint64_t LoadTensorRegisterFile::mac_rows() const {
  uint64_t rows = 1;
  for (const AxisTagSize& axis : mac_rows_axes) rows *= axis.size;
  return rows;
}

// ---------------------------------------------------------------------------
// Global adder tree

namespace {

constexpr std::string_view kGatTail = "gat_tail";

bool is_float32(const ElementType& t) { return t.kind() == ElementKind::Float32; }
bool is_int32(const ElementType& t) {
  return t.kind() == ElementKind::RawInt32 || t.kind() == ElementKind::Int32;
}

bool mode_takes(GatContractionMode mode, const ElementType& t) {
  switch (mode) {
    case GatContractionMode::GatAdd:
    case GatContractionMode::GatMax:
    case GatContractionMode::GatMin:
      return is_float32(t) || is_int32(t);
    case GatContractionMode::GatMul:
      return is_float32(t);
    case GatContractionMode::GatAddSat:
      return is_int32(t);
  }
  return false;
}

// The original shape with integer sizes; a size that is not a non-negative
// constant cannot be checked and is refused.
Result<std::vector<AxisTagSize>> constant_axes(const OriginalShape& shape) {
  std::vector<AxisTagSize> axes;
  axes.reserve(shape.inner.size());
  for (const DynamicAxisTagSize& axis : shape.inner) {
    if (!axis.size.is_const_int() || axis.size.const_int_value() < 0)
      return err("valid count axis {} has no constant size", axis.to_string());
    axes.push_back(AxisTagSize{axis.tag, static_cast<uint64_t>(axis.size.const_int_value())});
  }
  return axes;
}

}  // namespace

Result<void> GlobalAdderTree::verify() const {
  if (!mode_takes(contraction_mode, element_type)) return err("invalid element type {}", element_type);
  if (contraction_size > global_config().num_slices()) return err("invalid contraction_size {}", contraction_size);
  if (!std::has_single_bit(contraction_size)) return err("contraction size({}) is not power of two", contraction_size);
  if (valid_count) {
    // Built only to be checked: no position step, no global reduce.
    if (const auto* original = std::get_if<GatValidCount::OriginalShape>(&valid_count->value)) {
      std::vector<AxisTagSize> axes = KV_TRY(constant_axes(original->shape));
      KV_TRY(ValidCountGenerator::new_generator(input_shape, std::move(axes), false));
    }
  }
  KV_TRY(indexer());
  return {};
}

Result<Projection> GlobalAdderTree::tail_placement(const MultiShape& input_shape, const MultiShape& output_shape) {
  MultiShape input = input_shape;
  KV_TRY(input.pack_range(AxisClass::InSlice, 1, global_config().gat_data_width(), AxisTagLabel::owned(kGatTail)));
  KV_TRY(input.take_labelled(AxisClass::InSlice, kGatTail));
  ProjectionOptions options;
  options.ram_classes = {{AxisClass::Partitioning, 1}};
  options.stream_classes = {AxisClass::InSlice};
  ExtProjection projection = KV_TRY(ExtProjection::infer(output_shape, input, std::move(options)));
  if (!projection.is_direct()) return err("indirect_map is not empty");
  return std::move(projection.projection);
}

Result<std::pair<uint8_t, StridedAccess>> GlobalAdderTree::indexer() const {
  const Projection placement = KV_TRY(tail_placement(input_shape, output_shape));
  if (placement.base < 0 || placement.base >= 256) return err("indexer base is out of bound");
  std::vector<AxisTagSizeStride> axes;
  if (!placement.axes.empty()) {
    axes.push_back(placement.axes.front());
    std::vector<uint64_t> sizes;
    std::vector<int64_t> strides;
    for (size_t i = 1; i < placement.axes.size(); ++i) {
      sizes.push_back(placement.axes[i].size);
      strides.push_back(placement.axes[i].stride);
    }
    auto [merged_sizes, merged_strides] = indexer::merge_contiguous_axes(sizes, strides);
    for (size_t i = 0; i < merged_sizes.size(); ++i)
      axes.push_back(AxisTagSizeStride{AxisTag::none(), merged_sizes[i], merged_strides[i]});
  }
  StridedAccess access = KV_TRY(strided_access(axes, 0));
  return std::pair{static_cast<uint8_t>(placement.base), std::move(access)};
}

Result<hw::VectorReduceUnit> GlobalAdderTree::op_mode_registers(const ElementType& element_type,
                                                                 GatContractionMode contraction_mode) {
  static constexpr std::string_view kNames[] = {"add", "max", "min", "mul", "add_sat"};
  if (!mode_takes(contraction_mode, element_type))
    return err("not supported element type {} for {}", element_type, kNames[enum_index(contraction_mode)]);
  uint8_t stage = 0;
  switch (contraction_mode) {
    case GatContractionMode::GatAdd:
    case GatContractionMode::GatAddSat:
      stage = 1;
      break;
    case GatContractionMode::GatMax:
      stage = 2;
      break;
    case GatContractionMode::GatMin:
      stage = 3;
      break;
    case GatContractionMode::GatMul:
      stage = 4;
      break;
  }
  uint8_t code = is_float32(element_type) ? 2 : 1;
  if (contraction_mode == GatContractionMode::GatAddSat) code = 3;
  hw::VectorReduceUnit unit;
  unit.route.set(hw::VectorReduceUnitClusterSource::cluster_io_source, 5);
  unit.route = KV_TRY(unit.route.route_to(stage));
  hw::VectorUnitOp op;
  op.mode.set(hw::VectorUnitOpMode::op_mode, code);
  op.mode.set(hw::VectorUnitOpMode::rhs_or_rf_cmp_op, hw::CmpOp::True);
  switch (stage) {
    case 1: unit.add = op; break;
    case 2: unit.max = op; break;
    case 3: unit.min = op; break;
    default: unit.mul = op; break;
  }
  return unit;
}

uint64_t gat_routing_mask(const Projection& placement, uint64_t contraction_size) {
  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  for (const auto& axis : placement.axes) {
    sizes.push_back(axis.size);
    strides.push_back(axis.stride);
  }
  uint64_t mask = 0;
  auto walk = indexer::make_indexer(sizes, strides);
  while (std::optional<int64_t> offset = walk->next()) mask |= static_cast<uint64_t>(placement.base + *offset);
  return mask & (contraction_size - 1);
}

uint64_t WriteToRegisterFile::valid_bytes() const {
  const uint64_t flits = div_or_panic(rf_size, flit_size);
  const uint64_t periods = div_or_panic(flits, write_flits_per_period);
  const uint64_t rest = rem_or_panic(flits, write_flits_per_period);
  return flit_size * (periods * write_valid_flits_per_period + std::min(rest, write_valid_flits_per_period));
}

namespace {

void extend_list(std::vector<AxisProj>& list, const AxisMap& axis_map) {
  // Iterative over nested packs: the depth of a layout comes from its input.
  std::vector<std::vector<AxisProj>*> pending{&list};
  while (!pending.empty()) {
    std::vector<AxisProj>* current = pending.back();
    pending.pop_back();
    for (AxisProj& p : *current) {
      if (AxisProj::Pack* pack = p.as_pack()) {
        pending.push_back(&pack->sub_shape.axes);
        continue;
      }
      AxisProj::Axis* axis = p.as_axis();
      if (axis == nullptr) continue;
      for (const auto& [tag, entry] : axis_map) {
        if (axis->axis.tag == tag || p.is_pack_alias_of(tag)) {
          axis->axis.size = entry.packed_size();
          break;
        }
      }
    }
  }
}

}  // namespace

void extend_packing(MultiShape& shape, const AxisMap& axis_map) {
  if (axis_map.empty()) return;
  for (auto& [c, list] : shape.shape.entries) extend_list(list, axis_map);
  for (const auto& [tag, entry] : axis_map) shape.packing.map.insert_or_assign(tag, entry);
}

Result<WriteToRegisterFile> WriteToRegisterFile::new_write(RegisterFileType register_file_type,
                                                           MultiShape source_shape, const AxisMap& axis_map,
                                                           ElementType element_type, uint64_t data_offset,
                                                           uint64_t rf_offset, uint64_t rf_size,
                                                           uint64_t write_flits_per_period,
                                                           uint64_t write_valid_flits_per_period,
                                                           uint64_t interleaving_flit_count, bool dual) {
  extend_packing(source_shape, axis_map);
  WriteToRegisterFile write{register_file_type,
                            std::move(source_shape),
                            std::move(element_type),
                            data_offset,
                            rf_offset,
                            rf_size,
                            write_flits_per_period,
                            write_valid_flits_per_period,
                            interleaving_flit_count,
                            uint64_t{global_config().fetch_network_width()} * (dual ? 2 : 1)};
  if (auto verified = write.verify(); !verified) return std::unexpected(std::move(verified).error().wrap(write.debug(true)));
  return write;
}

Result<BufferShape> WriteToRegisterFile::output_shape() const {
  const Config& c = global_config();
  BufferShape source = KV_TRY(MultiShape::to_buffer_shape(source_shape));
  if (write_flits_per_period == write_valid_flits_per_period && data_offset == 0 &&
      rf_size >= source_shape.class_volume(AxisClass::InSlice))
    return source;
  const uint64_t n = element_type.codegen_length_from_bytes(valid_size());
  const uint64_t access = c.sram_access_width();
  if (access == 0) KV_PANIC("attempt to divide by zero");
  const uint64_t w = c.fetch_network_width() / access * access;
  BufferShape out;
  out.partitioning_shape = std::move(source.partitioning_shape);
  out.tail_shape = {AxisTagSize{AxisTag::none(), n}};
  out.tail_shape_alignment = element_type.codegen_length_from_bytes(w);
  KV_TRY(out.check_partitioning_volume());
  return out;
}

Result<void> WriteToRegisterFile::verify() const {
  const Config& c = global_config();
  const BufferShape input_shape = KV_TRY(MultiShape::to_buffer_shape(source_shape));
  const uint64_t end = saturating_add(rf_offset, valid_size());
  if (register_file_type == RegisterFileType::VectorRegisterFile) {
    const uint64_t ve_processing_width = 4 * uint64_t{c.ve_max_access_width()};
    if (rem_or_panic(rf_offset, ve_processing_width) != 0)
      return err("rf_offset {} % ve_processing_width {} == 0", rf_offset, ve_processing_width);
    if (end > 4 * uint64_t{c.ve_register_file_size()}) return std::unexpected(insufficient_register_file(end));
  } else {
    const uint64_t mac_width = c.mac_width();
    if (rem_or_panic(rf_offset, mac_width) != 0) return err("rf_offset {} % mac_width {} == 0", rf_offset, mac_width);
    if (end > c.register_file_size()) return std::unexpected(insufficient_register_file(end));
    if (write_valid_flits_per_period > write_flits_per_period)
      return err("write_valid_flits_per_period {} <= write_flits_per_period {}", write_valid_flits_per_period,
                 write_flits_per_period);
  }
  const uint64_t width = c.fetch_network_width();
  if (rem_or_panic(rf_size, width) != 0) return err("rf_size {} % fetch_network_width {} == 0", rf_size, width);
  const uint64_t flit_length = element_type.codegen_length_from_bytes(flit_size);
  if (input_shape.tail_shape_alignment != flit_length)
    return err("invalid tail shape alignment: input_shape.tail_shape_alignment() ({}) != "
               "self.element_type.codegen_length_from_bytes(self.flit_size) ({})",
               input_shape.tail_shape_alignment, flit_length);
  return {};
}

std::string WriteToRegisterFile::debug(bool pretty) const {
  const Result<BufferShape> output = output_shape();
  const std::string output_text = output ? fmt::format("Ok({})", *output)
                                         : fmt::format("Err({})", debug_quoted(output.error().message()));
  const std::pair<std::string_view, std::string> entries[] = {
      {"register_file_type", std::string(enum_name(register_file_type))},
      {"input_shape", source_shape.to_text(true)},
      {"output_shape", output_text},
      {"element_type", debug_string(element_type)},
      {"data_offset", fmt::format("{}", data_offset)},
      {"rf_offset", fmt::format("{}", rf_offset)},
      {"rf_size", fmt::format("{}", rf_size)},
      {"write_flits_per_period", fmt::format("{}", write_flits_per_period)},
      {"write_valid_flits_per_period", fmt::format("{}", write_valid_flits_per_period)},
      {"interleaving_flit_count", fmt::format("{}", interleaving_flit_count)},
  };
  std::vector<std::pair<std::string, debug::Node>> fields;
  for (const auto& [field, text] : entries) fields.emplace_back(std::string(field), debug::Node::leaf(text));
  return debug::render(debug::Node::record("WriteToRegisterFile", std::move(fields)), {.pretty = pretty});
}

Result<LoadRegisterFile> LoadRegisterFile::from_shape(FetchSequencer fetch_sequencer, FetchNetwork fetch_network,
                                                      RegisterFileType register_file_type, const AxisMap& axis_map) {
  const uint64_t width = global_config().fetch_network_width();
  WriteToRegisterFile write;
  write.register_file_type = register_file_type;
  write.source_shape = fetch_network.output_shape;
  extend_packing(write.source_shape, axis_map);
  write.element_type = fetch_network.element_type;
  write.rf_size =
      write.element_type.codegen_size_in_bytes_with_length(write.source_shape.class_volume(AxisClass::InSlice));
  write.flit_size = width;
  if (auto verified = write.verify(); !verified) return std::unexpected(std::move(verified).error().wrap(write.debug(true)));
  write.flit_size = fetch_network.num_channels * width;
  LoadRegisterFile load{std::move(fetch_sequencer), std::move(fetch_network), std::move(write), 0};
  if (auto verified = load.verify(); !verified)
    return std::unexpected(std::move(verified).error().wrap(pretty_debug(load)));
  return load;
}

Result<void> LoadRegisterFile::verify() const {
  const BroadcastKind& kind = fetch_network.broadcast_kind;
  const bool vrf = write_to_rf.register_file_type == RegisterFileType::VectorRegisterFile;
  const bool supported = std::holds_alternative<BroadcastKind::Direct>(kind.value) ||
                         std::holds_alternative<BroadcastKind::Transpose>(kind.value) ||
                         std::holds_alternative<BroadcastKind::Dim0Broadcast>(kind.value) ||
                         std::holds_alternative<BroadcastKind::Dim1Broadcast>(kind.value) ||
                         std::holds_alternative<BroadcastKind::InterTranspose>(kind.value) ||
                         std::holds_alternative<BroadcastKind::TransposedDim1Broadcast>(kind.value);
  if (!supported) return err("broadcast_kind {} is not supported for tessarin", kind.debug());
  if (const auto* inter = std::get_if<BroadcastKind::InterTranspose>(&kind.value)) {
    if (inter->dim0_volume == 0) KV_PANIC("attempt to divide by zero");
    const uint64_t dim0_chunk_size = saturating_mul(inter->dim1_volume, fetch_network.flits_per_packet());
    if (dim0_chunk_size > 255 || vrf) return err("dim0_chunk_size({}) should be less than u8::MAX", dim0_chunk_size);
  }
  if (const auto* dim0 = kind.as_dim0_broadcast(); dim0 != nullptr && vrf && dim0->dim0_chunk_volume != 1)
    return err("dim0_chunk_axes will be ignored for load_register_file");
  const uint64_t slice_size = fetch_network.element_type.codegen_size_in_bytes_with_length(
      fetch_network.output_shape.class_volume(AxisClass::InSlice));
  if (saturating_add(write_to_rf.data_offset, write_to_rf.rf_size) > slice_size)
    return err("data_offset {} + rf_size {} <= slice_size {}", write_to_rf.data_offset, write_to_rf.rf_size,
               slice_size);
  KV_TRY(fetch_network.verify());
  KV_TRY(write_to_rf.verify());
  return {};
}

Result<void> check_projection(std::span<const AxisTagSizeStride> projection, const ElementType& element_type,
                              bool is_plain) {
  if (is_plain) return {};
  if (KV_TRY(global_config().architecture_kind()) != ArchitectureKind::TessarinS)
    return err("projection is tessarin-s only feature");
  for (const AxisTagSizeStride& entry : projection)
    if (entry.size > 254) return err("invalid projection size");
  for (size_t i = 1; i < projection.size(); ++i) {
    if (projection[i].stride < 0) return err("invalid projection strides");
    const uint64_t bytes =
        element_type.codegen_size_in_bytes_with_length(static_cast<uint64_t>(projection[i].stride));
    if (bytes % 8 != 0) KV_PANIC("internal error: projection stride of {} bytes is not a multiple of 8", bytes);
    if (bytes > 2032) return err("invalid projection strides");
  }
  size_t trailing_units = 0;
  for (size_t i = projection.size(); i-- > 0 && projection[i].size == 1;) ++trailing_units;
  if (!projection.empty() && trailing_units == projection.size()) trailing_units = projection.size() - 1;
  if (trailing_units > 4) return err("invalid projection length");
  return {};
}

Result<void> check_register_file_capacity(const WriteToRegisterFile& write, uint64_t mac_rows,
                                          const ExecutionContext& context) {
  const uint64_t required = saturating_add(saturating_mul(write.rf_offset, mac_rows), write.valid_bytes());
  uint64_t usable = global_config().register_file_size();
  if (!context.is_sub()) usable >>= 1;
  if (required > usable) return std::unexpected(insufficient_register_file(required));
  return {};
}

namespace {

uint64_t div_exact(uint64_t a, uint64_t b) {
  const uint64_t q = div_or_panic(a, b);
  if (a % b != 0) KV_PANIC("assertion `left == right` failed\n  left: {}\n right: 0", a % b);
  return q;
}

}  // namespace

uint64_t LoadTensorRegisterFile::register_file_write_row_count() const {
  const uint64_t valid = load_register_file.write_to_rf.valid_bytes();
  return div_exact(div_exact(valid, mac_rows()), global_config().fetch_network_width());
}

Result<void> LoadTensorRegisterFile::validate() const {
  const Config& c = global_config();
  const WriteToRegisterFile& write = load_register_file.write_to_rf;
  const uint64_t access = c.sram_access_width();
  if (access == 0) KV_PANIC("attempt to divide by zero");
  const uint64_t w = c.fetch_network_width() / access * access;
  const uint64_t rows = mac_rows();
  const uint64_t unit = saturating_mul(rows, w);
  if (unit == 0 ? write.rf_size != 0 : write.rf_size % unit != 0) return err("mis-aligned rf_size");
  if (write.interleaving_flit_count != 0) {
    uint64_t r = register_file_write_row_count() * rows;
    if (execution_context.is_dual_channel()) r >>= 1;
    const uint64_t group = saturating_mul(write.interleaving_flit_count, rows);
    if (r % group != 0) return err("mis-aligned interleaving_flit_count");
  }
  KV_TRY(verify_load_projection(load_register_file));
  return {};
}

std::string LoadTensorRegisterFile::debug_text() const {
  return fmt::format("LoadTensorRegisterFile {{ load_register_file: {}, output_shape: {}, mac_rows: {}, "
                     "execution_context: {} }}",
                     to_json(load_register_file), output_shape, mac_rows(), execution_context.debug());
}

Result<LoadTensorRegisterFile> LoadTensorRegisterFile::new_load(LoadRegisterFile load_register_file,
                                                                std::vector<AxisTagSize> mac_rows_axes) {
  LoadTensorRegisterFile load{std::move(load_register_file), std::move(mac_rows_axes), MultiShape{},
                              ExecutionContext::sub()};
  std::vector<AxisTag> tags;
  tags.reserve(load.mac_rows_axes.size());
  for (const AxisTagSize& axis : load.mac_rows_axes) tags.push_back(axis.tag);
  load.output_shape = KV_TRY(compute_trf_output_shape(load.load_register_file.write_to_rf, tags, load.mac_rows()));
  if (auto valid = load.validate(); !valid) return std::unexpected(std::move(valid).error().wrap(load.debug_text()));
  return load;
}

namespace {

// Whether a loop nest (outermost first) walks memory without gaps: from the
// innermost loop outwards, skipping loops of size 1, each loop's stride is
// the previous one's stride times its size.
bool walks_contiguously(std::span<const AxisTagSizeStride> loops) {
  const AxisTagSizeStride* inner = nullptr;
  for (size_t i = loops.size(); i-- > 0;) {
    const AxisTagSizeStride& loop = loops[i];
    if (loop.size == 1) continue;
    if (inner != nullptr) {
      const auto span = checked_mul<int64_t>(inner->stride, static_cast<int64_t>(inner->size));
      if (!span.has_value() || *span != loop.stride) return false;
    }
    inner = &loop;
  }
  return true;
}

}  // namespace

Result<void> verify_load_projection(const LoadRegisterFile& load) {
  const FetchSequencer& sequencer = load.fetch_sequencer;
  const ByteLoops loops = KV_TRY(sequencer.fetch_loop());
  if (walks_contiguously(loops.axes)) return {};
  if (KV_TRY(global_config().architecture_kind()) != ArchitectureKind::TessarinS)
    return err("projection is tessarin-s only feature");
  const std::vector<AxisTagSizeStride>& projection = sequencer.sequencer.projection.axes;
  for (const AxisTagSizeStride& entry : projection)
    if (entry.size >= 255) return err("invalid projection size");
  const ElementType& element_type = sequencer.input_element_type();
  for (size_t i = 0; i + 1 < projection.size(); ++i) {
    if (projection[i].stride < 0) return err("invalid projection strides");
    const uint64_t bits = static_cast<uint64_t>(projection[i].stride) * element_type.size_in_bits();
    if (bits % 64 != 0)
      KV_PANIC("internal error: projection stride of {} bits is not a multiple of 8 bytes", bits);
    if (bits / 8 > 2032) return err("invalid projection strides");
  }
  size_t trailing_units = 0;
  for (size_t i = projection.size(); i-- > 0 && projection[i].size == 1;) ++trailing_units;
  if (!projection.empty() && trailing_units == projection.size()) trailing_units = projection.size() - 1;
  if (trailing_units > 4) return err("invalid projection length");
  return {};
}

Result<StridedFetch> strided_fetch_description(const FetchSequencer& sequencer, std::span<const uint32_t> bases) {
  const hw::SequencerConfig config =
      KV_TRY(sequencer.sram_access(base_rows_or_row_zero(bases), hw::ChipIndex{0}, hw::ClusterInChipIndex{0}));
  return strided_fetch_of_loops(KV_TRY(sequencer.fetch_loop()), config.indexer_config.base);
}

Result<LoadTrfArgs> LoadTensorRegisterFile::to_load_trf_args(std::span<const uint32_t> custom_bases,
                                                             uint32_t fetch_base_row, uint8_t zeropoint,
                                                             uint8_t write_mode) const {
  const FetchSequencer& sequencer = load_register_file.fetch_sequencer;
  const LoadTrfInputs inputs{
      .fetched_element_type = sequencer.input_element_type(),
      .written_element_type = load_register_file.write_to_rf.element_type,
      .network = load_register_file.fetch_network,
      .write = load_register_file.write_to_rf,
      .mac_rows = mac_rows(),
      .row_count = [this] { return register_file_write_row_count(); },
      .verify_projection = [this] { return verify_load_projection(load_register_file); },
      .is_linear = [&]() -> Result<bool> { return walks_contiguously(KV_TRY(sequencer.fetch_loop()).axes); },
      .strided_fetch = [&]() { return strided_fetch_description(sequencer, custom_bases); },
  };
  return load_trf_args(inputs, fetch_base_row, zeropoint, write_mode);
}

Result<void> LoadTensorRegisterFile::check_register_file_capacity(const ExecutionContext& context) const {
  return tu::check_register_file_capacity(load_register_file.write_to_rf, mac_rows(), context);
}

namespace {

// Packs the whole in-slice class into one labelled axis.
Result<void> pack_whole_in_slice(MultiShape& shape, std::string_view label) {
  const uint64_t volume = shape.class_volume(AxisClass::InSlice);
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, volume, AxisTagLabel(std::string(label))));
  return {};
}

}  // namespace

Result<MultiShape> compute_trf_output_shape(const WriteToRegisterFile& write, std::span<const AxisTag> mac_rows_tags,
                                            uint64_t mac_rows) {
  const ElementType& et = write.element_type;
  const uint64_t flit_length = et.codegen_length_from_bytes(write.flit_size);
  MultiShape shape = write.source_shape;

  KV_TRY(pack_whole_in_slice(shape, "flit_pruning"));
  KV_TRY(slice_axis(shape, AxisClass::InSlice, "flit_pruning", et.codegen_length_from_bytes(write.data_offset),
                    et.codegen_length_from_bytes(write.rf_size)));
  KV_TRY(strip_label(shape, AxisClass::InSlice, "flit_pruning"));

  if (!mac_rows_tags.empty() && mac_rows >= 2) {
    const AxisProj* gathered = KV_TRY(shape.pack_tagged_axes(
        AxisClass::InSlice, std::vector<AxisTag>(mac_rows_tags.begin(), mac_rows_tags.end()),
        AxisTagLabel("mac_axis"), std::nullopt, false));
    const uint64_t class_stride = KV_TRY(shape.stride_in_class(AxisClass::InSlice, *gathered));
    if (write.interleaving_flit_count != 0 && write.interleaving_flit_count * flit_length != class_stride)
      return err("*interleaving_flit_count * flit_length ({}) != class_stride ({})",
                 write.interleaving_flit_count * flit_length, class_stride);
    const std::optional<size_t> position = shape.shape.index_of(AxisClass::InSlice);
    if (!position) KV_PANIC("called `Option::unwrap()` on a `None` value");
    auto [index, mac_axis] = KV_TRY(shape.take_labelled(AxisClass::InSlice, "mac_axis"));
    (void)index;
    KV_TRY(shape.resync_class(AxisClass::InSlice));
    KV_TRY(shape.insert_class_at(*position, AxisClass::TrfMacRows, ProjList{std::move(mac_axis)}, nullptr));
    KV_TRY(strip_label(shape, AxisClass::TrfMacRows, "mac_axis"));
  }

  if (write.write_valid_flits_per_period < write.write_flits_per_period) {
    KV_TRY(shape.pack_range(AxisClass::InSlice, 1, flit_length, AxisTagLabel("flit")));
    KV_TRY(shape.pack_range(AxisClass::InSlice, flit_length, write.write_flits_per_period * flit_length,
                            AxisTagLabel("flit_period")));
    KV_TRY(slice_axis(shape, AxisClass::InSlice, "flit_period", 0, write.write_valid_flits_per_period));
    KV_TRY(strip_label(shape, AxisClass::InSlice, "flit_period"));
    KV_TRY(strip_label(shape, AxisClass::InSlice, "flit"));
  }

  KV_TRY(pack_whole_in_slice(shape, "flit_pruning"));
  KV_TRY(pad_axis(shape, AxisClass::InSlice, "flit_pruning", et.codegen_length_from_bytes(write.rf_offset), 0));
  KV_TRY(strip_label(shape, AxisClass::InSlice, "flit_pruning"));
  return shape;
}

Result<WriteToTensorRegisterFile> WriteToTensorRegisterFile::new_stage(WriteToRegisterFile write,
                                                                       std::vector<AxisProj> mac_rows_axes) {
  uint64_t mac_rows = 1;
  std::vector<AxisTag> tags;
  for (const AxisProj& p : mac_rows_axes) {
    const AxisProj::Axis* axis = p.as_axis();
    if (axis == nullptr) return err("a MAC-row axis must be a plain axis");
    tags.push_back(axis->axis.tag);
    mac_rows *= p.packed_size();
  }
  MultiShape output_shape = KV_TRY(compute_trf_output_shape(write, tags, mac_rows));
  return WriteToTensorRegisterFile{std::move(write), mac_rows, std::move(output_shape)};
}

}  // namespace korvane::tu
