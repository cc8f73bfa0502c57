#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "tu/fetch/fetch_sequencer.h"

namespace korvane::tu {
namespace {

using ET = ElementType;

BufferShape source() {
  BufferShape s;
  s.partitioning_shape = {{AxisTag::label_stride(AxisTagLabel("p"), 1), 64}};
  s.in_slice_shape = {{AxisTag::label_stride(AxisTagLabel("h"), 1), 4}};
  s.tail_shape = {{AxisTag::label_stride(AxisTagLabel("w"), 1), 32}};
  s.tail_shape_alignment = 16;
  return s;
}

FetchSequencer with(ET input, FetchConversion conversion) {
  FetchSequencer s = FetchSequencer::new_sequencer(source(), std::move(input), {}, std::nullopt);
  s.conversion = std::move(conversion);
  return s;
}

FetchConversion per_tensor(std::optional<ScalarZeroPoint> z) {
  return FetchConversion{FetchConversion::DequantizePerTensor{std::move(z), ET::Int32{}}};
}

ET int8_with_zero_point(int32_t z) { return *ET::int8_from_scale(z, 0.5); }

TEST(FetchZeroPoints, Values) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  const std::vector<uint8_t> byte{0xFE};
  const ScalarZeroPoint dynamic{ScalarZeroPoint::Dynamic{}};
  struct Case {
    std::string name;
    FetchSequencer s;
    std::optional<std::span<const uint8_t>> buffer;
    std::vector<int32_t> expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"static", with(ET::RawInt8{}, per_tensor(ScalarZeroPoint{5})), std::nullopt, {5}, ""},
      {"static with a buffer", with(ET::RawInt8{}, per_tensor(ScalarZeroPoint{5})), byte, {},
       "Tensor buffer cannot be given with Constant scalar zeropoint."},
      {"dynamic from the buffer", with(ET::RawInt8{}, per_tensor(dynamic)), byte, {-2}, ""},
      {"dynamic without a buffer", with(int8_with_zero_point(-3), per_tensor(dynamic)), std::nullopt, {-3}, ""},
      {"no conversion with a buffer", with(ET::RawInt8{}, FetchConversion{}), byte, {},
       "Tensor buffer can be given with only DequantizePerTensor conversion mode."},
      {"no conversion", with(int8_with_zero_point(7), FetchConversion{}), std::nullopt, {7}, ""},
  };
  for (const Case& c : cases) {
    Result<std::vector<int32_t>> r = c.s.zero_points(c.buffer);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.expected) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(FetchZeroPoints, ConversionInfo) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  const ScalarZeroPoint dynamic{ScalarZeroPoint::Dynamic{}};
  const FetchConversion per_axis{
      FetchConversion::DequantizePerAxis{AxisTag::label_stride(AxisTagLabel("h"), 1), ET::Int32{}}};
  struct Case {
    std::string name;
    FetchSequencer s;
    ConversionInfo expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no conversion", with(ET::RawInt8{}, FetchConversion{}), ConversionInfo{}, ""},
      {"static", with(ET::RawInt8{}, per_tensor(ScalarZeroPoint{5})),
       ConversionInfo{TypeConversion::Int8ToInt32, 1, {5, 0}, std::nullopt}, ""},
      {"static out of range", with(ET::RawInt8{}, per_tensor(ScalarZeroPoint{300})), {},
       "out of range integral type conversion attempted"},
      {"type's zero point", with(int8_with_zero_point(-3), per_tensor(dynamic)),
       ConversionInfo{TypeConversion::Int8ToInt32, 1, {-3, 0}, std::nullopt}, ""},
      {"raw type's zero point", with(ET::RawInt8{}, per_tensor(dynamic)),
       ConversionInfo{TypeConversion::Int8ToInt32, 1, {0, 0}, std::nullopt}, ""},
      {"per axis needs two", with(ET::RawInt8{}, per_axis), {}, "number of quantization parameters should be 2"},
      {"float conversion has none", with(ET::Float16{}, FetchConversion{FetchConversion::DequantizePerTensor{
                                                            std::nullopt, ET::Float32{}}}),
       ConversionInfo{TypeConversion::Float16ToFloat32, 0, {0, 0}, std::nullopt}, ""},
  };
  for (const Case& c : cases) {
    Result<ConversionInfo> r = c.s.conversion_info();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.expected) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(FetchZeroPoints, HostTensors) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchSequencer plain = with(ET::RawInt8{}, FetchConversion{});
  EXPECT_FALSE(plain.zero_points_fetch(true)->has_value());
  EXPECT_FALSE(plain.table_tensor()->has_value());

