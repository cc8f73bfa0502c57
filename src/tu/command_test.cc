#include "tu/command.h"

#include <gtest/gtest.h>

#include "config/global.h"
#include "ir_common/tensor/tensor.h"
#include <algorithm>

#include "serde/cbor.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane::tu {
namespace {

BufferShape shape_of(uint64_t tail) {
  BufferShape s;
  s.tail_shape = {AxisTagSize::from_label_stride(AxisTagLabel("t"), 1, tail)};
  return s;
}

CommandTuExec tu_exec(CommitTo commit_to) {
  CommandTuExec c;
  FetchSequencer seq;
  seq.sequencer.source_shape = shape_of(32);
  seq.sequencer.element_type = ElementType::Bfloat16{};
  c.fetch_unit.fetch_sequencer.value = seq;
  c.commit_to = std::move(commit_to);
  c.context = ExecutionContext::main(false);
  return c;
}

CommitTo commit_to_sram() {
  CommitUnit unit;
  unit.input_element_type = ElementType::Float32{};
  return CommitTo{CommitTo::Sram{unit}};
}

template <class F>
void expect_panic(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), text);
  }
}

TEST(Command, FirstTuExec) {
  const CommandTuExec a = tu_exec(CommitTo{CommitTo::None{}});
  CommandTuExec b = a;
  b.fill_output_zero = true;
  const Command symmetric{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Symmetric{b}}}};
  const Command asymmetric{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Asymmetric{{a, b}}}}};
  ASSERT_NE(symmetric.first_tu_exec(), nullptr);
  EXPECT_TRUE(symmetric.first_tu_exec()->fill_output_zero);
  ASSERT_NE(asymmetric.first_tu_exec(), nullptr);
  EXPECT_FALSE(asymmetric.first_tu_exec()->fill_output_zero);
  const Command void_command{Command::Void{CommandVoid{}}};
  EXPECT_EQ(void_command.first_tu_exec(), nullptr);

  const Command empty{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Asymmetric{}}}};
  expect_panic([&] { (void)empty.first_tu_exec(); }, "index out of bounds: the len is 0 but the index is 0");
  expect_panic([&] { (void)empty.sram_input(); }, "index out of bounds: the len is 0 but the index is 0");
}

TEST(Command, TuExecChannel) {
  const CommandTuExec a = tu_exec(CommitTo{CommitTo::None{}});
  CommandTuExec b = a;
  b.fill_output_zero = true;
  const CommandTuExecWrapper symmetric{CommandTuExecWrapper::Symmetric{b}};
  const CommandTuExecWrapper asymmetric{CommandTuExecWrapper::Asymmetric{{a, b}}};
  EXPECT_EQ(&symmetric.get(0), &symmetric.first());
  EXPECT_EQ(&symmetric.get(5), &symmetric.first());
  EXPECT_FALSE(asymmetric.get(0).fill_output_zero);
  EXPECT_TRUE(asymmetric.get(1).fill_output_zero);
  expect_panic([&] { (void)asymmetric.get(2); }, "index out of bounds: the len is 2 but the index is 2");
}

VePassNode last_node(VePassOp op) { return VePassNode{std::nullopt, std::move(op), {}}; }

