#include "tu/compute/element_type_rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/shape/buffer_shape.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using testing::edited_config;

ElementType int4(int32_t zp) { return *ElementType::int4_from_scale(zp, 1.0); }
ElementType int8(int32_t zp) { return *ElementType::int8_from_scale(zp, 1.0); }
ElementType dint4(int32_t zp) { return *ElementType::double_int4_from_scale(zp, 1.0); }

struct RulesFixture : ::testing::Test {
  config::ScopedGlobalConfig scoped{edited_config([](ConfigFields& f) {
    f.mac_width = 32;
    f.mac_height = 8;
    f.accumulator_size = 4;
    f.int_acc_width = 32;
    f.fp_acc_width = 16;
  })};
};

using ComputeElementRules = RulesFixture;

TEST_F(ComputeElementRules, MacWidth) {
  const std::vector<std::pair<ElementType, uint64_t>> cases = {
      {int8(0), 32},          {ElementType::RawInt8{}, 32}, {ElementType::Float8e4m3{}, 32},
      {int4(0), 64},          {ElementType::RawInt5{}, 64}, {ElementType::Bfloat16{}, 16},
      {dint4(0), 32},         {ElementType::RawInt9{}, 32},
  };
  for (const auto& [t, w] : cases) EXPECT_EQ(mac_width(t), w) << to_string(t);
  try {
    mac_width(ElementType::Float32{});
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "internal error: entered unreachable code: mac_width is not defined for Float32");
  }
}

TEST_F(ComputeElementRules, FeedBufferWidthAndPadding) {
  config::ScopedGlobalConfig shift{edited_config([](ConfigFields& f) { f.shift_register_width = 96; })};
  struct Case {
    ElementType type;
    uint64_t width;
    std::pair<int64_t, int64_t> range;
    uint64_t span;
  };
  const std::vector<Case> cases = {
      {ElementType::Bfloat16{}, 48, {-3, 4}, 7},     {int8(0), 96, {-7, 8}, 15},
      {ElementType::RawInt9{}, 96, {-7, 8}, 15},     {ElementType::Float8e5m2{}, 96, {-7, 8}, 15},
      {int4(0), 192, {-15, 16}, 31},                 {ElementType::RawInt5{}, 192, {-15, 16}, 31},
      {dint4(0), 96, {-7, 8}, 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed_buffer_width(c.type), c.width) << to_string(c.type);
    EXPECT_EQ(feed_buffer_padding_range(c.type), c.range) << to_string(c.type);
    EXPECT_EQ(feed_buffer_padding_span(c.type), c.span) << to_string(c.type);
  }
  try {
    feed_buffer_width(ElementType::Float16{});
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()),
              "internal error: entered unreachable code: feed_buffer_width is not defined for Float16");
  }
  EXPECT_THROW(feed_buffer_padding_range(ElementType::Float32{}), Panic);
  EXPECT_THROW(feed_buffer_padding_span(ElementType::Float32{}), Panic);
}

