// The main fetch unit's 128-byte register range: base, loop nest, indirect
// access, zero points, last-dimension conversion and padding, network setup.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "hw/bit_record.h"
#include "hw/register_layout.h"
#include "hw/slice_bitmap.h"
#include "serde/enum.h"

namespace korvane::hw {

// The 2-bit fetch mode code of the register.
KV_ENUM(FetchMode, TensorLoop, IndirectLoop, TableLookUp, TensorLoopWithZeropoints);
KV_ENUM(ZeroPointTailMode, Shared, Separated);
// The fetch unit's element conversion; code 15 is invalid.
KV_ENUM(TypeConversion, None, Int4ToInt5, Int4ToInt32, Int8ToInt9, Int8ToInt32, Int16ToInt32, Float8e4m3ToFloat32,
        Float8e5m2ToFloat32, Bfloat16ToFloat32, Float16ToFloat32, Float32ToBfloat16, Int4ToInt9, Int16ToInt9,
        Float8e4m3ToBfloat16, Float8e5m2ToBfloat16);

struct MainFetchModeIndirectTableInfo : BitRecord<MainFetchModeIndirectTableInfo, 8> {
  KV_BIT_FIELDS(MainFetchModeIndirectTableInfo, 8,
                (fetch_mode, 2, FetchMode),
                (_reserved0, 2, Reserved),
                (num_zero_points, 2, Bits),
                (_reserved1, 2, Reserved),
                (zero_point0, 8, Bits),
                (zero_point1, 8, Bits),
                (indirect_pointers_table_entry_size, 3, Bits),
                (_reserved2, 1, Reserved),
                (tables, 4, Bits),
                (indirect_pointer_table_base, 22, Bits),
                (_reserved3, 2, Reserved),
                (indirect_access_dim, 3, Bits),
                (table_base_mode, 1, Bits),
                (indirect_table_pointer_size, 2, Bits),
                (_reserved4, 1, Reserved),
                (zero_point_tail_mode, 1, ZeroPointTailMode));
};

struct MainFetchLastDimInfo : BitRecord<MainFetchLastDimInfo, 8> {
  KV_BIT_FIELDS(MainFetchLastDimInfo, 8,
                (last_dim_pad_value, 32, Bits),
                (last_dim, 3, Bits),
                (pad_order, 1, Bits),
                (last_dim_rightmost_valid_count_dim, 4, Bits),
                (last_dim_left_pad_size, 7, Bits),
                (_reserved0, 1, Reserved),
                (type_conversion, 4, TypeConversion),
                (_reserved1, 2, Reserved),
                (last_dim_left_pad_mode, 1, Bits),
                (_reserved2, 1, Reserved),
                // ZeroPointDims: a bitmap of the dimensions that carry zero points.
                (zero_point_dims, 8, Bits));
};

struct MainFetchTopologyChannelInfo : BitRecord<MainFetchTopologyChannelInfo, 1> {
  KV_BIT_FIELDS(MainFetchTopologyChannelInfo, 1,
                (topology, 4, Bits),
                (channel_config, 1, Bits),
                (_reserved0, 3, Reserved));
};

struct MainFetchUnit {
  static constexpr size_t SIZE = 128;

  MainFetchModeIndirectTableInfo mode_indirect_table;
  MainFetchLastDimInfo last_dim_info;
  std::array<uint8_t, 8> last_dim_rightmost_valid_count{};
  uint32_t base = 0;
  uint8_t size = 0;
  std::array<uint8_t, 3> _reserved0{};
  std::array<uint16_t, 8> limits{};
  std::array<int32_t, 8> strides{};
  uint32_t flit_count = 0;
  uint16_t words_per_packet = 0;
  uint16_t zero_point_fetch_limit = 0;
  MainFetchTopologyChannelInfo fetch_network_topology_channel;
  uint8_t outer_size_log = 0;
  uint8_t outer_dim0_size_log = 0;
  uint8_t outer_dim1_size_log = 0;
  uint16_t outer_dim0_chunk_size = 0;
  uint16_t outer_dim1_chunk_size = 0;
  SliceBitmap custom_snoop_bitmap_mask;

  // None of the eight limits is zero.
  bool is_enabled() const;

  std::array<uint8_t, SIZE> to_bytes() const;
  static MainFetchUnit from_bytes(std::span<const uint8_t, SIZE> bytes);
  std::string debug() const;

  friend bool operator==(const MainFetchUnit&, const MainFetchUnit&) = default;
};
KV_REGISTER_LAYOUT(MainFetchUnit, mode_indirect_table, last_dim_info, last_dim_rightmost_valid_count, base, size,
                   _reserved0, limits, strides, flit_count, words_per_packet, zero_point_fetch_limit,
                   fetch_network_topology_channel, outer_size_log, outer_dim0_size_log, outer_dim1_size_log,
                   outer_dim0_chunk_size, outer_dim1_chunk_size, custom_snoop_bitmap_mask);

}  // namespace korvane::hw
