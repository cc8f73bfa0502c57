// One run of the tensor unit: fetch, the optional compute, adder-tree,
// vector-engine, cast and transpose stages, and the commit target.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "serde/serde.h"
#include "tu/compute/commit_unit.h"
#include "tu/compute/execution_context.h"
#include "tu/compute/transpose_engine.h"
#include "tu/fetch/fetch_unit.h"
#include "tu/operation_unit.h"
#include "tu/unit_records.h"
#include "tu/ve_pass.h"

namespace korvane {
class Tensor;
}

namespace korvane::tu {

// Where the result of a run goes.
struct CommitTo {
  struct Sram {
    CommitUnit commit_unit;
    friend bool operator==(const Sram&, const Sram&) = default;
  };
  struct Trf {
    WriteToTensorRegisterFile write_to_tensor_register_file;
    friend bool operator==(const Trf&, const Trf&) = default;
  };
  struct Vrf {
    WriteToVectorRegisterFile write_to_vector_register_file;
    friend bool operator==(const Vrf&, const Vrf&) = default;
  };
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  std::variant<Sram, Trf, Vrf, None> value;
  friend bool operator==(const CommitTo&, const CommitTo&) = default;
};
KV_RECORD(CommitTo::Sram, commit_unit);
KV_RECORD(CommitTo::Trf, write_to_tensor_register_file);
KV_RECORD(CommitTo::Vrf, write_to_vector_register_file);
KV_VARIANT(CommitTo, value, Sram, Trf, Vrf, None);

struct CommandTuExec {
  FetchUnit fetch_unit;
  std::optional<OperationUnitLike> operation_unit;
  std::optional<GlobalAdderTree> global_adder_tree;
  std::optional<VePass> pass_op;
  std::optional<CastCompaction> cast_compaction;
  std::optional<TransposeEngine> transpose_engine;
  CommitTo commit_to{CommitTo::None{}};
  MultiShape output_shape;
  ExecutionContext context;
  // The axes of the loop that repeats the command.
  std::vector<AxisTagSizeStride> loop_axes;
  // The output is zero-filled before the command writes it.
  bool fill_output_zero = false;

  // The element type of the fetched tensor: the base sequencer's stored
  // element type, or the multi-shape sequencer's input element type.
  const ElementType& fetched_element_type() const;
  // The tensor the fetch unit reads: the base sequencer's source shape
  // (buffer shape), with a copy of the sequencer's data when it carries
  // some, or the multi-shape sequencer's input shape without data.
  Tensor sram_input() const;
  // The main output: present only when the command commits to SRAM, as a
  // fresh SRAM descriptor of `output_shape` in the commit unit's output
  // element type.
  Result<std::optional<Tensor>> main_output() const;
  // The element type of the result, by commit target: the commit unit's
  // output type (SRAM), the register-file write's type (TRF), the pass's
  // output type or without a pass the fetch network's type (VRF), the
  // fetched element type (no commit).
  ElementType output_element_type() const;
  // The output as a descriptor without data. A vector-engine pass that keeps
  // its result (pass end 2) or leaves none (3) gives nothing; one that ends
  // in the vector register file gives the pass's own output tensor.
  // Otherwise `output_shape` in output_element_type(), in the buffer the
  // commit target names (SRAM when nothing is committed). The error of the
  // pass end or of the pass's output shape is returned.
  Result<std::optional<Tensor>> output_tensor() const;

  friend bool operator==(const CommandTuExec&, const CommandTuExec&) = default;
};
// The output of a pass that ends in the vector register file: its output
// shape (stored, else computed) in its output element type, in the VRF;
// nothing for any other pass end. Errors of the pass end and of the shape
// computation are returned.
Result<std::optional<Tensor>> vrf_output_tensor(const VePass& pass);

// One shape of the chain a command's units form: the expression that names
// it in messages, the layout and the element type of the data there.
struct StageEntry {
  std::string_view name;
  MultiShape shape;
  ElementType element_type;
};

// Two neighbouring stages must carry the same number of bytes (codegen
// sizes); "incompatible shape\n{}: {}, type {}\n{}: {}, type {}\n {} vs. {}"
// otherwise, with both entries and both byte counts.
Result<void> check_compatible(const StageEntry& left, const StageEntry& right);

// Whether the units of a command fit together: the byte counts along the
// fetch, compute, adder-tree, pass, cast, transpose and commit stages, the
// hang check of the fetch, the channel count, the agreement of the pass end
// with the commit target and the units' execution contexts. The first
// failing check decides the error; the command is never changed.
Result<void> verify(const CommandTuExec& command);
// The command when it verifies; else the error with the command's pretty
// debug listing as context.
Result<CommandTuExec> verified(CommandTuExec command);

KV_RECORD(CommandTuExec, fetch_unit, operation_unit, global_adder_tree, pass_op, cast_compaction, transpose_engine,
          commit_to, output_shape, context, loop_axes, fill_output_zero);

}  // namespace korvane::tu
