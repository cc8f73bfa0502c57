// The unit records of a tensor-unit execution and of the register-file loads
// that carry no behaviour of their own here: the global adder tree, the
// cast-compaction unit, the register-file write stages and the register-file
// load records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "hw/vector_route_unit.h"
#include "hw/vector_unit.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "serde/serde.h"
#include "tu/compute/execution_context.h"
#include "tu/compute/strided_access.h"
#include "tu/fetch/fetch_network.h"
#include "tu/fetch/fetch_sequencer.h"
#include "tu/load_trf_args.h"

namespace korvane::tu {

// ---------------------------------------------------------------------------
// Global adder tree

KV_ENUM(GatContractionMode, GatAdd, GatMax, GatMin, GatMul, GatAddSat);

// How the valid elements of the adder tree's input are described.
struct GatValidCount {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct OriginalShape {
    korvane::OriginalShape shape;
    friend bool operator==(const OriginalShape&, const OriginalShape&) = default;
  };
  std::variant<None, OriginalShape> value;
  friend bool operator==(const GatValidCount&, const GatValidCount&) = default;
};
KV_RECORD(GatValidCount::OriginalShape, shape);
KV_VARIANT(GatValidCount, value, None, OriginalShape);

// Cross-slice reduction or broadcast after the compute stage.
struct GlobalAdderTree {
  MultiShape input_shape;
  MultiShape output_shape;
  ElementType element_type;
  GatContractionMode contraction_mode = GatContractionMode::GatAdd;
  // Slices combined into one result: a power of two up to `num_slices`.
  uint64_t contraction_size = 1;
  // The slice-offset bits that vary inside a contraction group.
  uint64_t routing_mask = 0;
  std::optional<GatValidCount> valid_count;
  ExecutionContext context;

  // The checks of the record: the element type suits the mode ("invalid
  // element type {}"), the contraction size is at most `num_slices`
  // ("invalid contraction_size {}") and a power of two ("contraction size({})
  // is not power of two"), an `OriginalShape` valid count builds a valid-count
  // generator over the input (its error returned; `None` describes no valid
  // count and checks nothing), and the routing indexer can be built.
  Result<void> verify() const;
  // Where the output's in-slice positions lie in the input once the
  // innermost `gat_data_width` elements (the GAT data word, "gat_tail") are
  // taken off: the output projected onto the shortened input over the
  // in-slice class, in slice units.
  static Result<Projection> tail_placement(const MultiShape& input_shape, const MultiShape& output_shape);
  // The routing indexer of the record's tail placement: its base ("indexer
  // base is out of bound" from 256 on) and the access over the placement
  // with base 0, the axes after the outermost merged where they chain.
  Result<std::pair<uint8_t, StridedAccess>> indexer() const;
  // The vector reduce unit programmed for the mode: the chosen stage routed
  // after the chain end and its operation record set; "not supported
  // element type {} for add" (max, min, mul, add_sat) for a type the mode
  // does not take.
  static Result<hw::VectorReduceUnit> op_mode_registers(const ElementType& element_type,
                                                        GatContractionMode contraction_mode);

  friend bool operator==(const GlobalAdderTree&, const GlobalAdderTree&) = default;
};

// The slice-offset bits that vary inside a contraction group: every
// position of the placement ORed together, masked to the group.
uint64_t gat_routing_mask(const Projection& placement, uint64_t contraction_size);
KV_RECORD(GlobalAdderTree, input_shape, output_shape, element_type, contraction_mode, contraction_size,
          routing_mask, valid_count, context);

// ---------------------------------------------------------------------------
// Cast compaction

// Casts the 32-bit values leaving the vector engine and packs
// `compaction_count` narrowed elements together (1: cast only).
struct CastCompaction {
  MultiShape input_shape;
  ElementType output_element_type;
  uint64_t compaction_count = 1;

