// The loads from SRAM into the tensor register file (plain and multi-shape),
// the vector register file and the lookup table.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "serde/serde.h"
#include "tu/aligned_num.h"
#include "tu/compute/commit_unit.h"
#include "tu/compute/execution_context.h"
#include "tu/fetch/fetch_network.h"
#include "tu/fetch/fetch_sequencer.h"
#include "tu/fetch/multi_shape_fetch_sequencer.h"
#include "tu/unit_records.h"

namespace korvane::tu {

// Whether a loop list walks memory without gaps: each entry of size above 1,
// in list order, spans exactly to the stride of the next such entry.
bool is_contiguous_loop_list(std::span<const AxisTagSizeStride> loops);

// The load fed by a fetch sequencer over a buffer-shaped source.
struct CommandStoTrf {
  LoadTensorRegisterFile load_tensor_register_file;

  const FetchSequencer& fetch_sequencer() const { return load_tensor_register_file.load_register_file.fetch_sequencer; }
  const FetchNetwork& fetch_network() const { return load_tensor_register_file.load_register_file.fetch_network; }
  const ExecutionContext& execution_context() const { return load_tensor_register_file.execution_context; }
  // The layout the load leaves in the register file.
  const MultiShape& output_shape() const { return load_tensor_register_file.output_shape; }

  friend bool operator==(const CommandStoTrf&, const CommandStoTrf&) = default;
};
KV_RECORD(CommandStoTrf, load_tensor_register_file);

// The load fed by a multi-shape fetch sequencer.
struct CommandStoTrfMultiShape {
  MultiShapeFetchSequencer fetch_sequencer;
  FetchNetwork fetch_network;
  WriteToTensorRegisterFile write_to_trf;

  // The multi-shape limits of the register-file load: flits per packet and
  // dim-0 chunk size below 256, no dynamic zero point and, on the first
  // architecture only, a contiguous projection and packets of whole flits;
  // then the fetch network's own checks.
  Result<void> verify() const;
  // The register-file rows written per MAC row: the valid bytes of the
  // write over `mac_rows` over `fetch_network_width`, both exact (stops
  // otherwise).
  uint64_t register_file_write_row_count() const;

  friend bool operator==(const CommandStoTrfMultiShape&, const CommandStoTrfMultiShape&) = default;
};
KV_RECORD(CommandStoTrfMultiShape, fetch_sequencer, fetch_network, write_to_trf);

struct CommandStoVrf {
  MultiShapeFetchSequencer fetch_sequencer;
  FetchNetwork fetch_network;
  ElementType vrf_element_type;
  // The first VRF row, in units of the aligned fetch-network width.
  VrfAddress vrf_address;
  // The layout of the loaded data inside the register file.
  MultiShape output_shape;
  WriteToVectorRegisterFile write_to_vrf;
  ExecutionContext execution_context = ExecutionContext::sub();

  // The flit of the execution context: `fetch_network_width`, doubled for
  // the main context with two channels.
  uint64_t flit_size() const;
  // The network's own checks, the room in the register file, an `rf_size`
  // of whole fetch-network widths and a tail alignment of one flit.
  Result<void> verify() const;

  friend bool operator==(const CommandStoVrf&, const CommandStoVrf&) = default;
};
KV_RECORD(CommandStoVrf, fetch_sequencer, fetch_network, vrf_element_type, vrf_address, output_shape, write_to_vrf,
          execution_context);

// The argument registers of a table load: `LoadTableArg0` (fetch base, fetch
// limit, lookup width, banks) and `LoadTableArg1` (commit base, topology,
// slice and broadcast sizes, words per packet).
struct LoadTableArgs {
  uint64_t arg0 = 0;
  uint64_t arg1 = 0;
  friend bool operator==(const LoadTableArgs&, const LoadTableArgs&) = default;
};

// The load of a lookup table, held in `table_dup_count` copies (1, 2, 4 or
// 8); the value element type is that of the sequencer.
struct CommandStoTab {
  FetchSequencer fetch_sequencer;
  FetchNetwork fetch_network;
  CommitUnit commit_unit;
  uint64_t table_dup_count = 1;
  ElementType key_element_type;

  // The element type of the table's values.
  const ElementType& value_element_type() const { return fetch_sequencer.sequencer.element_type; }
  // Whether the command can be issued as the short instruction: a direct
  // or dim0/dim1 broadcast network (a dim0 chunk of 1) over a source whose
  // tail is one SRAM word of values.
  Result<void> verify_short_instruction() const;
  // The two argument registers for the table at `fetch_base_words` and the
  // banks at `commit_base_words` (both in SRAM words). A value beyond its
  // integer type is an error; one beyond its bit field stops.
  Result<LoadTableArgs> load_table_args(uint32_t fetch_base_words, uint32_t commit_base_words) const;

  friend bool operator==(const CommandStoTab&, const CommandStoTab&) = default;
};
KV_RECORD(CommandStoTab, fetch_sequencer, fetch_network, commit_unit, table_dup_count, key_element_type);

}  // namespace korvane::tu