TEST_F(ComputeElementRules, InitShift) {
  struct Case {
    ElementType t;
    int64_t shift;
    std::optional<int64_t> stored;
  };
  const std::vector<Case> cases = {
      {int8(0), 8, 8},      {int8(0), 9, std::nullopt},  {int8(0), -7, -7}, {int8(0), -8, std::nullopt},
      {ElementType::Bfloat16{}, 4, 4}, {ElementType::Bfloat16{}, -4, std::nullopt},
      {int4(0), 16, 16},    {int4(0), -15, -15},         {dint4(0), 8, 16}, {dint4(0), -7, -14},
      {dint4(0), -8, std::nullopt}, {dint4(0), 9, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = checked_init_shift(c.t, c.shift);
    if (c.stored) {
      ASSERT_TRUE(r) << c.shift;
      EXPECT_EQ(*r, *c.stored);
    } else {
      ASSERT_FALSE(r) << c.shift;
      EXPECT_EQ(r.error().message(), "invalid init_shift: " + std::to_string(c.shift));
    }
  }
  EXPECT_THROW(init_shift_limit(ElementType::Float32{}), Panic);
}

TEST_F(ComputeElementRules, ReadAndOutputTypes) {
  EXPECT_EQ(reg_read_element_type(int4(5), true), ElementType(ElementType::RawInt8{}));
  EXPECT_EQ(reg_read_element_type(int4(5), false), int4(0));
  EXPECT_EQ(reg_read_element_type(ElementType::RawInt4{}, false), int4(0));
  EXPECT_EQ(reg_read_element_type(dint4(2), false), dint4(0));
  EXPECT_EQ(reg_read_element_type(dint4(2), true), ElementType(ElementType::RawInt8{}));
  EXPECT_EQ(reg_read_element_type(int8(3), false), ElementType(ElementType::RawInt8{}));
  EXPECT_EQ(reg_read_element_type(ElementType::RawInt9{}, true), ElementType(ElementType::RawInt9{}));
  EXPECT_EQ(reg_read_element_type(ElementType::Bfloat16{}, true), ElementType(ElementType::Bfloat16{}));
  EXPECT_THROW(reg_read_element_type(ElementType::RawInt5{}, false), Panic);

  EXPECT_EQ(trf_output_element_type(int4(3), true), int8(3));
  EXPECT_EQ(trf_output_element_type(ElementType::RawInt4{}, true), int8(0));
  EXPECT_EQ(trf_output_element_type(int4(3), false), int4(3));
  EXPECT_EQ(trf_output_element_type(ElementType::RawInt5{}, true), ElementType(ElementType::RawInt5{}));
  EXPECT_THROW(trf_output_element_type(ElementType::Float32{}, false), Panic);
}

TEST_F(ComputeElementRules, RegTypesCode) {
  struct Case {
    ElementType stored, read;
    uint8_t code;
  };
  const std::vector<Case> cases = {
      {ElementType::Bfloat16{}, ElementType::Bfloat16{}, 3},
      {ElementType::Float8e4m3{}, ElementType::Float8e4m3{}, 2},
      {ElementType::Float8e5m2{}, ElementType::Float8e5m2{}, 2},
      {int4(0), int4(0), 0},
      {dint4(0), ElementType::RawInt4{}, 0},
      {int4(0), ElementType::RawInt8{}, 1},
      {ElementType::RawInt9{}, int8(0), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(reg_types_code(c.stored, c.read), c.code);
  try {
    reg_types_code(int8(0), int4(0));
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "internal error: entered unreachable code");
  }
}

TEST_F(ComputeElementRules, AccumulatorWidthsAndCapacity) {
  EXPECT_EQ(max_acc_width(ElementType::Float32{}), 16u);
  EXPECT_EQ(max_acc_width(ElementType::RawInt32{}), 32u);
  EXPECT_EQ(max_acc_width(dint4(0)), 16u);
  try {
    max_acc_width(ElementType::Float16{});
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()),
              "internal error: entered unreachable code: max_acc_width is not defined for Float16");
  }
  // RowMajor: accumulator_size × (mac_height / rows).
  EXPECT_EQ(accumulator_capacity(2, AccMajorMode::RowMajor, int8(0), 0), 16u);
  EXPECT_EQ(accumulator_capacity(16, AccMajorMode::RowMajor, int8(0), 0), 0u);
  EXPECT_THROW(accumulator_capacity(0, AccMajorMode::RowMajor, int8(0), 0), Panic);
  // ColMajor: int8 width 32 → 32 / min(32, 32) × 4; shifted by 2 → 32 / 8 × 4.
  EXPECT_EQ(accumulator_capacity(1, AccMajorMode::ColMajor, int8(0), 0), 4u);
  EXPECT_EQ(accumulator_capacity(1, AccMajorMode::ColMajor, int8(0), 2), 16u);
  // Bfloat16: fp width 16, mac width 16.
  EXPECT_EQ(accumulator_capacity(1, AccMajorMode::ColMajor, ElementType::Bfloat16{}, 1), 8u);
}

TEST_F(ComputeElementRules, BufferShapeForMac) {
  const auto tag = [](const char* label) { return AxisTag::label_stride(AxisTagLabel::owned(label), 1); };
  BufferStridedShape strided;
  strided.chip_shape.axes = {{tag("c"), 2, 4096}};
  strided.partitioning_shape.axes = {{tag("p"), 64, 512}};
  strided.in_slice_shape = Projection{{{tag("h"), 4, 96}}, 8};
  strided.tail_shape.axes = {{tag("w"), 80, 1}};
  strided.tail_shape_alignment = 96;
  for (const auto& [type, alignment] : std::vector<std::pair<ElementType, uint64_t>>{
           {ElementType::RawInt8{}, 32}, {ElementType::Bfloat16{}, 16}, {int4(0), 64}}) {
    const BufferShape b = buffer_shape_for_mac(strided, type);
    EXPECT_EQ(b.chip_shape, (std::vector<AxisTagSize>{{tag("c"), 2}}));
    EXPECT_TRUE(b.cluster_shape.empty());
    EXPECT_EQ(b.partitioning_shape, (std::vector<AxisTagSize>{{tag("p"), 64}}));
    EXPECT_EQ(b.in_slice_shape, (std::vector<AxisTagSize>{{tag("h"), 4}}));
    EXPECT_EQ(b.tail_shape, (std::vector<AxisTagSize>{{tag("w"), 80}}));
    EXPECT_EQ(b.tail_shape_alignment, alignment) << to_string(type);
  }
  EXPECT_THROW((void)buffer_shape_for_mac(strided, ElementType::Float32{}), Panic);
}

}  // namespace
}  // namespace korvane::tu
