#include "tu/operation_unit.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "base/panic_text.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using ET = ElementType;

Config dpe_config() {
  return testing::edited_config([](ConfigFields& f) {
    f.mac_width = 32;
    f.mac_height = 8;
    f.fp_acc_width = 64;
    f.int_acc_width = 128;
    f.gat_data_width = 8;
  });
}

MultiShape computation(uint64_t mac_rows, uint64_t access) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::InSlice, list({ax("a", 4)}));
  classes.emplace_back(AxisClass::TrfMacRows, list({ax("m", mac_rows)}));
  classes.emplace_back(AxisClass::Access, list({ax("k", access)}));
  return MultiShape::new_shape(std::move(classes));
}

AxisTagSizeStride entry(std::string_view label, uint64_t size, int64_t stride) {
  return {AxisTag::label_stride(AxisTagLabel::owned(label), 1), size, stride};
}

// A bf16 engine reducing its 16 products per access in the adder tree.
DotProductEngineMultiShape engine() {
  DotProductEngineMultiShape e;
  e.computation_shape = computation(2, 16);
  e.input_element_type = ET::Bfloat16{};
  e.filter_element_type = ET::Bfloat16{};
  e.output_shape = one_class(AxisClass::Access, list({ax("o", 8)}));
  e.lat_reduce_volume = 16;
  e.lat_projection.axes = {entry("k", 16, 1)};
  return e;
}

std::string error_text(const Result<void>& r) { return r ? std::string() : r.error().message(); }

TEST(DotProductEngineMultiShapeVerify, ChecksInOrder) {
  config::ScopedGlobalConfig scoped(dpe_config());
  struct Case {
    std::string name;
    std::function<void(DotProductEngineMultiShape&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"missing class",
       [](auto& e) { e.computation_shape = one_class(AxisClass::InSlice, list({ax("a", 4)})); },
       "computation_shape must contain InSlice, TrfMacRows, Access"},
      {"reduced volume over the accumulator",
       [](auto& e) { e.lat_projection.axes = {entry("k", 16, 1), entry("x", 128, 0)}; },
       "reduced_volume 128 is greater than acc_width 64"},
      {"output not in GAT words", [](auto& e) { e.output_shape = one_class(AxisClass::Access, list({ax("o", 12)})); },
       "Output shape should be multiple of gat_data_width"},
      {"filter type differs", [](auto& e) { e.filter_element_type = ET::Float8e4m3{}; },
       "input/filter type mismatch"},
      {"int8 input", [](auto& e) { e.input_element_type = e.filter_element_type = ET::RawInt8{}; },
       "input/filter type mismatch"},
      {"type without accumulator", [](auto& e) { e.input_element_type = e.filter_element_type = ET::Float16{}; },
       "input/filter type mismatch"},
      {"bf16 needs half the MAC width",
       [](auto& e) {
         e.computation_shape = computation(2, 32);
         e.lat_projection.axes = {entry("k", 32, 1)};
         e.lat_reduce_volume = 32;
       },
       "invalid aligned_tail_shape_volume: self.input_shape().class_volume(Access) (32) != mac_width (16)"},
      {"adder tree of 3",
       [](auto& e) {
         e.lat_reduce_volume = 3;
         e.lat_projection.axes = {entry("k", 3, 1)};
       },
       "invalid tail contraction axis sizes"},
      {"max over two rows",
       [](auto& e) {
         e.acc_reduce_op = ReduceOp::Max;
         e.lat_reduce_volume = 2;
         e.lat_projection.axes = {entry("k", 2, 1)};
         e.acc_projection.axes = {entry("r", 4, 0)};
       },
       "max mode only supports single mac_rows"},
      {"max over one row",
       [](auto& e) {
         e.computation_shape = computation(1, 16);
         e.acc_reduce_op = ReduceOp::Max;
         e.lat_reduce_volume = 2;
         e.lat_projection.axes = {entry("k", 2, 1)};
         e.acc_projection.axes = {entry("r", 4, 0)};
       },
       ""},
      {"three MAC rows", [](auto& e) { e.computation_shape = computation(3, 16); }, "invalid mac rows(3)"},
      {"MAC rows over the height", [](auto& e) { e.computation_shape = computation(16, 16); },
       "invalid mac rows(16)"},
      {"MAC rows at the height", [](auto& e) { e.computation_shape = computation(8, 16); }, ""},
      {"nearest-even rounding on tessarin-s",
       [](auto& e) { e.fxp_shift_rounding_mode = FxpShiftRoundingMode::ToNearestEven; }, ""},
  };
  for (const Case& c : cases) {
    DotProductEngineMultiShape e = engine();
    c.edit(e);
    EXPECT_EQ(error_text(e.verify()), c.error) << c.name;
  }
}

