// The vocabulary of the tensor unit's fetch network: what the network does
// with the flits of the slices (`BroadcastKind`), the hardware topology it
// runs in, and the aliases that name the parts of the network's input
// layout, from which its stream and output layouts are built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/axis_proj.h"
#include "serde/serde.h"

namespace korvane {

// One broadcast axis of a custom dim1 broadcast.
struct CustomBroadcastAxisInfo {
  // Distance, in slice positions of the partitioning axes, between
  // neighbouring positions of this axis.
  uint64_t class_stride = 0;
  uint64_t size = 0;
  // Positions, from the first, whose data a receiving slice snoops.
  uint64_t slice_size = 0;
  friend bool operator==(const CustomBroadcastAxisInfo&, const CustomBroadcastAxisInfo&) = default;
};
KV_RECORD(CustomBroadcastAxisInfo, class_stride, size, slice_size);

// The hardware's one-byte topology code of the network.
KV_ENUM(FetchNetworkTopology, Direct, Dim0Broadcast, Dim1Broadcast, Dim1Leftward, Dim1Rightward, Transpose,
        InterTranspose, Rebalance, Custom, TransposedDim1Broadcast);

struct BroadcastKind {
  struct Direct {
    friend bool operator==(const Direct&, const Direct&) = default;
  };
  struct Transpose {
    uint64_t dim0_volume = 0;
    uint64_t dim1_volume = 0;
    friend bool operator==(const Transpose&, const Transpose&) = default;
  };
  struct Dim0Broadcast {
    uint64_t dim0_volume = 0;
    uint64_t dim1_volume = 0;
    uint64_t dim0_chunk_volume = 0;
    std::optional<AxisProj> tile_label;
    friend bool operator==(const Dim0Broadcast&, const Dim0Broadcast&) = default;
  };
  struct Dim1Broadcast {
    uint64_t dim0_volume = 0;
    uint64_t dim1_volume = 0;
    uint64_t dim0_chunk_volume = 0;
    std::optional<AxisProj> tile_label;
    friend bool operator==(const Dim1Broadcast&, const Dim1Broadcast&) = default;
  };
  struct InterTranspose {
    uint64_t dim0_volume = 0;
    uint64_t dim1_volume = 0;
    uint64_t dim0_chunk_volume = 0;
    friend bool operator==(const InterTranspose&, const InterTranspose&) = default;
  };
  struct TransposedDim1Broadcast {
    uint64_t dim0_volume = 0;
    uint64_t dim1_volume = 0;
    uint64_t dim0_chunk_volume = 0;
    std::optional<AxisProj> tile_label;
    friend bool operator==(const TransposedDim1Broadcast&, const TransposedDim1Broadcast&) = default;
  };
  struct Dim1Leftward {
    uint64_t dim0_volume = 0;
    uint64_t dim1_volume = 0;
    friend bool operator==(const Dim1Leftward&, const Dim1Leftward&) = default;
  };
  struct Dim1Rightward {
    uint64_t dim0_volume = 0;
    uint64_t dim1_volume = 0;
    friend bool operator==(const Dim1Rightward&, const Dim1Rightward&) = default;
  };
  struct CustomDim1Broadcast {
    std::vector<CustomBroadcastAxisInfo> broadcast_axes;
    uint64_t dim0_chunk_volume = 0;
    friend bool operator==(const CustomDim1Broadcast&, const CustomDim1Broadcast&) = default;
  };
  struct CustomBroadcast {
    MultiShape target_partitioning_shape;
    MultiShape in_slice_broadcast_axes;
    std::optional<MultiShape> stream_partitioning_shape;
    friend bool operator==(const CustomBroadcast&, const CustomBroadcast&) = default;
  };
  std::variant<Direct, Transpose, Dim0Broadcast, Dim1Broadcast, InterTranspose, TransposedDim1Broadcast,
               Dim1Leftward, Dim1Rightward, CustomDim1Broadcast, CustomBroadcast>
      value;

  // The variant name.
  std::string_view name() const;
  // "Name { field: value, ... }"; an absent tile label prints as "None".
  std::string debug() const;

  // (topology, dim0 volume, dim1 volume). The input shape is read only for
  // `CustomBroadcast`. An empty custom axis list or a last class stride of
  // 0 stops.
  std::tuple<FetchNetworkTopology, uint64_t, uint64_t> topology(const MultiShape& input_shape) const;
  // The kind with its dim0 chunk multiplied by `factor` where it has one
  // that the network can scale; unsupported kinds stop unless factor is 1.
  BroadcastKind scale_dim0_chunk(uint64_t factor) &&;
  // The dim0 volume of a custom broadcast, from the projections of the
  // input and the target partitioning along the stream partitioning (or
  // along the target when there is none).
  static uint64_t custom_broadcast_dim0_volume(const MultiShape& input_shape, const CustomBroadcast& kind,
                                               const std::optional<MultiShape>& stream_partitioning_shape);

  const Dim0Broadcast* as_dim0_broadcast() const { return std::get_if<Dim0Broadcast>(&value); }
  bool is_direct() const { return value.index() == 0; }

