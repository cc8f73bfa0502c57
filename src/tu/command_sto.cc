#include "tu/command_sto.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <array>

#include "base/int_math.h"
#include "base/overloaded.h"
#include "config/global.h"
#include "tu/command_records.h"
#include "tu/compute/shape_edit.h"
#include "tu/compute/tu_ops_error.h"
#include "tu/fetch/fetch_unit.h"

namespace korvane::tu {
namespace {

Error conversion_error() { return TuOpsError{TuOpsError::TryFromInt{}}.to_error(); }

// a / b where the caller guarantees an exact quotient; a zero divisor stops
// with the division text, a remainder with the division shown.
uint64_t div_exact_or_panic(uint64_t a, uint64_t b) {
  const uint64_t q = div_or_panic(a, b);
  if (q * b != a) KV_PANIC("internal error: inexact division {} / {}", a, b);
  return q;
}

// Trailing zero bits: 64 for 0.
uint64_t log2_of(uint64_t v) { return static_cast<uint64_t>(std::countr_zero(v)); }

// A value that must fit the 32-bit intermediate of a base address and then
// its 24-bit field; both failures stop.
uint64_t base_field_or_panic(uint64_t words, std::string_view field) {
  const uint64_t bytes = words * config::sram_access_width();
  if (bytes > std::numeric_limits<uint32_t>::max()) KV_PANIC("{}", conversion_error().message());
  if (bytes >= (uint64_t{1} << 24)) KV_PANIC("value out of bounds for field {}", field);
  return bytes;
}

// The dim-0 chunk of the network's broadcast: the kind's own chunk volume,
// 1 for kinds without one.
uint64_t dim0_chunk_size(const FetchNetwork& network) {
  return std::visit(
      [](const auto& kind) -> uint64_t {
        if constexpr (requires { kind.dim0_chunk_volume; }) {
          return kind.dim0_chunk_volume;
        } else {
          return 1;
        }
      },
      network.broadcast_kind.value);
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

using K = ElementKind;

bool is_int4_kind(const ElementType& t) {
  return t.kind() == K::RawInt4 || t.kind() == K::Int4 || t.kind() == K::DoubleInt4;
}

// A value converted to an integer of `bits` bits: the conversion error when
// it does not fit.
Result<uint64_t> fit_bits(uint64_t value, unsigned bits) {
  if (bits < 64 && value >> bits != 0) return std::unexpected(conversion_error());
  return value;
}

// A value converted to its field's integer type, then checked against the
// field's largest value: the out-of-bounds error names the field.
Result<uint64_t> field_value(uint64_t value, unsigned type_bits, uint64_t max, std::string_view field) {
  KV_TRY(fit_bits(value, type_bits));
  if (value > max) return err("value out of bounds for field {}", field);
  return value;
}

// The broadcast factor of a packet of the network's topology.
uint64_t broadcast_factor(const FetchNetwork& network) {
  using B = BroadcastKind;
  return std::visit(Overloaded{
                        [](const B::Dim0Broadcast& k) -> uint64_t { return k.dim1_volume >= 2 ? k.dim0_chunk_volume : 1; },
                        [](const B::Dim1Broadcast& k) -> uint64_t { return k.dim1_volume >= 2 ? k.dim0_chunk_volume : 1; },
                        [](const B::TransposedDim1Broadcast& k) -> uint64_t {
                          return k.dim0_volume >= 2 ? k.dim0_chunk_volume : 1;
                        },
                        [](const B::InterTranspose& k) -> uint64_t { return k.dim1_volume * k.dim0_chunk_volume; },
                        [](const B::CustomDim1Broadcast& k) -> uint64_t {
                          return k.broadcast_axes.empty() ? 1 : k.dim0_chunk_volume;
                        },
                        [](const auto&) -> uint64_t { return 1; },
                    },
                    network.broadcast_kind.value);
}

// Flits the network delivers: its output's in-slice volume over the
// elements of one flit on all channels (exact; stops otherwise).
uint64_t received_flit_count(const FetchNetwork& network) {
  const uint64_t flit = network.num_channels *
                        network.element_type.length_from_bytes(global_config().fetch_network_width());
  return div_exact_or_panic(network.output_shape.class_volume(AxisClass::InSlice), flit);
}

// Bytes of `n` elements, which must be whole bytes (stops otherwise).
uint64_t whole_bytes_or_panic(const ElementType& t, uint64_t n) {
  const uint64_t bits = n * t.size_in_bits();
  if (bits % 8 != 0) KV_PANIC("internal error: {} elements of {} are not a whole number of bytes", n, debug_string(t));
  return bits / 8;
}

// The first five levels of a strided fetch in register form: limits below
// 256, strides whole bytes up to 255 (from bits).
struct ShortLevels {
  std::array<uint64_t, 5> limits{};
  std::array<uint64_t, 5> strides{};
};
Result<ShortLevels> short_levels(const StridedFetch& fetch) {
  if (fetch.limits.size() < 5 || fetch.strides_in_bits.size() < 5)
    KV_PANIC("internal error: a strided fetch has fewer than five levels");
  ShortLevels out;
  for (size_t i = 0; i < 5; ++i) out.limits[i] = KV_TRY(fit_bits(fetch.limits[i], 8));
  for (size_t i = 0; i < 5; ++i) {
    const int64_t bits = fetch.strides_in_bits[i];
    if (bits < 0) return std::unexpected(conversion_error());
    if (bits % 8 != 0) KV_PANIC("internal error: fetch stride of {} bits is not a whole number of bytes", bits);
    if (bits > 2040) return std::unexpected(conversion_error());
    out.strides[i] = static_cast<uint64_t>(bits) / 8;
  }
  return out;
}

uint64_t arg3_of(const ShortLevels& levels) {
  uint64_t arg3 = 0;
  for (size_t i = 1; i < 5; ++i) {
    arg3 |= levels.limits[i] << (8 * (i - 1));
    arg3 |= levels.strides[i] << (32 + 8 * (i - 1));
  }
  return arg3;
}

// The type conversion of a register-file load and the bytes to fetch for
// `rf_size` written bytes.
Result<std::pair<TypeConversion, uint64_t>> load_conversion(const ElementType& fetched, const ElementType& written,
                                                            uint64_t rf_size) {
  const K f = fetched.kind();
  const K w = written.kind();
  if (f == K::Float32 && w == K::Bfloat16) return std::pair{TypeConversion::Float32ToBfloat16, 2 * rf_size};
  if ((f == K::Bfloat16 && w == K::Bfloat16) || (f == K::Float8e4m3 && w == K::Float8e4m3) ||
      (f == K::Float8e5m2 && w == K::Float8e5m2))
    return std::pair{TypeConversion::None, rf_size};
  if (is_int4_kind(fetched) && is_int4_kind(written)) return std::pair{TypeConversion::Int4ToInt5, rf_size};
  if ((f == K::RawInt8 || f == K::Int8) && (w == K::RawInt8 || w == K::RawInt9))
    return std::pair{TypeConversion::Int8ToInt9, rf_size};
  if (is_int4_kind(fetched) && w == K::RawInt9) {
    if (rf_size % 2 != 0) return err("to_load_trf_args fail. {} can not be divide by 2", rf_size);
    return std::pair{TypeConversion::Int4ToInt9, rf_size / 2};
  }
  if (f == K::RawInt16 && w == K::RawInt9) return std::pair{TypeConversion::Int16ToInt9, 2 * rf_size};
  return err("unsupported types (input: {}, rf: {})", debug_string(fetched), debug_string(written));
}

}  // namespace

Result<std::vector<AxisTagSizeStride>> fetch_loop_list(const MultiShapeFetchSequencer& sequencer) {
  ByteLoops loops = KV_TRY(sequencer.fetch_loop_shape());
  return std::move(loops.axes);
}

Result<StridedFetch> strided_fetch_description(const MultiShapeFetchSequencer& sequencer,
                                               std::span<const uint32_t> bases) {
  const uint32_t single_row = 0;
  const std::span<const uint32_t> rows = bases.empty() ? std::span<const uint32_t>(&single_row, 1) : bases;
  const hw::SequencerConfig config = KV_TRY(sequencer.sram_access(rows, hw::ChipIndex{0}, hw::ClusterInChipIndex{0}));
  const ByteLoops loops = KV_TRY(sequencer.fetch_loop());
  StridedFetch out;
  // Level 0 is the fetch itself (its size in bytes, one byte apart); the
  // counters of the address generator follow, innermost first.
  for (size_t i = loops.axes.size(); i-- > 0;) {
    out.limits.push_back(static_cast<uint16_t>(KV_TRY(fit_bits(loops.axes[i].size, 16))));
    out.strides_in_bits.push_back(loops.axes[i].stride * 8);
  }
  while (out.limits.size() < hw::NUM_ITERATOR_INDICES) {
    out.limits.push_back(1);
    out.strides_in_bits.push_back(0);
  }
  out.base = config.indexer_config.base;
  return out;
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
  const Config& config = global_config();
  const WriteToRegisterFile& write = write_to_trf.write_to_register_file;
  const auto [conversion, fetch_bytes] = KV_TRY(load_conversion(
      fetch_sequencer.fetch_mode_with_element_type.input_element_type, fetch_network.element_type, write.rf_size));
  KV_TRY(verify_projection());

  // Fetch geometry.
  const uint64_t width = config.fetch_network_width();
  const uint64_t word = config.sram_access_width();
  const uint64_t ratio = div_or_panic(fetch_network.output_shape.class_volume(AxisClass::InSlice),
                                      fetch_network.input_shape.class_volume(AxisClass::InSlice));
  if (ratio == 0) KV_PANIC("attempt to divide by zero");
  const Result<uint64_t> words = fetch_network.words_per_packet();
  if (!words) KV_PANIC("called `Result::unwrap()` on an `Err` value");
  const uint64_t unit = word * broadcast_factor(fetch_network) * *words;
  if (unit == 0) KV_PANIC("attempt to divide by zero");
  const bool linear = is_contiguous_loop_list(KV_TRY(fetch_loop_list(fetch_sequencer)));
  uint64_t offset = write.data_offset;
  uint64_t base_row = fetch_base_row;
  if (linear && offset / ratio >= unit) {
    for (uint64_t n = offset / ratio / unit; n >= 1; --n) {
      const uint64_t moved = ratio * unit * n;
      if (offset >= moved && (offset - moved) % width == 0) {
        const uint64_t skipped = n * unit;
        if (skipped % word != 0) return err("skipped fetch bytes {} are not aligned to {}", skipped, word);
        base_row += KV_TRY(fit_bits(skipped / word, 32));
        offset -= moved;
        break;
      }
    }
  }
  const uint64_t fetch_base =
      KV_TRY(field_value(base_row * word, 32, (uint64_t{1} << 24) - 1, "LoadRegisterFileArg0.fetch_base"));
  const uint64_t packets = (offset + fetch_bytes + ratio - 1) / ratio;
  const uint64_t fetch_count = KV_TRY(fit_bits(unit * ((packets + unit - 1) / unit), 24));
  const uint64_t skip = div_exact_or_panic(offset, width);

  uint64_t fetch_size = fetch_count & 0xFF;
  uint64_t rx_flit_count = (fetch_count >> 8) & 0xFFFF;
  uint64_t arg3 = 0;
  if (!linear) {
    const ShortLevels levels = KV_TRY(short_levels(KV_TRY(strided_fetch_description(fetch_sequencer, custom_bases))));
    fetch_size = levels.limits[0];
    rx_flit_count = KV_TRY(fit_bits(received_flit_count(fetch_network), 16));
    arg3 = arg3_of(levels);
  }
  const uint64_t interleaving = write.interleaving_flit_count;
  const uint64_t arg0 = fetch_base | fetch_size << 24 | rx_flit_count << 32 |
                        (uint64_t{enum_index(conversion)} & 0xF) << 48 | (uint64_t{write_mode} & 0x3) << 52 |
                        uint64_t{linear ? 0u : 1u} << 54 | uint64_t{interleaving != 0 ? 1u : 0u} << 55 |
                        uint64_t{zeropoint} << 56;

  const auto [topology, dim0, dim1] = fetch_network.topology();
  const uint64_t flits_per_packet = KV_TRY(fit_bits(fetch_network.flits_per_packet(), 8));
  const uint64_t chunk = KV_TRY(fit_bits(dim0_chunk_size(fetch_network), 8));
  const uint64_t skip_field =
      KV_TRY(field_value(skip, 16, 1023, "LoadRegisterFileArg1.register_file_write_skip_flit_count"));
  KV_TRY(field_value(interleaving, 16, 1023, "LoadRegisterFileArg1.interleaving_flit_count_high"));
  const uint64_t arg1 = (uint64_t{enum_index(topology)} & 0xFF) | (log2_of(config.num_slices()) & 0xFF) << 8 |
                        (log2_of(dim0) & 0xFF) << 16 | (log2_of(dim0 * dim1) & 0xFF) << 24 | flits_per_packet << 32 |
                        chunk << 40 | skip_field << 48 | (interleaving >> 4) << 58;

  const uint64_t row_base = KV_TRY(field_value(div_exact_or_panic(write.rf_offset, width), 16, 4095,
                                               "LoadRegisterFileArg2.register_file_write_row_base"));
  const uint64_t row_count = KV_TRY(field_value(register_file_write_row_count(), 16, 4095,
                                                "LoadRegisterFileArg2.register_file_write_row_count"));
  const uint64_t mac_rows =
      KV_TRY(field_value(write_to_trf.mac_rows, 8, 15, "LoadRegisterFileArg2.register_file_write_mac_rows"));
  const uint64_t per_period = KV_TRY(field_value(write.write_flits_per_period, 16, 4095,
                                                 "LoadRegisterFileArg2.register_file_write_flits_per_period"));
  const uint64_t valid_per_period = KV_TRY(field_value(write.write_valid_flits_per_period, 16, 4095,
                                                       "LoadRegisterFileArg2.register_file_write_valid_flits_per_period"));
  const uint64_t arg2 = row_base | row_count << 16 | mac_rows << 28 | per_period << 32 | valid_per_period << 48 |
                        (interleaving & 0xF) << 60;
  return LoadTrfArgs{arg0, arg1, arg2, arg3};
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