TEST(DotProductEngineMultiShapeVerify, RoundingNeedsTessarinS) {
  Config tessarin = config::editions::tessarin();
  if (!tessarin.architecture_kind() || *tessarin.architecture_kind() == ArchitectureKind::TessarinS) GTEST_SKIP();
  ConfigFields& f = tessarin.mutable_fields();
  f.mac_width = 32;
  f.mac_height = 8;
  f.fp_acc_width = 64;
  f.int_acc_width = 128;
  f.gat_data_width = 8;
  config::ScopedGlobalConfig scoped(tessarin);
  DotProductEngineMultiShape e = engine();
  e.fxp_shift_rounding_mode = FxpShiftRoundingMode::KeepSticky;
  EXPECT_EQ(error_text(e.verify()), "fxp rounding mode other than away from zero is only supported in tessarin-s");
}

TEST(DotProductEngineMultiShape, Accessors) {
  config::ScopedGlobalConfig scoped(dpe_config());
  DotProductEngineMultiShape e = engine();
  EXPECT_EQ(e.input_shape().classes(), (std::vector<AxisClass>{AxisClass::InSlice, AxisClass::Access}));
  EXPECT_EQ(e.mac_rows(), 2u);
  EXPECT_EQ(e.reduced_volume(), 1u);
  EXPECT_EQ(e.access_volume_per_lat(), 1u);
  EXPECT_EQ(e.accumulation_element_type(), ET(ET::Float32{}));
  EXPECT_EQ(e.data_type_code(), 4);
  EXPECT_EQ(e.elements_per_byte(), 1u);
  EXPECT_FALSE(e.acc_init_needed());
  EXPECT_EQ(e.acc_init_value(), 0u);

  struct Case {
    ET type;
    ReduceOp op;
    uint64_t accumulated;
    uint32_t init;
    uint8_t code;
    uint64_t per_byte;
  };
  const std::vector<Case> cases = {
      {ET::Bfloat16{}, ReduceOp::Max, 4, 0x0000FF7F, 4, 1},  {ET::Float8e5m2{}, ReduceOp::Max, 2, 0x0000FF7F, 3, 1},
      {ET::Int8{}, ReduceOp::Max, 4, 0xFFFFFF00, 1, 1},      {ET::Int8{}, ReduceOp::Add, 4, 0, 1, 1},
      {ET::Int8{}, ReduceOp::Max, 1, 0, 1, 1},               {ET::RawInt4{}, ReduceOp::Max, 4, 0xFFFFFFF0, 0, 2},
      {ET::DoubleInt4{}, ReduceOp::Max, 4, 0xFFFFFFF0, 0, 1}, {ET::RawInt9{}, ReduceOp::Max, 4, 0, 1, 1},
  };
  for (const Case& c : cases) {
    DotProductEngineMultiShape m = engine();
    m.input_element_type = c.type;
    m.acc_reduce_op = c.op;
    m.lat_reduce_volume = 1;
    m.acc_projection.axes = {entry("r", c.accumulated, 0), entry("s", 8, 1)};
    EXPECT_EQ(m.acc_init_value(), c.init) << fmt::format("{}", c.type);
    EXPECT_EQ(m.acc_init_needed(), c.op == ReduceOp::Max && c.accumulated > 1) << fmt::format("{}", c.type);
    EXPECT_EQ(m.data_type_code(), c.code) << fmt::format("{}", c.type);
    EXPECT_EQ(m.elements_per_byte(), c.per_byte) << fmt::format("{}", c.type);
  }
}