TEST(Command, TuExecOutputElementTypeAndTensor) {
  CommandTuExec trf = tu_exec(CommitTo{CommitTo::Trf{}});
  std::get<CommitTo::Trf>(trf.commit_to.value).write_to_tensor_register_file.write_to_register_file.element_type =
      ElementType::RawInt8{};
  CommandTuExec vrf = tu_exec(CommitTo{CommitTo::Vrf{}});
  vrf.fetch_unit.fetch_network.element_type = ElementType::Float16{};
  // A pass gives its stored output type, else the type its nodes compute
  // (its input type when it has none); a pass without nodes streams on.
  CommandTuExec vrf_pass = vrf;
  vrf_pass.pass_op = VePass{};
  vrf_pass.pass_op->input_element_type = ElementType::RawInt32{};
  CommandTuExec vrf_stored = vrf_pass;
  vrf_stored.pass_op->output_element_type = ElementType::Float32{};
  CommandTuExec none = tu_exec(CommitTo{CommitTo::None{}});
  none.output_shape.tail_alignment = 4;

  // Pass ends: a last WriteVrf gives the pass's own tensor (its shape, not
  // the command's); a storing blocking reduce or an unknown filter none.
  MultiShape pass_shape;
  pass_shape.tail_alignment = 8;
  CommandTuExec to_vrf = vrf_stored;
  to_vrf.pass_op->output_shape = pass_shape;
  to_vrf.pass_op->nodes = {last_node(VePassOp{VePassOp::WriteVrf{}})};
  CommandTuExec kept = tu_exec(commit_to_sram());
  kept.pass_op = VePass{};
  kept.pass_op->nodes = {last_node(VePassOp{VePassOp::LocalReduce{{}, {}, true, StoreMode::Blocking}})};
  CommandTuExec snooped = kept;
  std::get<VePassOp::LocalReduce>(snooped.pass_op->nodes[0].pass_op.value).store_mode = StoreMode::Snoop;
  CommandTuExec not_stored = kept;
  std::get<VePassOp::LocalReduce>(not_stored.pass_op->nodes[0].pass_op.value).store = false;
  CommandTuExec filtered = kept;
  filtered.pass_op->nodes = {last_node(VePassOp{VePassOp::Filter{false, false, {}, std::nullopt, std::nullopt}})};

  enum class Outcome { Tensor, NoTensor, Error };
  struct Case {
    std::string name;
    const CommandTuExec* command;
    ElementType element_type;
    Outcome outcome;
    BufferType buffer_type = BufferType::Sram;
    const MultiShape* shape = nullptr;  // the command's output_shape when null
  };
  const CommandTuExec sram = tu_exec(commit_to_sram());
  const std::vector<Case> cases = {
      {"sram", &sram, ElementType::Float32{}, Outcome::Tensor, BufferType::Sram},
      {"trf", &trf, ElementType::RawInt8{}, Outcome::Tensor, BufferType::Trf},
      {"vrf_without_pass", &vrf, ElementType::Float16{}, Outcome::Tensor, BufferType::Vrf},
      {"vrf_pass_computed", &vrf_pass, ElementType::RawInt32{}, Outcome::Tensor, BufferType::Vrf},
      {"vrf_pass_stored", &vrf_stored, ElementType::Float32{}, Outcome::Tensor, BufferType::Vrf},
      {"none", &none, ElementType::Bfloat16{}, Outcome::Tensor, BufferType::Sram},
      {"pass_ends_in_vrf", &to_vrf, ElementType::Float32{}, Outcome::Tensor, BufferType::Vrf, &pass_shape},
      {"blocking_store", &kept, ElementType::Float32{}, Outcome::NoTensor},
      {"snoop_store", &snooped, ElementType::Float32{}, Outcome::Tensor, BufferType::Sram},
      {"reduce_without_store", &not_stored, ElementType::Float32{}, Outcome::Tensor, BufferType::Sram},
      {"filter", &filtered, ElementType::Float32{}, Outcome::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.command->output_element_type(), c.element_type);
    const Result<std::optional<Tensor>> t = c.command->output_tensor();
    if (c.outcome == Outcome::Error) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().message(), "the end of a pass whose last node is a filter cannot be told");
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().message();
    if (c.outcome == Outcome::NoTensor) {
      EXPECT_FALSE(t->has_value());
      continue;
    }
    ASSERT_TRUE(t->has_value());
    const MultiShape& shape = c.shape ? *c.shape : c.command->output_shape;
    EXPECT_EQ((*t)->shape, TensorShape(TensorShape::MultiShape{shape}));
    EXPECT_EQ((*t)->element_type, c.element_type);
    EXPECT_EQ((*t)->buffer_type, c.buffer_type);
  }
}

TEST(Command, VrfOutputTensor) {
  VePass pass;
  pass.input_element_type = ElementType::Float32{};
  // Only a pass ending in the VRF has one.
  auto plain = vrf_output_tensor(pass);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->has_value());
  pass.nodes = {last_node(VePassOp{VePassOp::WriteVrf{}})};
  EXPECT_EQ(ve_write_class(pass).value(), VRF_PASS_END);
  auto own = vrf_output_tensor(pass);
  ASSERT_TRUE(own.has_value()) << own.error().message();
  ASSERT_TRUE(own->has_value());
  EXPECT_EQ((*own)->buffer_type, BufferType::Vrf);
  EXPECT_EQ((*own)->element_type, ElementType::Float32{});
}

