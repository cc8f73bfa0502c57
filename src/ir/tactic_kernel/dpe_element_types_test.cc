#include "ir/tactic_kernel/dpe_element_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace korvane::ir {
namespace {

TEST(TacticKernelDpeTypes, InputAndFilterConversions) {
  const ElementType int8 = ElementType::int8_from_scale(2, 0.25).value();
  const ElementType int4 = ElementType::int4_from_scale(1, 0.5).value();
  struct Case {
    ElementType type;
    std::optional<ElementType> input;
    std::optional<ElementType> filter;
  };
  const ElementType bf16 = ElementType::Bfloat16{};
  const std::vector<Case> cases = {
      {ElementType::Float32{}, bf16, bf16},
      {bf16, bf16, bf16},
      {ElementType::Float8e4m3{}, ElementType::Float8e4m3{}, ElementType::Float8e4m3{}},
      {ElementType::Float8e5m2{}, ElementType::Float8e5m2{}, ElementType::Float8e5m2{}},
      {ElementType::RawInt4{}, ElementType::RawInt5{}, ElementType::RawInt4{}},
      {int4, ElementType::RawInt5{}, int4},
      {ElementType::RawInt5{}, std::nullopt, ElementType::RawInt5{}},
      {ElementType::RawInt8{}, ElementType::RawInt9{}, ElementType::RawInt8{}},
      {int8, ElementType::RawInt9{}, int8},
      {ElementType::RawInt9{}, std::nullopt, ElementType::RawInt9{}},
      {ElementType::Float16{}, std::nullopt, std::nullopt},
      {ElementType::Uint8{}, std::nullopt, std::nullopt},
      {ElementType::RawInt32{}, std::nullopt, std::nullopt},
      {ElementType::Bool{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.type));
    const Result<ElementType> input = dpe_input_type(c.type);
    const Result<ElementType> filter = dpe_filter_type(c.type);
    for (const auto& [got, want] : {std::pair{&input, &c.input}, std::pair{&filter, &c.filter}}) {
      if (*want) {
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, **want);
      } else {
        ASSERT_FALSE(got->has_value());
        EXPECT_EQ(got->error().message(), "unsupported type conversion");
      }
    }
  }
}

}  // namespace
}  // namespace korvane::ir
