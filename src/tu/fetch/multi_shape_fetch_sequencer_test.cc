#include "tu/fetch/multi_shape_fetch_sequencer.h"

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "serde/testing.h"

namespace korvane::tu {
namespace {

using ET = ElementType;
using namespace korvane::multi_shape_testing;

MultiShape layout(uint64_t last = 32) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::Partitioning, list({ax("p", 64)}));
  classes.emplace_back(AxisClass::InSlice, list({ax("h", 2), ax("q", 3), ax("w", last)}));
  return MultiShape::new_shape(std::move(classes));
}

MultiShapeFetchSequencerArgs args(ET in, std::optional<ET> out = std::nullopt) {
  MultiShapeFetchSequencerArgs a;
  a.input_element_type = std::move(in);
  a.output_element_type = std::move(out);
  a.input_shape = layout();
  return a;
}

std::string message_of(const Result<MultiShapeFetchSequencer>& r) { return r ? "" : r.error().message(); }

struct SequencerCase {
  std::string name;
  bool tessarin_s;
  MultiShapeFetchSequencerArgs args;
  std::string error;  // empty: built
};

TEST(FetchMultiShapeSequencer, Construction) {
  auto with = [](MultiShapeFetchSequencerArgs a, auto edit) {
    edit(a);
    return a;
  };
  ET quantized_i8 = *ET::int8_from_scale(3, 0.5);
  const std::vector<SequencerCase> cases = {
      {"defaults", false, args(ET::Float16{}), ""},
      {"64-bit input", false, args(ET::Float64{}), "invalid element type"},
      {"int4 to int32 in a sub unit", false,
       with(args(ET::Int4{}, ET::Int32{}), [](auto& a) { a.is_main_context = false; }), ""},
      {"int4 to int32 in a sub unit, fetch size 8", false,
       with(args(ET::Int4{}, ET::Int32{}), [](auto& a) {
         a.is_main_context = false;
         a.fetch_size = 8;
       }),
       "invalid fetch size"},
      {"fetch size 32", false, with(args(ET::Float16{}), [](auto& a) { a.fetch_size = 32; }), ""},
      {"fetch size 64", false, with(args(ET::Float16{}), [](auto& a) { a.fetch_size = 64; }), "invalid fetch size"},
      {"int8 to int32, 32 bytes", false, with(args(ET::Int8{}, ET::Int32{}), [](auto& a) { a.fetch_size = 32; }),
       "One fetch's output should be less than or equal to 32 bytes"},
      {"int8 to int32, 8 bytes", false, with(args(ET::Int8{}, ET::Int32{}), [](auto& a) { a.fetch_size = 8; }), ""},
      {"unsupported conversion on tessarin", false, args(ET::Float32{}, ET::Float16{}),
       "unsupported fetch type conversion Float32, Float16"},
      {"unsupported conversion on tessarin-s", true, args(ET::Float32{}, ET::Float16{}), ""},
      {"int4 to int9 on tessarin", false, args(ET::Int4{}, ET::RawInt9{}),
       "tessarin feature is enabled in non tessarin-s config"},
      {"int4 to int9 on tessarin-s", true, args(ET::Int4{}, ET::RawInt9{}), ""},
      {"per-tensor zero point of a float", true,
       with(args(ET::Float8e4m3{}, ET::Float32{}),
            [](auto& a) { a.zero_point_info = ZeroPointInfo{ZeroPointInfo::DequantizePerTensor{ScalarZeroPoint{1}}}; }),
       "when zero_point subtraction is occured, input type should be either i4/i8"},
      {"input carries its own zero point", true,
       with(args(quantized_i8, ET::Int32{}),
            [](auto& a) {
              a.fetch_size = 8;
              a.zero_point_info = ZeroPointInfo{ZeroPointInfo::DequantizePerTensor{ScalarZeroPoint{1}}};
            }),
       "MultiShapeFetchSequencer: input element type's zero point should be fed via ZeroPointInfo only"},
      {"per-axis zero point on an odd axis", true,
       with(args(ET::Int8{}, ET::Int32{}),
            [](auto& a) {
              a.fetch_size = 8;
              a.zero_point_info = ZeroPointInfo{ZeroPointInfo::DequantizePerAxis{
                  {ScalarZeroPoint{1}, ScalarZeroPoint{2}}, AxisTag::label_stride("q", 1)}};
            }),
       "quantization axis size should be even"},
      {"per-axis zero point on an even axis", true,
       with(args(ET::Int8{}, ET::Int32{}),
            [](auto& a) {
              a.fetch_size = 8;
              a.zero_point_info = ZeroPointInfo{ZeroPointInfo::DequantizePerAxis{
                  {ScalarZeroPoint{1}, ScalarZeroPoint{2}}, AxisTag::label_stride("h", 1)}};
            }),
       ""},
      {"lookup of 16 values", false,
       with(args(ET::Int8{}, ET::Float16{}),
            [](auto& a) {
              a.table_lookup = TableLookupArgs{ET::Float16{}, std::nullopt, 16, false};
              a.fetch_size = 16;
            }),
       ""},
      {"lookup of 17 values", false,
       with(args(ET::Int8{}, ET::Float16{}),
            [](auto& a) { a.table_lookup = TableLookupArgs{ET::Float16{}, std::nullopt, 17, false}; }),
       "The fetched value size should be less than or equal to 32B."},
      {"lookup with 4-bit keys on tessarin", false,
       with(args(ET::Int4{}, ET::Float16{}),
            [](auto& a) { a.table_lookup = TableLookupArgs{ET::Float16{}, std::nullopt, 1, false}; }),
       "key_size should be 4, 8 or 16 bit"},
      {"lookup fetch not a multiple of the keys", false,
       with(args(ET::Int8{}, ET::Float16{}),
            [](auto& a) { a.table_lookup = TableLookupArgs{ET::Float16{}, std::nullopt, 3, false}; }),
       "fetch_size: 8 % required_fetch_byte: 24 == 0"},
      {"lookup without duplicates", false,
       with(args(ET::Int8{}, ET::Float16{}),
            [](auto& a) { a.table_lookup = TableLookupArgs{ET::Float16{}, std::nullopt, 0, false}; }),
       "fetch_size: 8 % required_fetch_byte: 0 == 0"},
      {"paired lookup with 16-bit keys", false,
       with(args(ET::RawInt16{}, ET::Float16{}),
            [](auto& a) { a.table_lookup = TableLookupArgs{ET::Float16{}, std::nullopt, 1, true}; }),
       "key_size should be 4 or 8 bit"},
  };
  for (const SequencerCase& c : cases) {
    config::ScopedGlobalConfig scoped(c.tessarin_s ? config::editions::tessarin_s() : config::editions::tessarin());
    EXPECT_EQ(message_of(MultiShapeFetchSequencer::new_sequencer(c.args)), c.error) << c.name;
  }
}