  // The record, verified; the first error of the checks otherwise.
  static Result<CastCompaction> new_unit(MultiShape input_shape, ElementType output_element_type,
                                         uint64_t compaction_count);
  // The checks, in order: a supported output type ("unsupported output
  // element type({})"), a count from 1 to the largest
  // ("invalid compaction count"), and an in-slice volume in whole groups of
  // `compaction_count` x `ve_max_access_width` ("not supported
  // shape(shape: {}, compaction_count: {})").
  Result<void> verify() const;
  // Float32 for the float outputs, RawInt32 for the integer ones;
  // "unsupported output element type {}" for any other.
  Result<ElementType> input_element_type() const;
  // The narrowed values that fit one input value; stops for an unsupported
  // output type (a verified record has none).
  uint64_t max_compaction_count() const;
  // The unit's output layout: the in-slice class aligned to whole groups,
  // each group's `ve_max_access_width` x `compaction_count` elements packed
  // as one row and the rows before it aligned to the largest compaction;
  // an incomplete compaction narrows the tail alignment to one flit of
  // output elements.
  Result<MultiShape> output_shape() const;
  // The register mode of the output type; the error of
  // input_element_type() for an unsupported one.
  Result<hw::CastCompactionType> cast_compaction_mode() const;
  // "CastCompaction { input_shape: .., input_element_type: .., output_shape:
  // .., output_element_type: .., compaction_count: .. }", the derived
  // entries as their accessor's value or error; `pretty` gives one entry
  // per line.
  std::string debug(bool pretty = false) const;
  // "input {}\ncompaction_count: {}, output_element_type: {}\noutput {}\n".
  std::string to_string() const;

  friend bool operator==(const CastCompaction&, const CastCompaction&) = default;
};
KV_RECORD(CastCompaction, input_shape, output_element_type, compaction_count);

// ---------------------------------------------------------------------------
// Register-file writes

KV_ENUM(RegisterFileType, TensorRegisterFile, VectorRegisterFile);

// The packing entries a caller lays over a layout: axis tag -> packed
// projection.
using AxisMap = std::map<AxisTag, AxisProj>;

// Every `Axis` of every class (inside packed axes too) whose tag is a key of
// the map, or which is a packing alias of a key, takes the packed size of
// that entry; the entries join the shape's packing table. An empty map
// changes nothing.
void extend_packing(MultiShape& shape, const AxisMap& axis_map);

// The write of fetched flits into a register file; offsets and sizes in
// bytes.
struct WriteToRegisterFile {
  RegisterFileType register_file_type = RegisterFileType::TensorRegisterFile;
  MultiShape source_shape;
  ElementType element_type;
  uint64_t data_offset = 0;
  uint64_t rf_offset = 0;
  uint64_t rf_size = 0;
  uint64_t write_flits_per_period = 1;
  uint64_t write_valid_flits_per_period = 1;
  uint64_t interleaving_flit_count = 0;
  uint64_t flit_size = 0;

  // The bytes of `rf_size` that survive the flit pruning: whole periods
  // keep their valid flits, a last partial period at most as many. A zero
  // flit size or period stops.
  uint64_t valid_bytes() const;
  uint64_t valid_size() const { return valid_bytes(); }

  // The write of `source_shape` with the caller's axis map applied, its flit
  // one `fetch_network_width` (two with `dual`), verified; a verification
  // error carries the record's pretty debug form.
  static Result<WriteToRegisterFile> new_write(RegisterFileType register_file_type, MultiShape source_shape,
                                               const AxisMap& axis_map, ElementType element_type,
                                               uint64_t data_offset, uint64_t rf_offset, uint64_t rf_size,
                                               uint64_t write_flits_per_period, uint64_t write_valid_flits_per_period,
                                               uint64_t interleaving_flit_count, bool dual);
  // The layout of the written data: the source itself when every flit is
  // written from offset 0 and `rf_size` covers the slice, else one untagged
  // tail axis of the written elements under the source's partitioning.
  Result<BufferShape> output_shape() const;
  // The checks of the write, in order: the source converts to a buffer
  // shape; the offset alignment and capacity of the target register file
  // (and, for the tensor register file, no more valid flits than flits per
  // period); `rf_size` in whole `fetch_network_width`s; the source's tail
  // alignment is one flit of elements.
  Result<void> verify() const;
  // "WriteToRegisterFile { register_file_type: .., input_shape: ..,
  // output_shape: .., element_type: .., data_offset: .., ... }"; `pretty`
  // gives one entry per line.
  std::string debug(bool pretty = false) const;

