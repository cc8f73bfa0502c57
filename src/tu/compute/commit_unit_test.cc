#include "tu/compute/commit_unit.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "serde/json.h"
#include "serde/testing.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using testing::edited_config;

MultiShape in_slice_shape(std::vector<AxisProj> in_slice) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::Partitioning, list({ax("p", 64)}));
  classes.emplace_back(AxisClass::InSlice, std::move(in_slice));
  return MultiShape::new_shape(std::move(classes));
}

// A record whose three layouts are the same layout, built by hand.
CommitUnit record(MultiShape shape, ElementType type, CommitConversion conversion, uint64_t commit_in_size,
                  ExecutionContext context, uint64_t valid_count = 0, uint64_t tail_alignment = 8) {
  CommitUnit u;
  u.input_shape = shape;
  u.sliced_shape = shape;
  u.output_shape = std::move(shape);
  u.input_element_type = std::move(type);
  u.conversion = conversion;
  u.valid_count = valid_count;
  u.commit_in_size = commit_in_size;
  u.output_tail_shape_alignment = tail_alignment;
  u.execution_context = context;
  u.slice_bitmap = hw::SliceBitmap::all_ones();
  return u;
}

Projection contiguous_elements(uint64_t n) {
  Projection p;
  p.axes.push_back(AxisDesc{AxisTag::label_stride(AxisTagLabel::from_static("x"), 1), n, 1});
  return p;
}

std::vector<std::pair<uint64_t, int64_t>> loops_of(const CommitSequencer& s) {
  std::vector<std::pair<uint64_t, int64_t>> out;
  for (const auto& l : s.loops) out.emplace_back(l.size, l.stride);
  return out;
}

// ---------------------------------------------------------------------------
// Host conversions

TEST(CommitConversionTest, Float32ToBfloat16) {
  struct Case {
    uint32_t bits;
    uint16_t plain;
    uint16_t relu;
  };
  const std::vector<Case> cases = {
      {0x3F808000, 0x3F80, 0x3F80},  // 1.00390625: a tie, kept even
      {0x3F818000, 0x3F82, 0x3F82},  // 1.01171875: a tie rounded up to even
      {0x3F808001, 0x3F81, 0x3F81},  // above the tie
      {0x7F7FFFFF, 0x7F80, 0x7F80},  // the largest finite value overflows
      {0x7F800000, 0x7F80, 0x7F80},  // +inf
      {0xFF800000, 0xFF80, 0x0000},  // -inf
      {0x7FC00001, 0x7FC0, 0x7FC0},  // NaN
      {0xFFFFFFFF, 0x7FC0, 0x7FC0},  // negative NaN
      {0x80000001, 0x8000, 0x0000},  // the smallest negative subnormal
      {0x00000001, 0x0000, 0x0000},  // a positive subnormal
      {0xBF800000, 0xBF80, 0x0000},  // -1.0
      {0x80000000, 0x8000, 0x0000},  // -0
      {0x00000000, 0x0000, 0x0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commit_f32_to_bf16(c.bits, false), c.plain) << std::hex << c.bits;
    EXPECT_EQ(commit_f32_to_bf16(c.bits, true), c.relu) << std::hex << c.bits;
  }
}

TEST(CommitConversionTest, ApplyOnBytes) {
  const std::vector<uint8_t> in = {0x00, 0x80, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF};
  EXPECT_EQ(apply_commit_conversion(CommitConversion::CommitF32ToBf16, in),
            (std::vector<uint8_t>{0x80, 0x3F, 0x80, 0xBF}));
  EXPECT_EQ(apply_commit_conversion(CommitConversion::CommitF32ToBf16Relu, in),
            (std::vector<uint8_t>{0x80, 0x3F, 0x00, 0x00}));
  EXPECT_EQ(apply_commit_conversion(CommitConversion::NoCommitConversion, in), in);
  const std::vector<uint8_t> odd = {1, 2, 3};
  EXPECT_THROW(apply_commit_conversion(CommitConversion::CommitF32ToBf16, odd), Panic);
}

// ---------------------------------------------------------------------------
// Verification (tessarin-s: fetch network 32 bytes, SRAM access 8 bytes)