TEST(FetchMultiShapeSequencer, DefaultsAndFetchSize) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  auto s = MultiShapeFetchSequencer::new_sequencer(args(ET::Float16{}));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->output_shape, s->input_shape);
  EXPECT_EQ(s->fetch_mode_with_element_type.output_element_type, ET(ET::Float16{}));
  EXPECT_EQ(s->fetch_mode_with_element_type.fetch_mode, FetchMode{FetchMode::TensorLoop{}});
  EXPECT_TRUE(s->fetch_mode_with_element_type.zero_point_info.is_none());
  EXPECT_EQ(s->padding, Padding{Padding::AllSlice{}});
  EXPECT_EQ(s->effective_fetch_size(), uint64_t{global_config().sram_access_width()});
  EXPECT_FALSE(s->is_interleaved());

  auto i4 = MultiShapeFetchSequencer::new_sequencer(args(ET::Int4{}, ET::Int32{}));
  ASSERT_TRUE(i4.has_value());
  EXPECT_EQ(i4->effective_fetch_size(), 4u);
  MultiShapeFetchSequencer i4_16 = *i4;
  i4_16.fetch_size = 16;
  EXPECT_EQ(i4_16.effective_fetch_size(), 16u);
  EXPECT_EQ(i4_16.verify().error().message(), "One fetch's output should be less than or equal to 32 bytes");
  auto d4 = MultiShapeFetchSequencer::new_sequencer(args(ET::DoubleInt4{}, ET::Int32{}));
  ASSERT_TRUE(d4.has_value());
  EXPECT_EQ(d4->effective_fetch_size(), uint64_t{global_config().sram_access_width()});

  MultiShapeFetchSequencer deferred = *s;
  deferred.fetch_mode_with_element_type.input_element_type = ET::Float64{};
  EXPECT_FALSE(deferred.verify().has_value());
  deferred.verification_deferred = true;
  EXPECT_TRUE(deferred.verify().has_value());
}

TEST(FetchMultiShapeSequencer, Interleaved) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  auto a = args(ET::Float16{});
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::Partitioning, list({ax("p", 64)}));
  classes.emplace_back(AxisClass::InSlice, list({ax("interleave", 2), ax("w", 32)}));
  a.output_shape = MultiShape::new_shape(std::move(classes));
  auto s = MultiShapeFetchSequencer::new_sequencer(a);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->is_interleaved());
}