TEST(DotProductEngineMultiShape, BrokenInvariantsStop) {
  config::ScopedGlobalConfig scoped(dpe_config());
  DotProductEngineMultiShape e = engine();
  e.input_element_type = ET::Float32{};
  EXPECT_THROW(
      {
        try {
          (void)e.data_type_code();
        } catch (const Panic& p) {
          EXPECT_STREQ(p.what(), "internal error: entered unreachable code");
          throw;
        }
      },
      Panic);
  e = engine();
  e.lat_reduce_volume = 0;
  EXPECT_THROW((void)e.reduced_volume(), Panic);
}

ExtProjection level(std::vector<std::pair<uint64_t, int64_t>> entries) {
  ExtProjection p;
  char name = 'a';
  for (const auto& [size, stride] : entries) p.projection.axes.push_back(entry(std::string(1, name++), size, stride));
  return p;
}

OperationUnitMultiShape unit(std::vector<std::pair<uint64_t, int64_t>> level2) {
  OperationUnitMultiShape u;
  u.dot_product_engine = engine();
  u.tensor_register_file_sequencer.element_type = ET::Bfloat16{};
  u.tensor_register_file_sequencer.reg_read_cache_mode = RegReadCacheMode::RegReadCacheBypassMode;
  u.temporal_computation.stream_from_ram_shapes = {level({{4, 0}, {8, 1}, {2, 0}}), level({}), level(level2)};
  return u;
}

TEST(OperationUnitMultiShape, Accessors) {
  config::ScopedGlobalConfig scoped(dpe_config());
  OperationUnitMultiShape u = unit({});
  EXPECT_EQ(u.reg_read_cache_mode(), RegReadCacheMode::RegReadCacheBypassMode);
  EXPECT_EQ(u.reduced_axis_count(), 2);
  u.tensor_register_file_sequencer.reg_read_cache_mode = RegReadCacheMode::RegReadCacheAutoMode;
  try {
    (void)u.reg_read_cache_mode();
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(),
                 "internal error: entered unreachable code: reg_read_cache_mode should be pre-calculated to bypass or "
                 "normal using determine_reg_read_cache_mode");
  }
  u.temporal_computation.stream_from_ram_shapes.clear();
  EXPECT_THROW((void)u.reduced_axis_count(), Panic);
}

TEST(OperationUnitMultiShapeVerify, AccumulatorCapacity) {
  // Two MAC rows in row-major order: 4 x (8 / 2) = 16 entries.
  config::ScopedGlobalConfig scoped(testing::edited_config([](ConfigFields& f) {
    f.mac_width = 32;
    f.mac_height = 8;
    f.accumulator_size = 4;
    f.fp_acc_width = 64;
    f.int_acc_width = 128;
    f.gat_data_width = 8;
  }));
  struct Case {
    std::string name;
    std::vector<std::pair<uint64_t, int64_t>> level2;
    bool max;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"counting starts at the first reduced entry", {{3, 8}, {2, 4}, {5, 0}, {2, 2}}, false, ""},
      {"at the capacity", {{5, 0}, {16, 1}}, false, ""},
      {"over the capacity", {{5, 0}, {17, 1}}, false, "insufficient accumulator: required 17"},
      {"no reduced entry", {{64, 1}}, false, ""},
      {"max with one value per entry", {{5, 0}, {1, 1}}, true, ""},
      {"max skips the capacity", {{5, 0}}, true, ""},
      {"max over two entries", {{5, 0}, {2, 1}}, true, "insufficient accumulator: required 2"},
  };
  for (const Case& c : cases) {
    OperationUnitMultiShape u = unit(c.level2);
    if (c.max) {
      u.dot_product_engine.computation_shape = computation(1, 16);
      u.dot_product_engine.acc_reduce_op = ReduceOp::Max;
      u.dot_product_engine.lat_reduce_volume = 1;
      u.dot_product_engine.lat_projection.axes = {entry("k", 1, 1)};
      u.dot_product_engine.acc_projection.axes = {entry("r", 4, 0)};
    }
    EXPECT_EQ(error_text(u.verify()), c.error) << c.name;
  }
  OperationUnitMultiShape short_stream = unit({});
  short_stream.temporal_computation.stream_from_ram_shapes.pop_back();
  EXPECT_THROW((void)short_stream.verify(), Panic);
}

