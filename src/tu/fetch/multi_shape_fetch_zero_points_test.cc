#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "config/editions.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/axis/fetch_padding.h"
#include "tu/fetch/multi_shape_fetch_sequencer.h"

namespace korvane::tu {
namespace {

using ET = ElementType;
using namespace korvane::multi_shape_testing;

AxisTag tag(std::string_view label) { return AxisTag::label_stride(AxisTagLabel::owned(label), 1); }

MultiShapeFetchSequencer built(ET in, ET out, std::optional<ZeroPointInfo> zero_points = std::nullopt) {
  MultiShapeFetchSequencerArgs a;
  a.input_element_type = std::move(in);
  a.output_element_type = std::move(out);
  a.fetch_size = 8;
  a.zero_point_info = std::move(zero_points);
  a.input_shape = MultiShape::new_shape(
      {{AxisClass::Partitioning, {ax("p", 64)}}, {AxisClass::InSlice, {ax("h", 2), ax("q", 3), ax("w", 32)}}});
  Result<MultiShapeFetchSequencer> s = MultiShapeFetchSequencer::new_sequencer(std::move(a));
  if (!s) throw std::runtime_error(s.error().chain());
  return *std::move(s);
}

ZeroPointInfo per_tensor(std::optional<ScalarZeroPoint> z) { return ZeroPointInfo{ZeroPointInfo::DequantizePerTensor{z}}; }
ZeroPointInfo per_axis(ScalarZeroPoint a, ScalarZeroPoint b, AxisTag axis = tag("h")) {
  return ZeroPointInfo{ZeroPointInfo::DequantizePerAxis{{a, b}, std::move(axis)}};
}

using korvane::testkit::panic_text;

TEST(FetchMultiShapeZeroPoints, ZeroPoints) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  const ScalarZeroPoint dynamic{ScalarZeroPoint::Dynamic{}};
  const std::vector<uint8_t> ff{0xFF, 3};
  const std::vector<uint8_t> none;
  struct Case {
    std::string name;
    ZeroPointInfo info;
    std::optional<std::span<const uint8_t>> buffer;
    std::vector<int32_t> expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"none", ZeroPointInfo{ZeroPointInfo::None{}}, std::nullopt, {0}, ""},
      {"none with a buffer", ZeroPointInfo{ZeroPointInfo::None{}}, ff, {0}, ""},
      {"static", per_tensor(ScalarZeroPoint{5}), std::nullopt, {5}, ""},
      {"static with a buffer", per_tensor(ScalarZeroPoint{5}), ff, {},
       "Tensor buffer cannot be given with Constant scalar zeropoint."},
      {"dynamic from the buffer", per_tensor(dynamic), ff, {-1}, ""},
      {"dynamic with an empty buffer", per_tensor(dynamic), none, {0}, ""},
      {"dynamic without a buffer", per_tensor(dynamic), std::nullopt, {0}, ""},
      {"per axis", per_axis(ScalarZeroPoint{1}, ScalarZeroPoint{-2}), std::nullopt, {1, -2}, ""},
      {"per axis with a buffer", per_axis(ScalarZeroPoint{1}, ScalarZeroPoint{2}), ff, {},
       "Tensor buffer can be given with only DequantizePerTensor conversion mode."},
  };
  MultiShapeFetchSequencer s = built(ET::Int8{}, ET::Int32{});
  for (const Case& c : cases) {
    s.fetch_mode_with_element_type.zero_point_info = c.info;
    Result<std::vector<int32_t>> r = s.zero_points(c.buffer);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.expected) << c.name;
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  s.fetch_mode_with_element_type.zero_point_info = per_tensor(std::nullopt);
  EXPECT_EQ(panic_text([&] { (void)s.zero_points(std::nullopt); }),
            "internal error: entered unreachable code: when ZeroPointInfo is DequantizePerTensor, zero_point should "
            "always be something");
  s.fetch_mode_with_element_type.zero_point_info = per_axis(ScalarZeroPoint{1}, dynamic);
  EXPECT_EQ(panic_text([&] { (void)s.zero_points(std::nullopt); }),
            "internal error: entered unreachable code: DequantizePerAxis should have static scalar_zero_point");
}

