#include "tu/compute/transpose_engine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "serde/testing.h"
#include "tu/compute/compute_test_util.h"
#include "tu/unit_records.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using testing::edited_config;

MultiShape in_slice(std::vector<AxisProj> axes) { return one_class(AxisClass::InSlice, std::move(axes)); }

TransposeEngine engine(ElementType type, uint64_t cols, uint64_t rows, uint64_t out_rows, uint64_t multiple) {
  TransposeEngine e;
  e.element_type = std::move(type);
  e.fetch_in_cols = cols;
  e.fetch_in_rows = rows;
  e.fetch_out_rows = out_rows;
  e.te_valid_length_multiple = multiple;
  e.context = ExecutionContext::main(false);
  return e;
}

// tessarin-s: te_io_width 8, int_acc_width 32, SRAM access 8 bytes.
TEST(TransposeEngineVerify, Checks) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields&) {}));
  using E = ElementType;
  struct Case {
    std::string name;
    TransposeEngine engine;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"int8 multiple 2", engine(E::RawInt8{}, 8, 1, 1, 2), ""},
      {"bf16 multiple 2", engine(E::Bfloat16{}, 8, 1, 1, 2), ""},
      {"int4 multiple 2", engine(E::RawInt4{}, 16, 1, 1, 2), ""},
      {"f32 multiple 2", engine(E::Float32{}, 8, 1, 1, 2), "invalid fetch_in_width_shift(1) for element_type f32"},
      {"int8 multiple 4", engine(E::RawInt8{}, 8, 1, 1, 4), "invalid fetch_in_width_shift(2) for element_type raw_i8"},
      {"int8 multiple 3", engine(E::RawInt8{}, 8, 1, 1, 3), ""},
      {"cols 0", engine(E::Float32{}, 0, 0, 0, 4), ""},
      {"raw_i5", engine(E::RawInt5{}, 8, 1, 1, 1), "invalid element type raw_i5"},
      {"f64", engine(E::Float64{}, 8, 1, 1, 1), "invalid element type f64"},
      {"4-bit cols 15", engine(E::RawInt4{}, 15, 1, 0, 1), "invalid fetch_in_cols(15) for 4bit data"},
      {"4-bit cols 16", engine(E::RawInt4{}, 16, 1, 0, 1), ""},
      {"row width", engine(E::RawInt8{}, 12, 1, 1, 1), "invalid fetch_in_row_width: 12. Permitted values are [8, 16, 32]"},
      {"row bits", engine(E::RawInt8{}, 8, 9, 1, 1), "fetch_in_rows(9) * data_bits(8) <= te_output_bits(64)"},
      {"out rows", engine(E::RawInt8{}, 8, 1, 9, 1), "fetch_out_rows(9) <= fetch_in_row_width(8)"},
      {"too wide", engine(E::RawInt8{}, 256, 1, 1, 1), "out of range integral type conversion attempted"},
  };
  for (const auto& c : cases) {
    auto r = c.engine.verify();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  auto reg = te_register(16, 4, 8, 8, 1);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->fetch_in_cols, 16);
  EXPECT_EQ(reg->fetch_in_rows, 4);
  EXPECT_EQ(reg->fetch_out_rows, 8);
  EXPECT_EQ(reg->fetch_in_width_shift, 1);
}