using korvane::testkit::panic_text;

using Entries = std::vector<std::pair<uint64_t, int64_t>>;

std::vector<std::pair<uint64_t, int64_t>> entries_of(std::span<const AxisTagSizeStride> axes) {
  Entries out;
  for (const auto& a : axes) out.emplace_back(a.size, a.stride);
  return out;
}

TEST(OperationUnitMultiShape, TotalVolume) {
  struct Case {
    std::string name;
    Entries projection;
    uint64_t access;
    uint64_t volume;
  };
  const std::vector<Case> cases = {
      {"one run of whole accesses", {{4, 32}, {32, 1}}, 32, 128},
      {"broadcast entries multiply", {{3, 0}, {4, 32}, {32, 1}, {2, 0}}, 32, 768},
      {"the innermost run is rounded up to an access", {{4, 64}, {20, 1}}, 32, 128},
      {"runs that continue each other merge", {{3, 100}, {4, 20}, {20, 1}}, 32, 3 * 96},
      {"outer runs are not rounded", {{3, 200}, {4, 40}, {20, 1}}, 32, 3 * 4 * 32},
      {"size-1 entries are skipped", {{1, 7}, {64, 1}}, 32, 64},
      {"no entries", {}, 32, 1},
  };
  for (const Case& c : cases) {
    OperationUnitMultiShape u = unit({});
    u.feed_buffer.feed_buffer_shape = one_class(AxisClass::Access, list({ax("f", c.access)}));
    u.feed_buffer.projection = level(c.projection).projection;
    EXPECT_EQ(u.total_volume(), c.volume) << c.name;
  }
  OperationUnitMultiShape empty_access = unit({});
  empty_access.feed_buffer.feed_buffer_shape = one_class(AxisClass::Access, list({ax("f", 0)}));
  EXPECT_EQ(panic_text([&] { (void)empty_access.total_volume(); }), "attempt to divide by zero");
}

TEST(OperationUnitMultiShape, TemporalProjection) {
  struct Case {
    std::string name;
    Entries level2;
    Entries result;  // or empty with an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"normalised, the leading strided entries cleared",
       {{3, 8}, {2, 4}, {5, 0}, {2, 2}},
       {{3, 0}, {2, 0}, {5, 0}, {2, 1}},
       ""},
      {"reduced first", {{5, 0}, {4, 6}, {2, 3}}, {{5, 0}, {4, 2}, {2, 1}}, ""},
      {"all reduced", {{5, 0}, {2, 0}}, {{5, 0}, {2, 0}}, ""},
      {"no entries", {}, {}, ""},
      {"a negative stride", {{5, 0}, {2, -2}, {2, 1}}, {}, "Negative strides are not supported."},
  };
  for (const Case& c : cases) {
    const Result<StridedShape> r = unit(c.level2).temporal_projection();
    if (!c.error.empty()) {
      EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(entries_of(r->axes), c.result) << c.name;
    EXPECT_EQ(r->offset, 0u) << c.name;
  }
  OperationUnitMultiShape short_stream = unit({});
  short_stream.temporal_computation.stream_from_ram_shapes.pop_back();
  EXPECT_EQ(panic_text([&] { (void)short_stream.temporal_projection(); }),
            "index out of bounds: the len is 2 but the index is 2");
}