  friend bool operator==(const BroadcastKind&, const BroadcastKind&) = default;
};
KV_RECORD(BroadcastKind::Transpose, dim0_volume, dim1_volume);
KV_RECORD(BroadcastKind::Dim0Broadcast, dim0_volume, dim1_volume, dim0_chunk_volume, tile_label);
KV_RECORD(BroadcastKind::Dim1Broadcast, dim0_volume, dim1_volume, dim0_chunk_volume, tile_label);
KV_RECORD(BroadcastKind::InterTranspose, dim0_volume, dim1_volume, dim0_chunk_volume);
KV_RECORD(BroadcastKind::TransposedDim1Broadcast, dim0_volume, dim1_volume, dim0_chunk_volume, tile_label);
KV_RECORD(BroadcastKind::Dim1Leftward, dim0_volume, dim1_volume);
KV_RECORD(BroadcastKind::Dim1Rightward, dim0_volume, dim1_volume);
KV_RECORD(BroadcastKind::CustomDim1Broadcast, broadcast_axes, dim0_chunk_volume);
KV_RECORD(BroadcastKind::CustomBroadcast, target_partitioning_shape, in_slice_broadcast_axes,
          stream_partitioning_shape);
KV_VARIANT(BroadcastKind, value, Direct, Transpose, Dim0Broadcast, Dim1Broadcast, InterTranspose,
           TransposedDim1Broadcast, Dim1Leftward, Dim1Rightward, CustomDim1Broadcast, CustomBroadcast);

// The name of one part of a fetch-network layout, attached as an alias to
// the packed axis of the layout that holds it.
struct FnAlias {
  struct DIM2 {
    friend bool operator==(const DIM2&, const DIM2&) = default;
  };
  struct DIM1 {
    friend bool operator==(const DIM1&, const DIM1&) = default;
  };
  struct DIM0 {
    friend bool operator==(const DIM0&, const DIM0&) = default;
  };
  struct InSliceHead {
    friend bool operator==(const InSliceHead&, const InSliceHead&) = default;
  };
  struct InSliceDIM1Chunk {
    friend bool operator==(const InSliceDIM1Chunk&, const InSliceDIM1Chunk&) = default;
  };
  struct InSliceDIM0Chunk {
    friend bool operator==(const InSliceDIM0Chunk&, const InSliceDIM0Chunk&) = default;
  };
  // One axis standing for the product of `parts`.
  struct Tiled {
    std::vector<FnAlias> parts;
    std::optional<AxisProj> tile_axis;
    friend bool operator==(const Tiled&, const Tiled&);
  };
  std::variant<DIM2, DIM1, DIM0, InSliceHead, InSliceDIM1Chunk, InSliceDIM0Chunk, Tiled> value;

  static FnAlias tiled(std::vector<FnAlias> parts, std::optional<AxisProj> tile_axis) {
    return FnAlias{Tiled{std::move(parts), std::move(tile_axis)}};
  }

  // The alias text the part carries in a layout ("Tiled" for a tile).
  std::string_view name() const;
  // The name; a tile adds "(" + its parts + ", " + its axis + ")".
  std::string debug() const;

  // A copy of the aliased axis, looked up in `Partitioning` then `InSlice`;
  // "Cannot find packed_axes: {:?}".
  static Result<AxisProj> packed_axes(const MultiShape& shape, const FnAlias& alias);
  // The packed size of the aliased axis; a missing alias stops.
  static uint64_t packed_size(const MultiShape& shape, const FnAlias& alias);
  // The axis that stands for the alias in a stream layout.
  static AxisProj to_axis(const MultiShape& shape, const FnAlias& alias);

  friend bool operator==(const FnAlias&, const FnAlias&) = default;
};
inline bool operator==(const FnAlias::Tiled& a, const FnAlias::Tiled& b) {
  return a.parts == b.parts && a.tile_axis == b.tile_axis;
}
using FetchNetworkInputAxis = FnAlias;

// The input layout of the fetch network with the aliases of its parts, and
// the construction of the stream and output layouts from it.
struct FetchNetworkInputShape {
  MultiShape input_shape;
  BroadcastKind broadcast_kind;
  uint64_t flit_length = 0;

  static Result<FetchNetworkInputShape> create(MultiShape input_shape, BroadcastKind kind, uint64_t packet_volume,
                                               uint64_t flit_length);
  // (output shape, stream shape).
  Result<std::pair<MultiShape, MultiShape>> shapes() const;

  static Result<MultiShape> build_stream_shape(const MultiShape& shape, const std::vector<FnAlias>& partitioning,
                                               const std::vector<FnAlias>& in_slice);
  static Result<MultiShape> custom_dim1_broadcast_stream_shape(MultiShape shape,
                                                               const std::vector<CustomBroadcastAxisInfo>& axes);
};

// Adds n padding positions before the projection (wrapping it into a Pack
// when it is none) and collapses it again.
void pad_left(AxisProj& projection, uint64_t n);
// Pads the projection up to a multiple of m; returns the padding added.
uint64_t align_up_projection(AxisProj& projection, Packing* packing, uint64_t m);

// The read projection of `stream` onto `ram` for one class, without index
// tables ("indirect_map is not empty").
Result<Projection> class_read_projection(MultiShape ram, const MultiShape& stream, AxisClass c);

}  // namespace korvane
