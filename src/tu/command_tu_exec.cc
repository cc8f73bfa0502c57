#include "tu/command_tu_exec.h"

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "tu/debug_render.h"
#include "tu/pass_builder.h"
#include "tu/tu_exec_checks.h"

namespace korvane::tu {

const ElementType& CommandTuExec::fetched_element_type() const {
  if (const FetchSequencer* base = fetch_unit.fetch_sequencer.as_base()) return base->sequencer.element_type;
  return fetch_unit.fetch_sequencer.as_multi()->fetch_mode_with_element_type.input_element_type;
}

Tensor CommandTuExec::sram_input() const {
  if (const FetchSequencer* base = fetch_unit.fetch_sequencer.as_base()) {
    if (!base->buffer) return Tensor::from_shape_kind(base->sequencer.source_shape, base->sequencer.element_type);
    auto t = Tensor::from_buffer(TensorShape(base->sequencer.source_shape), base->sequencer.element_type,
                                 Buffer::from_slice(std::span<const uint8_t>(*base->buffer)));
    if (!t) KV_PANIC("called `Result::unwrap()` on an `Err` value: {}", t.error().message());
    return *std::move(t);
  }
  const MultiShapeFetchSequencer& multi = *fetch_unit.fetch_sequencer.as_multi();
  return Tensor(TensorShape(TensorShape::MultiShape{multi.input_shape}),
                multi.fetch_mode_with_element_type.input_element_type);
}

Result<std::optional<Tensor>> CommandTuExec::main_output() const {
  const auto* sram = std::get_if<CommitTo::Sram>(&commit_to.value);
  if (sram == nullptr) return std::optional<Tensor>();
  Tensor t(TensorShape(TensorShape::MultiShape{output_shape}), sram->commit_unit.output_element_type());
  t.buffer_type = BufferType::Sram;
  return std::optional<Tensor>(std::move(t));
}

ElementType CommandTuExec::output_element_type() const {
  return std::visit(Overloaded{
                        [](const CommitTo::Sram& c) { return c.commit_unit.output_element_type(); },
                        [](const CommitTo::Trf& c) {
                          return c.write_to_tensor_register_file.write_to_register_file.element_type;
                        },
                        [this](const CommitTo::Vrf&) {
                          if (!pass_op) return fetch_unit.fetch_network.element_type;
                          if (pass_op->output_element_type) return *pass_op->output_element_type;
                          return pass_output_element_type(*pass_op);
                        },
                        [this](const CommitTo::None&) { return fetched_element_type(); },
                    },
                    commit_to.value);
}

Result<std::optional<Tensor>> vrf_output_tensor(const VePass& pass) {
  if (KV_TRY(ve_write_class(pass)) != VRF_PASS_END) return std::optional<Tensor>();
  MultiShape shape = pass.output_shape ? *pass.output_shape : KV_TRY(pass.compute_output_shape());
  ElementType element_type = pass.output_element_type ? *pass.output_element_type : pass_output_element_type(pass);
  Tensor t(TensorShape(TensorShape::MultiShape{std::move(shape)}), std::move(element_type));
  t.buffer_type = BufferType::Vrf;
  return std::optional<Tensor>(std::move(t));
}

Result<std::optional<Tensor>> CommandTuExec::output_tensor() const {
  if (pass_op) {
    const uint8_t end = KV_TRY(ve_write_class(*pass_op));
    if (end == VRF_PASS_END) {
      std::optional<Tensor> own = KV_TRY(vrf_output_tensor(*pass_op));
      if (!own) KV_PANIC("internal error: entered unreachable code: a pass ending in the VRF has an output tensor");
      return own;
    }
    if (end != 0) return std::optional<Tensor>();
  }
  Tensor t(TensorShape(TensorShape::MultiShape{output_shape}), output_element_type());
  t.buffer_type = std::visit(Overloaded{
                                 [](const CommitTo::Sram&) { return BufferType::Sram; },
                                 [](const CommitTo::Trf&) { return BufferType::Trf; },
                                 [](const CommitTo::Vrf&) { return BufferType::Vrf; },
                                 [](const CommitTo::None&) { return BufferType::Sram; },
                             },
                             commit_to.value);
  return std::optional<Tensor>(std::move(t));
}

namespace {

// The pass end of a command without a vector-engine pass.
constexpr uint8_t kNoPassEnd = 4;

uint64_t volume(const MultiShape& shape) {
  uint64_t v = 1;
  for (AxisClass c : shape.classes()) v = saturating_mul(v, shape.class_volume(c));
  return v;
}

uint64_t byte_size(const StageEntry& entry) {
  return entry.element_type.codegen_size_in_bytes_with_length(volume(entry.shape));
}

Result<MultiShape> to_multi_shape(const BufferShape& shape) {
  std::optional<MultiShape> multi = TensorShape(shape).to_multi_shape();
  if (!multi) return err("{} is not convertible to MultiShape", shape.to_string());
  return std::move(*multi);
}

Result<std::pair<MultiShape, ElementType>> fetch_sequencer_output(const FetchSequencerKind& kind) {
  if (const FetchSequencer* base = kind.as_base()) {
    const BufferShape shape = KV_TRY(base->output_shape());
    return std::pair{KV_TRY(to_multi_shape(shape)), base->output_element_type()};
  }
  const MultiShapeFetchSequencer& multi = *kind.as_multi();
  return std::pair{multi.output_shape, multi.fetch_mode_with_element_type.output_element_type};
}

bool fetch_sequencer_is_main(const FetchSequencerKind& kind) {
  if (const FetchSequencer* base = kind.as_base()) return base->is_main_context;
  return kind.as_multi()->is_main_context;
}

// The compute stage's own checks; the entry of its output.
Result<StageEntry> compute_stage(const CommandTuExec& command, const StageEntry& fn_output) {
  if (!command.operation_unit) return fn_output;
  if (const auto* multi = std::get_if<OperationUnitLike::OperationUnitMultiShape>(&command.operation_unit->value)) {
    const OperationUnitMultiShape& unit = multi->op_unit;
    KV_TRY(check_compatible(
        fn_output, StageEntry{"feed_buffer.input_shape()", unit.feed_buffer.input_shape, unit.feed_buffer.element_type}));
    const DotProductEngineMultiShape& dpe = unit.dot_product_engine;
    return StageEntry{"dot_product_engine.output_shape().clone()", dpe.output_shape,
                      dot_product_output_element_type(dpe.input_element_type)};
  }
  const OperationUnit& unit = std::get<OperationUnitLike::OperationUnit>(command.operation_unit->value).op_unit;
  const FeedBuffer& feed_buffer = unit.feed_buffer;
  const DotProductEngine& dpe = unit.dot_product_engine;
  // Early returns stay outside the braced initialisers: g++ does not destroy
  // the parts already built when a statement expression leaves one.
  MultiShape fb_input = KV_TRY(to_multi_shape(feed_buffer.input_shape));
  KV_TRY(check_compatible(fn_output, StageEntry{"MultiShape::from(feed_buffer.input_shape().clone())",
                                                std::move(fb_input), feed_buffer.element_type}));
  const BufferShape fb_output_buffer = KV_TRY(feed_buffer.output_shape());
  MultiShape fb_output = KV_TRY(to_multi_shape(fb_output_buffer));
  MultiShape dpe_input = KV_TRY(to_multi_shape(dpe.input_shape));
  KV_TRY(check_compatible(
      StageEntry{"MultiShape::from(feed_buffer.output_shape())", std::move(fb_output), feed_buffer.element_type},
      StageEntry{"MultiShape::from(dot_product_engine.input_shape().clone())", std::move(dpe_input),
                 dpe.input_element_type}));
  const TensorRegisterFileSequencer& trf = unit.tensor_register_file_sequencer;
  const BufferShape trf_output_buffer = KV_TRY(trf.output_shape());
  MultiShape trf_output = KV_TRY(to_multi_shape(trf_output_buffer));
  MultiShape filter = KV_TRY(to_multi_shape(dpe.filter_shape()));
  KV_TRY(check_compatible(
      StageEntry{"MultiShape::from(tensor_register_file_sequencer.output_shape()?)", std::move(trf_output),
                 trf.output_element_type()},
      StageEntry{"MultiShape::from(dot_product_engine.filter_shape())", std::move(filter), dpe.filter_element_type}));
  const BufferShape dpe_output_buffer = KV_TRY(dpe.output_shape());
  MultiShape dpe_output = KV_TRY(to_multi_shape(dpe_output_buffer));
  return StageEntry{"MultiShape::from(dot_product_engine.output_shape())", std::move(dpe_output),
                    dpe.output_element_type()};
}

bool starts_with_global_reduce(const VePass& pass) {
  return !pass.nodes.empty() && std::holds_alternative<VePassOp::GlobalReduce>(pass.nodes.front().pass_op.value);
}

std::string optional_bool_list(const std::vector<std::optional<bool>>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    out += values[i] ? fmt::format("Some({})", *values[i]) : std::string("None");
  }
  return out + "]";
}

}  // namespace

