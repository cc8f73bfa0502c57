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

// A pass over `shape` that keeps its layout and gives `output_type`; its
// nodes as given.
VePass pass(const MultiShape& shape, ET output_type, std::vector<VePassNode> nodes = {}) {
  VePass p;
  p.input_shape = shape;
  p.input_element_type = ET::RawInt8{};
  p.output_shape = shape;
  p.output_element_type = std::move(output_type);
  p.gen_branch = GenBranch{GenBranch::WithNone{}};
  p.aug_branch = AugBranch{AugBranch::WithNone{}};
  p.nodes = std::move(nodes);
  return p;
}

std::vector<VePassNode> vrf_write() {
  VePassNode node;
  node.pass_op = VePassOp{VePassOp::WriteVrf{}};
  return {node};
}

MultiShape multi(const BufferShape& shape) { return *TensorShape(shape).to_multi_shape(); }

FeedBuffer feed_buffer(const BufferShape& input) {
  FeedBuffer fb;
  fb.input_shape = input;
  fb.element_type = ET::RawInt8{};
  fb.operations.assign(8, InitialOperation{InitialOperation::ZeroPadLeft{0}});
  fb.sliding = Sliding{64, {}, 1};
  return fb;
}

// A compute stage whose feed buffer reads `fb_input` and whose engine reads
// `dpe_input`.
OperationUnitLike operation_unit(const BufferShape& fb_input, const BufferShape& dpe_input) {
  OperationUnit unit;
  unit.feed_buffer = feed_buffer(fb_input);
  unit.dot_product_engine.input_shape = dpe_input;
  unit.dot_product_engine.input_element_type = ET::RawInt8{};
  return OperationUnitLike{OperationUnitLike::OperationUnit{unit}};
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
      {"the cast compaction reads 32-bit values",
       [&](CommandTuExec& c) { c.cast_compaction = CastCompaction{fn_output, ET::Int8{}, 4}; },
       fmt::format("incompatible shape\nself.fetch_unit.fetch_network().output_shape().clone(): {}, type raw_i8\n"
                   "cast_compaction.input_shape().clone(): {}, type raw_i32\n 8192 vs. 32768",
                   fn_output, fn_output)},
      {"a cast compaction to an unsupported type",
       [&](CommandTuExec& c) { c.cast_compaction = CastCompaction{fn_output, ET::Float32{}, 1}; },
       "unsupported output element type f32"},
      {"a pass keeping the bytes", [&](CommandTuExec& c) { c.pass_op = pass(fn_output, ET::RawInt8{}); }, ""},
      {"a pass doubling the bytes",
       [&](CommandTuExec& c) { c.pass_op = pass(fn_output, ET::RawInt16{}); },
       fmt::format("incompatible shape\nve_pass.input_shape().clone(): {}, type raw_i8\n"
                   "ve_pass.output_shape()?: {}, type raw_i16\n 8192 vs. 16384",
                   fn_output, fn_output)},
      {"a pass ending in the VRF without a VRF commit",
       [&](CommandTuExec& c) { c.pass_op = pass(fn_output, ET::RawInt8{}, vrf_write()); },
       "PassEnd and CommitTo should be set to vrf at the same time"},
      {"a pass ending in the VRF with a VRF commit",
       [&](CommandTuExec& c) {
         c.pass_op = pass(fn_output, ET::RawInt8{}, vrf_write());
         c.commit_to = CommitTo{CommitTo::Vrf{}};
       },
       ""},
      {"a VRF commit after a pass leaving its result on the output path",
       [&](CommandTuExec& c) {
         c.pass_op = pass(fn_output, ET::RawInt8{});
         c.commit_to = CommitTo{CommitTo::Vrf{}};
       },
       "PassEnd and CommitTo should be set to vrf at the same time"},
      {"a multi-shape feed buffer reading more than the network delivers",
       [&](CommandTuExec& c) {
         OperationUnitMultiShape unit;
         unit.feed_buffer.input_shape = bigger;
         unit.feed_buffer.element_type = ET::RawInt8{};
         c.operation_unit = OperationUnitLike{OperationUnitLike::OperationUnitMultiShape{unit}};
       },
       fmt::format("incompatible shape\nself.fetch_unit.fetch_network().output_shape().clone(): {}, type raw_i8\n"
                   "feed_buffer.input_shape(): {}, type raw_i8\n 8192 vs. 16384",
                   fn_output, bigger)},
      {"a feed buffer reading more than the network delivers",
       [&](CommandTuExec& c) { c.operation_unit = operation_unit(buffer(4), buffer(4)); },
       fmt::format("incompatible shape\nself.fetch_unit.fetch_network().output_shape().clone(): {}, type raw_i8\n"
                   "MultiShape::from(feed_buffer.input_shape().clone()): {}, type raw_i8\n 8192 vs. 16384",
                   fn_output, multi(buffer(4)))},
      {"an engine reading more than the feed buffer hands on",
       [&](CommandTuExec& c) { c.operation_unit = operation_unit(buffer(2), buffer(4)); },
       fmt::format("incompatible shape\nMultiShape::from(feed_buffer.output_shape()): {}, type raw_i8\n"
                   "MultiShape::from(dot_product_engine.input_shape().clone()): {}, type raw_i8\n 8192 vs. 16384",
                   multi(*feed_buffer(buffer(2)).output_shape()), multi(buffer(4)))},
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

TEST(CommandTuExecVerify, HangCheckWhenTheFlitsAreConsumed) {
  config::ScopedGlobalConfig scoped(widths());
  const std::string hang =
      "large continuous flits (32) which are not broadcasted to next slice will cause TensorUnit hang";
  // Packets of 1024 bytes, held back for the next slice.
  CommandTuExec base;
  BufferShape wide = buffer(2);
  wide.tail_shape = {axis("w", 1024)};
  wide.tail_shape_alignment = 1024;
  base.fetch_unit =
      FetchUnit{FetchSequencerKind{FetchSequencer::new_sequencer(wide, ET::RawInt8{}, {}, std::nullopt)},
                *FetchNetwork::from_buffer_shape(wide, ET::RawInt8{})};
  base.fetch_unit.fetch_network.broadcast_kind = BroadcastKind{BroadcastKind::Dim0Broadcast{4, 16, 4, std::nullopt}};
  base.context = ExecutionContext::main(false);
  const MultiShape out = base.fetch_unit.fetch_network.output_shape;

  EXPECT_EQ(error_text(verify(base)), "") << "nothing consumes the flits";

  CommandTuExec gat = base;
  gat.global_adder_tree = GlobalAdderTree{out, out, ET::RawInt8{}, GatContractionMode::GatAdd, 1, 0, std::nullopt,
                                          ExecutionContext::main(false)};
  EXPECT_EQ(error_text(verify(gat)), hang);

  VePassNode reduce;
  reduce.pass_op = VePassOp{VePassOp::GlobalReduce{}};
  CommandTuExec global_reduce = base;
  global_reduce.pass_op = pass(out, ET::RawInt8{}, {reduce});
  EXPECT_EQ(error_text(verify(global_reduce)), hang);

  CommandTuExec other_first = base;
  other_first.pass_op = pass(out, ET::RawInt8{}, {VePassNode{}, reduce});
  EXPECT_EQ(error_text(verify(other_first)), "") << "only a leading global reduction consumes them";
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
  const std::string listing = failed.error().message();
  EXPECT_TRUE(listing.starts_with("CommandTuExec {\n    fetch_unit: FetchUnit {\n")) << listing;
  EXPECT_NE(listing.find("\n    fill_output_zero: false,\n}"), std::string::npos) << listing;
  EXPECT_NE(listing.find("    global_adder_tree: None,\n"), std::string::npos) << listing;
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