  friend bool operator==(const WriteToRegisterFile&, const WriteToRegisterFile&) = default;
};
// The write fits the register file of the context: `rf_offset` bytes on
// each of the `mac_rows` rows plus the valid bytes, against the whole
// `register_file_size` in the sub context and half of it in the main one;
// "insufficient register file: required {}" otherwise.
Result<void> check_register_file_capacity(const WriteToRegisterFile& write, uint64_t mac_rows,
                                          const ExecutionContext& context);
KV_RECORD(WriteToRegisterFile, register_file_type, source_shape, element_type, data_offset, rf_offset, rf_size,
          write_flits_per_period, write_valid_flits_per_period, interleaving_flit_count, flit_size);

// The tensor-register-file write stage: the write, the MAC-row count it is
// spread over, and the layout inside the register file.
struct WriteToTensorRegisterFile {
  WriteToRegisterFile write_to_register_file;
  uint64_t mac_rows = 1;
  MultiShape output_shape;

  // The stage of a write spread over the MAC-row axes: `mac_rows` is the
  // product of their sizes (1 for none), `output_shape` the layout the write
  // leaves in the register file. MAC-row axes must be plain axes.
  static Result<WriteToTensorRegisterFile> new_stage(WriteToRegisterFile write, std::vector<AxisProj> mac_rows_axes);
  friend bool operator==(const WriteToTensorRegisterFile&, const WriteToTensorRegisterFile&) = default;
};
// The layout the write leaves in the tensor register file, from its source
// shape's in-slice elements: the window of `rf_size` bytes at `data_offset`;
// with two or more MAC rows the axes of the given tags gathered into a
// `TrfMacRows` class where the `InSlice` class stands (their in-slice
// stride must be `interleaving_flit_count` flits when that is set); the
// pruned flits of every period dropped; `rf_offset` bytes of padding in
// front. Errors of the shape edits are returned.
Result<MultiShape> compute_trf_output_shape(const WriteToRegisterFile& write, std::span<const AxisTag> mac_rows_tags,
                                            uint64_t mac_rows);

KV_RECORD(WriteToTensorRegisterFile, write_to_register_file, mac_rows, output_shape);

// The vector-register-file write stage, in bytes; a `write_row_stride` of 0
// writes the rows without interleaving.
struct WriteToVectorRegisterFile {
  uint64_t data_offset = 0;
  uint64_t rf_size = 0;
  uint64_t write_row_offset = 0;
  uint64_t write_row_stride = 0;
  friend bool operator==(const WriteToVectorRegisterFile&, const WriteToVectorRegisterFile&) = default;
};
KV_RECORD(WriteToVectorRegisterFile, data_offset, rf_size, write_row_offset, write_row_stride);

// ---------------------------------------------------------------------------
// Register-file loads

// A generic register-file load: a fetch over a buffer-shaped source, the
// network and the write.
struct LoadRegisterFile {
  FetchSequencer fetch_sequencer;
  FetchNetwork fetch_network;
  WriteToRegisterFile write_to_rf;
  // Carried with the record; a load built from shapes leaves it 0.
  uint64_t buffer = 0;

