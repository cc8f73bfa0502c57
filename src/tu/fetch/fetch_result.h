// How a fetch unit built from layouts reads SRAM: the fetch sequencer's
// output layout, the network's broadcast kind, the packet and the fetch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/fetch_network.h"
#include "ir_common/axis/fetch_padding.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "tu/fetch/multi_shape_fetch_sequencer.h"

namespace korvane::tu {

// The caller's fixed choices for a fetch sequencer built from layouts;
// absent members keep the sequencer's defaults.
struct FetchSequencerOptions {
  std::optional<Padding> padding;
  std::optional<ZeroPointInfo> zero_point_info;
  // Carried for the caller; the constructors do not read it.
  std::optional<std::pair<AxisSelector, std::vector<std::string>>> axis_selection;
  std::optional<TableLookupArgs> table_lookup;
};

struct FetchResult {
  MultiShape fs_output_shape;
  BroadcastKind broadcast_kind;
  uint64_t packet_volume = 0;
  uint64_t fetch_volume = 0;
  friend bool operator==(const FetchResult&, const FetchResult&) = default;
};

// The contiguous volume of the stream's in-slice walk over the RAM layout
// and the projection entries it was read from.
Result<std::pair<uint64_t, std::vector<AxisTagSizeStride>>> packet_volume_of(const MultiShape& stream,
                                                                               const MultiShape& ram);
// "packet part should not be broadcasted" when a stride-0 axis of size above
// 1 lies inside the packet.
Result<void> check_packet_not_broadcast(std::span<const AxisTagSizeStride> axes, uint64_t packet_volume);

// Elements per fetch for a contiguous volume `c` and a packet: the largest
// allowed fetch size that fits (see the rules with and without a table
// lookup); "No valid fetch size found" when none does.
Result<uint64_t> fetch_volume_for(uint64_t c, uint64_t packet, const ElementType& input_element_type,
                                  const ElementType& output_element_type, const FetchSequencerOptions& options,
                                  bool is_main_context);

// The result for one custom-base-applied SRAM input; `fn_output_shape`
// carries the packet as its access part.
Result<FetchResult> fetch_result_for(const MultiShape& sram_input_shape, const MultiShape& fn_output_shape,
                                     const MultiShape& fn_output_with_packet, const ElementType& input_element_type,
                                     const ElementType& output_element_type, const FetchSequencerOptions& options,
                                     bool is_main_context);

// Tries the custom-base-applied inputs in order; the first that gives a
// result wins.
Result<FetchResult> fetch_result(const MultiShape& sram_input_shape, const MultiShape& fn_output_shape,
                                 const std::pair<ElementType, ElementType>& element_types,
                                 const FetchSequencerOptions& options, bool is_main_context);

}  // namespace korvane::tu