TEST(OperationUnitMultiShape, MacSplitProjection) {
  config::ScopedGlobalConfig scoped(dpe_config());
  struct Case {
    std::string name;
    ET type;
    Entries access;
    int64_t base;
    std::vector<uint64_t> sizes;
    std::vector<int64_t> strides;
    uint32_t offset;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the access as it is", ET::Bfloat16{}, {{4, 64}, {16, 1}}, 5, {4, 16}, {64, 1}, 5, ""},
      {"DoubleInt4 doubles strides and offset", ET::DoubleInt4{}, {{4, 64}, {16, 1}}, 5, {4, 16}, {128, 2}, 10, ""},
      {"the largest offset", ET::RawInt8{}, {{2, 1}}, int64_t{UINT32_MAX}, {2}, {1}, UINT32_MAX, ""},
      {"an offset beyond 32 bits", ET::RawInt8{}, {{2, 1}}, int64_t{UINT32_MAX} + 1, {}, {}, 0,
       "out of range integral type conversion attempted"},
      {"a negative offset", ET::RawInt8{}, {{2, 1}}, -1, {}, {}, 0, "out of range integral type conversion attempted"},
  };
  for (const Case& c : cases) {
    OperationUnitMultiShape u = unit({});
    u.tensor_register_file_sequencer.element_type = c.type;
    ExtProjection operand = level(c.access);
    operand.projection.base = c.base;
    u.temporal_computation.stream_from_ram_shapes[1] = operand;
    const Result<StridedAccess> r = mac_split_projection(u);
    if (!c.error.empty()) {
      EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->sizes, c.sizes) << c.name;
    EXPECT_EQ(r->strides, c.strides) << c.name;
    EXPECT_EQ(r->offset, c.offset) << c.name;
  }
  OperationUnitMultiShape one_operand = unit({});
  one_operand.temporal_computation.stream_from_ram_shapes.resize(1);
  EXPECT_EQ(panic_text([&] { (void)mac_split_projection(one_operand); }),
            "index out of bounds: the len is 1 but the index is 1");
}

TEST(OperationUnitMultiShapeVerify, ProjectionsAfterTheCapacity) {
  config::ScopedGlobalConfig scoped(dpe_config());
  struct Case {
    std::string name;
    Entries level2;
    int64_t operand_base;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"both build", {{5, 0}, {2, 1}}, 0, ""},
      {"the temporal projection first", {{5, 0}, {2, -1}}, -1, "Negative strides are not supported."},
      {"then the MAC-split access", {{5, 0}, {2, 1}}, -1, "out of range integral type conversion attempted"},
  };
  for (const Case& c : cases) {
    OperationUnitMultiShape u = unit(c.level2);
    u.temporal_computation.stream_from_ram_shapes[1].projection.base = c.operand_base;
    EXPECT_EQ(error_text(u.verify()), c.error) << c.name;
  }
}

Config feed_config() {
  return testing::edited_config([](ConfigFields& f) {
    f.mac_width = 32;
    f.shift_register_width = 64;
    f.fetch_network_width = 32;
  });
}

BufferShape row_shape(std::vector<uint64_t> tail, uint64_t alignment, std::vector<uint64_t> in_slice = {4}) {
  BufferShape b;
  for (uint64_t size : in_slice) b.in_slice_shape.push_back({AxisTag::label_stride("h", 1), size});
  for (uint64_t size : tail) b.tail_shape.push_back({AxisTag::label_stride("w", 1), size});
  b.tail_shape_alignment = alignment;
  return b;
}

InitialOperation pad(uint64_t amount) { return InitialOperation{InitialOperation::ZeroPadLeft{amount}}; }
InitialOperation slice(uint64_t offset) { return InitialOperation{InitialOperation::Slice{offset}}; }

FeedBuffer feed(ET type, Sliding sliding = {1, {}, 1}, BufferShape input = row_shape({64}, 32)) {
  FeedBuffer fb;
  fb.input_shape = std::move(input);
  fb.element_type = std::move(type);
  fb.operations = std::vector<InitialOperation>(8, pad(0));
  fb.sliding = std::move(sliding);
  return fb;
}