  // The load of the network's output into the register file: the whole
  // slice from offset 0, one flit per period, verified once with a flit of
  // one `fetch_network_width`; then the flit covers the network's channels
  // and the load is verified. Errors carry the rejected record's pretty
  // debug form.
  static Result<LoadRegisterFile> from_shape(FetchSequencer fetch_sequencer, FetchNetwork fetch_network,
                                             RegisterFileType register_file_type, const AxisMap& axis_map);
  // The broadcast kinds a load supports, the dim0 chunk limits of
  // `InterTranspose` and `Dim0Broadcast`, the write inside the fetched slice,
  // then the network's and the write's own checks.
  Result<void> verify() const;
  friend bool operator==(const LoadRegisterFile&, const LoadRegisterFile&) = default;
};
KV_RECORD(LoadRegisterFile, fetch_sequencer, fetch_network, write_to_rf, buffer);

// The fetch projection rule of a register-file load: a fetch whose loop list
// is contiguous passes; any other needs a tessarin_s chip ("projection is
// tessarin-s only feature"), projection sizes below 255 ("invalid
// projection size"), strides (all but the innermost) of whole 8-byte
// multiples up to 2032 bytes ("invalid projection strides") and at most
// four trailing entries of size 1 ("invalid projection length").
Result<void> verify_load_projection(const LoadRegisterFile& load);

// The projection rule of a register-file write whose output carries a
// projection (entries outermost first): a plain projection passes; any other
// needs a tessarin_s chip ("projection is tessarin-s only feature"), entry
// sizes up to 254 ("invalid projection size"), the strides of all entries
// but the first in whole 8-byte multiples up to 2032 bytes ("invalid
// projection strides") and at most four trailing entries of size 1 ("invalid
// projection length").
Result<void> check_projection(std::span<const AxisTagSizeStride> projection, const ElementType& element_type,
                              bool is_plain);

// The strided fetch of a sequencer (strided_fetch_of_loops of its fetch
// loops) and the base address of the walk for the given SRAM base rows (an
// empty list reads as the single row 0).
Result<StridedFetch> strided_fetch_description(const FetchSequencer& sequencer, std::span<const uint32_t> bases);

// A load into the tensor register file, its data spread over the MAC rows
// by `mac_rows_axes`.
struct LoadTensorRegisterFile {
  LoadRegisterFile load_register_file;
  std::vector<AxisTagSize> mac_rows_axes;
  MultiShape output_shape;
  ExecutionContext execution_context;

  // The load of `load_register_file` spread over `mac_rows_axes`, run in
  // the sub context: its register-file layout is computed, then the record
  // is validated. A layout error is returned as is; a validation error
  // carries the record's debug text.
  static Result<LoadTensorRegisterFile> new_load(LoadRegisterFile load_register_file,
                                                 std::vector<AxisTagSize> mac_rows_axes);

  // The product of the MAC-row axis sizes (1 for none).
  uint64_t mac_rows() const;
  // The register-file rows written per MAC row: the valid bytes over
  // `mac_rows` over `fetch_network_width`, both exact (stops otherwise).
  uint64_t register_file_write_row_count() const;
  // The write's alignment: `rf_size` in whole rows of every MAC row ("mis-
  // aligned rf_size"), and the interleaved rows in whole interleaving groups
  // ("mis-aligned interleaving_flit_count"); then the fetch projection
  // rule of the load (verify_load_projection).
  Result<void> validate() const;
  // "LoadTensorRegisterFile { load_register_file: .., output_shape: ..,
  // mac_rows: .., execution_context: .. }", the MAC-row count in place of
  // the axis list.
  std::string debug_text() const;
  Result<void> check_register_file_capacity(const ExecutionContext& context) const;
  // The four register words (load_trf_args) of the load from SRAM at
  // `fetch_base_row`: the sequencer's element type converted to the write's,
  // the fetch projection rule, a linear fetch when the sequencer's loop nest
  // walks contiguously; `custom_bases` goes to the strided-fetch
  // description unchanged.
  Result<LoadTrfArgs> to_load_trf_args(std::span<const uint32_t> custom_bases, uint32_t fetch_base_row,
                                       uint8_t zeropoint, uint8_t write_mode) const;

  friend bool operator==(const LoadTensorRegisterFile&, const LoadTensorRegisterFile&) = default;
};
KV_RECORD(LoadTensorRegisterFile, load_register_file, mac_rows_axes, output_shape, execution_context);

}  // namespace korvane::tu