Result<void> check_compatible(const StageEntry& left, const StageEntry& right) {
  const uint64_t l = byte_size(left);
  const uint64_t r = byte_size(right);
  if (l == r) return {};
  return err("incompatible shape\n{}: {}, type {}\n{}: {}, type {}\n {} vs. {}", left.name, left.shape,
             left.element_type, right.name, right.shape, right.element_type, l, r);
}

Result<void> verify(const CommandTuExec& command) {
  const FetchNetwork& network = command.fetch_unit.fetch_network;

  // 1. The fetch path.
  auto [fs_shape, fs_type] = KV_TRY(fetch_sequencer_output(command.fetch_unit.fetch_sequencer));
  KV_TRY(check_compatible(StageEntry{"self.fetch_unit.fetch_sequencer().output_shape()", std::move(fs_shape), fs_type},
                          StageEntry{"self.fetch_unit.fetch_network().input_shape()", network.input_shape,
                                     network.element_type}));

  // 2. The compute stage.
  const StageEntry fn_output{"self.fetch_unit.fetch_network().output_shape().clone()", network.output_shape,
                             network.element_type};
  std::vector<StageEntry> stages;
  stages.push_back(KV_TRY(compute_stage(command, fn_output)));

  // 3. Flits held back from the next slice must not stall the consumer.
  const bool consumer_active =
      command.global_adder_tree.has_value() || (command.pass_op && starts_with_global_reduce(*command.pass_op));
  KV_TRY(check_blocking_flits(network, consumer_active, command.operation_unit));

  // 4. The stages after the compute stage, each by its input and output.
  if (const auto& gat = command.global_adder_tree) {
    stages.push_back(StageEntry{"global_adder_tree.input_shape().clone()", gat->input_shape, gat->element_type});
    stages.push_back(StageEntry{"global_adder_tree.output_shape().clone()", gat->output_shape, gat->element_type});
  }
  if (const auto& pass = command.pass_op) {
    stages.push_back(StageEntry{"ve_pass.input_shape().clone()", pass->input_shape, pass->input_element_type});
    MultiShape output = pass->output_shape ? *pass->output_shape : KV_TRY(pass->compute_output_shape());
    ElementType type = pass->output_element_type ? *pass->output_element_type : pass_output_element_type(*pass);
    stages.push_back(StageEntry{"ve_pass.output_shape()?", std::move(output), std::move(type)});
  }
  if (const auto& cast = command.cast_compaction) {
    // Early returns stay outside the braced initialisers: g++ does not
    // destroy members already built when a statement expression leaves one.
    ElementType input_type = KV_TRY(cast->input_element_type());
    MultiShape output = KV_TRY(cast->output_shape());
    stages.push_back(StageEntry{"cast_compaction.input_shape().clone()", cast->input_shape, std::move(input_type)});
    stages.push_back(
        StageEntry{"cast_compaction.output_shape()?.clone()", std::move(output), cast->output_element_type});
  }
  if (const auto& te = command.transpose_engine) {
    stages.push_back(StageEntry{"transpose_engine.input_shape().clone()", te->input_shape, te->element_type});
    stages.push_back(StageEntry{"transpose_engine.output_shape().clone()", te->output_shape, te->element_type});
  }
  const auto* sram = std::get_if<CommitTo::Sram>(&command.commit_to.value);
  if (sram != nullptr && sram->commit_unit.output_tail_shape_alignment != 0) {
    const CommitUnit& commit = sram->commit_unit;
    stages.push_back(StageEntry{"commit_unit.input_shape().clone()", commit.input_shape, commit.input_element_type});
    KV_TRY(check_compatible(
        StageEntry{"commit_unit.output_shape().clone()", commit.output_shape, commit.output_element_type()},
        StageEntry{"self.output_shape().clone()", command.output_shape, command.output_element_type()}));
  }

  // 5. The channel count.
  const uint64_t channels = command.context.channels();
  if (channels != network.num_channels)
    return err("Dual channel usage should be consistent throughout CommandTuExec (tu_exec: {}, fetch_network: {})",
               channels, network.num_channels);

  // 6. Every unit keeps the byte count of its neighbours.
  for (size_t i = 1; i < stages.size(); ++i) KV_TRY(check_compatible(stages[i - 1], stages[i]));

  // 7. The pass end and the commit target agree on the VRF.
  const bool vrf_commit = std::holds_alternative<CommitTo::Vrf>(command.commit_to.value);
  bool passes = false;
  uint8_t pass_end = kNoPassEnd;
  if (!command.pass_op) {
    passes = !vrf_commit;
  } else {
    pass_end = KV_TRY(ve_write_class(*command.pass_op));
    passes = !vrf_commit && pass_end != VRF_PASS_END;
  }
  if (!passes) {
    if (vrf_commit && (pass_end == VRF_PASS_END || pass_end == kNoPassEnd)) {
      if (command.cast_compaction || command.transpose_engine)
        return err("components after VePass should be disabled when PassEnd is Vrf");
    } else {
      return err("PassEnd and CommitTo should be set to vrf at the same time");
    }
  }

  // 8. Every unit runs in the command's context.
  std::vector<std::optional<bool>> contexts;
  contexts.push_back(command.context.is_main());
  contexts.push_back(fetch_sequencer_is_main(command.fetch_unit.fetch_sequencer));
  contexts.push_back(command.global_adder_tree ? std::optional<bool>(command.global_adder_tree->context.is_main())
                                               : std::nullopt);
  contexts.push_back(command.transpose_engine ? std::optional<bool>(command.transpose_engine->context.is_main())
                                              : std::nullopt);
  contexts.push_back(sram != nullptr ? std::optional<bool>(sram->commit_unit.execution_context.is_main())
                                     : std::nullopt);
  for (const auto& value : contexts) {
    if (value && value != contexts.front())
      return err("CommandTuExec: each unit should have consistent context(is_main_context_infos: {})",
                 optional_bool_list(contexts));
  }
  return {};
}

Result<CommandTuExec> verified(CommandTuExec command) {
  if (auto ok = verify(command); !ok) return std::unexpected(std::move(ok).error().wrap(pretty_debug(command)));
  return command;
}

}  // namespace korvane::tu
