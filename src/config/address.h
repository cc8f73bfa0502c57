// The three address spaces of the chip (SRAM, the per-PE scratchpad window,
// DRAM): mixed-radix decomposition of flat addresses into chip, cluster,
// processing element, … coordinates and back. The radixes come from the
// process-wide configuration, read afresh on every call; a zero radix stops
// with "attempt to divide by zero".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serde/enum.h"

namespace korvane {

// What a scratchpad window holds; code 1 and 2 in a flat address (0: none).
KV_ENUM(SpmUseCase, IndirectDmaIndices, Tensors);

struct SramCoordinates {
  int64_t chip = 0;
  int64_t cluster = 0;
  int64_t pe = 0;
  int64_t dmn = 0;
  int64_t slice = 0;
  int64_t in_slice = 0;

  friend bool operator==(const SramCoordinates&, const SramCoordinates&) = default;
};

struct SpmCoordinates {
  std::optional<SpmUseCase> use_case;
  int64_t chip = 0;
  int64_t cluster = 0;
  int64_t pe = 0;
  int64_t in_pe = 0;

  // 0 for none, 1 for IndirectDmaIndices, 2 for Tensors.
  int64_t use_case_code() const { return use_case ? int64_t(enum_index(*use_case)) + 1 : 0; }

  friend bool operator==(const SpmCoordinates&, const SpmCoordinates&) = default;
};
using SpmAddressInfo = SpmCoordinates;

struct DramCoordinates {
  int64_t chip = 0;
  int64_t in_chip = 0;

  friend bool operator==(const DramCoordinates&, const DramCoordinates&) = default;
};

// Bytes of one PE's scratchpad window.
inline constexpr int64_t PE_WINDOW_SIZE = 4096;

// "Sram(chip=0, cluster=0, pe=1, dmn=0, slice=3, in_slice=0x1F)"
std::string to_string(const SramCoordinates& c);
// "Spm(use_case=Some(Tensors), chip=0, cluster=0, pe=1, in_pe=0x0)"
std::string to_string(const SpmCoordinates& c);
// "Dram(chip=1, in_chip=0x100)"
std::string to_string(const DramCoordinates& c);

SramCoordinates decompose_sram_address(int64_t address);
int64_t compose_sram_address(const SramCoordinates& c);

SpmCoordinates decode_pe_window_address(int64_t address);
// The same decomposition: outermost the use case, then chip, cluster, PE and
// the offset within the PE's window.
inline SpmCoordinates decompose_spm_address(int64_t address) { return decode_pe_window_address(address); }
// The flat window address, use case included; the inverse of
// decode_pe_window_address.
int64_t encode_pe_window_address(const SpmCoordinates& c);
// The flat scratchpad address of a tensor with `bytes_per_pe` per PE; the use
// case does not enter. Coordinates of IndirectDmaIndices stop with "only
// SpmUseCase::Tensors can be exposed in graph".
uint64_t compose_spm_address(const SpmCoordinates& c, uint64_t bytes_per_pe);

DramCoordinates split_dram_address_by_chip(int64_t address);
int64_t join_dram_address_by_chip(int64_t chip, int64_t in_chip);

// The Euclidean remainder of v by m (in 0 … |m| − 1); v itself for m = 0,
// which stops with "called `Result::unwrap()` on an `Err` value" when v < 0.
uint64_t positive_modulo(int64_t v, int64_t m);

}  // namespace korvane