TEST(CommitUnitVerify, ChecksInOrder) {
  const MultiShape s32 = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  const MultiShape f32 = in_slice_shape(list({ax("a", 4), ax("b", 8)}));
  const ElementType i8 = ElementType::RawInt8{};
  const ElementType fp32 = ElementType::Float32{};
  struct Case {
    std::string name;
    CommitUnit unit;
    std::string message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"plain", record(s32, i8, CommitConversion::NoCommitConversion, 32, ExecutionContext::main(false)), ""},
      {"slice volume", record(in_slice_shape(list({ax("a", 3), ax("b", 8)})), i8,
                              CommitConversion::NoCommitConversion, 32, ExecutionContext::main(false)),
       "slice volume should be divisible by data width(shape: " +
           fmt::format("{}", in_slice_shape(list({ax("a", 3), ax("b", 8)}))) + ")"},
      {"tail alignment",
       record(s32, i8, CommitConversion::NoCommitConversion, 32, ExecutionContext::main(false), 0, 12),
       "invalid output_tail_shape_alignment(12)"},
      {"main packing", record(s32, i8, CommitConversion::NoCommitConversion, 32, ExecutionContext::main(false), 5),
       "shape packing is not allowed in main context: self.valid_count (5) != 0 (0)"},
      {"sub conversion", record(f32, fp32, CommitConversion::CommitF32ToBf16, 32, ExecutionContext::sub()),
       "shape packing should be done with no conversion"},
      {"main conversion on bf16",
       record(in_slice_shape(list({ax("a", 4), ax("b", 16)})), ElementType::Bfloat16{},
              CommitConversion::CommitF32ToBf16, 32, ExecutionContext::main(false)),
       "input_element_type should be `ElementType::Float32` for CommitF32ToBf16"},
      {"main conversion on f32", record(f32, fp32, CommitConversion::CommitF32ToBf16, 32, ExecutionContext::main(false)),
       ""},
      {"sub packing", record(s32, i8, CommitConversion::NoCommitConversion, 32, ExecutionContext::sub(), 3), ""},
      {"dual channel", record(s32, i8, CommitConversion::NoCommitConversion, 64, ExecutionContext::main(true)), ""},
      {"dual channel in size",
       record(s32, i8, CommitConversion::NoCommitConversion, 32, ExecutionContext::main(true)),
       "invalid commit in size: 32"},
  };
  for (const auto& c : cases) {
    auto r = c.unit.verify();
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().chain();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
  }
}

TEST(CommitUnitVerify, TooLargePackedTail) {
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  CommitUnit u = record(s, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 32, ExecutionContext::sub(),
                        65536);
  auto r = u.verify();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "too large tail volume to be packed");
}

TEST(CommitUnitVerify, SfrConfigErrorIsWrapped) {
  // A 16-byte fetch network with two channels: 32 bytes per flit.
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields& f) { f.sram_access_width = 32; }));
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  // Sub context: the commit size is the SRAM access width (32), the block 4
  // × 32 = 128 bytes and commit_in_size 16 give gcd 16.
  CommitUnit u = record(s, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 16, ExecutionContext::sub(),
                        0, 32);
  auto r = u.verify();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "try get sfr config");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(),
            fmt::format("input shape({}) is not aligned with commit size(16)", s));
}

// ---------------------------------------------------------------------------
// Construction

TEST(CommitUnitCreate, FullFlitKeepsTheInput) {
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  auto u = CommitUnit::create(s, std::nullopt, true, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 0,
                              32, ExecutionContext::main(false));
  ASSERT_TRUE(u) << u.error().chain();
  EXPECT_EQ(u->commit_in_size, 32u);
  EXPECT_EQ(u->sliced_shape, u->input_shape);
  EXPECT_EQ(u->output_shape, u->input_shape);
  EXPECT_EQ(u->slice_bitmap, hw::SliceBitmap::all_ones());
  EXPECT_FALSE(u->custom_bases.has_value());
  EXPECT_EQ(u->output_element_type(), ElementType(ElementType::RawInt8{}));
  EXPECT_EQ(u->data_width(), 32u);
  EXPECT_EQ(u->output_elements_per_access(), 8u);
}

TEST(CommitUnitCreate, DualChannel) {
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  auto u = CommitUnit::create(s, std::nullopt, true, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 0,
                              32, ExecutionContext::main(true));
  ASSERT_TRUE(u) << u.error().chain();
  EXPECT_EQ(u->commit_in_size, 64u);

  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields& f) { f.fetch_network_width = 16; }));
  auto narrow = CommitUnit::create(s, std::nullopt, true, ElementType::RawInt8{},
                                   CommitConversion::NoCommitConversion, 0, 32, ExecutionContext::main(true));
  ASSERT_FALSE(narrow);
  ASSERT_NE(narrow.error().cause(), nullptr);
  EXPECT_EQ(narrow.error().cause()->message(), "invalid commit in size: 32");
  EXPECT_TRUE(narrow.error().message().starts_with("CommitUnit {\n    input_shape: "));
}