TEST(FeedBufferVerify, ChecksInOrder) {
  config::ScopedGlobalConfig scoped(feed_config());
  struct Case {
    std::string name;
    std::function<void(FeedBuffer&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"valid", [](FeedBuffer&) {}, ""},
      {"outside the compute set", [](FeedBuffer& f) { f.element_type = ET::Float32{}; }, "unsupported element type"},
      {"step 15 for Int8", [](FeedBuffer& f) { f.sliding.step = 15; }, ""},
      {"step 16 for Int8", [](FeedBuffer& f) { f.sliding.step = 16; },
       "invalid step of sliding: Sliding { window_size: 1, frame_sizes: [], step: 16 }"},
      {"step 15 for DoubleInt4", [](FeedBuffer& f) {
         f.element_type = ET::DoubleInt4{};
         f.sliding.step = 15;
       }, ""},
      {"step 31 for Int4", [](FeedBuffer& f) {
         f.element_type = ET::Int4{};
         f.input_shape.tail_shape_alignment = 64;
         f.sliding.step = 31;
       }, ""},
      {"window of 32 for Int8", [](FeedBuffer& f) { f.sliding.window_size = 32; }, ""},
      {"window of 33 for Int8", [](FeedBuffer& f) { f.sliding = {33, {2}, 1}; },
       "invalid window size of sliding: Sliding { window_size: 33, frame_sizes: [2], step: 1 }"},
      {"window of 64 for Int4", [](FeedBuffer& f) {
         f.element_type = ET::Int4{};
         f.input_shape.tail_shape_alignment = 64;
         f.sliding.window_size = 64;
       }, ""},
      {"window of 16 for Bfloat16", [](FeedBuffer& f) {
         f.element_type = ET::Bfloat16{};
         f.input_shape = row_shape({32}, 16);
         f.sliding.window_size = 16;
       }, ""},
      {"no channels", [](FeedBuffer& f) { f.num_channels = 0; }, "invalid num_channels(0)"},
      {"three channels", [](FeedBuffer& f) { f.num_channels = 3; }, "invalid num_channels(3)"},
      {"two tail axes", [](FeedBuffer& f) { f.input_shape = row_shape({2, 32}, 32); }, "invalid input tail shape"},
      {"alignment below a flit", [](FeedBuffer& f) { f.input_shape = row_shape({16}, 16); },
       "invalid input tail shape"},
      {"alignment below two channels' flits", [](FeedBuffer& f) { f.num_channels = 2; }, "invalid input tail shape"},
      {"row wider than the shift register", [](FeedBuffer& f) { f.input_shape = row_shape({65}, 32); },
       "invalid input tail shape"},
      {"seven operations", [](FeedBuffer& f) { f.operations.pop_back(); }, "invalid operations vector of length (7)"},
      {"one differing operation", [](FeedBuffer& f) { f.operations[3] = pad(1); },
       "Only the first operation will be applied when initial_shift_dim unset"},
      {"largest left pad", [](FeedBuffer& f) { f.operations.assign(8, pad(7)); }, ""},
      {"left pad over the limit", [](FeedBuffer& f) { f.operations.assign(8, pad(8)); }, "invalid left_zero_pad"},
      {"largest slice", [](FeedBuffer& f) { f.operations.assign(8, slice(8)); }, ""},
      {"slice over the limit", [](FeedBuffer& f) { f.operations.assign(8, slice(9)); }, "invalid slice_offset"},
      {"the first violation is reported", [](FeedBuffer& f) {
         f.initial_shift_dim = 0;
         f.operations[1] = slice(9);
         f.operations[2] = pad(8);
       }, "invalid slice_offset"},
      {"differing operations along an initial-shift axis", [](FeedBuffer& f) {
         f.initial_shift_dim = 0;
         f.operations[1] = slice(3);
       }, ""},
      {"initial-shift axis past the in-slice axes", [](FeedBuffer& f) { f.initial_shift_dim = 1; },
       "invalid initial_shift_dim"},
      {"initial-shift axis over 8", [](FeedBuffer& f) {
         f.input_shape = row_shape({64}, 32, {9});
         f.initial_shift_dim = 0;
       }, "invalid size(9) for initial_shift_dim(0)"},
  };
  for (const Case& c : cases) {
    FeedBuffer fb = feed(ET::Int8{});
    c.edit(fb);
    EXPECT_EQ(error_text(fb.verify()), c.error) << c.name;
  }
}

