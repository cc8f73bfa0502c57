// The vector route unit's 104-byte register range: where each packet of the
// data path goes into the vector engine (global accumulator output, vector
// reduce unit, vector arithmetic unit, next slice), and how it is indexed,
// masked and compacted on the way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "hw/bit_record.h"
#include "hw/register_layout.h"
#include "serde/enum.h"

namespace korvane::hw {

// The 2-bit comparison of an execution condition.
KV_ENUM(CmpOp, False, True, Equal, NotEqual);
// The 4-bit source of a route field; 6 to 15 are invalid.
KV_ENUM(RouteSource, Null, FromDataPath, FromReduceChannel, FromDistributeChannel, FromVRU, FromVAU);
KV_ENUM(RouteDestination, NextSlice, ReduceUnit, ArithmeticUnit);
KV_ENUM(CompactionType, Nop, Conditional, Static);
KV_ENUM(CastCompactionType, Nop, Int4, Int8, Int16, Float8e4m3, Float8e5m2, Bfloat16, Float16);

// The source code under which a destination's output shows: NextSlice 3,
// ReduceUnit 4 (FromVRU), ArithmeticUnit 5 (FromVAU).
RouteSource route_source_of(RouteDestination destination);

struct VectorRouteUnitSource : BitRecord<VectorRouteUnitSource, 2> {
  KV_BIT_FIELDS(VectorRouteUnitSource, 2,
                (ve_data_io_source, 4, RouteSource),
                (gacc_out_source, 4, RouteSource),
                (reduce_unit_source, 4, RouteSource),
                (arith_unit_source, 4, RouteSource));

  // The data output straight from the data path, nothing else routed.
  static VectorRouteUnitSource data_path_only();
  bool has_data_io_source() const;
  // Adds `destination` behind the current data output and makes it the data
  // output. Already the data output: unchanged. Already feeding another
  // unit: the error "{destination} is already registered destination".
  Result<VectorRouteUnitSource> register_destination(RouteDestination destination) const;
  // The same step without the already-registered checks.
  VectorRouteUnitSource route_through(RouteDestination destination) const;
};

struct OriginalAxisDims : BitRecord<OriginalAxisDims, 8> {
  KV_BIT_FIELDS(OriginalAxisDims, 8,
                (lowered_dim0, 4, Bits), (lowered_dim1, 4, Bits), (lowered_dim2, 4, Bits), (lowered_dim3, 4, Bits),
                (lowered_dim4, 4, Bits), (lowered_dim5, 4, Bits), (lowered_dim6, 4, Bits), (lowered_dim7, 4, Bits),
                (partition0, 1, Bits), (_reserved0, 1, Reserved),
                (partition1, 1, Bits), (_reserved1, 1, Reserved),
                (partition2, 1, Bits), (_reserved2, 1, Reserved),
                (partition3, 1, Bits), (_reserved3, 1, Reserved),
                (_reserved4, 24, Reserved));
};

struct CompactionMode : BitRecord<CompactionMode, 2> {
  KV_BIT_FIELDS(CompactionMode, 2,
                (compaction_mode, 2, CompactionType),
                (_reserved0, 2, Reserved),
                (compaction_cmp_op, 2, CmpOp),
                (_reserved1, 2, Reserved),
                (compaction_execution_id, 4, Bits),
                (compaction_execution_id_mask, 4, Bits));
};

struct CastCompactionMode : BitRecord<CastCompactionMode, 1> {
  KV_BIT_FIELDS(CastCompactionMode, 1,
                (mode, 3, CastCompactionType),
                (_reserved0, 1, Reserved),
                (count, 4, Bits));
};

struct VectorRouteUnit {
  static constexpr size_t SIZE = 104;

  VectorRouteUnitSource vector_route_unit_source;
  uint8_t reserved_ = 0;
  uint8_t valid_generator_mode = 0;
  uint8_t route_mask = 0;
  uint8_t route_group_size = 0;
  uint16_t index_base = 0;
  std::array<uint16_t, 8> index_limits{};
  std::array<int16_t, 8> index_strides{};
  std::array<uint16_t, 8> lowered_limit{};
  std::array<int16_t, 8> lowered_stride{};
  OriginalAxisDims original_dim;
  // One count per original axis.
  std::array<uint16_t, 4> original_valid_count{};
  std::array<uint8_t, 4> slice_mask{};
  std::array<uint8_t, 4> slice_match{};
  CompactionMode compaction_mode;
  CastCompactionMode cast_compaction_mode;
  std::array<uint8_t, 5> _reserved{};

  // The data output comes from somewhere (stops on an invalid source code).
  bool is_enabled() const;

  std::array<uint8_t, SIZE> to_bytes() const;
  static VectorRouteUnit from_bytes(std::span<const uint8_t, SIZE> bytes);
  std::string debug() const;

  friend bool operator==(const VectorRouteUnit&, const VectorRouteUnit&) = default;
};
KV_REGISTER_LAYOUT(VectorRouteUnit, vector_route_unit_source, reserved_, valid_generator_mode, route_mask,
                   route_group_size, index_base, index_limits, index_strides, lowered_limit, lowered_stride,
                   original_dim, original_valid_count, slice_mask, slice_match, compaction_mode,
                   cast_compaction_mode, _reserved);

// What the route unit needs of a vector-engine pass's reduce stage.
struct ReduceStageRoute {
  uint64_t route_mask = 0;
  uint64_t group_bitmap = 0;
  std::vector<int64_t> index_limits;
  std::vector<int64_t> index_strides;
  std::array<uint64_t, 8> lowered_dims{};
  std::array<uint64_t, 4> partitions{};
  uint8_t valid_generator_mode = 0;
  std::array<uint16_t, 8> lowered_limit{};
  std::array<int16_t, 8> lowered_stride{};
  std::array<uint16_t, 4> original_valid_count{};
  std::array<uint8_t, 4> slice_mask{};
  std::array<uint8_t, 4> slice_match{};
};

// The second optional stage of a pass: compaction by casting.
struct CastCompactionStage {
  CastCompactionType mode = CastCompactionType::Nop;
  uint64_t count = 0;
};

// The route description of one vector-engine pass.
struct VectorRoutePass {
  std::optional<ReduceStageRoute> reduce;
  std::optional<CastCompactionStage> cast_compaction;
};

Result<VectorRouteUnit> build_vector_route_unit(const VectorRoutePass& pass);

}  // namespace korvane::hw