TEST(TransposeEngineShapes, SlicedAndOutput) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields&) {}));
  EXPECT_EQ(sram_access_length(ElementType::RawInt8{}), (std::pair<uint64_t, uint64_t>{8, 0}));
  EXPECT_EQ(sram_access_length(ElementType::Float32{}), (std::pair<uint64_t, uint64_t>{2, 0}));
  EXPECT_EQ(te_io_length(ElementType::RawInt4{}), 16u);
  EXPECT_EQ(te_io_length(ElementType::Bfloat16{}), 8u);

  const MultiShape input = in_slice(list({ax("a", 4), ax("b", 32)}));
  auto full = sliced_shape_for_transpose(input, ElementType::RawInt8{}, std::nullopt, false);
  ASSERT_TRUE(full) << full.error().chain();
  EXPECT_EQ(full->second, 4u);
  EXPECT_EQ(full->first.class_volume(AxisClass::InSlice), 128u);
  auto part = sliced_shape_for_transpose(input, ElementType::RawInt8{}, 12, false);
  ASSERT_TRUE(part) << part.error().chain();
  EXPECT_EQ(part->second, 2u);
  EXPECT_EQ(part->first.class_volume(AxisClass::InSlice), 64u);

  // Transposing a (4 rows, at most 8 per SRAM access): aliased, not split.
  TransposeEngine e = engine(ElementType::RawInt8{}, 0, 0, 0, full->second);
  e.input_shape = input;
  e.sliced_shape = full->first;
  const AxisProj a = full->first.get_shape(AxisClass::InSlice).front();
  auto ok = output_shape_for_transpose(e, std::nullopt, a);
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(e.fetch_in_cols, 32u);
  EXPECT_EQ(e.fetch_in_rows, 4u);
  EXPECT_EQ(e.fetch_out_rows, 32u);
  EXPECT_EQ(e.output_shape.class_volume(AxisClass::InSlice), 32u * 32u);
  // Four I/O words per flit are more than the shift field allows.
  auto verified = e.verify();
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "invalid fetch_in_width_shift(2) for element_type raw_i8");
  serde_testing::expect_round_trips(e);

  TransposeEngine missing = e;
  auto bad = output_shape_for_transpose(missing, std::nullopt, ax("zz", 3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(missing, e);
}

TEST(TransposeEngineShapes, NeedsTransposeEngine) {
  const MultiShape input = in_slice(list({ax("a", 4), ax("b", 32)}));
  struct Case {
    std::string name;
    MultiShape output;
    bool needed;
  };
  const std::vector<Case> cases = {
      {"same", input, false},
      {"same innermost", in_slice(list({ax("c", 2), ax("b", 32)})), false},
      {"transposed", in_slice(list({ax("b", 32), ax("a", 4)})), true},
  };
  for (const auto& c : cases) {
    auto r = needs_transpose_engine(input, c.output);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.needed) << c.name;
  }
  EXPECT_THROW((void)needs_transpose_engine(in_slice({}), input), Panic);
}

TEST(TransposeEngineShapes, NeedsTransposeEngineAfterCast) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields& f) {
    f.ve_max_access_width = 32;
    f.fetch_network_width = 32;
  }));
  const MultiShape input = in_slice(list({ax("a", 4), ax("b", 64)}));
  const MultiShape transposed = in_slice(list({ax("b", 64), ax("a", 4)}));
  // 32-bit results reach the layout change as they are.
  for (const ElementType& wide : {ElementType(ElementType::Float32{}), ElementType(ElementType::Int32{})}) {
    EXPECT_EQ(needs_transpose_engine_after_cast(input, input, wide), false);
    EXPECT_EQ(needs_transpose_engine_after_cast(input, transposed, wide), true);
  }
  // A bf16 result is compacted two to a lane first (the output's tail
  // alignment is two vector accesses): its layout is what the change starts
  // from.
  MultiShape compacted = *CastCompaction::new_unit(input, ElementType::Bfloat16{}, 2)->output_shape();
  compacted.tail_alignment = 64;
  EXPECT_EQ(needs_transpose_engine_after_cast(input, compacted, ElementType::Bfloat16{}), false);
  MultiShape compacted_transposed = transposed;
  compacted_transposed.tail_alignment = 64;
  EXPECT_EQ(needs_transpose_engine_after_cast(input, compacted_transposed, ElementType::Bfloat16{}), true);
  // An output aligned below one vector access gives no compaction count.
  const Result<bool> none = needs_transpose_engine_after_cast(input, input, ElementType::Bfloat16{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid compaction count");
}

}  // namespace
}  // namespace korvane::tu
