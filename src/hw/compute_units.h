// Register ranges of the dot-product engine, the transpose engine and the
// commit units (main context and sub context).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "hw/bit_record.h"
#include "hw/register_error.h"
#include "hw/register_layout.h"
#include "hw/slice_bitmap.h"

namespace korvane::hw {

struct SequencerConfig;

struct DotProductEngineAccInfo : BitRecord<DotProductEngineAccInfo, 4> {
  KV_BIT_FIELDS(DotProductEngineAccInfo, 4,
                (acc_limit, 16, Bits),
                (acc_cols, 6, Bits), (_reserved0, 2, Reserved),
                (acc_reset, 1, Bits), (_reserved1, 3, Reserved),
                (acc_major, 1, Bits), (_reserved2, 3, Reserved));
};

struct DotProductEngine {
  static constexpr size_t SIZE = 112;

  uint16_t reg_indexer_base = 0;
  std::array<uint8_t, 2> _reserved0{};
  uint16_t acc_indexer_base = 0;
  std::array<uint8_t, 2> _reserved1{};
  uint8_t flits_per_input = 0;
  uint8_t feed_input_transpose = 0;
  uint8_t initial_shift_dim = 0;
  uint8_t shift_stride = 0;
  uint8_t pop_dim = 0;
  uint8_t shift_dim = 0;
  uint8_t channel_config = 0;
  uint8_t feed_data_type = 0;
  std::array<uint8_t, 8> initial_shift_elements{};
  std::array<uint16_t, 8> iter_seq_limits{};
  std::array<int32_t, 8> reg_indexer_strides{};
  std::array<int16_t, 8> acc_indexer_strides{};
  DotProductEngineAccInfo acc_info;
  int32_t acc_init_value = 0;
  uint8_t mac_tree_operation = 0;
  uint8_t mac_tree_depth = 0;
  uint8_t mac_tree_types = 0;
  uint8_t mac_rows = 0;
  uint8_t fp_ieee_nan_multiplication = 0;
  uint8_t fxp_shift_rounding_mode = 0;
  std::array<uint8_t, 2> _reserved2{};
  uint8_t reg_types = 0;
  uint8_t reg_read_log_size = 0;
  uint8_t reg_read_mode = 0;
  uint8_t reg_read_cache_mode = 0;
  std::array<uint8_t, 4> _reserved3{};

  // None of the eight iter_seq_limits is zero.
  bool is_enabled() const;
  std::string debug() const;
  friend bool operator==(const DotProductEngine&, const DotProductEngine&) = default;
};
KV_REGISTER_LAYOUT(DotProductEngine, reg_indexer_base, _reserved0, acc_indexer_base, _reserved1, flits_per_input,
                   feed_input_transpose, initial_shift_dim, shift_stride, pop_dim, shift_dim, channel_config,
                   feed_data_type, initial_shift_elements, iter_seq_limits, reg_indexer_strides,
                   acc_indexer_strides, acc_info, acc_init_value, mac_tree_operation, mac_tree_depth,
                   mac_tree_types, mac_rows, fp_ieee_nan_multiplication, fxp_shift_rounding_mode, _reserved2,
                   reg_types, reg_read_log_size, reg_read_mode, reg_read_cache_mode, _reserved3);

// The transpose engine's register (not the transpose-engine unit model).
struct TransposeEngine {
  static constexpr size_t SIZE = 8;

  uint8_t fetch_in_cols = 0;
  uint8_t fetch_in_rows = 0;
  uint8_t fetch_out_rows = 0;
  uint8_t data_type = 0;
  uint8_t fetch_in_width_shift = 0;
  uint8_t _reserved1 = 0;
  std::array<uint8_t, 2> _reserved2{};

  // fetch_out_rows is not zero.
  bool is_enabled() const;
  std::string debug() const;
  friend bool operator==(const TransposeEngine&, const TransposeEngine&) = default;
};
KV_REGISTER_LAYOUT(TransposeEngine, fetch_in_cols, fetch_in_rows, fetch_out_rows, data_type, fetch_in_width_shift,
                   _reserved1, _reserved2);

struct MainCommitUnit {
  static constexpr size_t SIZE = 96;

  uint16_t type_conversion = 0;
  std::array<uint8_t, 6> _reserved0{};
  uint32_t base = 0;
  uint8_t in_size = 0;
  uint8_t size = 0;
  std::array<uint8_t, 2> _reserved1{};
  std::array<uint16_t, 8> limits{};
  std::array<int32_t, 8> strides{};
  SliceBitmap slice_enable_bitmap_mask;

  // The commit of a loop nest: base (low 32 bits), limits and strides from
  // the sequencer, every slice enabled. The sequencer must have eight limits
  // and strides (an equality assertion); sizes of 256 or more give the
  // out-of-range conversion error.
  static Result<MainCommitUnit, RegisterError> from_sequencer(const SequencerConfig& sequencer, uint64_t in_size,
                                                              uint64_t size);

  // None of the eight limits is zero.
  bool is_enabled() const;
  std::string debug() const;
  friend bool operator==(const MainCommitUnit&, const MainCommitUnit&) = default;
};
KV_REGISTER_LAYOUT(MainCommitUnit, type_conversion, _reserved0, base, in_size, size, _reserved1, limits, strides,
                   slice_enable_bitmap_mask);

// The commit unit of the sub-context register block.
struct SubCommitUnit {
  static constexpr size_t SIZE = 104;

  uint16_t mode = 0;
  uint16_t packet_valid_count = 0;
  std::array<uint8_t, 4> _reserved1{};
  uint32_t base = 0;
  uint8_t in_size = 0;
  std::array<uint8_t, 3> _reserved2{};
  uint64_t commit_value = 0;
  std::array<uint16_t, 8> limits{};
  std::array<int32_t, 8> strides{};
  SliceBitmap slice_enable_bitmap_mask;

  // As MainCommitUnit::from_sequencer; in_size of 256 or more, then a
  // packet_valid_count of 65536 or more, give the out-of-range error.
  static Result<SubCommitUnit, RegisterError> from_sequencer(const SequencerConfig& sequencer, uint64_t in_size,
                                                             uint64_t packet_valid_count);

  std::array<uint8_t, SIZE> to_bytes() const;
  // Every field, the reserved ones included.
  std::string debug() const;
  friend bool operator==(const SubCommitUnit&, const SubCommitUnit&) = default;
};
KV_REGISTER_LAYOUT(SubCommitUnit, mode, packet_valid_count, _reserved1, base, in_size, _reserved2, commit_value,
                   limits, strides, slice_enable_bitmap_mask);

}  // namespace korvane::hw
