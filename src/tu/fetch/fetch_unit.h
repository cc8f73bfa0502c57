// The fetch unit: a fetch sequencer that walks an operand in SRAM paired
// with the fetch network that spreads its packets over the slices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.h"
#include "ir_common/axis/fetch_network.h"
#include "serde/serde.h"
#include "tu/fetch/fetch_network.h"
#include "tu/fetch/fetch_result.h"
#include "tu/fetch/fetch_sequencer.h"
#include "tu/fetch/multi_shape_fetch_sequencer.h"

namespace korvane::tu {

// The sequencer half of a fetch unit.
struct FetchSequencerKind {
  std::variant<FetchSequencer, MultiShapeFetchSequencer> value;

  const FetchSequencer* as_base() const { return std::get_if<FetchSequencer>(&value); }
  const MultiShapeFetchSequencer* as_multi() const { return std::get_if<MultiShapeFetchSequencer>(&value); }

  friend bool operator==(const FetchSequencerKind&, const FetchSequencerKind&) = default;
};
KV_VARIANT(FetchSequencerKind, value, Base, Multi);

struct FetchUnit {
  FetchSequencerKind fetch_sequencer;
  FetchNetwork fetch_network;

  // Pairs the halves. A sequencer in the default `PreserveValidFlits` mode
  // is tuned to the network's packet (and the packet to the sequencer's
  // tail alignment); any other sequencer is paired unchecked.
  static Result<FetchUnit> new_unit(FetchSequencer seq, FetchNetwork net);

  // Builds a multi-shape unit that reads `sram_input_shape` and delivers
  // exactly `fn_output_shape`, with its cycle count (at least `min_cycles`).
  static Result<std::pair<FetchUnit, uint64_t>> from_shape(MultiShape sram_input_shape, MultiShape fn_output_shape,
                                                           ElementType input_element_type,
                                                           ElementType output_element_type,
                                                           FetchSequencerOptions options, bool is_main_context,
                                                           std::optional<uint64_t> min_cycles);
  // from_shape without a lower bound, the cycle count dropped.
  static Result<FetchUnit> from_shape_unit(MultiShape sram_input_shape, MultiShape fn_output_shape,
                                           ElementType input_element_type, ElementType output_element_type,
                                           FetchSequencerOptions options, bool is_main_context);

  // Rebuilds the network with the kind; a base sequencer that preserves
  // valid flits refuses a change of the packet's SRAM words (the network
  // stays rebuilt).
  Result<void> set_broadcast_kind(const BroadcastKind& kind);

  // The layout the unit delivers: the network's output.
  const MultiShape& output_shape() const { return fetch_network.output_shape; }

  friend bool operator==(const FetchUnit&, const FetchUnit&) = default;
};
KV_RECORD(FetchUnit, fetch_sequencer, fetch_network);

}  // namespace korvane::tu