TEST(FeedBuffer, OutputWidth) {
  config::ScopedGlobalConfig scoped(feed_config());
  FeedBuffer fb = feed(ET::Int8{}, {3, {4}, 2});
  fb.operations.assign(8, slice(2));
  EXPECT_EQ(fb.output_width(), 62u);  // sliding span (4 - 1) x 2 + 3 = 9
  fb.operations.assign(8, pad(5));
  EXPECT_EQ(fb.output_width(), 64u);  // capped at the shift register
  fb.operations.assign(8, slice(60));
  EXPECT_EQ(fb.output_width(), 9u);
  fb.sliding = {5, {}, 1};
  EXPECT_EQ(fb.output_width(), 5u);
  fb.operations.assign(8, slice(65));
  EXPECT_EQ(panic_text([&] { (void)fb.output_width(); }), "attempt to subtract with overflow");
}

TEST(FeedBuffer, OutputShape) {
  config::ScopedGlobalConfig scoped(feed_config());
  const auto tagged = [](std::string_view label, uint64_t stride, uint64_t size) {
    return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), stride), size};
  };
  const AxisTagSize repeat{AxisTag::none(), 5};
  struct Case {
    std::string name;
    Sliding sliding;
    std::vector<uint64_t> tilings;
    std::vector<AxisTagSize> in_slice;
    uint64_t window;
  };
  const std::vector<Case> cases = {
      {"one window of the whole row", {64, {}, 1}, {}, {tagged("h", 1, 4), tagged("w", 1, 1)}, 64},
      {"four frames two apart", {3, {4}, 2}, {}, {tagged("h", 1, 4), tagged("w", 2, 4)}, 3},
      {"frames decomposed from the inner end",
       {3, {2, 2}, 2},
       {5},
       {tagged("h", 1, 4), tagged("w", 4, 2), tagged("w", 2, 2), repeat},
       3},
  };
  for (const Case& c : cases) {
    FeedBuffer fb = feed(ET::Int8{}, c.sliding);
    fb.operations.assign(8, slice(2));
    fb.tilings = c.tilings;
    const Result<BufferShape> out = fb.output_shape();
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    EXPECT_EQ(out->in_slice_shape, c.in_slice) << c.name << ": " << out->to_string();
    EXPECT_EQ(out->tail_shape, (std::vector<AxisTagSize>{tagged("w", 1, c.window)})) << c.name;
    EXPECT_EQ(out->tail_shape_alignment, 32u) << c.name;
  }
  FeedBuffer two_tails = feed(ET::Int8{}, {3, {}, 1}, row_shape({2, 32}, 32));
  EXPECT_EQ(two_tails.output_shape().error().message(), "invalid input tail shape");
}

