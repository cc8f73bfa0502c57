#include "tu/command_records.h"

#include <gtest/gtest.h>

#include "config/global.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane::tu {
namespace {

TEST(CommandRecords, FetchWidth) {
  const uint64_t width = global_config().fetch_network_width();
  const std::vector<std::pair<ExecutionContext, uint64_t>> cases = {
      {ExecutionContext::main(true), 2 * width},
      {ExecutionContext::main(false), width},
      {ExecutionContext::sub(), width},
  };
  for (const auto& [context, expected] : cases) EXPECT_EQ(fetch_width(context), expected) << context.debug();
}

TEST(CommandRecords, SerialisedForm) {
  const CommandParallelMemSetInner inner{{0, 4}, {8, 2}, PadValue{PadValue::Custom{0x7FC00000}}};
  const std::string inner_json =
      R"({"partitioning_range":{"offset":0,"size":4},"in_slice_range":{"offset":8,"size":2},"value":{"Custom":2143289344}})";
  EXPECT_EQ(to_json(inner), inner_json);
  EXPECT_EQ(from_json<CommandParallelMemSetInner>(inner_json).value(), inner);
  EXPECT_EQ(to_json(InSliceAxisIndex{InSliceAxisIndex::Tail{3}}), R"({"Tail":3})");
  EXPECT_EQ(to_json(PadValue{PadValue::Min{}}), R"("Min")");

  const CommandParallelMemSet memset{BufferShape{}, ElementType::Bfloat16{}, 2,
                                     InSliceAxisIndex{InSliceAxisIndex::Head{4}},
                                     {inner, {{1, 1}, {0, 8}, PadValue{PadValue::Zero{}}}}};
  serde_testing::expect_round_trips(memset, "memset");

  const CommandParallelCopy copy{BufferShape{}, BufferShape{}, ElementType::RawInt8{}, 1, 3,
                                 CommandParallelCopyInner{{0, 4, 2}, {1, 0, 8}},
                                 {CommandParallelCopyInner{{4, 8, 1}, {0, 0, 8}}}};
  serde_testing::expect_round_trips(copy, "copy");
  const CommandParallelCopyRange range{1, 2, 3};
  EXPECT_EQ(to_json(range), R"({"source_offset":1,"destination_offset":2,"size":3})");

  serde_testing::expect_round_trips(CommandConcat{BufferShape{}, ElementType::Float32{}, 5, {0, 16, 48}}, "concat");
  const CommandVoid void_command{1234, BufferShape{}, BufferType::Vrf, ElementType::RawInt32{},
                                 ExecutionContext::main(true)};
  serde_testing::expect_round_trips(void_command, "void");
  const std::string void_json = to_json(void_command);
  EXPECT_NE(void_json.find(R"("num_cycle":1234,"output_shape":)"), std::string::npos) << void_json;
  EXPECT_NE(void_json.find(R"("output_buffer_type":"Vrf")"), std::string::npos) << void_json;
  EXPECT_NE(void_json.find(R"("execution_context":{"Main":{"dual_channel":true}}})"), std::string::npos)
      << void_json;
}

}  // namespace
}  // namespace korvane::tu

#include "tu/command_tensors.h"

namespace korvane::tu {
namespace {

BufferShape shape_of(uint64_t tail) {
  BufferShape s;
  s.tail_shape = {AxisTagSize::from_label_stride(AxisTagLabel("t"), 1, tail)};
  return s;
}

TEST(CommandTensors, FirstPresentEntry) {
  const CommandParallelMemSet second{shape_of(16), ElementType::Bfloat16{}, 0,
                                     InSliceAxisIndex{InSliceAxisIndex::Tail{0}}, {}};
  const std::vector<std::optional<CommandParallelMemSet>> memsets = {std::nullopt, second, std::nullopt};
  for (const Tensor& t : {sram_input(memsets), output_tensor(memsets)}) {
    EXPECT_EQ(t.shape, TensorShape(shape_of(16)));
    EXPECT_EQ(t.element_type, ElementType(ElementType::Bfloat16{}));
    EXPECT_EQ(t.buffer_type, BufferType::Sram);
  }

  const CommandParallelCopy copy{shape_of(8), shape_of(32), ElementType::RawInt8{}, 0, 0, {}, {}};
  const std::vector<std::optional<CommandParallelCopy>> copies = {copy};
  EXPECT_EQ(sram_input(copies).shape, TensorShape(shape_of(8)));
  EXPECT_EQ(output_tensor(copies).shape, TensorShape(shape_of(32)));

  const std::vector<std::optional<CommandParallelCopy>> none = {std::nullopt, std::nullopt};
  try {
    (void)sram_input(none);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "called `Option::unwrap()` on a `None` value");
  }
}

TEST(CommandTensors, ConcatAndVoid) {
  const CommandConcat concat{shape_of(8), ElementType::Float32{}, 0, {0, 4}};
  EXPECT_EQ(sram_input(concat).error().message(), "unsupported");
  EXPECT_EQ(output_tensor(concat).error().message(), "unsupported");
  for (BufferType type : {BufferType::Sram, BufferType::Trf, BufferType::Vrf}) {
    const CommandVoid v{10, shape_of(4), type, ElementType::RawInt32{}, ExecutionContext::sub()};
    EXPECT_EQ(sram_input(v).error().message(), "unsupported");
    const Tensor t = output_tensor(v);
    EXPECT_EQ(t.buffer_type, type);
    EXPECT_EQ(t.shape, TensorShape(shape_of(4)));
    EXPECT_EQ(t.element_type, ElementType(ElementType::RawInt32{}));
  }
}

}  // namespace
}  // namespace korvane::tu