TEST(CommitUnitCreate, CommitInSizeBelowDataWidth) {
  // 8 valid elements padded to a 32-element flit; an input tail alignment
  // of 32 over an output alignment of 8 gives K = 4, P / K = 8, so C = 8.
  MultiShape s = in_slice_shape(list({pk({ax("b", 8)}, 0, 24)}));
  s.tail_alignment = 32;
  auto u = CommitUnit::create(s, std::nullopt, true, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 0,
                              8, ExecutionContext::main(false));
  ASSERT_TRUE(u) << u.error().chain();
  EXPECT_EQ(u->commit_in_size, 8u);
  const std::span<const AxisProj> committed = u->sliced_shape.get_shape(AxisClass::InSlice);
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed.front(), ax("b", 8));
  EXPECT_EQ(u->sliced_shape.tail_alignment, 32u);
  MultiShape expected = u->sliced_shape;
  expected.tail_alignment = 8;
  EXPECT_EQ(u->output_shape, expected);
}

TEST(CommitUnitCreate, ShapePacking) {
  // V = 3 of every W = 8 elements over 128: A = 16 × 3 = 48, no padding.
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  auto u = CommitUnit::create(s, std::nullopt, true, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 3,
                              8, ExecutionContext::sub());
  ASSERT_TRUE(u) << u.error().chain();
  EXPECT_EQ(u->commit_in_size, 32u);
  EXPECT_EQ(u->sliced_shape.class_volume(AxisClass::InSlice), 48u);
  EXPECT_EQ(u->output_shape.class_volume(AxisClass::InSlice), 48u);
  EXPECT_EQ(u->output_shape.tail_alignment, 8u);
  EXPECT_EQ(u->packed_tail_bytes(), 3u);
}

