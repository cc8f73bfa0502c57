#include "tu/load_trf_args.h"

#include <bit>
#include <utility>

#include "base/int_math.h"
#include "base/overloaded.h"
#include "config/global.h"
#include "hw/sequencer.h"
#include "ir_common/element_type.h"
#include "tu/compute/tu_ops_error.h"
#include "tu/fetch/fetch_network.h"
#include "tu/fetch/sram_walk.h"
#include "tu/unit_records.h"

namespace korvane::tu {

std::optional<std::vector<uint8_t>> bit_values_to_bytes(std::span<const int64_t> bits) {
  std::vector<uint8_t> bytes;
  bytes.reserve(bits.size());
  for (const int64_t value : bits) {
    if (value < 0) return std::nullopt;
    if (value % 8 != 0) KV_PANIC("internal error: {} bits is not a whole number of bytes", value);
    if (value >= 2048) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(value / 8));
  }
  return bytes;
}

Error conversion_error() { return TuOpsError{TuOpsError::TryFromInt{}}.to_error(); }

uint64_t div_exact_or_panic(uint64_t a, uint64_t b) {
  const uint64_t q = div_or_panic(a, b);
  if (q * b != a) KV_PANIC("internal error: inexact division {} / {}", a, b);
  return q;
}

uint64_t log2_of(uint64_t v) { return static_cast<uint64_t>(std::countr_zero(v)); }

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

Result<uint64_t> fit_bits(uint64_t value, unsigned bits) {
  if (bits < 64 && value >> bits != 0) return std::unexpected(conversion_error());
  return value;
}

uint64_t received_flit_count(const FetchNetwork& network) {
  const uint64_t flit = network.num_channels *
                        network.element_type.length_from_bytes(global_config().fetch_network_width());
  return div_exact_or_panic(network.output_shape.class_volume(AxisClass::InSlice), flit);
}

Result<ShortLevels> short_levels(const StridedFetch& fetch) {
  if (fetch.limits.size() < 5 || fetch.strides_in_bits.size() < 5)
    KV_PANIC("internal error: a strided fetch has fewer than five levels");
  ShortLevels out;
  for (size_t i = 0; i < 5; ++i) out.limits[i] = KV_TRY(fit_bits(fetch.limits[i], 8));
  const std::optional<std::vector<uint8_t>> strides =
      bit_values_to_bytes(std::span<const int64_t>(fetch.strides_in_bits).first(5));
  if (!strides) return std::unexpected(conversion_error());
  for (size_t i = 0; i < 5; ++i) out.strides[i] = (*strides)[i];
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

std::span<const uint32_t> base_rows_or_row_zero(std::span<const uint32_t> bases) {
  static constexpr uint32_t kRowZero = 0;
  return bases.empty() ? std::span<const uint32_t>(&kRowZero, 1) : bases;
}

Result<StridedFetch> strided_fetch_of_loops(const ByteLoops& loops, uint64_t base) {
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
  out.base = base;
  return out;
}

namespace {

using K = ElementKind;

bool is_int4_kind(const ElementType& t) {
  return t.kind() == K::RawInt4 || t.kind() == K::Int4 || t.kind() == K::DoubleInt4;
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

Result<LoadTrfArgs> load_trf_args(const LoadTrfInputs& inputs, uint32_t fetch_base_row, uint8_t zeropoint,
                                  uint8_t write_mode) {
  const Config& config = global_config();
  const FetchNetwork& fetch_network = inputs.network;
  const WriteToRegisterFile& write = inputs.write;
  const auto [conversion, fetch_bytes] =
      KV_TRY(load_conversion(inputs.fetched_element_type, inputs.written_element_type, write.rf_size));
  KV_TRY(inputs.verify_projection());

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
  const bool linear = KV_TRY(inputs.is_linear());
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
    const ShortLevels levels = KV_TRY(short_levels(KV_TRY(inputs.strided_fetch())));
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
  const uint64_t row_count = KV_TRY(field_value(inputs.row_count(), 16, 4095,
                                                "LoadRegisterFileArg2.register_file_write_row_count"));
  const uint64_t mac_rows =
      KV_TRY(field_value(inputs.mac_rows, 8, 15, "LoadRegisterFileArg2.register_file_write_mac_rows"));
  const uint64_t per_period = KV_TRY(field_value(write.write_flits_per_period, 16, 4095,
                                                 "LoadRegisterFileArg2.register_file_write_flits_per_period"));
  const uint64_t valid_per_period = KV_TRY(field_value(write.write_valid_flits_per_period, 16, 4095,
                                                       "LoadRegisterFileArg2.register_file_write_valid_flits_per_period"));
  const uint64_t arg2 = row_base | row_count << 16 | mac_rows << 28 | per_period << 32 | valid_per_period << 48 |
                        (interleaving & 0xF) << 60;
  return LoadTrfArgs{arg0, arg1, arg2, arg3};
}

}  // namespace korvane::tu
