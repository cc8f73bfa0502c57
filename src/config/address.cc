#include "config/address.h"

#include <fmt/format.h>

#include "base/int_math.h"
#include "config/global.h"

namespace korvane {

namespace {

// The radixes of the SRAM address space, in bytes per unit.
struct SramSpans {
  int64_t slice, dmn, pe, cluster, chip;
  int64_t num_clusters, fused_pe, dmn_per_pe, slices_per_dmn;
};

SramSpans sram_spans() {
  const Config& c = config::global_config();
  const auto fused_pe = int64_t{c.num_fused_pe_per_cluster()};
  const auto slices_per_dmn = static_cast<int64_t>(c.num_slices_per_data_memory_network());
  const auto dmn_per_pe = int64_t{c.num_data_memory_networks_per_pe()};
  const auto num_clusters = int64_t{c.num_clusters()};
  SramSpans s;
  s.slice = c.size_sram_slice_address_space();
  s.dmn = slices_per_dmn * s.slice;
  s.pe = dmn_per_pe * s.dmn;
  s.cluster = fused_pe * s.pe;
  s.chip = num_clusters * s.cluster;
  s.num_clusters = num_clusters;
  s.fused_pe = fused_pe;
  s.dmn_per_pe = dmn_per_pe;
  s.slices_per_dmn = slices_per_dmn;
  return s;
}

struct SpmSpans {
  int64_t cluster, chip, total, num_clusters, num_chips, fused_pe;
};

SpmSpans spm_spans() {
  const Config& c = config::global_config();
  SpmSpans s;
  s.fused_pe = c.num_fused_pe_per_cluster();
  s.num_clusters = c.num_clusters();
  s.num_chips = c.num_chips();
  s.cluster = s.fused_pe * PE_WINDOW_SIZE;
  s.chip = s.num_clusters * s.cluster;
  s.total = s.num_chips * s.chip;
  return s;
}

// Truncating quotient and remainder.
std::pair<int64_t, int64_t> div_rem(int64_t a, int64_t b) { return {div_or_panic(a, b), rem_or_panic(a, b)}; }

// a × radix + digit; composing addresses beyond 64 bits wraps.
int64_t mul_add(int64_t a, int64_t radix, int64_t digit) { return wrapping_add(wrapping_mul(a, radix), digit); }

std::string hex(int64_t v) { return fmt::format("0x{:X}", static_cast<uint64_t>(v)); }

}  // namespace

std::string to_string(const SramCoordinates& c) {
  return fmt::format("Sram(chip={}, cluster={}, pe={}, dmn={}, slice={}, in_slice={})", c.chip, c.cluster,
                     c.pe, c.dmn, c.slice, hex(c.in_slice));
}

std::string to_string(const SpmCoordinates& c) {
  const std::string use_case =
      c.use_case ? fmt::format("Some({})", enum_name(*c.use_case)) : std::string("None");
  return fmt::format("Spm(use_case={}, chip={}, cluster={}, pe={}, in_pe={})", use_case, c.chip, c.cluster,
                     c.pe, hex(c.in_pe));
}

std::string to_string(const DramCoordinates& c) {
  return fmt::format("Dram(chip={}, in_chip={})", c.chip, hex(c.in_chip));
}

SramCoordinates decompose_sram_address(int64_t address) {
  const SramSpans s = sram_spans();
  SramCoordinates c;
  int64_t r;
  std::tie(c.chip, r) = div_rem(address, s.chip);
  std::tie(c.cluster, r) = div_rem(r, s.cluster);
  std::tie(c.pe, r) = div_rem(r, s.pe);
  std::tie(c.dmn, r) = div_rem(r, s.dmn);
  std::tie(c.slice, c.in_slice) = div_rem(r, s.slice);
  return c;
}

int64_t compose_sram_address(const SramCoordinates& c) {
  const SramSpans s = sram_spans();
  int64_t a = c.chip;
  a = mul_add(a, s.num_clusters, c.cluster);
  a = mul_add(a, s.fused_pe, c.pe);
  a = mul_add(a, s.dmn_per_pe, c.dmn);
  a = mul_add(a, s.slices_per_dmn, c.slice);
  return mul_add(a, s.slice, c.in_slice);
}

SpmCoordinates decode_pe_window_address(int64_t address) {
  const SpmSpans s = spm_spans();
  SpmCoordinates c;
  auto [q, r] = div_rem(address, s.total);
  if (q == 1) c.use_case = SpmUseCase::IndirectDmaIndices;
  if (q == 2) c.use_case = SpmUseCase::Tensors;
  std::tie(c.chip, r) = div_rem(r, s.chip);
  std::tie(c.cluster, r) = div_rem(r, s.cluster);
  std::tie(c.pe, c.in_pe) = div_rem(r, PE_WINDOW_SIZE);
  return c;
}

int64_t encode_pe_window_address(const SpmCoordinates& c) {
  const SpmSpans s = spm_spans();
  int64_t a = c.use_case_code();
  a = mul_add(a, s.num_chips, c.chip);
  a = mul_add(a, s.num_clusters, c.cluster);
  a = mul_add(a, s.fused_pe, c.pe);
  return mul_add(a, PE_WINDOW_SIZE, c.in_pe);
}

uint64_t compose_spm_address(const SpmCoordinates& c, uint64_t bytes_per_pe) {
  if (c.use_case == SpmUseCase::IndirectDmaIndices) panic("only SpmUseCase::Tensors can be exposed in graph");
  const SpmSpans s = spm_spans();
  const int64_t pe_index = mul_add(mul_add(c.chip, s.num_clusters, c.cluster), s.fused_pe, c.pe);
  return wrapping_add(wrapping_mul(static_cast<uint64_t>(pe_index), bytes_per_pe), static_cast<uint64_t>(c.in_pe));
}

DramCoordinates split_dram_address_by_chip(int64_t address) {
  const auto span = static_cast<int64_t>(config::global_config().dram_size_per_chip());
  const auto [chip, in_chip] = div_rem(address, span);
  return DramCoordinates{chip, in_chip};
}

int64_t join_dram_address_by_chip(int64_t chip, int64_t in_chip) {
  return mul_add(chip, static_cast<int64_t>(config::global_config().dram_size_per_chip()), in_chip);
}

uint64_t positive_modulo(int64_t v, int64_t m) {
  int64_t r = v;
  if (m != 0) {
    // Euclidean remainder; -1 is special only because v % -1 may overflow.
    r = m == -1 ? 0 : v % m;
    if (r < 0) r = m < 0 ? r - m : r + m;
  }
  if (r < 0) panic("called `Result::unwrap()` on an `Err` value");
  return static_cast<uint64_t>(r);
}

}  // namespace korvane