TEST(FetchMultiShapeZeroPoints, ConversionInfo) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  using TC = TypeConversion;
  struct Case {
    std::string name;
    MultiShapeFetchSequencer seq;
    ConversionInfo expected;
    std::string error;
  };
  MultiShapeFetchSequencer big = built(ET::Int8{}, ET::Int32{});
  big.fetch_mode_with_element_type.zero_point_info = per_tensor(ScalarZeroPoint{200});
  MultiShapeFetchSequencer missing_axis = built(ET::Int8{}, ET::Int32{});
  missing_axis.fetch_mode_with_element_type.zero_point_info =
      per_axis(ScalarZeroPoint{1}, ScalarZeroPoint{2}, tag("zz"));
  const std::vector<Case> cases = {
      {"no zero point", built(ET::Int8{}, ET::Int32{}), {TC::Int8ToInt32, 0, {0, 0}, std::nullopt}, ""},
      {"no zero-point conversion", built(ET::Float32{}, ET::Bfloat16{}), {TC::Float32ToBfloat16, 0, {0, 0}, std::nullopt},
       ""},
      {"per tensor", built(ET::Int8{}, ET::Int32{}, per_tensor(ScalarZeroPoint{-5})),
       {TC::Int8ToInt32, 1, {-5, 0}, std::nullopt}, ""},
      {"per tensor out of range", big, {}, "out of range integral type conversion attempted"},
      // Loops: h (kept apart), then q × w in 12 fetches of 8 bytes: h is
      // dimension 2, recorded as 3 - 0 - 2 = 1.
      {"per axis", built(ET::Int8{}, ET::Int32{}, per_axis(ScalarZeroPoint{1}, ScalarZeroPoint{2})),
       {TC::Int8ToInt32, 2, {1, 2}, uint8_t{1}}, ""},
      {"per axis without its loop", missing_axis, {}, "invalid valid count axis"},
  };
  for (const Case& c : cases) {
    Result<ConversionInfo> r = c.seq.conversion_info();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.expected) << c.name;
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(FetchMultiShapeZeroPoints, FetchConversionAndTables) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  using FC = FetchConversion;
  EXPECT_EQ(*built(ET::Float32{}, ET::Bfloat16{}).fetch_conversion(),
            (FC{FC::DequantizePerTensor{std::nullopt, ET::Bfloat16{}}}));
  EXPECT_EQ(*built(ET::Int8{}, ET::Int8{}).fetch_conversion(), FC{FC::None{}});
  EXPECT_EQ(*built(ET::Int8{}, ET::Int32{}, per_tensor(ScalarZeroPoint{3})).fetch_conversion(),
            (FC{FC::DequantizePerTensor{ScalarZeroPoint{3}, ET::Int32{}}}));
  EXPECT_EQ(*built(ET::Int8{}, ET::Int32{}, per_axis(ScalarZeroPoint{1}, ScalarZeroPoint{2})).fetch_conversion(),
            (FC{FC::DequantizePerAxis{tag("h"), ET::Int32{}}}));

  MultiShapeFetchSequencer s = built(ET::Int8{}, ET::Int8{});
  EXPECT_FALSE(s.table_tensor()->has_value());
  EXPECT_FALSE(s.zero_points_fetch(true)->has_value());
  s.fetch_mode_with_element_type.fetch_mode =
      FetchMode{FetchMode::MultipleTableLookUp{{{1, 2}, {3, 4, 5, 6}}, ET::RawInt8{}, tag("h"), 1}};
  auto tables = s.table_tensor();
  ASSERT_TRUE(tables.has_value() && tables->has_value());
  EXPECT_EQ(std::get<Tensor>(**tables).size_in_bytes(), 6u);
  s.fetch_mode_with_element_type.fetch_mode = FetchMode{FetchMode::TableLookUp{std::nullopt, ET::Float16{}, 1, false}};
  EXPECT_EQ(std::get<ET>(**s.table_tensor()), ET::Float16{});
}

TEST(FetchMultiShapeZeroPoints, RegisterValues) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  using LastDim = hw::MainFetchLastDimInfo;
  MultiShapeFetchSequencer s = built(ET::Int8{}, ET::Int32{}, per_axis(ScalarZeroPoint{1}, ScalarZeroPoint{2}));
  EXPECT_EQ(s.encode_mode_indirect_table()->bits(), 0u);
  EXPECT_EQ(*s.zero_point_register_values(), ZeroPointRegisterValues{});
  Result<std::vector<LastDimInfo>> words = s.last_dim_infos();
  ASSERT_TRUE(words.has_value()) << words.error().message();
  ASSERT_EQ(words->size(), 1u);
  EXPECT_EQ((*words)[0].first.get(LastDim::last_dim_rightmost_valid_count_dim), 8u);
  // The loops are h, then q × w as 12 fetches of 8 bytes; padding h.
  LastAxisPad pad;
  pad.last_axis = tag("h");
  Result<LastDimInfo> w = s.encode_last_dim_info(&pad);
  ASSERT_TRUE(w.has_value()) << w.error().message();
  EXPECT_EQ(w->first.get(LastDim::last_dim), 2u);
  // No right padding: two nibbles times the innermost projection size 32.
  EXPECT_EQ(w->second[0], 64);
}

}  // namespace
}  // namespace korvane::tu