struct TensorCase {
  std::string name;
  Command command;
  // Expected outcome: a tensor (shape, element type, buffer type) or an
  // error text.
  std::optional<TensorShape> shape;
  ElementType element_type;
  BufferType buffer_type;
  std::string error;
};

TEST(Command, SramInputAndOutputTensor) {
  const MultiShape empty_multi;
  CommandStoVrf sto_vrf;
  sto_vrf.fetch_sequencer.fetch_mode_with_element_type.input_element_type = ElementType::RawInt8{};
  sto_vrf.fetch_network.element_type = ElementType::Bfloat16{};
  CommandStoTrfMultiShape trf_multi;
  trf_multi.fetch_sequencer.fetch_mode_with_element_type.input_element_type = ElementType::Float8e4m3{};
  trf_multi.fetch_network.element_type = ElementType::Bfloat16{};
  CommandStoTrf trf_plain;
  trf_plain.load_tensor_register_file.load_register_file.fetch_sequencer.sequencer.source_shape = shape_of(16);
  trf_plain.load_tensor_register_file.load_register_file.fetch_sequencer.sequencer.element_type =
      ElementType::RawInt4{};
  trf_plain.load_tensor_register_file.load_register_file.fetch_network.element_type = ElementType::RawInt8{};
  CommandStoTab sto_tab;
  sto_tab.fetch_sequencer.sequencer.source_shape = shape_of(64);
  sto_tab.fetch_sequencer.sequencer.element_type = ElementType::Bfloat16{};
  const CommandParallelMemSet memset{shape_of(8), ElementType::Float32{}, 0,
                                     InSliceAxisIndex{InSliceAxisIndex::Tail{0}}, {}};
  const CommandParallelCopy copy{shape_of(4), shape_of(12), ElementType::RawInt8{}, 0, 0, {}, {}};

  const TensorShape multi{TensorShape::MultiShape{empty_multi}};
  const std::vector<TensorCase> inputs = {
      {"tu_exec", Command{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Symmetric{
                      tu_exec(CommitTo{CommitTo::None{}})}}}},
       TensorShape(shape_of(32)), ElementType::Bfloat16{}, BufferType::Sram, ""},
      {"sto_trf_plain",
       Command{Command::StoTrf{CommandStoTrfLike{CommandStoTrfLike::CommandStoTrf{trf_plain}}}},
       TensorShape(shape_of(16)), ElementType::RawInt4{}, BufferType::Sram, ""},
      {"sto_trf_multi",
       Command{Command::StoTrf{CommandStoTrfLike{CommandStoTrfLike::CommandStoTrfMultiShape{trf_multi}}}}, multi,
       ElementType::Float8e4m3{}, BufferType::Sram, ""},
      {"sto_vrf", Command{Command::StoVrf{sto_vrf}}, multi, ElementType::RawInt8{}, BufferType::Sram, ""},
      {"sto_tab", Command{Command::StoTab{sto_tab}}, TensorShape(shape_of(64)), ElementType::Bfloat16{},
       BufferType::Sram, ""},
      {"memset_second_entry", Command{Command::ParallelMemSet{{std::nullopt, memset}}}, TensorShape(shape_of(8)),
       ElementType::Float32{}, BufferType::Sram, ""},
      {"copy", Command{Command::ParallelCopy{{copy}}}, TensorShape(shape_of(4)), ElementType::RawInt8{},
       BufferType::Sram, ""},
      {"concat", Command{Command::Concat{CommandConcat{}}}, std::nullopt, {}, {}, "unsupported"},
      {"void", Command{Command::Void{CommandVoid{}}}, std::nullopt, {}, {}, "unsupported"},
  };
  const std::vector<TensorCase> outputs = {
      {"tu_exec_sram", Command{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Asymmetric{
                           {tu_exec(commit_to_sram())}}}}},
       multi, ElementType::Float32{}, BufferType::Sram, ""},
      {"tu_exec_none", Command{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Symmetric{
                           tu_exec(CommitTo{CommitTo::None{}})}}}},
       std::nullopt, {}, {}, "command doesn't have sram tensor as output"},
      {"tu_exec_vrf", Command{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Symmetric{
                          tu_exec(CommitTo{CommitTo::Vrf{}})}}}},
       std::nullopt, {}, {}, "command doesn't have sram tensor as output"},
      {"sto_trf_plain",
       Command{Command::StoTrf{CommandStoTrfLike{CommandStoTrfLike::CommandStoTrf{trf_plain}}}}, multi,
       ElementType::RawInt8{}, BufferType::Trf, ""},
      {"sto_trf_multi",
       Command{Command::StoTrf{CommandStoTrfLike{CommandStoTrfLike::CommandStoTrfMultiShape{trf_multi}}}}, multi,
       ElementType::Bfloat16{}, BufferType::Trf, ""},
      {"sto_vrf", Command{Command::StoVrf{sto_vrf}}, multi, ElementType::Bfloat16{}, BufferType::Vrf, ""},
      {"memset", Command{Command::ParallelMemSet{{memset}}}, TensorShape(shape_of(8)), ElementType::Float32{},
       BufferType::Sram, ""},
      {"copy_second_entry", Command{Command::ParallelCopy{{std::nullopt, copy}}}, TensorShape(shape_of(12)),
       ElementType::RawInt8{}, BufferType::Sram, ""},
      {"concat", Command{Command::Concat{CommandConcat{}}}, std::nullopt, {}, {}, "unsupported"},
      {"void_trf",
       Command{Command::Void{CommandVoid{7, shape_of(2), BufferType::Trf, ElementType::RawInt32{},
                                         ExecutionContext::sub()}}},
       TensorShape(shape_of(2)), ElementType::RawInt32{}, BufferType::Trf, ""},
  };
  for (const auto& [table, cases] : {std::pair{"sram_input", &inputs}, std::pair{"output_tensor", &outputs}}) {
    for (const TensorCase& c : *cases) {
      SCOPED_TRACE(std::string(table) + " " + c.name);
      const Result<Tensor> t =
          std::string(table) == "sram_input" ? c.command.sram_input() : c.command.output_tensor();
      if (!c.shape) {
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error().message(), c.error);
        continue;
      }
      ASSERT_TRUE(t.has_value()) << t.error().message();
      EXPECT_EQ(t->shape, *c.shape);
      EXPECT_EQ(t->element_type, c.element_type);
      EXPECT_EQ(t->buffer_type, c.buffer_type);
    }
  }

  const Command no_entry{Command::ParallelMemSet{{std::nullopt}}};
  expect_panic([&] { (void)no_entry.output_tensor(); }, "called `Option::unwrap()` on a `None` value");
}