  FetchSequencer z = with(ET::RawInt8{}, FetchConversion{});
  const TableBytes points{1, 2, 3, 4};
  BufferShape zp_shape = source();
  z.fetch_mode = FetchMode{FetchMode::TensorLoopWithZeropoints{ET::RawInt32{}, zp_shape, points}};
  for (bool with_buffer : {false, true}) {
    auto t = z.zero_points_fetch(with_buffer);
    ASSERT_TRUE(t.has_value() && t->has_value()) << with_buffer;
    EXPECT_EQ((*t)->shape, TensorShape(zp_shape));
    EXPECT_EQ((*t)->element_type, ET(ET::RawInt8{}));
    const std::span<const uint8_t> bytes = (*t)->buffer.as_bytes();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), with_buffer ? points : TableBytes{}) << with_buffer;
  }
  FetchSequencer wide = z;
  wide.sequencer.element_type = ET::Float16{};
  try {
    (void)wide.zero_points_fetch(false);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "not yet implemented");
  }

  // Tables of 16-bit values: 4 bytes are 2 values, two tables 4 values.
  FetchSequencer lookup = with(ET::RawInt8{}, FetchConversion{});
  lookup.fetch_mode = FetchMode{FetchMode::TableLookUp{TableBytes{1, 0, 2, 0}, ET::Float16{}, 1, false}};
  auto one = lookup.table_tensor();
  ASSERT_TRUE(one.has_value() && one->has_value());
  EXPECT_EQ(std::get<Tensor>(**one).shape, Tensor(std::vector<uint64_t>{2}, ET::Float16{}).shape);
  lookup.fetch_mode = FetchMode{FetchMode::TableLookUp{std::nullopt, ET::Float16{}, 1, false}};
  EXPECT_EQ(std::get<ElementType>(**lookup.table_tensor()), ET(ET::Float16{}));
  lookup.fetch_mode = FetchMode{FetchMode::MultipleTableLookUp{
      {TableBytes{1, 0, 2, 0}, TableBytes{3, 0, 4, 0}}, ET::Float16{}, AxisTag::label_stride(AxisTagLabel("h"), 1), 1}};
  auto many = lookup.table_tensor();
  ASSERT_TRUE(many.has_value() && many->has_value());
  const Tensor& all = std::get<Tensor>(**many);
  EXPECT_EQ(all.shape, Tensor(std::vector<uint64_t>{4}, ET::Float16{}).shape);
  const std::span<const uint8_t> bytes = all.buffer.as_bytes();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (TableBytes{1, 0, 2, 0, 3, 0, 4, 0}));
}

TEST(FetchZeroPoints, RegisterEncoding) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  using LastDim = hw::MainFetchLastDimInfo;
  using Mode = hw::MainFetchModeIndirectTableInfo;
  // A plain walk: one word without padding, the conversion code merged in.
  FetchSequencer plain = with(ET::RawInt8{}, FetchConversion{FetchConversion::None{}});
  Result<FetchSequencerRegisterValues> r = plain.encode_fetch_registers();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->last_dim_infos.size(), 1u);
  EXPECT_EQ(r->last_dim_infos[0].first.get(LastDim::last_dim_rightmost_valid_count_dim), 8u);
  EXPECT_EQ(r->last_dim_infos[0].second, (std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(r->mode_indirect_table.bits(), 0u);
  EXPECT_EQ(r->zero_point_fetch_limit, 0u);

  // A per-tensor zero point goes into the mode word with its conversion.
  FetchSequencer zp = with(ET::Int8{}, per_tensor(ScalarZeroPoint{-3}));
  Result<FetchSequencerRegisterValues> z = zp.encode_fetch_registers();
  ASSERT_TRUE(z.has_value()) << z.error().message();
  EXPECT_EQ(z->mode_indirect_table.get(Mode::num_zero_points), 1u);
  EXPECT_EQ(z->mode_indirect_table.get(Mode::zero_point0), 0xFDu);
  EXPECT_EQ(z->last_dim_infos[0].first.get(LastDim::type_conversion), hw::TypeConversion::Int8ToInt32);
}

}  // namespace
}  // namespace korvane::tu