TEST(CommitUnitCreate, GivenOutputShape) {
  const MultiShape in = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  const MultiShape out = one_class(AxisClass::InSlice, list({ax("b", 32), ax("a", 4)}));
  auto u = CommitUnit::create(in, out, true, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 0, 8,
                              ExecutionContext::main(false));
  // The transposed output leaves a contiguous block of one byte.
  ASSERT_FALSE(u);
  ASSERT_NE(u.error().cause(), nullptr);
  EXPECT_EQ(u.error().cause()->message(), "try get sfr config");
  ASSERT_NE(u.error().cause()->cause(), nullptr);
  EXPECT_EQ(u.error().cause()->cause()->message(),
            fmt::format("input shape({}) is not aligned with commit size(32)", in));

  auto same = CommitUnit::create(in, one_class(AxisClass::InSlice, list({ax("a", 4), ax("b", 32)})), true,
                                 ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 0, 8,
                                 ExecutionContext::main(false));
  ASSERT_TRUE(same) << same.error().chain();
  // The output takes the input's partitioning class.
  EXPECT_EQ(same->output_shape.classes(), (std::vector<AxisClass>{AxisClass::Partitioning, AxisClass::InSlice}));
  EXPECT_EQ(same->output_shape.get_shape(AxisClass::Partitioning).size(), 1u);
  auto sfr = same->sfr_config(*UInt30::try_from(0));
  ASSERT_TRUE(sfr) << sfr.error().chain();
  EXPECT_EQ(sfr->commit_size, 32u);
  EXPECT_EQ(sfr->limits.limits, (std::vector<uint16_t>{4, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(CommitUnitCreate, FromAccessLength) {
  // ve_max_access_width 8: G = 8 elements of 8 bits; T = min(32, 8) = 8.
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  auto u = CommitUnit::from_access_length(s, 5, ElementType::RawInt8{}, ExecutionContext::main(false));
  ASSERT_TRUE(u) << u.error().chain();
  EXPECT_EQ(u->output_tail_shape_alignment, 8u);
  auto v = CommitUnit::from_access_length(s, 100, ElementType::RawInt8{}, ExecutionContext::main(false));
  ASSERT_TRUE(v) << v.error().chain();
  EXPECT_EQ(v->output_tail_shape_alignment, 32u);
}

TEST(CommitUnitText, DisplayAndDebug) {
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  CommitUnit u = record(s, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 16,
                        ExecutionContext::sub(), 3);
  const std::string shape = fmt::format("{}", s);
  EXPECT_EQ(u.display(), "   input: " + shape + "\n  commit_in_size: 16B (=16EA)\n  valid_count: 3\n  sliced: " +
                             shape + "\n  output: " + shape + "\n");
  u.valid_count = 0;
  EXPECT_EQ(u.display(), "   input: " + shape + "\n  commit_in_size: 16B (=16EA)\n  sliced: " + shape +
                             "\n  output: " + shape + "\n");
  const std::string long_shape = fmt::format("{:#}", s);
  EXPECT_EQ(u.debug(), "CommitUnit { input_shape: " + long_shape + ", sliced_shape: " + long_shape +
                           ", output_shape: " + long_shape +
                           ", input_element_type: RawInt8, output_element_type: RawInt8, conversion: "
                           "NoCommitConversion, valid_count: 0, output_tail_shape_alignment: 8, execution_context: "
                           "Sub, custom_bases: None }");
  EXPECT_EQ(ExecutionContext::main(true).debug(), "Main { dual_channel: true }");
}

TEST(CommitUnitSerde, RoundTrips) {
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  CommitUnit u = record(s, ElementType::RawInt8{}, CommitConversion::CommitF32ToBf16Relu, 16,
                        ExecutionContext::main(true), 3);
  u.custom_bases = std::vector<uint64_t>{1, 2};
  serde_testing::expect_round_trips(u);
  serde_testing::expect_round_trips(ExecutionContext::sub());
  EXPECT_EQ(to_json(ExecutionContext::sub()), "\"Sub\"");
  EXPECT_EQ(to_json(ExecutionContext::main(true)), "{\"Main\":{\"dual_channel\":true}}");
  EXPECT_EQ(to_json(CommitConversion::CommitF32ToBf16), "\"CommitF32ToBf16\"");
}

// ---------------------------------------------------------------------------
// Commit sequencer

TEST(CommitSequencerTest, BlockSplitting) {
  struct Case {
    std::string name;
    uint64_t block_bytes;
    uint64_t commit_in_size;
    std::vector<std::pair<uint64_t, int64_t>> loops;
    uint64_t commit_size;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"8192 bytes", 8192, 32, {{256, 32}}, 32, ""},
      {"2^17 words", 131072 * 32, 32, {{2, 65536 * 32}, {2, 32768 * 32}, {32768, 32}}, 32, ""},
      {"prime", 65537 * 32, 32, {}, 0, "infeasible commit size(65537)"},
      {"gcd 48 takes 24", 48, 48, {{2, 24}}, 24, ""},
      {"gcd 40 takes 8", 40, 40, {{5, 8}}, 8, ""},
  };
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  for (const auto& c : cases) {
    CommitUnit u = record(s, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, c.commit_in_size,
                          ExecutionContext::main(false));
    auto r = u.commit_sequencer_from_projection(contiguous_elements(c.block_bytes), *UInt30::try_from(0));
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain();
    EXPECT_EQ(loops_of(*r), c.loops) << c.name;
    EXPECT_EQ(r->sfr_config.commit_size, c.commit_size) << c.name;
  }
}

TEST(CommitSequencerTest, RegistersAndCustomBase) {
  config::ScopedGlobalConfig scoped(edited_config([](ConfigFields& f) { f.sram_access_width = 32; }));
  const MultiShape s = in_slice_shape(list({ax("a", 4), ax("b", 32)}));
  CommitUnit u = record(s, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 32, ExecutionContext::sub());
  // Outer loop (3, 256 bytes) around a contiguous block of 64 bytes.
  Projection p;
  p.axes.push_back(AxisDesc{AxisTag::label_stride(AxisTagLabel::from_static("o"), 1), 3, 256});
  p.axes.push_back(AxisDesc{AxisTag::label_stride(AxisTagLabel::from_static("i"), 1), 64, 1});
  auto r = u.commit_sequencer_from_projection(p, *UInt30::try_from(3));
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(loops_of(*r), (std::vector<std::pair<uint64_t, int64_t>>{{3, 256}, {2, 32}}));
  EXPECT_EQ(r->loops_base, 0);
  EXPECT_EQ(r->sfr_config.strides.base, 96u);
  EXPECT_EQ(r->sfr_config.limits.limits, (std::vector<uint16_t>{2, 3, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(r->sfr_config.strides.strides, (std::vector<int32_t>{32, 256, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r->sfr_config.commit_size, 32u);
  EXPECT_EQ(r->sfr_config.commit_in_size, 32u);

  auto far = u.commit_sequencer_from_projection(p, *UInt30::try_from(UInt30::MAX));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), "out of range integral type conversion attempted");

  // A stride that is not a multiple of the access width.
  Projection odd = p;
  odd.axes[0].stride = 100;
  auto bad = u.commit_sequencer_from_projection(odd, *UInt30::try_from(0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "sequencer stride should be multiple of 32");
}

TEST(CommitSequencerTest, ZeroStrideProjection) {
  const MultiShape sliced = in_slice_shape(list({ax("b", 32)}));
  CommitUnit u = record(sliced, ElementType::RawInt8{}, CommitConversion::NoCommitConversion, 32,
                        ExecutionContext::main(false));
  u.output_shape = in_slice_shape(list({ax("t", 4), ax("b", 32)}));
  auto r = u.commit_projection();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("commit projection does not allow zero stride. \n   input: "));
  u.output_shape = in_slice_shape(list({ax("t", 1), ax("b", 32)}));
  auto ok = u.commit_projection();
  ASSERT_TRUE(ok) << ok.error().chain();
  // The unit axis has no place in the sliced shape and is left out.
  ASSERT_EQ(ok->axes.size(), 1u);
  EXPECT_EQ(ok->axes[0].size, 32u);
  EXPECT_EQ(ok->axes[0].stride, 1);
}

}  // namespace
}  // namespace korvane::tu
