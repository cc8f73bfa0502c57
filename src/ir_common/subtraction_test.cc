#include "ir_common/subtraction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_text.h"

namespace korvane {
namespace {

// An indexed list of tensor buffers.
struct TensorList {
  std::vector<std::vector<uint8_t>> buffers;
};

Result<std::span<const uint8_t>> tensor_bytes(const TensorList& list, uint64_t index) {
  if (index >= list.buffers.size())
    return err("index out of bounds: the len is {} but the index is {}", list.buffers.size(), index);
  return std::span<const uint8_t>(list.buffers[index]);
}

// A container with its own error type.
struct MissingTensor {
  uint64_t index;
};
struct TensorTable {};
std::expected<std::span<const uint8_t>, MissingTensor> tensor_bytes(const TensorTable&,
                                                                    uint64_t index) {
  return std::unexpected(MissingTensor{index});
}

TEST(SubtractionTest, Value) {
  const TensorList list{{{0xFF, 0x01}, {0x7F}, {0x80, 0x00, 0x00, 0x00}, {}}};
  struct Case {
    Subtraction sub;
    std::optional<int32_t> value;
  };
  const Case cases[] = {
      {{Subtraction::None{}}, std::nullopt},
      {{Subtraction::Constant{-300}}, -300},
      {{Subtraction::Constant{0}}, 0},
      {{Subtraction::Tensor{0}}, -1},
      {{Subtraction::Tensor{1}}, 127},
      {{Subtraction::Tensor{2}}, -128},
  };
  for (const auto& c : cases) {
    auto v = c.sub.value(list);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(*v, c.value);
  }

  EXPECT_EQ(Subtraction{Subtraction::Tensor{7}}.value(list).error().message(),
            "index out of bounds: the len is 4 but the index is 7");
  EXPECT_PANIC((void)Subtraction{Subtraction::Tensor{3}}.value(list),
               "index out of bounds: the len is 0 but the index is 0");
  // Two alternating values are no single value.
  EXPECT_PANIC((void)Subtraction::double_values(1, 2, 0).value(list), "not yet implemented");

  // The container's own error is passed on; operands without a tensor never look.
  EXPECT_EQ(Subtraction{Subtraction::Tensor{5}}.value(TensorTable{}).error().index, 5u);
  EXPECT_EQ(*Subtraction{Subtraction::Constant{4}}.value(TensorTable{}), 4);
}

}  // namespace
}  // namespace korvane
