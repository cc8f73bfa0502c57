#include "tu/fetch/fetch_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/editions.h"
#include "config/global.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane::tu {
namespace {

using ET = ElementType;

TEST(FetchRules, TypeConversionTable) {
  struct Case {
    ET in;
    ET out;
    std::optional<TypeConversion> expected;
  };
  const std::vector<Case> cases = {
      {ET::Int8{}, ET::Int8{}, TypeConversion::None},
      {ET::Float32{}, ET::Float32{}, TypeConversion::None},
      {ET::RawInt4{}, ET::RawInt5{}, TypeConversion::Int4ToInt5},
      {ET::DoubleInt4{}, ET::Int32{}, TypeConversion::Int4ToInt32},
      {ET::Int8{}, ET::RawInt9{}, TypeConversion::Int8ToInt9},
      {ET::Bool{}, ET::RawInt32{}, TypeConversion::Int8ToInt32},
      {ET::RawInt16{}, ET::Int32{}, TypeConversion::Int16ToInt32},
      {ET::Float8e4m3{}, ET::Float32{}, TypeConversion::Float8e4m3ToFloat32},
      {ET::Float8e5m2{}, ET::Float32{}, TypeConversion::Float8e5m2ToFloat32},
      {ET::Bfloat16{}, ET::Float32{}, TypeConversion::Bfloat16ToFloat32},
      {ET::Float16{}, ET::Float32{}, TypeConversion::Float16ToFloat32},
      {ET::Float32{}, ET::Bfloat16{}, TypeConversion::Float32ToBfloat16},
      {ET::DoubleInt4{}, ET::RawInt9{}, TypeConversion::Int4ToInt9},
      {ET::RawInt16{}, ET::RawInt9{}, TypeConversion::Int16ToInt9},
      {ET::Float8e4m3{}, ET::Bfloat16{}, TypeConversion::Float8e4m3ToBfloat16},
      {ET::Float8e5m2{}, ET::Bfloat16{}, TypeConversion::Float8e5m2ToBfloat16},
      {ET::Float16{}, ET::Bfloat16{}, std::nullopt},
      {ET::Float32{}, ET::Float16{}, std::nullopt},
      {ET::RawInt8{}, ET::Int8{}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(type_conversion(c.in, c.out), c.expected) << to_string(c.in) << " -> " << to_string(c.out);
  // Quantization parameters are not compared.
  ET a = ET::Int8{};
  ET b = *ET::int8_from_scale(3, 0.5);
  EXPECT_EQ(type_conversion(a, b), TypeConversion::None);
}

TEST(FetchRules, StorageEquivalence) {
  EXPECT_TRUE(is_same_storage_type(ET::RawInt8{}, ET::Int8{}));
  EXPECT_TRUE(is_same_storage_type(ET::Int4{}, ET::RawInt4{}));
  EXPECT_TRUE(is_same_storage_type(ET::RawUint8{}, ET::Uint8{}));
  EXPECT_TRUE(is_same_storage_type(ET::Int32{}, ET::RawInt32{}));
  EXPECT_FALSE(is_same_storage_type(ET::RawInt16{}, ET::Int32{}));
  EXPECT_FALSE(is_same_storage_type(ET::DoubleInt4{}, ET::Int4{}));
  EXPECT_EQ(fetch_type_conversion_of(ET::RawInt8{}, ET::Int8{}), TypeConversion::None);
  auto e = fetch_type_conversion_of(ET::Float32{}, ET::Float16{});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "unsupported fetch type conversion Float32, Float16");
}

TEST(FetchRules, SramWordsAndSlices) {
  Config c = config::editions::tessarin();
  config::ScopedGlobalConfig scoped(c);
  const uint64_t w = global_config().sram_access_width();
  EXPECT_EQ(sram_words(12 * w), 12u);
  auto bad = sram_words(12 * w + 1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), fmt::format("{} is not aligned to {}", 12 * w + 1, w));
  auto big = sram_words((uint64_t{UINT32_MAX} + 1) * w);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "out of range integral type conversion attempted");

  const std::vector<uint64_t> given = {3, 1};
  EXPECT_EQ(fetch_slices(std::span<const uint64_t>(given)), given);
  const std::vector<uint64_t> all = fetch_slices(std::nullopt);
  ASSERT_EQ(all.size(), global_config().num_slices_per_execution());
  EXPECT_EQ(all.front(), 0u);
  EXPECT_EQ(all.back(), all.size() - 1);
}