TEST(Command, SerialisedForm) {
  const Command void_command{Command::Void{CommandVoid{9, BufferShape{}, BufferType::Sram, ElementType::Float32{},
                                                       ExecutionContext::sub()}}};
  const std::string void_json = to_json(void_command);
  EXPECT_TRUE(void_json.starts_with(R"({"Void":{"inner":{"num_cycle":9,"output_shape":)")) << void_json;
  EXPECT_TRUE(void_json.ends_with(R"(,"output_element_type":"Float32","execution_context":"Sub"}}})")) << void_json;

  const Command memset{Command::ParallelMemSet{{std::nullopt}}};
  EXPECT_EQ(to_json(memset), R"({"ParallelMemSet":{"inner":[null]}})");
  EXPECT_EQ(from_json<Command>(R"({"ParallelMemSet":{"inner":[null]}})").value(), memset);
  EXPECT_EQ(to_json(CommitTo{CommitTo::None{}}), R"("None")");
  EXPECT_EQ(to_json(WriteToVectorRegisterFile{1, 2, 3, 4}),
            R"({"data_offset":1,"rf_size":2,"write_row_offset":3,"write_row_stride":4})");
  EXPECT_EQ(to_json(GatValidCount{GatValidCount::None{}}), R"("None")");

  const Command asymmetric{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Asymmetric{}}}};
  EXPECT_EQ(to_json(asymmetric), R"({"TuExec":{"inner":{"Asymmetric":[]}}})");

  serde_testing::expect_round_trips(void_command, "void");
  serde_testing::expect_round_trips(memset, "memset");
  serde_testing::expect_round_trips(asymmetric, "asymmetric");
  serde_testing::expect_round_trips(
      Command{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Symmetric{tu_exec(commit_to_sram())}}}},
      "tu_exec");
  CommandTuExec full = tu_exec(CommitTo{CommitTo::Trf{}});
  full.global_adder_tree = GlobalAdderTree{};
  full.global_adder_tree->contraction_mode = GatContractionMode::GatAddSat;
  full.global_adder_tree->valid_count = GatValidCount{GatValidCount::None{}};
  full.cast_compaction = CastCompaction{MultiShape{}, ElementType::Bfloat16{}, 2};
  full.operation_unit = OperationUnitLike{OperationUnitLike::OperationUnitMultiShape{}};
  full.loop_axes = {AxisTagSizeStride{AxisTag::from_label("l"), 3, 64}, AxisTagSizeStride{AxisTag::dummy(), 2, -8}};
  // The loop axes are stored with their memory strides, after the context
  // and before the zero-fill flag.
  const std::string full_json = to_json(full);
  EXPECT_TRUE(full_json.ends_with(
      R"("loop_axes":[{"tag":{"LabelStride":{"label":{"inner":"l"},"stride":1}},"size":3,"stride":64},)"
      R"({"tag":"Dummy","size":2,"stride":-8}],"fill_output_zero":false})"))
      << full_json;
  serde_testing::expect_round_trips(
      Command{Command::TuExec{CommandTuExecWrapper{CommandTuExecWrapper::Asymmetric{{full, full}}}}}, "full");
  serde_testing::expect_round_trips(Command{Command::StoVrf{CommandStoVrf{}}}, "sto_vrf");
  serde_testing::expect_round_trips(Command{Command::StoTab{CommandStoTab{}}}, "sto_tab");
  serde_testing::expect_round_trips(
      Command{Command::StoTrf{CommandStoTrfLike{CommandStoTrfLike::CommandStoTrfMultiShape{}}}}, "trf_multi");
  serde_testing::expect_round_trips(
      Command{Command::StoTrf{CommandStoTrfLike{CommandStoTrfLike::CommandStoTrf{}}}}, "trf_plain");

  // The multi-shape load sits under its form's name and the key "command";
  // the table load writes its duplication count before the key type.
  const std::string trf_json =
      to_json(Command{Command::StoTrf{CommandStoTrfLike{CommandStoTrfLike::CommandStoTrfMultiShape{}}}});
  EXPECT_TRUE(trf_json.starts_with(R"({"StoTrf":{"inner":{"CommandStoTrfMultiShape":{"command":{"fetch_sequencer":)")) << trf_json;
  const std::string tab_json = to_json(CommandStoTab{});
  EXPECT_NE(tab_json.find(R"("table_dup_count":1,"key_element_type":)"), std::string::npos) << tab_json;

  // CBOR: the key as a 15-byte text, then the count in its shortest form.
  const std::string key = "table_dup_count";
  for (const auto& [count, tail] : std::vector<std::pair<uint64_t, std::vector<uint8_t>>>{
           {3, {0x03}}, {300, {0x19, 0x01, 0x2C}}}) {
    CommandStoTab tab;
    tab.table_dup_count = count;
    std::vector<uint8_t> expected = {0x6F};
    expected.insert(expected.end(), key.begin(), key.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected.push_back(0x70);  // the next key, "key_element_type"
    const std::vector<uint8_t> bytes = to_cbor(tab);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end()), bytes.end()) << count;
  }
}

TEST(Command, AlignedAddress) {
  const VrfAddress address{UInt30::try_from(5).value()};
  EXPECT_EQ(to_json(address), R"({"inner":5})");
  EXPECT_EQ(from_json<VrfAddress>(R"({"inner":1073741823})").value().inner.get(), 0x3fffffffu);
  EXPECT_FALSE(from_json<VrfAddress>(R"({"inner":1073741824})").has_value());
  serde_testing::expect_round_trips(address, "address");
  const auto& config = global_config();
  const uint64_t access = config.sram_access_width();
  const uint64_t alignment = config.fetch_network_width() / access * access;
  EXPECT_EQ(VrfAddress::alignment(), alignment);
  EXPECT_EQ(debug(address), fmt::format("AlignedNum(alignment: {}, inner: UInt30(5))", alignment));
}

}  // namespace
}  // namespace korvane::tu
