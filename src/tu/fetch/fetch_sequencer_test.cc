#include "tu/fetch/fetch_sequencer.h"

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "serde/testing.h"

namespace korvane::tu {
namespace {

using ET = ElementType;

BufferShape source() {
  BufferShape s;
  s.partitioning_shape = {{AxisTag::label_stride("p", 1), 64}};
  s.in_slice_shape = {{AxisTag::label_stride("h", 1), 4}};
  s.tail_shape = {{AxisTag::label_stride("w", 1), 32}};
  s.tail_shape_alignment = 16;
  return s;
}

FetchSequencer seq(ET t, FetchSizeMode mode = {}) {
  return FetchSequencer::new_sequencer(source(), std::move(t), std::move(mode), std::nullopt);
}

TEST(FetchSequencerModel, Construction) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  struct Case {
    std::string name;
    FetchSizeMode mode;
    uint64_t alignment;
  };
  const uint64_t word = global_config().sram_access_width() / 2;  // Float16 elements in one word
  const std::vector<Case> cases = {
      {"preserve valid flits", FetchSizeMode{}, word},
      {"target alignment", FetchSizeMode{FetchSizeMode::TargetTailAlignment{24}}, 24},
      {"custom fetch size", FetchSizeMode{FetchSizeMode::CustomFetchSize{4}}, 2},
      {"source alignment", FetchSizeMode{FetchSizeMode::PreserveTailAlignmentAndFetchDummy{}}, 16},
  };
  for (const Case& c : cases) {
    FetchSequencer s = seq(ET::Float16{}, c.mode);
    EXPECT_EQ(s.sequencer.target_tail_shape_alignment, c.alignment) << c.name;
    EXPECT_TRUE(s.verification_deferred);
    EXPECT_EQ(s.fetch_mode, FetchMode{FetchMode::TensorLoop{}});
    EXPECT_EQ(s.sequencer.projection.axes, source().strided_axes());
  }
  try {
    seq(ET::Float16{}, FetchSizeMode{FetchSizeMode::PreserveValidFlits{8}});
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(),
                 "FetchSizeMode::PreserveValidFlits: target_tail_volume is equipped when FetchNetwork is given");
  }
}

TEST(FetchSequencerModel, TypesAndConversion) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchSequencer s = seq(ET::RawInt8{});
  EXPECT_EQ(s.fetch_type_conversion(), TypeConversion::None);
  EXPECT_EQ(s.output_element_type(), ET(ET::RawInt8{}));
  s.conversion = FetchConversion{FetchConversion::DequantizePerTensor{ScalarZeroPoint{0}, ET::Int8{}}};
  EXPECT_EQ(s.fetch_type_conversion().error().message(), "should be FetchConversion::None");
  s.conversion = FetchConversion{FetchConversion::DequantizePerTensor{ScalarZeroPoint{0}, ET::Int32{}}};
  EXPECT_EQ(s.fetch_type_conversion(), TypeConversion::Int8ToInt32);
  EXPECT_EQ(s.output_element_type(), ET(ET::Int32{}));
  s.conversion = FetchConversion{FetchConversion::DequantizePerTensor{std::nullopt, ET::Float16{}}};
  EXPECT_EQ(s.fetch_type_conversion().error().message(), "unsupported fetch type conversion RawInt8, Float16");

  FetchSequencer z = seq(ET::RawInt4{});
  z.fetch_mode = FetchMode{FetchMode::TensorLoopWithZeropoints{ET::RawInt9{}, source(), std::nullopt}};
  EXPECT_EQ(z.fetch_type_conversion().error().message(), "currently only support tessarin-s");
  EXPECT_TRUE(z.uses_s_edition_feature());
  config::ScopedGlobalConfig s_edition(config::editions::tessarin_s());
  EXPECT_EQ(z.fetch_type_conversion(), TypeConversion::Int4ToInt9);
  EXPECT_EQ(z.output_element_type(), ET(ET::RawInt9{}));
  z.conversion = FetchConversion{FetchConversion::DequantizePerAxis{AxisTag::label_stride("h", 1), ET::Int32{}}};
  EXPECT_EQ(z.fetch_type_conversion().error().message(),
            "Expect FetchConversion::None, but DequantizePerAxis { axis: h_1, element_type: Int32 { "
            "quantization_info: QuantizationInfo { quantization_parameters: [], axes: [] } } } was set");
}

