#include "ir_common/tensor/byte_range_tensor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_common/tensor/tensor_map.h"
#include "ir_common/tensor/tensor_test_util.h"

namespace korvane {
namespace {

using namespace tensor_test;

ByteRangeTensor sized(std::vector<uint64_t> sizes, ElementType et) {
  return ByteRangeTensor(TensorShape(UnlabeledShape{std::move(sizes)}), std::move(et));
}

std::string per_tensor_error(const ElementType& et) {
  return fmt::format("per-tensor quantization({}) should have a single parameter", et);
}

TEST(ByteRangeTensor, SetBufferAndQuantization) {
  struct Case {
    ElementType et;
    bool ok;
  };
  std::vector<Case> cases = {
      {ElementType::Bool{}, true},
      {ElementType::Float32{}, true},
      {quantized_int8({{-1, 1}}), true},
      {quantized_int8({{-1, 1}, {-2, 2}}), false},
      {quantized_int8({{-1, 1}, {-2, 2}}, {0}), true},
      {quantized_uint8({}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.et));
    ByteRangeTensor t = sized({3}, c.et);
    t.buffer = ByteRangeMap::new_tagged(3, TensorIndex{4});
    Result<void> r = t.set_buffer(map_of({{0, 1, 2}, {1, 3, NONE}}));
    // Installed as given, whatever the element type and the rule's verdict.
    EXPECT_EQ(t.buffer, map_of({{0, 1, 2}, {1, 3, NONE}}));
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), per_tensor_error(c.et));
    }
  }
}

TEST(ByteRangeTensor, DescriptionOfHostTensors) {
  Tensor data = unlabeled({2, 3}, ElementType::Float32{});
  ASSERT_TRUE(data.set_buffer(Buffer::new_zeroed(24)));
  data.buffer_type = BufferType::Dram;
  data.name = std::nullopt;
  data.source = TensorSource{TensorSource::None{}};

  ByteRangeTensor t = ByteRangeTensor::empty_like(data);
  EXPECT_EQ(t.shape, data.shape);
  EXPECT_EQ(t.element_type, data.element_type);
  EXPECT_EQ(t.buffer_type, BufferType::Dram);
  EXPECT_EQ(t.name, std::nullopt);
  EXPECT_EQ(t.source, data.source);
  EXPECT_EQ(t.buffer, ByteRangeMap());
  EXPECT_EQ(t.calculation_size_in_bytes(), 24u);

  TensorMap tensors;
  tensors.inner.emplace(TensorIndex{3}, data);
  tensors.inner.emplace(TensorIndex{8}, unlabeled({4}, ElementType::RawInt8{}));
  ByteRangeTensorMap maps = ByteRangeTensorMap::empty_like(tensors);
  ASSERT_EQ(maps.inner.size(), 2u);
  EXPECT_EQ(maps.inner.at(TensorIndex{3}), t);
  EXPECT_EQ(maps.inner.at(TensorIndex{8}).shape, tensors.inner.at(TensorIndex{8}).shape);
  EXPECT_EQ(maps.try_get(TensorIndex{5}).error().message(), "no tensor exists for T5");
  EXPECT_EQ(maps.try_get_mut(TensorIndex{12}).error().message(), "no tensor exists for T12");
  EXPECT_EQ(*maps.try_get(TensorIndex{8}), &maps.inner.at(TensorIndex{8}));
}

