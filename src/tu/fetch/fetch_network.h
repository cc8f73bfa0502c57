// The fetch network between the fetch sequencer and the operation unit: it
// carries the sequencer's packets over one or two channels and spreads them
// over the slices of a cluster by a broadcast kind. The record keeps the
// three layouts of the data (as it enters, as it streams, as it arrives)
// and derives the values of the fetch unit's network registers.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/fetch_network.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/projection.h"
#include "serde/enum.h"
#include "serde/serde.h"

namespace korvane {
struct BufferShape;
}

namespace korvane::tu {

// Where the packet volume of a new network comes from.
struct PacketVolumeSource {
  // The size of the input's innermost in-slice axis.
  struct LastInSliceAxis {};
  // The input's tail-aligned volume.
  struct AlignedTail {};
  struct Given {
    uint64_t value = 0;
  };
  std::variant<LastInSliceAxis, AlignedTail, Given> value;
};

// One axis list of a buffer shape.
KV_ENUM(BufferShapeAxisList, Chip, Cluster, Partitioning, InSlice, Tail);

// The label of the packet axis of a network's input.
inline constexpr std::string_view kFetchNetworkPacketLabel = "fn_packet";

struct FetchNetwork {
  MultiShape input_shape;
  ElementType element_type;
  uint64_t num_channels = 1;
  BroadcastKind broadcast_kind;
  uint64_t packet_volume = 0;
  MultiShape stream_shape;
  MultiShape output_shape;
  bool auto_merge = false;

  friend bool operator==(const FetchNetwork&, const FetchNetwork&) = default;

  // Builds the stream and output layouts for the kind and verifies the
  // result.
  static Result<FetchNetwork> build(MultiShape input_shape, ElementType element_type, BroadcastKind broadcast_kind,
                                    PacketVolumeSource packet_volume, uint64_t num_channels);
  // The input is the buffer shape's layout with its tail as the packet
  // ("fn_packet"); the packet volume is the aligned tail volume.
  static Result<FetchNetwork> from_buffer_shape(const BufferShape& shape, ElementType element_type,
                                                BroadcastKind broadcast_kind, uint64_t num_channels,
                                                bool auto_merge);
  // `Direct`, one channel, no merging.
  static Result<FetchNetwork> from_buffer_shape(const BufferShape& shape, ElementType element_type);

  // Elements per flit over all channels.
  uint64_t flit_length() const;
  uint64_t flit_bytes() const;
  // SRAM words of one packet, 1 to 65535.
  Result<uint64_t> words_per_packet() const;
  // Flits of one packet, rounded up; a failing words_per_packet stops.
  uint64_t flits_per_packet() const;
  // The streamed elements (the input's in-slice volume) rounded up to whole
  // packets of whole flits; a zero packet stops.
  uint64_t aligned_stream_volume() const;
  // Packets in the input; an inexact division stops.
  uint64_t num_packets() const;
  // Flits in the output; an inexact division stops.
  uint64_t num_output_flits() const;
  // The `channel_config` register bit: 0 for one channel, 1 for two.
  uint8_t channel_config() const;
  // The topology code and its two dimension sizes.
  std::tuple<FetchNetworkTopology, uint64_t, uint64_t> topology() const;

  Result<BufferShape> input_buffer_shape() const;
  Result<BufferShape> output_buffer_shape() const;

  // Rounds the packet axis up to a multiple of `alignment` and recomputes
  // the stream and output layouts. Steps done before a failure stay.
  Result<void> resize_packet(uint64_t alignment);
  // Rebuilds the network with another kind; a failing rebuild stops.
  void set_broadcast_kind(BroadcastKind kind);
  // Rebuilds the network with one axis list of the input buffer shape
  // replaced; a failing rebuild stops.
  void replace_input_axes(BufferShapeAxisList list, std::vector<AxisTagSize> axes);

  Result<void> verify() const;

  // Where the input lies for every position of the output (`to_output`) or
  // of the stream.
  Result<ExtProjection> projection(bool to_output) const;

  // "FetchNetwork { input_shape: .., stream_shape: .., output_shape: ..,
  // flit_length: .., element_type: .., words_per_packet: .., broadcast_kind:
  // .. }".
  std::string debug_string() const;
};
KV_RECORD(FetchNetwork, input_shape, element_type, num_channels, broadcast_kind, packet_volume, stream_shape,
          output_shape, auto_merge);

// The custom-broadcast rules: a power-of-two target partitioning that
// covers the slices, broadcast axes taken in order from the input's
// partitioning, target axes that are broadcast or come from the input's
// partitioning.
Result<void> check_custom_broadcast(const MultiShape& input_shape, const BroadcastKind::CustomBroadcast& kind);

}  // namespace korvane::tu
