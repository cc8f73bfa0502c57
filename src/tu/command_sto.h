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
#include "tu/load_trf_args.h"
#include "tu/unit_records.h"

namespace korvane::tu {

// Whether a loop list walks memory without gaps: each entry of size above 1,
// in list order, spans exactly to the stride of the next such entry.
bool is_contiguous_loop_list(std::span<const AxisTagSizeStride> loops);

// The loop list of a multi-shape fetch: the sequencer's fetch loops in bytes
// (outermost first).
Result<std::vector<AxisTagSizeStride>> fetch_loop_list(const MultiShapeFetchSequencer& sequencer);

// The strided fetch of a multi-shape sequencer (strided_fetch_of_loops of
// its fetch loops) and the base address of the walk for the given SRAM base
// rows (an empty list reads as the single row 0).
Result<StridedFetch> strided_fetch_description(const MultiShapeFetchSequencer& sequencer,
                                               std::span<const uint32_t> bases);

// The projection rule of the register-file loads: a fetch whose loop list
// is contiguous passes; any other projection needs a tessarin_s chip, sizes
// below 255, strides (all but the innermost) of whole 8-byte multiples up to
// 2032 bytes and at most four trailing entries of size 1.
Result<void> verify_fetch_projection(const MultiShapeFetchSequencer& sequencer);

struct LoadVrfArgs {
  uint64_t arg0 = 0, arg1 = 0, arg2 = 0, arg3 = 0;
  friend bool operator==(const LoadVrfArgs&, const LoadVrfArgs&) = default;
};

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
  // verify_fetch_projection on this command's sequencer.
  Result<void> verify_projection() const;
  // The four register words: the type conversion, the projection rule, the
  // fetch geometry (a linear fetch moves whole packets of the data offset
  // into the fetch base) and the range-checked fields. `custom_bases` goes
  // to the strided-fetch description unchanged.
  Result<LoadTrfArgs> to_load_trf_args(std::span<const uint32_t> custom_bases, uint32_t fetch_base_row,
                                       uint8_t zeropoint, uint8_t write_mode) const;

  friend bool operator==(const CommandStoTrfMultiShape&, const CommandStoTrfMultiShape&) = default;
};

// The outcome of building a multi-shape register-file load: `Verified` to
// be used as is, `Unverified` (wrong context or a failed check, the reason
// dropped) for the caller to turn into the single-shape load.
struct StoTrfBuild {
  enum class Status { Verified, Unverified };
  Status status = Status::Unverified;
  CommandStoTrfMultiShape command;
  ExecutionContext execution_context;
};

// Builds the load of `input_shape` (in SRAM) into the register-file layout
// `trf_shape`: its `TrfMacRows` axes become the outermost in-slice axes the
// fetch unit delivers and are spread over the MAC rows again by the write.
// Errors of the shape edits, the fetch unit and the write stage are
// returned.
Result<StoTrfBuild> new_sto_trf_multi_shape(MultiShape input_shape, const MultiShape& trf_shape,
                                            ElementType input_element_type, const ElementType& output_element_type,
                                            std::optional<int32_t> zero_point, ExecutionContext execution_context);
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
  // Sets `output_shape`: the network's output window of `rf_size` bytes at
  // `data_offset`, with a "write_row_interleave" axis of `write_row_stride`
  // rows in front of each 32-byte row when the stride is set.
  Result<void> compute_output_shape();
  // verify_fetch_projection on this command's sequencer.
  Result<void> verify_projection() const;
  // The four register words for the source at `sram_base` and the first
  // VRF row `vrf_row`.
  Result<LoadVrfArgs> to_load_vrf_args(uint32_t sram_base, uint32_t vrf_row) const;

  friend bool operator==(const CommandStoVrf&, const CommandStoVrf&) = default;
};

// What a vector-register-file load is built from: the source, the element
// types, where in the fetched stream the written data starts, an optional
// layout for the fetch sequencer to deliver, and the network's broadcast.
struct StoVrfParams {
  MultiShape input_shape;
  ElementType input_element_type;
  ElementType vrf_element_type;
  uint64_t data_offset = 0;
  std::optional<MultiShape> fetch_output_shape;
  BroadcastKind broadcast_kind{BroadcastKind::Direct{}};
};
// A new load in the sub context at VRF address 0 that writes the whole
// output of its network; errors of the fetch path and of the output shape
// are returned.
Result<CommandStoVrf> new_sto_vrf(const StoVrfParams& params);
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
