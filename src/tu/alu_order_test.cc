#include "tu/alu_order.h"

#include <gtest/gtest.h>

namespace korvane::tu {
namespace {

TEST(AluOrder, Table) {
  using P = std::partial_ordering;
  struct Case {
    uint8_t a, b;
    bool keep;
    P want;
  };
  const Case cases[] = {
      {1, 5, false, P::equivalent},   {1, 6, false, P::less},         {26, 19, false, P::less},
      {19, 10, false, P::less},       {15, 24, false, P::greater},    {24, 15, false, P::less},
      {24, 24, false, P::equivalent}, {25, 0, false, P::unordered},   {25, 25, false, P::equivalent},
      {28, 29, false, P::unordered},  {20, 1, true, P::greater},      {20, 1, false, P::less},
      {20, 21, true, P::equivalent},  {20, 21, false, P::equivalent}, {1, 20, false, P::greater},
      {27, 16, true, P::less},        {30, 27, true, P::less},        {20, 28, false, P::unordered},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alu_order(AluId{c.a}, AluId{c.b}, c.keep), c.want) << int(c.a) << " " << int(c.b) << " " << c.keep;
  }
}

TEST(AluOrder, GroupsAndPredicates) {
  auto numbers = [](const std::vector<AluId>& ids) {
    std::vector<int> out;
    for (AluId id : ids) out.push_back(id.value);
    return out;
  };
  EXPECT_EQ(numbers(logic_alus()), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(numbers(fixed_point_alus()), (std::vector<int>{6, 7, 8, 9}));
  EXPECT_EQ(numbers(floating_point_alus()), (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(numbers(reduce_alus()), (std::vector<int>{15, 24}));
  EXPECT_EQ(numbers(clip_alus()), (std::vector<int>{16, 17, 18}));
  EXPECT_EQ(numbers(layer_alus()), (std::vector<int>{25, 26, 27, 19, 30}));
  EXPECT_FALSE(is_alu_20_to_23(AluId{19}));
  EXPECT_FALSE(is_alu_20_to_23(AluId{24}));
  EXPECT_TRUE(is_alu_20_to_23(AluId{20}));
  EXPECT_TRUE(is_alu_20_to_23(AluId{23}));
  EXPECT_FALSE(is_alu_16_to_18(AluId{15}));
  EXPECT_FALSE(is_alu_16_to_18(AluId{19}));
  EXPECT_TRUE(is_alu_16_to_18(AluId{16}));
  EXPECT_TRUE(is_alu_16_to_18(AluId{18}));
}

}  // namespace
}  // namespace korvane::tu
