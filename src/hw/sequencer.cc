#include "hw/sequencer.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/check.h"
#include "base/int_math.h"
#include "config/address.h"
#include "config/global.h"
#include "hw/indices.h"

namespace korvane::hw {

namespace {

[[noreturn]] void panic_zip_eq() { panic("itertools: .zip_eq() reached end of one iterator before the other"); }

PeIndex pe_index_of(uint64_t address) {
  const SramCoordinates c = decompose_sram_address(static_cast<int64_t>(address));
  return PeIndex{ChipIndex{static_cast<uint64_t>(c.chip)}, ClusterInChipIndex{static_cast<uint64_t>(c.cluster)},
                 static_cast<uint64_t>(c.pe)};
}

}  // namespace

Result<IterationConfig, RegisterError> IterationConfig::create(std::span<const uint64_t> limits) {
  std::vector<uint64_t> reversed(limits.rbegin(), limits.rend());
  if (reversed.size() > NUM_ITERATOR_INDICES)
    return std::unexpected(RegisterError{RegisterError::InsufficientSequencerEntries{reversed.size()}});
  reversed.resize(NUM_ITERATOR_INDICES, 1);
  IterationConfig out;
  for (uint64_t v : reversed) {
    if (v > std::numeric_limits<Limit>::max())
      return std::unexpected(RegisterError{RegisterError::Error{fmt::format("{} is too large for Limit", v)}});
    out.limits.push_back(static_cast<Limit>(v));
  }
  return out;
}

Result<Indexer, RegisterError> Indexer::create(std::span<const int64_t> strides, uint64_t base) {
  std::vector<int64_t> reversed(strides.rbegin(), strides.rend());
  if (reversed.size() > NUM_ITERATOR_INDICES)
    return std::unexpected(RegisterError{RegisterError::InsufficientSequencerEntries{reversed.size()}});
  reversed.resize(NUM_ITERATOR_INDICES, 0);
  Indexer out;
  out.base = base;
  for (int64_t v : reversed) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      return std::unexpected(RegisterError::out_of_range());
    out.strides.push_back(static_cast<int32_t>(v));
  }
  return out;
}

bool has_zero_limit(std::span<const Limit> limits) {
  return limits.empty() || std::find(limits.begin(), limits.end(), Limit{0}) != limits.end();
}

uint64_t SequencerConfig::count() const {
  const auto& limits = iteration_config.limits;
  if (has_zero_limit(limits)) return 0;
  uint64_t n = 1;
  for (Limit l : limits) n = wrapping_mul(n, uint64_t{l});
  return n;
}

std::pair<uint64_t, uint64_t> SequencerConfig::address_range() const {
  const auto& limits = iteration_config.limits;
  const auto& strides = indexer_config.strides;
  if (limits.size() != strides.size()) panic_zip_eq();
  uint64_t lowest = indexer_config.base;
  uint64_t highest = indexer_config.base;
  for (size_t i = 0; i < limits.size(); ++i) {
    if (limits[i] == 0) continue;
    const int64_t s = strides[i];
    const uint64_t steps = uint64_t{limits[i]} - 1;
    if (s >= 0) {
      highest = wrapping_add(highest, static_cast<uint64_t>(s) * steps);
    } else {
      lowest = wrapping_sub(lowest, static_cast<uint64_t>(-s) * steps);
    }
  }
  return {lowest, highest};
}

Result<void> SequencerConfig::check_alignment(uint64_t alignment) const {
  if (rem_or_panic(indexer_config.base, alignment) != 0)
    return err("base({}) is not aligned by {}", indexer_config.base, alignment);
  if (alignment > uint64_t{std::numeric_limits<int32_t>::max()})
    return std::unexpected(RegisterError::out_of_range().to_error());
  const auto a = static_cast<int32_t>(alignment);
  for (int32_t s : indexer_config.strides) {
    if (s % a != 0)
      return err("strides({}) is not aligned by {} {}", fmt::format("[{}]", fmt::join(indexer_config.strides, ", ")),
                 alignment, debug());
  }
  return {};
}

bool SequencerConfig::is_overlapped() const {
  const auto& limits = iteration_config.limits;
  const auto& strides = indexer_config.strides;
  if (limits.size() != strides.size()) panic_zip_eq();
  check_index(limits.size(), 0);
  std::vector<std::pair<int64_t, int64_t>> entries;  // (stride, limit)
  entries.emplace_back(strides[0], limits[0]);
  for (size_t i = 1; i < limits.size(); ++i)
    if (limits[i] >= 2) entries.emplace_back(strides[i], limits[i]);
  if (entries.size() < 2) return false;
  std::stable_sort(entries.begin(), entries.end());
  for (size_t i = 1; i < entries.size(); ++i) {
    const int64_t previous_extent = entries[i - 1].second * entries[i - 1].first;
    if (entries[i].first < previous_extent) return true;
  }
  return false;
}

