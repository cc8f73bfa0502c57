#include "tu/command_tu_exec.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "config/global.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "serde/json.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using ET = ElementType;

Config widths() {
  return testing::edited_config([](ConfigFields& f) {
    f.sram_access_width = 8;
    f.fetch_network_width = 32;
    f.num_slices = 64;
  });
}

AxisTagSize axis(std::string_view label, uint64_t size) {
  return {AxisTag::label_stride(AxisTagLabel::owned(label), 1), size};
}

BufferShape buffer(uint64_t in_slice) {
  BufferShape s;
  s.partitioning_shape = {axis("p", 64)};
  s.in_slice_shape = {axis("h", in_slice)};
  s.tail_shape = {axis("w", 64)};
  s.tail_shape_alignment = 64;
  return s;
}

FetchNetwork network(uint64_t in_slice) { return *FetchNetwork::from_buffer_shape(buffer(in_slice), ET::RawInt8{}); }

// A fetch of 2 x 64 int8 values per slice, nothing committed.
CommandTuExec fetch_only() {
  CommandTuExec c;
  c.fetch_unit = FetchUnit{
      FetchSequencerKind{FetchSequencer::new_sequencer(buffer(2), ET::RawInt8{}, {}, std::nullopt)}, network(2)};
  c.context = ExecutionContext::main(false);
  c.output_shape = c.fetch_unit.fetch_network.output_shape;
  return c;
}

TransposeEngine engine(const MultiShape& in, const MultiShape& out, ExecutionContext context) {
  TransposeEngine te;
  te.input_shape = in;
  te.sliced_shape = in;
  te.output_shape = out;
  te.element_type = ET::RawInt8{};
  te.context = context;
  return te;
}

std::string error_text(const Result<void>& r) { return r ? std::string() : r.error().message(); }

TEST(CommandTuExecVerify, ChecksInOrder) {
  config::ScopedGlobalConfig scoped(widths());
  const MultiShape fn_output = network(2).output_shape;
  const MultiShape bigger = network(4).output_shape;
  struct Case {
    std::string name;
    std::function<void(CommandTuExec&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"fetch only", [](CommandTuExec&) {}, ""},
      {"network reads more than the sequencer delivers",
       [](CommandTuExec& c) { c.fetch_unit.fetch_network = network(4); },
       fmt::format("incompatible shape\nself.fetch_unit.fetch_sequencer().output_shape(): {}, type raw_i8\n"
                   "self.fetch_unit.fetch_network().input_shape(): {}, type raw_i8\n 8192 vs. 16384",
                   *TensorShape(*fetch_only().fetch_unit.fetch_sequencer.as_base()->output_shape()).to_multi_shape(),
                   network(4).input_shape)},
      {"two channels against a one-channel network",
       [](CommandTuExec& c) { c.context = ExecutionContext::main(true); },
       "Dual channel usage should be consistent throughout CommandTuExec (tu_exec: 2, fetch_network: 1)"},
      {"transpose engine keeps the bytes",
       [&](CommandTuExec& c) { c.transpose_engine = engine(fn_output, fn_output, ExecutionContext::main(false)); },
       ""},
      {"transpose engine grows the data",
       [&](CommandTuExec& c) { c.transpose_engine = engine(fn_output, bigger, ExecutionContext::main(false)); },
       fmt::format("incompatible shape\ntranspose_engine.input_shape().clone(): {}, type raw_i8\n"
                   "transpose_engine.output_shape().clone(): {}, type raw_i8\n 8192 vs. 16384",
                   fn_output, bigger)},
      {"the chain is not compared across a cast compaction",
       [&](CommandTuExec& c) {
         c.cast_compaction = CastCompaction{fn_output, ET::Bfloat16{}, 2};
         c.transpose_engine = engine(bigger, bigger, ExecutionContext::main(false));
       },
       ""},
      {"VRF commit without a pass",
       [](CommandTuExec& c) { c.commit_to = CommitTo{CommitTo::Vrf{}}; }, ""},
      {"VRF commit followed by a transpose engine",
       [&](CommandTuExec& c) {
         c.commit_to = CommitTo{CommitTo::Vrf{}};
         c.transpose_engine = engine(fn_output, fn_output, ExecutionContext::main(false));
       },
       "components after VePass should be disabled when PassEnd is Vrf"},
      {"sub context against a main-context fetch",
       [](CommandTuExec& c) { c.context = ExecutionContext::sub(); },
       "CommandTuExec: each unit should have consistent context(is_main_context_infos: [Some(false), Some(true), "
       "None, None, None])"},
      {"transpose engine in another context",
       [&](CommandTuExec& c) { c.transpose_engine = engine(fn_output, fn_output, ExecutionContext::sub()); },
       "CommandTuExec: each unit should have consistent context(is_main_context_infos: [Some(true), Some(true), "
       "None, Some(false), None])"},
  };
  for (const Case& c : cases) {
    CommandTuExec command = fetch_only();
    c.edit(command);
    EXPECT_EQ(error_text(verify(command)), c.error) << c.name;
  }
}

TEST(CommandTuExecVerify, VerifiedAddsTheCommandAsContext) {
  config::ScopedGlobalConfig scoped(widths());
  CommandTuExec good = fetch_only();
  auto ok = verified(good);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, good);

  CommandTuExec bad = fetch_only();
  bad.context = ExecutionContext::main(true);
  auto failed = verified(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), to_json(bad));
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->message(),
            "Dual channel usage should be consistent throughout CommandTuExec (tu_exec: 2, fetch_network: 1)");
}

TEST(CommandTuExec, SramInputCarriesTheSequencerData) {
  config::ScopedGlobalConfig scoped(widths());
  CommandTuExec command = fetch_only();
  const Tensor plain = command.sram_input();
  EXPECT_EQ(plain.buffer.size(), 0u);
  EXPECT_EQ(plain.element_type, ET(ET::RawInt8{}));

  std::get<FetchSequencer>(command.fetch_unit.fetch_sequencer.value).buffer = std::vector<uint8_t>{1, 2, 3};
  const Tensor with_data = command.sram_input();
  const auto bytes = with_data.buffer.as_bytes();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(with_data.shape, plain.shape);
}

}  // namespace
}  // namespace korvane::tu
