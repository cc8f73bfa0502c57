#include "tu/command_sto.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "base/int_math.h"
#include "config/global.h"
#include "tu/command_records.h"
#include "tu/compute/tu_ops_error.h"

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

}  // namespace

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