TEST(FetchSequencerModel, EditionFeatures) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  struct Case {
    std::string name;
    FetchSequencer s;
    bool expected;
  };
  FetchSequencer plain = seq(ET::Float16{});
  FetchSequencer lookup4 = seq(ET::RawInt4{});
  lookup4.fetch_mode = FetchMode{FetchMode::TableLookUp{std::nullopt, ET::Float16{}, 1, false}};
  FetchSequencer paired4 = lookup4;
  std::get<FetchMode::TableLookUp>(paired4.fetch_mode.value).is_paired_key_value = true;
  FetchSequencer padded = plain;
  LastAxisPad pad{0, AxisTag::label_stride("w", 1), std::nullopt, LeftPadding{LeftPadding::PadFirstValidAxis{1}},
                  RightPadding{}, false};
  padded.padding = Padding{Padding::AllSlice{PaddingOneSlice{pad}}};
  FetchSequencer to_bf16 = seq(ET::Float8e4m3{});
  to_bf16.conversion = FetchConversion{FetchConversion::DequantizePerTensor{std::nullopt, ET::Bfloat16{}}};
  const std::vector<Case> cases = {
      {"plain", plain, false},          {"4-bit lookup", lookup4, true}, {"paired 4-bit lookup", paired4, false},
      {"first-valid padding", padded, true}, {"float8 to bfloat16", to_bf16, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.s.uses_s_edition_feature(), c.expected) << c.name;
}

TEST(FetchSequencerModel, PreservedAxes) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  using S = AxisSelector;
  const AxisTag w = AxisTag::label_stride("w", 1);
  const AxisTag h = AxisTag::label_stride("h", 1);
  FetchSequencer s = seq(ET::Float16{});
  EXPECT_TRUE(s.preserved_axes().empty());
  s.fetch_mode = FetchMode{FetchMode::IndirectLoop{w, IndirectIndices{}}};
  EXPECT_EQ(s.preserved_axes(), (std::vector<S>{S::Tag{w}, S::Last{}}));
  s.fetch_mode = FetchMode{FetchMode::IndirectLoop{h, IndirectIndices{}}};
  s.interleave = true;
  LastAxisPad pad{0, w, h, LeftPadding{}, RightPadding{}, false};
  s.padding = Padding{Padding::AllSlice{PaddingOneSlice{pad}}};
  EXPECT_EQ(s.preserved_axes(), (std::vector<S>{S::Tag{h}, S::Tag{w}, S::Tag{h}, S::Last{},
                                                S::Tag{AxisTag::label_stride("interleave", 1)}}));

  FetchSequencer z = seq(ET::RawInt8{});
  BufferShape zp = source();
  zp.tail_shape[0].size = 1;
  z.fetch_mode = FetchMode{FetchMode::TensorLoopWithZeropoints{ET::RawInt32{}, zp, std::nullopt}};
  EXPECT_EQ(z.preserved_axes(), (std::vector<S>{S::Index{0}, S::Last{}}));
}

TEST(FetchSequencerModel, StoredForm) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  FetchSequencer s = seq(ET::Int8{});
  s.conversion = FetchConversion{FetchConversion::DequantizePerTensor{ScalarZeroPoint{2}, ET::Int32{}}};
  s.custom_bases = CustomBases{CustomBases::PerSlice{{0, 8}}};
  serde_testing::expect_round_trips(s, "sequencer");
  auto back = from_json<FetchSequencer>(to_json(s));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->verification_deferred);
}

}  // namespace
}  // namespace korvane::tu