TEST(UpdateByteRangeMaps, OutputsCarryTheirOwnIds) {
  StridedShape gaps = StridedShape::from_sizes_and_strides({2, 2}, {4, 1});
  struct Case {
    std::string name;
    ByteRangeTensor tensor;
    std::vector<Entry> expected;
  };
  std::vector<Case> cases = {
      {"dense", sized({2, 3}, ElementType::Float32{}), {{0, 24, 5}}},
      {"strided with gaps",
       ByteRangeTensor(TensorShape(gaps), ElementType::Float32{}),
       {{0, 8, 5}, {8, 16, NONE}, {16, 24, 5}}},
      {"no data", sized({0}, ElementType::Float32{}), {{0, 0, NONE}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteRangeTensorMap tensors;
    c.tensor.buffer = ByteRangeMap::new_tagged(100, TensorIndex{1});
    tensors.inner.emplace(TensorIndex{5}, c.tensor);
    tensors.inner.emplace(TensorIndex{6}, sized({2}, ElementType::RawInt8{}));
    std::vector<TensorIndex> outputs = {TensorIndex{5}};
    ASSERT_TRUE(update_byte_range_maps(outputs, tensors));
    EXPECT_EQ(tensors.inner.at(TensorIndex{5}).buffer, map_of(c.expected));
    // Tensors that are not outputs keep their maps.
    EXPECT_EQ(tensors.inner.at(TensorIndex{6}).buffer, ByteRangeMap());
  }
}

TEST(UpdateByteRangeMaps, ErrorsStopTheWalk) {
  ElementType bad = quantized_int8({{-1, 1}, {-2, 2}});
  struct Case {
    std::string name;
    std::vector<uint64_t> outputs;
    std::string error;
    // The maps of T0, T1 and T2 afterwards.
    std::vector<std::vector<Entry>> maps;
  };
  std::vector<Case> cases = {
      {"all present", {0, 2}, "", {{{0, 4, 0}}, {}, {{0, 2, 2}}}},
      {"missing second output", {0, 9, 2}, "no tensor exists for T9", {{{0, 4, 0}}, {}, {}}},
      {"quantization rule", {1, 0}, per_tensor_error(bad), {{}, {{0, 3, NONE}}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteRangeTensorMap tensors;
    tensors.inner.emplace(TensorIndex{0}, sized({1}, ElementType::Float32{}));
    tensors.inner.emplace(TensorIndex{1}, sized({3}, bad));
    tensors.inner.emplace(TensorIndex{2}, sized({2}, ElementType::RawInt8{}));
    std::vector<TensorIndex> outputs;
    for (uint64_t id : c.outputs) outputs.push_back(TensorIndex{id});
    Result<void> r = update_byte_range_maps(outputs, tensors);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
    for (uint64_t id = 0; id < 3; ++id) EXPECT_EQ(tensors.inner.at(TensorIndex{id}).buffer, map_of(c.maps[id]));
  }
}

TEST(UpdateByteRangeMaps, DmaTransfer) {
  ElementType bad = quantized_int8({{-1, 1}, {-2, 2}});
  struct Seen {
    std::optional<uint64_t> input;
    std::optional<uint64_t> further;
    std::optional<uint64_t> output;
  };
  // Identifies each tensor by the one entry its map starts with.
  auto first_id = [](const ByteRangeTensor& t) -> std::optional<uint64_t> {
    if (t.buffer.ranges.empty() || !t.buffer.ranges.begin()->second.tensor) return std::nullopt;
    return t.buffer.ranges.begin()->second.tensor->value;
  };
  struct Case {
    std::string name;
    uint64_t input;
    std::optional<uint64_t> further;
    uint64_t output;
    bool propagate_fails;
    std::string error;
    std::vector<Entry> output_map;
  };
  std::vector<Case> cases = {
      {"one input", 0, std::nullopt, 2, false, "", {{0, 4, 0}}},
      {"two inputs", 0, 1, 2, false, "", {{0, 4, 0}}},
      {"missing input first", 7, 8, 9, false, "no tensor exists for T7", {{0, 4, 2}}},
      {"missing further input", 0, 8, 9, false, "no tensor exists for T8", {{0, 4, 2}}},
      {"missing output", 0, 1, 9, false, "no tensor exists for T9", {{0, 4, 2}}},
      {"model error", 0, std::nullopt, 2, true, "no route", {{0, 4, 2}}},
      {"quantization rule", 0, std::nullopt, 3, false, per_tensor_error(bad), {{0, 4, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteRangeTensorMap tensors;
    for (uint64_t id = 0; id < 4; ++id) {
      ByteRangeTensor t = sized({4}, id == 3 ? bad : ElementType::RawInt8{});
      t.buffer = ByteRangeMap::new_tagged(4, TensorIndex{id == 3 ? 2 : id});
      tensors.inner.emplace(TensorIndex{id}, t);
    }
    std::optional<Seen> seen;
    auto propagate = [&](const ByteRangeTensor& input, const ByteRangeTensor* further,
                         const ByteRangeTensor& output) -> Result<ByteRangeMap> {
      seen = Seen{first_id(input), further ? first_id(*further) : std::nullopt, first_id(output)};
      if (c.propagate_fails) return err("no route");
      return input.buffer;
    };
    std::optional<TensorIndex> further;
    if (c.further) further = TensorIndex{*c.further};
    Result<void> r = update_dma_byte_range_map(TensorIndex{c.input}, further, TensorIndex{c.output}, tensors, propagate);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value());
      ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->input, c.input);
      EXPECT_EQ(seen->further, c.further);
      EXPECT_EQ(seen->output, 2u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
    uint64_t shown = c.output < 4 ? c.output : 2;
    EXPECT_EQ(tensors.inner.at(TensorIndex{shown}).buffer, map_of(c.output_map));
  }
}

}  // namespace
}  // namespace korvane