TEST(FetchRules, SelectorResolution) {
  const AxisTagSizeStride a{AxisTag::label_stride("a", 1), 4, 8};
  const AxisTagSizeStride b{AxisTag::label_stride("b", 1), 8, 1};
  const std::vector<AxisTagSizeStride> axes = {a, b};
  const std::vector<AxisTagSizeStride> empty;
  struct Case {
    std::string name;
    AxisSelector selector;
    std::span<const AxisTagSizeStride> list;
    std::optional<size_t> expected;
  };
  const std::vector<Case> cases = {
      {"tag", AxisSelector::Tag{b.tag}, axes, 1},
      {"missing tag", AxisSelector::Tag{AxisTag::none()}, axes, std::nullopt},
      {"index", AxisSelector::Index{1}, axes, 1},
      {"index past", AxisSelector::Index{2}, axes, std::nullopt},
      {"from right", AxisSelector::LastIndex{1}, axes, 0},
      {"last", AxisSelector::Last{}, axes, 1},
      {"end", AxisSelector::AfterLast{}, axes, 2},
      {"from right in empty", AxisSelector::LastIndex{0}, empty, std::nullopt},
      {"end of empty", AxisSelector::AfterLast{}, empty, 0},
      {"last of empty", AxisSelector::Last{}, empty, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_selector(c.selector, c.list), c.expected) << c.name;
  EXPECT_EQ(find_axis(b, axes), 1u);
  EXPECT_EQ(find_axis(AxisTagSizeStride{b.tag, 8, 2}, axes), std::nullopt);
}

TEST(FetchRules, RebaseSelectors) {
  const std::vector<AxisTagSizeStride> axes = {{AxisTag::label_stride("a", 1), 2, 32},
                                               {AxisTag::label_stride("b", 1), 4, 8},
                                               {AxisTag::label_stride("c", 1), 8, 1}};
  std::vector<AxisSelector> selectors = {AxisSelector::Last{}, AxisSelector::Index{0},
                                         AxisSelector::Tag{AxisTag::label_stride("b", 1)}};
  rebase_selectors(selectors, axes, 1);
  EXPECT_EQ(selectors, (std::vector<AxisSelector>{AxisSelector::Index{1}, AxisSelector::Index{0}}));
  std::vector<AxisSelector> missing = {AxisSelector::Index{5}};
  try {
    rebase_selectors(missing, axes, 0);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "called `Option::unwrap()` on a `None` value");
  }
}

TEST(FetchRules, BufferShapeEdits) {
  BufferShape s;
  s.partitioning_shape = {{AxisTag::label_stride("p", 1), 64}};
  s.in_slice_shape = {{AxisTag::label_stride("n", 1), 1}};
  s.tail_shape = {{AxisTag::label_stride("h", 1), 3}, {AxisTag::label_stride("w", 1), 8}};
  s.tail_shape_alignment = 8;
  EXPECT_EQ(first_wide_axis(s), (AxisTagSize{AxisTag::label_stride("h", 1), 3}));
  s.in_slice_shape[0].size = 2;
  EXPECT_EQ(first_wide_axis(s), (AxisTagSize{AxisTag::label_stride("n", 1), 2}));
  BufferShape unit;
  unit.partitioning_shape = {{AxisTag::label_stride("p", 1), 64}};
  unit.tail_shape = {{AxisTag::label_stride("w", 1), 1}};
  EXPECT_EQ(first_wide_axis(unit), std::nullopt);

  scale_tail(s, 4);
  EXPECT_EQ(s.tail_shape[0].size, 3u);
  EXPECT_EQ(s.tail_shape[1].size, 32u);
  EXPECT_EQ(s.tail_shape_alignment, 32u);
  BufferShape no_tail;
  no_tail.tail_shape_alignment = 2;
  scale_tail(no_tail, 4);
  EXPECT_EQ(no_tail.tail_shape, (std::vector<AxisTagSize>{{AxisTag::label_stride("last", 1), 4}}));
  EXPECT_EQ(no_tail.tail_shape_alignment, 8u);
}

}  // namespace
}  // namespace korvane::tu
