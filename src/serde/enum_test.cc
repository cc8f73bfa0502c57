#include "serde/enum.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace korvane {
namespace {

KV_ENUM(Colour, Red, Green,
        Blue);

TEST(Enum, NamesIndicesAndParsing) {
  static_assert(enum_count<Colour>() == 3);
  EXPECT_EQ(enum_name(Colour::Blue), "Blue");
  EXPECT_EQ(enum_index(Colour::Green), 1u);
  EXPECT_EQ(enum_from_name<Colour>("Green"), Colour::Green);
  EXPECT_EQ(enum_from_name<Colour>("green"), std::nullopt);
  EXPECT_EQ(enum_from_index<Colour>(3), std::nullopt);
  EXPECT_EQ(fmt::format("{}", Colour::Red), "Red");
}

}  // namespace
}  // namespace korvane