std::string SequencerConfig::debug() const {
  return fmt::format(
      "SequencerConfig {{ iteration_config: IterationConfig {{ limits: [{}] }}, indexer_config: Indexer {{ strides: "
      "[{}], base: {} }} }}",
      fmt::join(iteration_config.limits, ", "), fmt::join(indexer_config.strides, ", "), indexer_config.base);
}

Result<void> validate_transfer(const SequencerConfig& source, const SequencerConfig& destination, bool source_in_sram,
                               bool destination_in_sram) {
  if (source.count() != destination.count()) return err("source.count() != destination.count()");

  const auto& src_strides = source.indexer_config.strides;
  const auto& dst_strides = destination.indexer_config.strides;
  check_index(src_strides.size(), 0);
  check_index(dst_strides.size(), 0);
  if (src_strides[0] != dst_strides[0])
    return err(
        "source stride0 != destination stride0: source.indexer_config.strides[0] ({}) != "
        "destination.indexer_config.strides[0] ({})",
        src_strides[0], dst_strides[0]);

  const auto& src_limits = source.iteration_config.limits;
  const auto& dst_limits = destination.iteration_config.limits;
  check_index(src_limits.size(), 0);
  if (src_limits[0] != 1) return err("source.iteration_config.limits[0] ({}) != 1 ({})", src_limits[0], 1);
  check_index(dst_limits.size(), 0);
  if (dst_limits[0] != 1) return err("destination.iteration_config.limits[0] ({}) != 1 ({})", dst_limits[0], 1);

  const int32_t stride0 = src_strides[0];
  if (stride0 < 0) return std::unexpected(RegisterError::out_of_range().to_error());
  if (stride0 < 1 || stride0 > 4096) return err("stride0({}) is out of range", stride0);

  if (destination.is_overlapped()) return err("destination sequencer overlapped: {}", destination.debug());
  KV_TRY(destination.check_alignment(destination_in_sram ? 8 : 1));

  auto same_pe = [](const SequencerConfig& s) -> Result<void> {
    const auto [lowest, highest] = s.address_range();
    const PeIndex start = pe_index_of(lowest);
    const PeIndex end = pe_index_of(highest);
    if (start != end) return err("start.pe_index() ({}) != end.pe_index() ({})", hw::debug(start), hw::debug(end));
    return {};
  };

  if (source_in_sram) {
    KV_TRY(same_pe(source));
    if (!destination_in_sram) return {};
  } else {
    if (!destination_in_sram) return {};
    KV_TRY(source.check_alignment(global_config().size_dram_bulk()));
  }
  return same_pe(destination);
}

uint64_t slice_contiguous_count(std::span<const Limit> limits, std::span<const int32_t> strides) {
  const Config& config = global_config();
  const uint64_t s = config.size_sram_slice_address_space();
  const uint64_t n = config.num_slices_per_data_memory_network();
  uint64_t result = 1;
  for (size_t i = 1; i < limits.size(); ++i) {
    if (limits[i] == 1) continue;
    check_index(strides.size(), i);
    const auto stride = static_cast<uint64_t>(static_cast<int64_t>(strides[i]));
    if (stride < s) {
      result = wrapping_mul(result, uint64_t{limits[i]});
    } else if (stride < wrapping_mul(s, n)) {
      break;
    }
  }
  return result;
}

uint64_t network_span_count(std::span<const Limit> limits, std::span<const int32_t> strides) {
  const Config& config = global_config();
  const uint64_t span = wrapping_mul(uint64_t{config.size_sram_slice_address_space()},
                                     config.num_slices_per_data_memory_network());
  check_index(limits.size(), 0);
  check_index(strides.size(), 0);
  uint64_t result = 1;
  for (size_t i = 1;; ++i) {
    const bool more_limits = i < limits.size();
    const bool more_strides = i < strides.size();
    if (!more_limits && !more_strides) break;
    if (more_limits != more_strides) panic_zip_eq();
    const uint64_t limit = limits[i];
    const auto stride = static_cast<uint64_t>(static_cast<int64_t>(strides[i]));
    if (limit > 1 && wrapping_mul(limit, stride) > span)
      return wrapping_mul(result, std::max<uint64_t>(1, div_or_panic(span, stride)));
    result = wrapping_mul(result, limit);
  }
  return result;
}

}  // namespace korvane::hw
