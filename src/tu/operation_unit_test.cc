#include "tu/operation_unit.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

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