TEST(FetchMultiShapeSequencer, ModeChecks) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchModeWithElementType m = *FetchModeWithElementType::new_mode(ET::Int8{}, ET::Int32{});
  m.fetch_mode = FetchMode{FetchMode::TensorLoopWithZeropoints{ET::Int8{}, BufferShape{}, std::nullopt}};
  EXPECT_EQ(m.verify().error().message(), m.debug_string() + " :\noutput_element_type is invalid");
  m.fetch_mode = FetchMode{FetchMode::TensorLoopWithZeropoints{ET::Int32{}, BufferShape{}, std::nullopt}};
  EXPECT_EQ(m.verify().error().message(), "TensorLoopWithZeropoints is supported for tessarin-s only");
  {
    config::ScopedGlobalConfig s(config::editions::tessarin_s());
    EXPECT_TRUE(m.verify().has_value());
    FetchModeWithElementType f = *FetchModeWithElementType::new_mode(ET::RawInt16{}, ET::Int32{});
    f.fetch_mode = FetchMode{FetchMode::TensorLoopWithZeropoints{ET::Int32{}, BufferShape{}, std::nullopt}};
    EXPECT_EQ(f.verify().error().message(), "TensorLoopWithZeropoints: zero point subtraction not supported for Int16ToInt32");
    f.fetch_mode = FetchMode{FetchMode::MultipleTableLookUp{{}, ET::Float64{}, AxisTag::none(), 1}};
    EXPECT_EQ(f.verify().error().message(), "value_size should be 1, 2 or 4 byte");
  }
  FetchModeWithElementType mt = *FetchModeWithElementType::new_mode(ET::Int8{}, ET::Float16{});
  mt.fetch_mode = FetchMode{FetchMode::MultipleTableLookUp{{}, ET::Float16{}, AxisTag::none(), 1}};
  EXPECT_EQ(mt.verify().error().message(), "MultipleTableLookUp is supported for tessarin-s only");

  FetchModeWithElementType ind = *FetchModeWithElementType::new_mode(ET::Float16{}, std::nullopt);
  std::vector<std::vector<uint16_t>> lists(8, {1, 2});
  ind.fetch_mode = FetchMode{FetchMode::IndirectLoop{AxisTag::none(), IndirectIndices{BroadcastBitmap{0b111}, lists}}};
  EXPECT_TRUE(ind.verify().has_value());
  std::get<FetchMode::IndirectLoop>(ind.fetch_mode.value).indirect_indices.indices_vec[3] = {1};
  EXPECT_EQ(ind.verify().error().message(),
            "Condition failed: `indirect_indices.indices_vec.iter().all(|indices| indices.len() ==\n"
            "indirect_indices.indices_vec[0].len())`");
  std::get<FetchMode::IndirectLoop>(ind.fetch_mode.value).indirect_indices.indices_vec.resize(4);
  EXPECT_EQ(ind.verify().error().message(),
            "(1 << indirect_indices.broadcast_bitmap.num_broadcast_positions()) *\n"
            "indirect_indices.indices_vec.len() (32) != global_config().num_slices_per_execution() (64)");

  EXPECT_EQ(FetchModeWithElementType::new_mode(ET::RawInt8{}, ET::Int8{})->fetch_type_conversion(),
            TypeConversion::None);
  EXPECT_EQ(FetchModeWithElementType::new_mode(ET::Float16{}, ET::Float32{})->fetch_type_conversion(),
            TypeConversion::Float16ToFloat32);
  EXPECT_TRUE(FetchModeWithElementType::new_mode(ET::Float32{}, ET::Float16{}).has_value());
}

TEST(FetchMultiShapeSequencer, StoredForm) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  auto a = args(ET::Int8{}, ET::Int32{});
  a.fetch_size = 8;
  MultiShapeFetchSequencer s = *MultiShapeFetchSequencer::new_sequencer(a);
  s.custom_bases = CustomBases{CustomBases::PerSlice{{0, 64}}};
  serde_testing::expect_round_trips(s, "sequencer");
  serde_testing::expect_round_trips(
      FetchModeWithElementType{ET::Int8{}, ET::Int32{},
                               ZeroPointInfo{ZeroPointInfo::DequantizePerAxis{{ScalarZeroPoint{1}, std::nullopt},
                                                                             AxisTag::label_stride("h", 1)}},
                               FetchMode{FetchMode::TableLookUp{TableBytes{1, 2}, ET::Float16{}, 2, true}}},
      "mode");
  EXPECT_EQ(to_json(ZeroPointInfo{ZeroPointInfo::DequantizePerTensor{ScalarZeroPoint{-3}}}),
            R"({"DequantizePerTensor":{"zero_point":{"Static":-3}}})");
  EXPECT_EQ(to_json(FetchSizeMode{}), R"({"PreserveValidFlits":{"target_tail_volume":null}})");
}

}  // namespace
}  // namespace korvane::tu
