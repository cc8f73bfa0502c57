// The loop nest of the chip's address generators (tensor DMA, commit unit,
// fetch unit): up to eight nested counters with a limit each, one signed
// byte stride per counter, added to a base address. Entry 0 is the innermost
// loop.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "hw/register_error.h"

namespace korvane::hw {

inline constexpr size_t NUM_ITERATOR_INDICES = 8;

using Limit = uint16_t;

struct IterationConfig {
  std::vector<Limit> limits;

  // From loop sizes listed outermost first: reversed, padded to eight
  // entries with limit 1. More than eight sizes fail with
  // InsufficientSequencerEntries; a size above 65535 with "{} is too large
  // for Limit" over the out-of-range conversion error.
  static Result<IterationConfig, RegisterError> create(std::span<const uint64_t> limits);

  friend bool operator==(const IterationConfig&, const IterationConfig&) = default;
};

struct Indexer {
  std::vector<int32_t> strides;
  uint64_t base = 0;

  // From byte strides listed outermost first: reversed, padded to eight
  // entries with stride 0, each narrowed to 32 bits.
  static Result<Indexer, RegisterError> create(std::span<const int64_t> strides, uint64_t base);

  friend bool operator==(const Indexer&, const Indexer&) = default;
};

struct SequencerConfig {
  IterationConfig iteration_config;
  Indexer indexer_config;

  // Addresses visited: 0 when a limit is 0 (or there is none), else the
  // product of the limits.
  uint64_t count() const;
  // The lowest and highest address touched.
  std::pair<uint64_t, uint64_t> address_range() const;
  // Base and every stride multiples of `alignment`.
  Result<void> check_alignment(uint64_t alignment) const;
  // Whether two iterations could touch the same bytes.
  bool is_overlapped() const;

  // "SequencerConfig { iteration_config: IterationConfig { limits: [..] },
  // indexer_config: Indexer { strides: [..], base: N } }"
  std::string debug() const;

  friend bool operator==(const SequencerConfig&, const SequencerConfig&) = default;
};

// True when the list is empty or holds a 0.
bool has_zero_limit(std::span<const Limit> limits);

// The rules a source and a destination loop nest must meet to form one DMA
// transfer; the flags tell whether each side lies in SRAM.
Result<void> validate_transfer(const SequencerConfig& source, const SequencerConfig& destination, bool source_in_sram,
                               bool destination_in_sram);

// Counting helpers of the DMA cost estimate (entry 0 is skipped).
uint64_t slice_contiguous_count(std::span<const Limit> limits, std::span<const int32_t> strides);
uint64_t network_span_count(std::span<const Limit> limits, std::span<const int32_t> strides);

}  // namespace korvane::hw