TEST(FeedBuffer, NewAndForTail) {
  config::ScopedGlobalConfig scoped(feed_config());
  const Result<FeedBuffer> built = FeedBuffer::new_buffer(row_shape({64}, 32), ET::Int8{}, slice(2), {3, {4}, 2},
                                                          {5}, 1);
  ASSERT_TRUE(built) << built.error().chain();
  EXPECT_EQ(built->operations, std::vector<InitialOperation>(8, slice(2)));
  EXPECT_EQ(built->tilings, std::vector<uint64_t>{5});
  EXPECT_FALSE(built->input_transpose);
  EXPECT_EQ(built->initial_shift_dim, std::nullopt);

  const Result<FeedBuffer> refused = FeedBuffer::new_buffer(row_shape({64}, 32), ET::Int8{}, pad(8), {1, {}, 1}, {}, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().cause()->message(), "invalid left_zero_pad");
  const std::string& text = refused.error().message();
  EXPECT_TRUE(text.starts_with("FeedBuffer { input_shape: {")) << text;
  EXPECT_TRUE(text.ends_with(", element_type: Int8 { quantization_info: QuantizationInfo { quantization_parameters: [], axes: [] } }, "
                             "operations: [ZeroPadLeft { amount: 8 }, ZeroPadLeft { amount: 8 }, "
                             "ZeroPadLeft { amount: 8 }, ZeroPadLeft { amount: 8 }, ZeroPadLeft { amount: 8 }, "
                             "ZeroPadLeft { amount: 8 }, ZeroPadLeft { amount: 8 }, ZeroPadLeft { amount: 8 }], "
                             "sliding: Sliding { window_size: 1, frame_sizes: [], step: 1 }, tilings: [], "
                             "num_channels: 1, input_transpose: false, initial_shift_dim: None }"))
      << text;

  struct Case {
    std::string name;
    ET type;
    std::vector<uint64_t> tail;
    uint64_t alignment;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a tail of the MAC width", ET::Int8{}, {32}, 32, ""},
      {"one element more", ET::Int8{}, {33}, 32, "invalid input tail shape"},
      {"a Bfloat16 tail of the MAC width", ET::Bfloat16{}, {16}, 16, ""},
      {"two tail axes within the MAC width", ET::Int8{}, {2, 8}, 32, "invalid input tail shape"},
  };
  for (const Case& c : cases) {
    const Result<FeedBuffer> fb = feed_buffer_for_tail(row_shape(c.tail, c.alignment), c.type, 1);
    EXPECT_EQ(fb ? std::string() : (fb.error().cause() ? fb.error().cause()->message() : fb.error().message()),
              c.error)
        << c.name;
    if (!fb) continue;
    EXPECT_EQ(fb->sliding, (Sliding{c.tail[0], {}, 1})) << c.name;
    EXPECT_EQ(fb->operations, std::vector<InitialOperation>(8, pad(0))) << c.name;
    EXPECT_EQ(fb->num_channels, 1u) << c.name;
  }
}

TEST(FeedBufferMultiShapeOutput, AccessWordWithPadding) {
  config::ScopedGlobalConfig scoped(testing::edited_config([](ConfigFields& f) { f.fetch_network_width = 32; }));
  struct Case {
    ET type;
    bool double_flit;
    uint64_t in_slice;  // left in the in-slice class
    uint64_t left;
    uint64_t right;
    uint64_t row;  // the padded access axis
  };
  const std::vector<Case> cases = {
      {ET::RawInt8{}, false, 8, 7, 8, 7 + 32 + 8},
      {ET::RawInt8{}, true, 4, 7, 8, 7 + 64 + 8},
      {ET::Bfloat16{}, false, 16, 3, 4, 3 + 16 + 4},
      {ET::RawInt4{}, false, 4, 15, 16, 15 + 64 + 16},
  };
  for (const Case& c : cases) {
    // Four rows of 64 elements.
    FeedBufferMultiShape fb;
    fb.element_type = c.type;
    fb.input_shape = MultiShape::new_shape({{AxisClass::InSlice, list({ax("h", 4), ax("w", 64)})}});
    auto r = feed_buffer_multi_shape_output(fb, c.double_flit);
    ASSERT_TRUE(r) << r.error().message();
    const auto& [shape, left, right] = *r;
    EXPECT_EQ(left, c.left) << fmt::format("{}", c.type);
    EXPECT_EQ(right, c.right) << fmt::format("{}", c.type);
    EXPECT_EQ(shape.class_volume(AxisClass::InSlice), c.in_slice) << fmt::format("{} {}", c.type, shape);
    EXPECT_EQ(shape.classes().back(), AxisClass::Access);
    EXPECT_EQ(packed_sizes(shape.get_shape(AxisClass::Access)), (std::vector<uint64_t>{c.row}))
        << fmt::format("{} {}", c.type, shape);
  }
}

}  // namespace
}  // namespace korvane::tu
