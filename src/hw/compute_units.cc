#include "hw/compute_units.h"

#include <algorithm>

#include "hw/register_walk.h"
#include "hw/sequencer.h"

namespace korvane::hw {

static_assert(walk::byte_size<DotProductEngine>() == DotProductEngine::SIZE);
static_assert(walk::byte_size<TransposeEngine>() == TransposeEngine::SIZE);
static_assert(walk::byte_size<MainCommitUnit>() == MainCommitUnit::SIZE);
static_assert(walk::byte_size<SubCommitUnit>() == SubCommitUnit::SIZE);

namespace {

template <size_t N>
bool no_zero(const std::array<uint16_t, N>& limits) {
  return std::find(limits.begin(), limits.end(), uint16_t{0}) == limits.end();
}

void check_eight_entries(const SequencerConfig& s) {
  const size_t limits = s.iteration_config.limits.size();
  if (limits != NUM_ITERATOR_INDICES) panic_assert_eq(std::to_string(limits), "8");
  const size_t strides = s.indexer_config.strides.size();
  if (strides != NUM_ITERATOR_INDICES) panic_assert_eq(std::to_string(strides), "8");
}

template <class Unit>
void copy_loop(Unit& unit, const SequencerConfig& s) {
  unit.base = static_cast<uint32_t>(s.indexer_config.base);
  std::copy(s.iteration_config.limits.begin(), s.iteration_config.limits.end(), unit.limits.begin());
  std::copy(s.indexer_config.strides.begin(), s.indexer_config.strides.end(), unit.strides.begin());
  unit.slice_enable_bitmap_mask = SliceBitmap::all_ones();
}

}  // namespace

bool DotProductEngine::is_enabled() const { return no_zero(iter_seq_limits); }
std::string DotProductEngine::debug() const { return walk::debug_fields(*this); }

bool TransposeEngine::is_enabled() const { return fetch_out_rows != 0; }
std::string TransposeEngine::debug() const { return walk::debug_fields(*this); }

Result<MainCommitUnit, RegisterError> MainCommitUnit::from_sequencer(const SequencerConfig& sequencer,
                                                                     uint64_t in_size, uint64_t size) {
  check_eight_entries(sequencer);
  if (size >= 256 || in_size >= 256) return std::unexpected(RegisterError::out_of_range());
  MainCommitUnit unit;
  unit.in_size = static_cast<uint8_t>(in_size);
  unit.size = static_cast<uint8_t>(size);
  copy_loop(unit, sequencer);
  return unit;
}

bool MainCommitUnit::is_enabled() const { return no_zero(limits); }
std::string MainCommitUnit::debug() const { return walk::debug_fields(*this); }

Result<SubCommitUnit, RegisterError> SubCommitUnit::from_sequencer(const SequencerConfig& sequencer,
                                                                   uint64_t in_size, uint64_t packet_valid_count) {
  check_eight_entries(sequencer);
  if (in_size >= 256) return std::unexpected(RegisterError::out_of_range());
  if (packet_valid_count >= 65536) return std::unexpected(RegisterError::out_of_range());
  SubCommitUnit unit;
  unit.in_size = static_cast<uint8_t>(in_size);
  unit.packet_valid_count = static_cast<uint16_t>(packet_valid_count);
  copy_loop(unit, sequencer);
  return unit;
}

std::array<uint8_t, SubCommitUnit::SIZE> SubCommitUnit::to_bytes() const { return walk::to_bytes(*this); }
std::string SubCommitUnit::debug() const { return walk::debug_fields(*this, "SubCommitUnit", true); }

}  // namespace korvane::hw
