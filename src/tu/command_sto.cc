#include "tu/command_sto.h"

#include <algorithm>
#include <limits>
#include <array>

#include "base/int_math.h"
#include "config/global.h"
#include "tu/command_records.h"
#include "tu/compute/shape_edit.h"
#include "tu/compute/tu_ops_error.h"
#include "tu/fetch/fetch_unit.h"
#include "tu/load_trf_args.h"

namespace korvane::tu {
namespace {

// A value that must fit the 32-bit intermediate of a base address and then
// its 24-bit field; both failures stop.
uint64_t base_field_or_panic(uint64_t words, std::string_view field) {
  const uint64_t bytes = words * config::sram_access_width();
  if (bytes > std::numeric_limits<uint32_t>::max()) KV_PANIC("{}", conversion_error().message());
  if (bytes >= (uint64_t{1} << 24)) KV_PANIC("value out of bounds for field {}", field);
  return bytes;
}

bool is_dynamic(const std::optional<ScalarZeroPoint>& zero_point) {
  return zero_point.has_value() && std::holds_alternative<ScalarZeroPoint::Dynamic>(zero_point->value);
}

bool has_dynamic_zero_point(const MultiShapeFetchSequencer& sequencer) {
  const ZeroPointInfo& info = sequencer.fetch_mode_with_element_type.zero_point_info;
  if (const auto* per_tensor = std::get_if<ZeroPointInfo::DequantizePerTensor>(&info.value))
    return is_dynamic(per_tensor->zero_point);
  if (const auto* per_axis = std::get_if<ZeroPointInfo::DequantizePerAxis>(&info.value))
    return std::ranges::any_of(per_axis->zero_points, is_dynamic);
  return false;
}

// Bytes of `n` elements, which must be whole bytes (stops otherwise).
uint64_t whole_bytes_or_panic(const ElementType& t, uint64_t n) {
  const uint64_t bits = n * t.size_in_bits();
  if (bits % 8 != 0) KV_PANIC("internal error: {} elements of {} are not a whole number of bytes", n, debug_string(t));
  return bits / 8;
}

}  // namespace

Result<std::vector<AxisTagSizeStride>> fetch_loop_list(const MultiShapeFetchSequencer& sequencer) {
  ByteLoops loops = KV_TRY(sequencer.fetch_loop_shape());
  return std::move(loops.axes);
}

Result<StridedFetch> strided_fetch_description(const MultiShapeFetchSequencer& sequencer,
                                               std::span<const uint32_t> bases) {
  const hw::SequencerConfig config =
      KV_TRY(sequencer.sram_access(base_rows_or_row_zero(bases), hw::ChipIndex{0}, hw::ClusterInChipIndex{0}));
  return strided_fetch_of_loops(KV_TRY(sequencer.fetch_loop()), config.indexer_config.base);
}

Result<void> verify_fetch_projection(const MultiShapeFetchSequencer& sequencer) {
  const std::vector<AxisTagSizeStride> loops = KV_TRY(fetch_loop_list(sequencer));
  if (is_contiguous_loop_list(loops)) return {};
  const std::vector<AxisTagSizeStride>& projection = sequencer.projection.axes;
  if (KV_TRY(global_config().architecture_kind()) != ArchitectureKind::TessarinS)
    return err("projection is tessarin-s only feature");
  for (const AxisTagSizeStride& entry : projection) {
    if (entry.size >= 255) return err("invalid projection size");
  }
  const ElementType& element_type = sequencer.fetch_mode_with_element_type.input_element_type;
  for (size_t i = 0; i + 1 < projection.size(); ++i) {
    if (projection[i].stride < 0) return err("invalid projection strides");
    const uint64_t bytes = whole_bytes_or_panic(element_type, static_cast<uint64_t>(projection[i].stride));
    if (bytes % 8 != 0) KV_PANIC("internal error: projection stride of {} bytes is not a multiple of 8", bytes);
    if (bytes > 2032) return err("invalid projection strides");
  }
  size_t trailing_units = 0;
  for (size_t i = projection.size(); i-- > 0 && projection[i].size == 1;) ++trailing_units;
  if (!projection.empty() && trailing_units == projection.size()) trailing_units = projection.size() - 1;
  if (trailing_units > 4) return err("invalid projection length");
  return {};
}

bool is_contiguous_loop_list(std::span<const AxisTagSizeStride> loops) {
  const AxisTagSizeStride* previous = nullptr;
  for (const AxisTagSizeStride& loop : loops) {
    if (loop.size == 1) continue;
    if (previous != nullptr) {
      const auto span = checked_mul<int64_t>(previous->stride, static_cast<int64_t>(previous->size));
      if (!span.has_value() || *span != loop.stride) return false;
    }
    previous = &loop;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Tensor register file, multi-shape

Result<void> CommandStoTrfMultiShape::verify() const {
  if (fetch_network.flits_per_packet() >= 256) return err("Invalid flits per packet size");
  if (dim0_chunk_size(fetch_network) >= 256) return err("Invalid dim0 chunk size");
  if (has_dynamic_zero_point(fetch_sequencer)) return err("StoTrf cannot have dynamic zero point");
  const Config& config = global_config();
  if (KV_TRY(config.architecture_kind()) == ArchitectureKind::Tessarin) {
    if (!is_contiguous_loop_list(fetch_sequencer.projection.axes)) return err("StoTrf cannot set fetch sequencer");
    const uint64_t words = KV_TRY(fetch_network.words_per_packet());
    const uint64_t flit_words = div_or_panic<uint64_t>(config.fetch_network_width(), config.sram_access_width());
    const bool whole_flits = flit_words == 0 ? words == 0 : words % flit_words == 0;
    if (!whole_flits) return err("StoTrf: words_per_packet should be multiple of flit size");
  }
  KV_TRY(fetch_network.verify());
  return {};
}

uint64_t CommandStoTrfMultiShape::register_file_write_row_count() const {
  const WriteToRegisterFile& write = write_to_trf.write_to_register_file;
  const uint64_t flits = div_or_panic(write.rf_size, write.flit_size);
  const uint64_t valid_flits = div_or_panic(flits, write.write_flits_per_period) * write.write_valid_flits_per_period +
                               std::min(rem_or_panic(flits, write.write_flits_per_period),
                                        write.write_valid_flits_per_period);
  const uint64_t valid_bytes = write.flit_size * valid_flits;
  const uint64_t per_mac_row = div_exact_or_panic(valid_bytes, write_to_trf.mac_rows);
  return div_exact_or_panic(per_mac_row, global_config().fetch_network_width());
}

Result<void> CommandStoTrfMultiShape::verify_projection() const { return verify_fetch_projection(fetch_sequencer); }

Result<LoadTrfArgs> CommandStoTrfMultiShape::to_load_trf_args(std::span<const uint32_t> custom_bases,
                                                              uint32_t fetch_base_row, uint8_t zeropoint,
                                                              uint8_t write_mode) const {
  const WriteToRegisterFile& write = write_to_trf.write_to_register_file;
  const LoadTrfInputs inputs{
      .fetched_element_type = fetch_sequencer.fetch_mode_with_element_type.input_element_type,
      .written_element_type = fetch_network.element_type,
      .network = fetch_network,
      .write = write,
      .mac_rows = write_to_trf.mac_rows,
      .row_count = [this] { return register_file_write_row_count(); },
      .verify_projection = [this] { return verify_projection(); },
      .is_linear = [this]() -> Result<bool> {
        return is_contiguous_loop_list(KV_TRY(fetch_loop_list(fetch_sequencer)));
      },
      .strided_fetch = [&]() { return strided_fetch_description(fetch_sequencer, custom_bases); },
  };
  return load_trf_args(inputs, fetch_base_row, zeropoint, write_mode);
}

Result<StoTrfBuild> new_sto_trf_multi_shape(MultiShape input_shape, const MultiShape& trf_shape,
                                            ElementType input_element_type, const ElementType& output_element_type,
                                            std::optional<int32_t> zero_point, ExecutionContext execution_context) {
  // The MAC-row axes become the outermost axes the fetch unit delivers.
  MultiShape fetch_output = trf_shape;
  ProjList in_slice = KV_TRY(fetch_output.remove_class(AxisClass::TrfMacRows));
  const ClassView in_slice_view = KV_TRY(fetch_output.get_class(AxisClass::InSlice));
  in_slice.insert(in_slice.end(), in_slice_view.projections->begin(), in_slice_view.projections->end());
  KV_TRY(set_class_axes(fetch_output, AxisClass::InSlice, std::move(in_slice)));
  const std::span<const AxisProj> mac_axes = trf_shape.get_shape(AxisClass::TrfMacRows);
  std::vector<AxisProj> mac_projections(mac_axes.begin(), mac_axes.end());

  FetchSequencerOptions options;
  if (zero_point)
    options.zero_point_info = ZeroPointInfo{ZeroPointInfo::DequantizePerTensor{ScalarZeroPoint{*zero_point}}};
  FetchUnit unit = KV_TRY(FetchUnit::from_shape_unit(std::move(input_shape), fetch_output,
                                                     std::move(input_element_type), output_element_type,
                                                     std::move(options), !execution_context.is_sub()));
  const MultiShapeFetchSequencer* sequencer = unit.fetch_sequencer.as_multi();
  if (sequencer == nullptr)
    KV_PANIC("internal error: entered unreachable code: FetchUnit::from_shape must return MultiShapeFetchSequencer "
             "for StoTrf");

  WriteToRegisterFile write;
  write.register_file_type = RegisterFileType::TensorRegisterFile;
  write.element_type = output_element_type;
  write.rf_size = output_element_type.codegen_size_in_bytes_with_length(fetch_output.class_volume(AxisClass::InSlice));
  write.source_shape = std::move(fetch_output);
  write.flit_size = global_config().fetch_network_width();
  WriteToTensorRegisterFile stage = KV_TRY(WriteToTensorRegisterFile::new_stage(std::move(write), std::move(mac_projections)));

  StoTrfBuild build;
  build.command = CommandStoTrfMultiShape{*sequencer, std::move(unit.fetch_network), std::move(stage)};
  build.execution_context = execution_context;
  // A main context, or a failed check, leaves the command for the
  // single-shape fallback; the reason is dropped.
  build.status = execution_context.is_sub() && build.command.verify() ? StoTrfBuild::Status::Verified
                                                                       : StoTrfBuild::Status::Unverified;
  return build;
}

// ---------------------------------------------------------------------------
// Vector register file

uint64_t CommandStoVrf::flit_size() const { return fetch_width(execution_context); }

Result<void> CommandStoVrf::verify() const {
  KV_TRY(fetch_network.verify());
  const Config& config = global_config();
  const uint64_t required = uint64_t{vrf_address.inner.get()} * VrfAddress::alignment() + write_to_vrf.rf_size;
  if (uint64_t{config.ve_register_file_size()} * 4 < required) return std::unexpected(insufficient_register_file(required));
  const uint64_t width = config.fetch_network_width();
  const bool whole_widths = width == 0 ? write_to_vrf.rf_size == 0 : write_to_vrf.rf_size % width == 0;
  if (!whole_widths) return err("rf_size {} % fetch_network_width {} == 0", write_to_vrf.rf_size, width);
  const uint64_t alignment = fetch_network.output_shape.tail_alignment;
  const uint64_t flit_elements = vrf_element_type.codegen_length_from_bytes(flit_size());
  if (alignment != flit_elements)
    return err("{}: input_tail_alignment ({}) != self.vrf_element_type.codegen_length_from_bytes(self.flit_size()) ({})",
               "invalid tail shape alignment", alignment, flit_elements);
  return {};
}

Result<void> CommandStoVrf::compute_output_shape() {
  const ElementType& et = vrf_element_type;
  MultiShape shape = fetch_network.output_shape;
  const uint64_t volume = shape.class_volume(AxisClass::InSlice);
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, volume, AxisTagLabel("flit_pruning")));
  KV_TRY(slice_axis(shape, AxisClass::InSlice, "flit_pruning", et.length_from_bytes(write_to_vrf.data_offset),
                    et.length_from_bytes(write_to_vrf.rf_size)));
  KV_TRY(strip_label(shape, AxisClass::InSlice, "flit_pruning"));
  if (write_to_vrf.write_row_stride != 0) {
    if (const auto found = shape.position_of_label(AxisClass::InSlice, "write_row_interleave")) {
      const uint64_t size = found->second->packed_size();
      if (size != write_to_vrf.write_row_stride)
        return err("interleaving_axis.size() ({}) != write_row_stride ({})", size, write_to_vrf.write_row_stride);
    } else {
      const auto [position, row] =
          KV_TRY(shape.pack_range(AxisClass::InSlice, 1, et.length_from_bytes(32), AxisTagLabel("vrf_row")));
      (void)row;
      KV_TRY(shape.insert_projection(
          AxisClass::InSlice, position,
          AxisProj::new_axis(BaseAxis::orig(), AxisTag::from_label("write_row_interleave"),
                             write_to_vrf.write_row_stride)));
      KV_TRY(shape.pack_positions(AxisClass::InSlice, position, position + 1, AxisTagLabel("write_row_interleave")));
      KV_TRY(strip_label(shape, AxisClass::InSlice, "vrf_row"));
    }
  }
  output_shape = std::move(shape);
  return {};
}

Result<void> CommandStoVrf::verify_projection() const { return verify_fetch_projection(fetch_sequencer); }

Result<LoadVrfArgs> CommandStoVrf::to_load_vrf_args(uint32_t sram_base, uint32_t vrf_row) const {
  const Config& config = global_config();
  KV_TRY(verify_projection());
  const TypeConversion conversion = KV_TRY(fetch_sequencer.fetch_type_conversion());
  const std::array<uint32_t, 1> bases = {sram_base};
  const StridedFetch strided = KV_TRY(strided_fetch_description(fetch_sequencer, bases));
  if (strided.base >= (uint64_t{1} << 24)) KV_PANIC("value out of bounds for field LoadVectorRegisterFileArg0.fetch_base");
  const uint64_t fetch_bytes = KV_TRY(fit_bits(
      fetch_sequencer.fetch_mode_with_element_type.input_element_type.size_in_bytes_with_length(
          fetch_network.input_shape.class_volume(AxisClass::InSlice)),
      24));
  const uint64_t code = enum_index(conversion);
  if (code >= 16) KV_PANIC("value out of bounds for field LoadVectorRegisterFileArg0.type_conversion");
  const auto [topology, dim0, dim1] = fetch_network.topology();
  const uint64_t words = KV_TRY(fit_bits(KV_TRY(fetch_network.words_per_packet()), 16));
  const uint64_t width = config.fetch_network_width();
  const uint64_t skip = KV_TRY(fit_bits(div_exact_or_panic(write_to_vrf.data_offset, width), 16));
  const uint64_t row_base = KV_TRY(fit_bits(
      div_exact_or_panic(uint64_t{VrfAddress::alignment()} * vrf_row + write_to_vrf.write_row_offset, width), 16));
  if (write_to_vrf.rf_size % 32 != 0)
    KV_PANIC("internal error: rf_size {} is not a whole number of VRF rows", write_to_vrf.rf_size);
  const uint64_t row_count = KV_TRY(fit_bits(write_to_vrf.rf_size / 32, 16));
  const uint64_t row_stride = KV_TRY(fit_bits(write_to_vrf.write_row_stride, 8));

  const bool linear = is_contiguous_loop_list(KV_TRY(fetch_loop_list(fetch_sequencer)));
  uint64_t fetch_size = fetch_bytes & 0xFF;
  uint64_t rx_flit_count = (fetch_bytes >> 8) & 0xFFFF;
  uint64_t arg3 = 0;
  if (!linear) {
    const ShortLevels levels = KV_TRY(short_levels(strided));
    rx_flit_count = KV_TRY(fit_bits(received_flit_count(fetch_network), 16));
    fetch_size = levels.limits[0];
    arg3 = arg3_of(levels);
  }
  const uint64_t arg0 = strided.base | fetch_size << 24 | rx_flit_count << 32 | code << 48 |
                        uint64_t{linear ? 0u : 1u} << 54;
  const uint64_t arg1 = (uint64_t{enum_index(topology)} & 0xFF) | (log2_of(config.num_slices()) & 0xFF) << 8 |
                        (log2_of(dim0) & 0xFF) << 16 | (log2_of(dim0 * dim1) & 0xFF) << 24 | words << 32 |
                        skip << 48;
  const uint64_t arg2 = row_base | row_count << 16 | row_stride << 32;
  return LoadVrfArgs{arg0, arg1, arg2, arg3};
}

Result<CommandStoVrf> new_sto_vrf(const StoVrfParams& params) {
  MultiShapeFetchSequencerArgs args;
  args.input_element_type = params.input_element_type;
  args.output_element_type = params.vrf_element_type;
  args.input_shape = params.input_shape;
  args.output_shape = params.fetch_output_shape;
  args.is_main_context = false;
  MultiShapeFetchSequencer sequencer = KV_TRY(MultiShapeFetchSequencer::new_sequencer(std::move(args)));
  const uint64_t flit = params.vrf_element_type.length_from_bytes(global_config().fetch_network_width());
  FetchNetwork network = KV_TRY(FetchNetwork::build(sequencer.output_shape, params.vrf_element_type,
                                                    params.broadcast_kind,
                                                    PacketVolumeSource{PacketVolumeSource::Given{flit}}, 1));
  CommandStoVrf command;
  command.write_to_vrf.rf_size =
      params.vrf_element_type.size_in_bytes_with_length(network.output_shape.class_volume(AxisClass::InSlice));
  command.write_to_vrf.data_offset = params.data_offset;
  command.fetch_sequencer = std::move(sequencer);
  command.fetch_network = std::move(network);
  command.vrf_element_type = params.vrf_element_type;
  command.execution_context = ExecutionContext::sub();
  KV_TRY(command.compute_output_shape());
  return command;
}

// ---------------------------------------------------------------------------
// Table

Result<void> CommandStoTab::verify_short_instruction() const {
  const BroadcastKind& kind = fetch_network.broadcast_kind;
  const bool short_kind = std::holds_alternative<BroadcastKind::Direct>(kind.value) ||
                          std::holds_alternative<BroadcastKind::Dim0Broadcast>(kind.value) ||
                          std::holds_alternative<BroadcastKind::Dim1Broadcast>(kind.value);
  if (!short_kind) return err("unsupported broadcast kind: {}", kind.debug());
  if (const auto* dim0 = kind.as_dim0_broadcast(); dim0 != nullptr && dim0->dim0_chunk_volume != 1)
    return err("dim0 chunk size is unavailable via short instruction: *dim0_chunk_volume ({}) != 1 ({})",
               dim0->dim0_chunk_volume, 1);
  const uint64_t word = value_element_type().length_from_bytes(config::sram_access_width());
  if (fetch_sequencer.sequencer.source_shape.tail_shape_alignment != word)
    return err("input shape should not have dummy in tail");
  return {};
}

Result<LoadTableArgs> CommandStoTab::load_table_args(uint32_t fetch_base_words, uint32_t commit_base_words) const {
  const Config& config = global_config();
  const ElementType& value_type = value_element_type();

  const uint64_t fetch_base = base_field_or_panic(fetch_base_words, "LoadTableArg0.fetch_base");
  const uint64_t fetch_limit =
      value_type.size_in_bytes_with_length(fetch_sequencer.sequencer.source_shape.in_slice_volume());
  if (fetch_limit > std::numeric_limits<uint32_t>::max()) return std::unexpected(conversion_error());
  if (fetch_limit >= (uint64_t{1} << 24)) KV_PANIC("value out of bounds for field LoadTableArg0.fetch_limit");
  if (table_dup_count > std::numeric_limits<uint8_t>::max()) return std::unexpected(conversion_error());
  if (table_dup_count > 15) KV_PANIC("value out of bounds for field LoadTableArg0.table_lookup_width");
  uint64_t table_banks = 0;
  if (key_element_type.size_in_bits() == 4) {
    const uint64_t bytes = value_type.size_in_bytes();
    const uint64_t per_value = bytes >= 64 ? std::numeric_limits<uint64_t>::max() : uint64_t{1} << bytes;
    table_banks = std::min(div_or_panic<uint64_t>(16, table_dup_count), per_value);
  }
  const uint64_t arg0 = fetch_base | fetch_limit << 24 | table_dup_count << 48 | (table_banks & 0x1F) << 52;

  const uint64_t commit_base = base_field_or_panic(commit_base_words, "LoadTableArg1.commit_base");
  const auto [topology, dim0, dim1] = fetch_network.broadcast_kind.topology(fetch_network.input_shape);
  const uint64_t words_per_packet = KV_TRY(fetch_network.words_per_packet());
  if (words_per_packet > std::numeric_limits<uint8_t>::max()) return std::unexpected(conversion_error());
  const uint64_t arg1 = commit_base | (uint64_t{enum_index(topology)} & 0xFF) << 24 |
                        (log2_of(config.num_slices()) & 0xFF) << 32 | (log2_of(dim0) & 0xFF) << 40 |
                        (log2_of(dim1) & 0xFF) << 48 | words_per_packet << 56;
  return LoadTableArgs{arg0, arg1};
}

}  // namespace korvane::tu
