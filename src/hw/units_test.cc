#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "config/editions.h"
#include "config/global.h"
#include "hw/compute_units.h"
#include "hw/main_fetch_unit.h"
#include "hw/main_register_map.h"
#include "hw/register_walk.h"
#include "hw/sequencer.h"
#include "hw/tuc.h"
#include "hw/vector_route_unit.h"
#include "hw/vector_unit.h"

namespace korvane::hw {
namespace {

using korvane::testkit::panic_text;

// --- fetch unit ------------------------------------------------------------

TEST(MainFetchUnitTest, ByteImage) {
  MainFetchUnit u;
  u.mode_indirect_table.set(MainFetchModeIndirectTableInfo::fetch_mode, FetchMode::TableLookUp)
      .set(MainFetchModeIndirectTableInfo::num_zero_points, 3)
      .set(MainFetchModeIndirectTableInfo::zero_point1, 0xAB)
      .set(MainFetchModeIndirectTableInfo::indirect_pointer_table_base, 4194303)
      .set(MainFetchModeIndirectTableInfo::zero_point_tail_mode, ZeroPointTailMode::Separated);
  u.last_dim_info.set(MainFetchLastDimInfo::last_dim_pad_value, 0x11223344)
      .set(MainFetchLastDimInfo::type_conversion, TypeConversion::Float8e5m2ToBfloat16);
  u.base = 0x01020304;
  u.limits = {1, 2, 1, 1, 1, 1, 1, 0x0300};
  u.strides[0] = -1;
  u.fetch_network_topology_channel.set(MainFetchTopologyChannelInfo::channel_config, 1);
  u.custom_snoop_bitmap_mask.set(0);

  std::array<uint8_t, 128> expected{};
  // mode_indirect_table: 0b11_10 in byte 0, zero_point1 in byte 2, table base bits 32..53, bit 63.
  expected[0] = 0x32;
  expected[2] = 0xAB;
  expected[4] = 0xFF;
  expected[5] = 0xFF;
  expected[6] = 0x3F;
  expected[7] = 0x80;
  // last_dim_info: pad value, type conversion 14 in bits 48..51.
  expected[8] = 0x44;
  expected[9] = 0x33;
  expected[10] = 0x22;
  expected[11] = 0x11;
  expected[14] = 0x0E;
  // base at 24.
  expected[24] = 0x04;
  expected[25] = 0x03;
  expected[26] = 0x02;
  expected[27] = 0x01;
  // limits at 32.
  const uint8_t limits[] = {1, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0x00, 0x03};
  for (size_t i = 0; i < 16; ++i) expected[32 + i] = limits[i];
  // strides[0] = -1 at 48.
  for (size_t i = 0; i < 4; ++i) expected[48 + i] = 0xFF;
  expected[88] = 0x10;
  expected[96] = 0x01;
  EXPECT_EQ(u.to_bytes(), expected);
  EXPECT_EQ(MainFetchUnit::from_bytes(expected), u);
  EXPECT_TRUE(u.is_enabled());
  u.limits[7] = 0;
  EXPECT_FALSE(u.is_enabled());

  EXPECT_EQ(panic_text([&] {
              u.mode_indirect_table.set(MainFetchModeIndirectTableInfo::indirect_pointer_table_base, 4194304);
            }),
            "value out of bounds for field MainFetchModeIndirectTableInfo.indirect_pointer_table_base");
  auto last = MainFetchLastDimInfo::from_bits(uint64_t{15} << 48);
  EXPECT_EQ(panic_text([&] { (void)last.get(MainFetchLastDimInfo::type_conversion); }),
            "value contains invalid bit pattern for field MainFetchLastDimInfo.type_conversion");
}

TEST(MainFetchUnitTest, PrintedForm) {
  MainFetchUnit u;
  u.last_dim_info = MainFetchLastDimInfo::from_bits(uint64_t{15} << 48);
  u.limits[0] = 4;
  u.strides[0] = -1;
  u.custom_snoop_bitmap_mask = SliceBitmap::all_ones();
  EXPECT_EQ(u.debug(),
            "MainFetchUnit { mode_indirect_table: MainFetchModeIndirectTableInfo { fetch_mode: TensorLoop, "
            "num_zero_points: 0, zero_point0: 0, zero_point1: 0, indirect_pointers_table_entry_size: 0, tables: 0, "
            "indirect_pointer_table_base: 0, indirect_access_dim: 0, table_base_mode: 0, "
            "indirect_table_pointer_size: 0, zero_point_tail_mode: Shared }, last_dim_info: MainFetchLastDimInfo { "
            "last_dim_pad_value: 0, last_dim: 0, pad_order: 0, last_dim_rightmost_valid_count_dim: 0, "
            "last_dim_left_pad_size: 0, type_conversion: Err(InvalidBitPattern { invalid_bytes: 15 }), "
            "last_dim_left_pad_mode: 0, zero_point_dims: 0 }, last_dim_rightmost_valid_count: [0, 0, 0, 0, 0, 0, 0, "
            "0], base: 0, size: 0, limits: [4, 0, 0, 0, 0, 0, 0, 0], strides: [-1, 0, 0, 0, 0, 0, 0, 0], "
            "flit_count: 0, words_per_packet: 0, zero_point_fetch_limit: 0, fetch_network_topology_channel: "
            "MainFetchTopologyChannelInfo { topology: 0, channel_config: 0 }, outer_size_log: 0, "
            "outer_dim0_size_log: 0, outer_dim1_size_log: 0, outer_dim0_chunk_size: 0, outer_dim1_chunk_size: 0, "
            "custom_snoop_bitmap_mask: SliceBitmap::all_ones() }");
}

TEST(MainFetchUnitTest, FieldLimits) {
  struct Case {
    BitField<Bits> field;
    const char* name;
    uint64_t max;
  };
  using T = MainFetchModeIndirectTableInfo;
  const Case cases[] = {{T::num_zero_points, "num_zero_points", 3},
                        {T::indirect_pointers_table_entry_size, "indirect_pointers_table_entry_size", 7},
                        {T::tables, "tables", 15},
                        {T::indirect_access_dim, "indirect_access_dim", 7}};
  for (const Case& c : cases) {
    T t;
    EXPECT_TRUE(t.try_set(c.field, c.max).has_value());
    EXPECT_EQ(panic_text([&] { t.set(c.field, c.max + 1); }),
              std::string("value out of bounds for field MainFetchModeIndirectTableInfo.") + c.name);
  }
  using L = MainFetchLastDimInfo;
  L l;
  EXPECT_EQ(panic_text([&] { l.set(L::last_dim_left_pad_size, 128); }),
            "value out of bounds for field MainFetchLastDimInfo.last_dim_left_pad_size");
  EXPECT_EQ(panic_text([&] { l.set(L::last_dim_rightmost_valid_count_dim, 16); }),
            "value out of bounds for field MainFetchLastDimInfo.last_dim_rightmost_valid_count_dim");
}

// --- vector route unit -----------------------------------------------------

TEST(VectorRouteUnitTest, RegisterDestination) {
  using S = VectorRouteUnitSource;
  auto s = S{}.register_destination(RouteDestination::ReduceUnit).value();
  s = s.register_destination(RouteDestination::ArithmeticUnit).value();
  EXPECT_EQ(s.get(S::reduce_unit_source), RouteSource::FromDataPath);
  EXPECT_EQ(s.get(S::arith_unit_source), RouteSource::FromVRU);
  EXPECT_EQ(s.get(S::ve_data_io_source), RouteSource::FromVAU);
  EXPECT_EQ(s.bits(), 0x4105u);
  // Already the data output: unchanged.
  EXPECT_EQ(s.register_destination(RouteDestination::ArithmeticUnit).value(), s);
  auto twice = s.register_destination(RouteDestination::ReduceUnit);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "ReduceUnit is already registered destination");
  EXPECT_EQ(panic_text([] { (void)S::from_bits(0x6000).register_destination(RouteDestination::NextSlice); }),
            "value contains invalid bit pattern for field VectorRouteUnitSource.arith_unit_source");
  EXPECT_TRUE(S::data_path_only().has_data_io_source());
  EXPECT_FALSE(S{}.has_data_io_source());
}

TEST(VectorRouteUnitTest, Build) {
  config::ScopedGlobalConfig scope(config::editions::tessarin_s());  // 64 slices
  auto plain = build_vector_route_unit({}).value();
  EXPECT_EQ(plain.route_mask, 63);
  EXPECT_EQ(plain.route_group_size, 0);
  EXPECT_FALSE(plain.is_enabled());
  EXPECT_TRUE(build_vector_route_unit({std::nullopt, CastCompactionStage{}})->is_enabled());

  struct Case {
    uint64_t route_mask, group_bitmap;
    uint8_t group_size;
  };
  for (const Case& c : {Case{3, 0, 64}, Case{3, 8, 3}}) {
    ReduceStageRoute r;
    r.route_mask = c.route_mask;
    r.group_bitmap = c.group_bitmap;
    r.index_limits = {4, 2};
    r.index_strides = {1, -4};
    auto u = build_vector_route_unit({r, std::nullopt}).value();
    EXPECT_EQ(u.route_group_size, c.group_size);
    EXPECT_EQ(u.route_mask, c.route_mask);
    EXPECT_EQ(u.index_strides[1], -4);
    // Reduce unit fed from the data path, next slice from the reduce unit.
    EXPECT_EQ(u.vector_route_unit_source.bits(), 0x0143u);
  }
  ReduceStageRoute bad;
  bad.route_mask = 256;
  EXPECT_EQ(build_vector_route_unit({bad, std::nullopt}).error().message(),
            "out of range integral type conversion attempted");
  ReduceStageRoute dims;
  dims.lowered_dims[3] = 16;
  EXPECT_EQ(build_vector_route_unit({dims, std::nullopt}).error().message(),
            "value out of bounds for field OriginalAxisDims.lowered_dim3");
  dims.lowered_dims[3] = 15;
  dims.partitions[2] = 2;
  EXPECT_EQ(build_vector_route_unit({dims, std::nullopt}).error().message(),
            "value out of bounds for field OriginalAxisDims.partition2");
  EXPECT_EQ(build_vector_route_unit({std::nullopt, CastCompactionStage{CastCompactionType::Int8, 15}})
                ->cast_compaction_mode.bits(),
            0xF2u);
  EXPECT_EQ(build_vector_route_unit({std::nullopt, CastCompactionStage{CastCompactionType::Int8, 16}})
                .error()
                .message(),
            "value out of bounds for field CastCompactionMode.count");
  EXPECT_EQ(build_vector_route_unit({std::nullopt, CastCompactionStage{CastCompactionType::Int8, 256}})
                .error()
                .message(),
            "out of range integral type conversion attempted");
}

// --- vector unit -----------------------------------------------------------

TEST(VectorUnitTest, ArgModeForPositions) {
  struct Case {
    size_t n;
    std::vector<uint64_t> positions;
    int code;  // -1: error
  };
  const Case cases[] = {{1, {0}, 0},       {1, {1}, 2},       {2, {1, 1}, 3},    {2, {0, 0}, 1},
                        {3, {1, 2, 0}, 6}, {3, {0, 2, 1}, 5}, {3, {0, 2, 2}, -1}, {4, {0, 1, 2, 3}, -1},
                        {2, {0}, -1}};
  for (const Case& c : cases) {
    auto r = arg_mode_for_positions(c.n, c.positions);
    if (c.code < 0) {
      ASSERT_FALSE(r.has_value());
    } else {
      EXPECT_EQ(r.value(), c.code);
    }
  }
  EXPECT_EQ(arg_mode_for_positions(3, std::vector<uint64_t>{0, 2, 2}).error().message(),
            "unsupported position([0, 2, 2])");
}

TEST(VectorUnitTest, ExecutionConditionsAndRouting) {
  VectorUnitOpMode m;
  m.set(VectorUnitOpMode::op_mode, 7);
  ExecutionConditions c;
  c.reg1 = {3, 5, 15};
  c.acc = {1, 0, 15};
  set_execution_conditions(m, c);
  EXPECT_EQ(m.bits(), 0xF00000F500000C07ull | (uint64_t{1} << 18));
  ExecutionConditions bad;
  bad.reg0 = {5, 0, 0};
  EXPECT_EQ(panic_text([&] { set_execution_conditions(m, bad); }),
            "value out of bounds for field VectorUnitOpMode.reg0_cmp_op");
  bad.reg0 = {0, 16, 0};
  EXPECT_EQ(panic_text([&] { set_execution_conditions(m, bad); }),
            "value out of bounds for field VectorUnitOpMode.reg0_execution_id");

  using R = VectorReduceUnitClusterSource;
  auto r = R{}.route_to(1).value().route_to(4).value();
  EXPECT_EQ(r.get(R::add_source), 0u);
  EXPECT_EQ(r.get(R::mul_source), 1u);
  EXPECT_EQ(r.get(R::cluster_io_source), 4u);
  for (uint8_t next : {0, 5, 7}) {
    auto e = R{}.route_to(next);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), fmt::format("cannot register {} as next dest", next));
  }
}

TEST(VectorUnitTest, DefaultsAndPrinting) {
  EXPECT_EQ(VectorUnitOp{}.debug(), "VectorUnitOp::default()");
  EXPECT_EQ(VectorFpUnitOp{}.debug(), "VectorFpUnitOp::default()");
  EXPECT_EQ(FmaOp{}.debug(), "FmaOp::default()");
  EXPECT_EQ(ExpOp{}.debug(), "ExpOp::default()");
  EXPECT_EQ(VectorReduceUnit::default_unit().debug(), "VectorReduceUnit::default()");
  EXPECT_EQ(VectorReduceUnit::default_unit().route.bits(), 0x050000u);
  EXPECT_EQ(VectorArithmeticUnit{}.debug(), "VectorArithmeticUnit::default()");
  const VectorUnitOp op = VectorUnitOp::for_operation(3, 3);
  EXPECT_EQ(op.debug(),
            "VectorUnitOp { mode: VectorUnitOpMode { op_mode: 3, arg_mode: 0, reg0_cmp_op: False, reg1_cmp_op: False, "
            "reg2_cmp_op: False, rhs_or_rf_cmp_op: False, acc_cmp_op: False, reg0_execution_id: 0, "
            "reg0_execution_id_mask: 0, reg1_execution_id: 0, reg1_execution_id_mask: 0, reg2_execution_id: 0, "
            "reg2_execution_id_mask: 0, rhs_or_rf_execution_id: 0, rhs_or_rf_execution_id_mask: 0, "
            "acc_execution_id: 0, acc_execution_id_mask: 0 }, regs: [0, 0, 0, 0] }");
}

// --- vector arithmetic unit: stage routing and mode records ---------------

TEST(VectorArithmeticUnitTest, RouteStageOutput) {
  // One stage appended to an empty unit: the routing record it changes and
  // that record's word afterwards; every other record stays zero.
  struct Case {
    uint64_t code;
    std::string record;
    uint64_t bits;
  };
  const std::vector<Case> cases = {
      {1, "logic", 0x100000},  {2, "logic", 0x200000},  {3, "logic", 0x300000},  {4, "logic", 0x400000},
      {5, "logic", 0x500000},  {6, "fxp", 0x10000},     {7, "fxp", 0x20000},     {8, "fxp", 0x30000},
      {9, "fxp", 0x40000},     {10, "fp", 0x100000},    {11, "fp", 0x200000},    {12, "fp", 0x300000},
      {13, "fp", 0x400000},    {14, "fp", 0x500000},    {16, "clip", 0x1000},    {17, "clip", 0x2000},
      {18, "clip", 0x3000},    {20, "reduce", 0x40000}, {21, "reduce", 0x10000}, {22, "reduce", 0x20000},
      {23, "reduce", 0x30000}, {0, "", 0},              {15, "", 0},             {19, "", 0},
      {24, "", 0},             {255, "", 0},
  };
  for (const auto& c : cases) {
    VectorArithmeticUnit unit;
    VectorReduceUnitClusterSource route;
    auto r = route_stage_output(c.code, unit, &route);
    ASSERT_TRUE(r.has_value()) << c.code;
    EXPECT_EQ(unit.logic_destination.bits(), c.record == "logic" ? c.bits : 0) << c.code;
    EXPECT_EQ(unit.fxp_destination.bits(), c.record == "fxp" ? c.bits : 0) << c.code;
    EXPECT_EQ(unit.fp_destination.bits(), c.record == "fp" ? c.bits : 0) << c.code;
    EXPECT_EQ(unit.clip_destination.bits(), c.record == "clip" ? c.bits : 0) << c.code;
    EXPECT_EQ(route.bits(), c.record == "reduce" ? c.bits : 0) << c.code;
  }

  // A chain: and, then xor, then lshift; reserved bits are kept.
  using L = VectorUnitLogicClusterSource;
  VectorArithmeticUnit unit;
  unit.logic_destination = L::from_bits(uint64_t{1} << 40 | 0x8);
  ASSERT_TRUE(route_stage_output(1, unit, nullptr).has_value());
  ASSERT_TRUE(route_stage_output(3, unit, nullptr).has_value());
  EXPECT_EQ(unit.logic_destination.get(L::and_source), 0u);
  EXPECT_EQ(unit.logic_destination.get(L::xor_source), 1u);
  EXPECT_EQ(unit.logic_destination.get(L::cluster_io_source), 3u);
  ASSERT_TRUE(route_stage_output(4, unit, nullptr).has_value());
  EXPECT_EQ(unit.logic_destination.bits(), uint64_t{1} << 40 | 0x403108);

  // The fixed-point chain add, mul and the reduce chain add, mul.
  VectorReduceUnitClusterSource route;
  ASSERT_TRUE(route_stage_output(6, unit, &route).has_value());
  ASSERT_TRUE(route_stage_output(8, unit, &route).has_value());
  EXPECT_EQ(unit.fxp_destination.bits(), 0x30100u);
  ASSERT_TRUE(route_stage_output(21, unit, &route).has_value());
  ASSERT_TRUE(route_stage_output(20, unit, &route).has_value());
  EXPECT_EQ(route.bits(), 0x41000u);

  // The reduce codes need the reduce route; nothing changes without it.
  for (uint64_t code : {20, 21, 22, 23}) {
    const VectorArithmeticUnit before = unit;
    auto r = route_stage_output(code, unit, nullptr);
    ASSERT_FALSE(r.has_value()) << code;
    EXPECT_EQ(r.error().message(), "vru is not allowed to use");
    EXPECT_EQ(unit, before);
  }

  // An invalid current output stops before anything is written.
  struct Invalid {
    uint64_t code;
    std::function<void(VectorArithmeticUnit&, VectorReduceUnitClusterSource&)> poison;
    std::string text;
  };
  using U = VectorArithmeticUnit;
  using R = VectorReduceUnitClusterSource;
  const std::vector<Invalid> invalid = {
      {2, [](U& u, R&) { u.logic_destination = L::from_bits(0x700000); },
       "value contains invalid bit pattern for field VectorUnitLogicClusterSource.cluster_io_source"},
      {7, [](U& u, R&) { u.fxp_destination = VectorUnitFxpClusterSource::from_bits(0x60000); },
       "value contains invalid bit pattern for field VectorUnitFxpClusterSource.cluster_io_source"},
      {12, [](U& u, R&) { u.fp_destination = VectorUnitFpClusterSource::from_bits(0x700000); },
       "value contains invalid bit pattern for field VectorUnitFpClusterSource.cluster_io_source"},
      {17, [](U& u, R&) { u.clip_destination = VectorUnitClipClusterSource::from_bits(0x5000); },
       "value contains invalid bit pattern for field VectorUnitClipClusterSource.cluster_io_source"},
      {22, [](U&, R& r) { r = R::from_bits(0x60000); },
       "value contains invalid bit pattern for field VectorReduceUnitClusterSource.cluster_io_source"},
  };
  for (const auto& c : invalid) {
    U u;
    R r;
    c.poison(u, r);
    const U before_unit = u;
    const R before_route = r;
    EXPECT_EQ(panic_text([&] { (void)route_stage_output(c.code, u, &r); }), c.text) << c.code;
    EXPECT_EQ(u, before_unit) << c.code;
    EXPECT_EQ(r, before_route) << c.code;
  }
}

TEST(VectorArithmeticUnitTest, ComparatorOperations) {
  // mode 1, format 1, group_size 255 around the four 3-bit codes.
  const uint32_t base = 0xFF000011;
  for (uint64_t index = 0; index < 4; ++index) {
    BranchUnitMode mode = BranchUnitMode::from_bits(base);
    ASSERT_TRUE(set_comparator_operation(mode, index, 5).has_value()) << index;
    EXPECT_EQ(mode.bits(), base | uint64_t{5} << (8 + 4 * index)) << index;
  }
  BranchUnitMode mode = BranchUnitMode::from_bits(base);
  for (uint64_t index : {4, 100}) {
    auto r = set_comparator_operation(mode, index, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), fmt::format("index out of range for comparator operation: {}", index));
    EXPECT_EQ(mode.bits(), base);
  }
  EXPECT_EQ(panic_text([&] { (void)set_comparator_operation(mode, 1, 8); }),
            "value out of bounds for field BranchUnitMode.comparator_operation1");
  EXPECT_EQ(mode.bits(), base);

  ASSERT_TRUE(set_comparator_operation(mode, 3, 7).has_value());
  EXPECT_EQ(mode.debug(),
            "BranchUnitMode { mode: 1, format: 1, comparator_operation0: 0, comparator_operation1: 0, "
            "comparator_operation2: 0, comparator_operation3: Err(InvalidBitPattern { invalid_bytes: 7 }), "
            "group_size: 255 }");
}

TEST(VectorArithmeticUnitTest, ModeRecordLayouts) {
  // Each record's fields, set one by one, against the word written by hand.
  RegisterFileWriteMode w;
  w.set(RegisterFileWriteMode::branch_write_mode, 1)
      .set(RegisterFileWriteMode::branch_write_base, 0x1234)
      .set(RegisterFileWriteMode::branch_write_limit, 0xABCD)
      .set(RegisterFileWriteMode::write_cmp_op, CmpOp::True)
      .set(RegisterFileWriteMode::write_execution_id, 0x5)
      .set(RegisterFileWriteMode::write_execution_id_mask, 0xA);
  EXPECT_EQ(w.bits(), 0xA5'01'ABCD'1234'0001ull);

  using M = ReduceLayerMode;
  M r;
  r.set(M::data_path, 1).set(M::num_rows, 3).set(M::depth, 2).set(M::accumulation_mode, 4);
  r.set(M::acc_indexer_proceed, 1).set(M::fxp_shift_rounding_mode, 2).set(M::row0_op_mode, 5);
  r.set(M::row1_op_mode, 3).set(M::accumulation_limit, 0xBEEF).set(M::acc_indexer_base, 0x7F);
  EXPECT_EQ(r.bits(), 0x7F'BEEF'35'94'2Dull);
  EXPECT_EQ(M::from_bits(0x0300).debug(),
            "ReduceLayerMode { data_path: 0, num_rows: 0, depth: 0, accumulation_mode: 3, acc_indexer_proceed: 0, "
            "fxp_shift_rounding_mode: 0, row0_op_mode: 0, row1_op_mode: 0, accumulation_limit: 0, "
            "acc_indexer_base: 0 }");
  EXPECT_EQ(panic_text([] { (void)M::from_bits(0x0500).get(M::accumulation_mode); }),
            "value contains invalid bit pattern for field ReduceLayerMode.accumulation_mode");

  FxpFpConvert c;
  c.set(FxpFpConvert::enable, 1).set(FxpFpConvert::integer_width, 31);
  EXPECT_EQ(c.bits(), 0x3Fu);
  EXPECT_EQ(panic_text([&] { c.set(FxpFpConvert::integer_width, 32); }),
            "value out of bounds for field FxpFpConvert.integer_width");
  EXPECT_EQ(WriteIndexerOperation::from_bits(3).debug(),
            "WriteIndexerOperation { op_mode: Err(InvalidBitPattern { invalid_bytes: 3 }) }");
}

TEST(VectorArithmeticUnitTest, IndexerSlots) {
  VectorRegisterFileIndexer indexer;
  indexer.limits[0] = 0x0102;
  indexer.strides[7] = -2;
  struct Case {
    bool read;
    uint64_t position;
    bool op_mode_flag, proceed, keep_update_mode;
    uint8_t access_mode;
    uint64_t slot;
    uint8_t operation;
  };
  const std::vector<Case> cases = {
      // read: op_mode 2 - b, access_unit f + 2, never the update mode.
      {true, 0, false, false, false, 0, 0, 0x22},
      {true, 3, true, true, false, 1, 3, 0x35},
      {true, 4, false, true, true, 0, 4, 0x26},
      // write: slot 4, op_mode 3, update mode unless e.
      {false, 2, false, false, false, 0, 4, 0x2B},
      {false, 0, true, true, true, 1, 4, 0x37},
  };
  for (const auto& c : cases) {
    VectorArithmeticUnit before;
    before.indexer_modules[5] = 9;
    const VectorArithmeticUnit unit = set_indexer_slot(before, c.read, c.position, 0x5A, 0xBEEF, indexer,
                                                       c.op_mode_flag, c.proceed, c.keep_update_mode, c.access_mode);
    std::array<uint8_t, VectorArithmeticUnit::SIZE> bytes{};
    std::array<uint8_t, VectorArithmeticUnit::SIZE> zero{};
    walk::encode(unit, bytes.data());
    walk::encode(before, zero.data());
    const uint64_t s = c.slot;
    // The slot's bytes in the unit's image; everything else as before.
    EXPECT_EQ(bytes[536 + s], 0x5A) << s;
    EXPECT_EQ(bytes[544 + s], c.operation) << s;
    EXPECT_EQ(bytes[552 + 2 * s], 0xEF) << s;
    EXPECT_EQ(bytes[553 + 2 * s], 0xBE) << s;
    EXPECT_EQ(bytes[568 + 32 * s], 0x02) << s;
    EXPECT_EQ(bytes[569 + 32 * s], 0x01) << s;
    EXPECT_EQ(bytes[568 + 32 * s + 30], 0xFE) << s;
    EXPECT_EQ(bytes[568 + 32 * s + 31], 0xFF) << s;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const bool in_slot = i == 536 + s || i == 544 + s || i == 552 + 2 * s || i == 553 + 2 * s ||
                           (i >= 568 + 32 * s && i < 600 + 32 * s);
      if (!in_slot) {
        EXPECT_EQ(bytes[i], zero[i]) << "byte " << i;
      }
    }
  }
  EXPECT_EQ(panic_text([&] { (void)set_indexer_slot({}, true, 5, 0, 0, indexer, false, false, false, 0); }),
            "index out of bounds: the len is 5 but the index is 5");
  EXPECT_EQ(panic_text([&] { (void)set_indexer_slot({}, false, 9, 0, 0, indexer, false, false, false, 2); }),
            "value out of bounds for field ReadIndexerOperation.access_unit");
}

// --- compute, transpose and commit units ----------------------------------

TEST(ComputeUnitsTest, CommitFromSequencer) {
  const SequencerConfig s{IterationConfig{{1, 2, 3, 4, 5, 6, 7, 8}}, Indexer{{-4, 8, 0, 0, 0, 0, 0, 0}, 0x100000040}};
  auto main = MainCommitUnit::from_sequencer(s, 16, 32).value();
  EXPECT_EQ(main.base, 0x40u);
  EXPECT_EQ(main.in_size, 16);
  EXPECT_EQ(main.size, 32);
  EXPECT_EQ(main.slice_enable_bitmap_mask, SliceBitmap::all_ones());
  EXPECT_TRUE(main.is_enabled());
  EXPECT_EQ(MainCommitUnit::from_sequencer(s, 256, 1).error().message(),
            "out of range integral type conversion attempted");
  EXPECT_EQ(MainCommitUnit::from_sequencer(s, 1, 256).error().message(),
            "out of range integral type conversion attempted");
  const SequencerConfig short_seq{IterationConfig{{1}}, Indexer{{1}, 0}};
  EXPECT_EQ(panic_text([&] { (void)MainCommitUnit::from_sequencer(short_seq, 1, 1); }),
            "assertion `left == right` failed\n  left: 1\n right: 8");

  MainRegisterMap map;
  map.commit_unit = main;
  const auto bytes = map.to_bytes();
  EXPECT_EQ((std::array<uint8_t, 4>{bytes[256 + 32], bytes[257 + 32], bytes[258 + 32], bytes[259 + 32]}),
            (std::array<uint8_t, 4>{0xFC, 0xFF, 0xFF, 0xFF}));

  auto sub = SubCommitUnit::from_sequencer(s, 4, 65535).value();
  EXPECT_EQ(sub.packet_valid_count, 65535);
  EXPECT_EQ(SubCommitUnit::from_sequencer(s, 4, 65536).error().message(),
            "out of range integral type conversion attempted");
  const auto sub_bytes = sub.to_bytes();
  EXPECT_EQ(sub_bytes[2], 0xFF);
  EXPECT_EQ(sub_bytes[8], 0x40);
  EXPECT_EQ(sub_bytes[12], 4);
  EXPECT_EQ(sub_bytes[24], 1);
  EXPECT_EQ(sub_bytes[40], 0xFC);
  EXPECT_TRUE(sub.debug().starts_with(
      "SubCommitUnit { mode: 0, packet_valid_count: 65535, _reserved1: [0, 0, 0, 0], base: 64, in_size: 4, "
      "_reserved2: [0, 0, 0], commit_value: 0, limits: [1, 2, 3, 4, 5, 6, 7, 8]"));
}

TEST(ComputeUnitsTest, EnabledAndPrinting) {
  TransposeEngine te{3, 4, 0, 1, 2};
  EXPECT_FALSE(te.is_enabled());
  te.fetch_out_rows = 1;
  EXPECT_TRUE(te.is_enabled());
  EXPECT_EQ(te.debug(),
            "TransposeEngine { fetch_in_cols: 3, fetch_in_rows: 4, fetch_out_rows: 1, data_type: 1, "
            "fetch_in_width_shift: 2 }");
  DotProductEngineAccInfo acc;
  acc.set(DotProductEngineAccInfo::acc_limit, 0x1234)
      .set(DotProductEngineAccInfo::acc_cols, 63)
      .set(DotProductEngineAccInfo::acc_reset, 1)
      .set(DotProductEngineAccInfo::acc_major, 1);
  EXPECT_EQ(acc.bytes, (std::array<uint8_t, 4>{0x34, 0x12, 0x3F, 0x11}));
  EXPECT_EQ(acc.debug(), "DotProductEngineAccInfo { acc_limit: 4660, acc_cols: 63, acc_reset: 1, acc_major: 1 }");
  EXPECT_EQ(panic_text([&] { acc.set(DotProductEngineAccInfo::acc_cols, 64); }),
            "value out of bounds for field DotProductEngineAccInfo.acc_cols");
}

// --- main register map -----------------------------------------------------

TEST(MainRegisterMapTest, NameTable) {
  struct Case {
    const char* name;
    uint64_t offset;
  };
  const Case cases[] = {
      {"main_register_map", 0},
      {"main_register_map.fetch_unit", 0},
      {"main_register_map.fetch_unit.mode_indirect_table", 0},
      {"main_register_map.fetch_unit.mode_indirect_table.bytes_element7", 7},
      {"main_register_map.fetch_unit.limits_element0", 32},
      {"main_register_map.fetch_unit.strides_element1", 52},
      {"main_register_map.fetch_unit.custom_snoop_bitmap_mask.bitmap_element1", 100},
      {"main_register_map.data_path_route_main_context", 128},
      {"main_register_map._reserved0_element0", 129},
      {"main_register_map._reserved1_element2", 135},
      {"main_register_map.dot_product_engine.reg_indexer_base", 136},
      {"main_register_map.transpose_engine.fetch_out_rows", 250},
      {"main_register_map.commit_unit.base", 264},
      {"main_register_map.vector_route_unit.index_base", 358},
      {"main_register_map.vector_reduce_unit.route.bytes_element2", 458},
      {"main_register_map.vector_reduce_unit.min.regs_element3", 556},
      {"main_register_map.vector_arithmetic_unit", 560},
      {"main_register_map.vector_arithmetic_unit.fp_fma.add_regs_element0", 852},
      {"main_register_map.vector_arithmetic_unit.read_indexer_operations_element4", 1108},
      {"main_register_map.vector_arithmetic_unit.indexer_base_element4", 1120},
      {"main_register_map.vector_arithmetic_unit.indexers_element5", 1288},
  };
  for (const Case& c : cases) EXPECT_EQ(offset_of(c.name), c.offset) << c.name;
  EXPECT_EQ(panic_text([] { (void)offset_of("main_register_map.nothing"); }), "no entry found for key");
  EXPECT_EQ(panic_text([] { (void)offset_of("main_register_map.fetch_unit.limits"); }), "no entry found for key");
  const auto& names = main_register_names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[2].name, "main_register_map.fetch_unit.mode_indirect_table");
  EXPECT_EQ(names[3].name, "main_register_map.fetch_unit.mode_indirect_table.bytes_element0");
  EXPECT_EQ(names.back().name, "main_register_map.vector_arithmetic_unit.indexers_element5");
}

TEST(MainRegisterMapTest, ZeroBlock) {
  MainRegisterMap m;
  EXPECT_EQ(m.subunit_bitmap(), 0);
  m.set_data_path_route_main_context();
  EXPECT_EQ(m.data_path_route_main_context, 0);
  EXPECT_TRUE(m.take_base_registers().empty());
  EXPECT_NE(m.vector_reduce_unit, VectorReduceUnit::default_unit());
  const std::string text = m.debug();
  EXPECT_NE(text.find("dot_product_engine: (disabled), transpose_engine: (disabled), commit_unit: (disabled), "
                      "vector_route_unit: (disabled), vector_reduce_unit: VectorReduceUnit { route: "),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("vector_arithmetic_unit: VectorArithmeticUnit::default() }"));
  EXPECT_TRUE(text.starts_with("MainRegisterMap { fetch_unit: MainFetchUnit { mode_indirect_table: "));
}

TEST(MainRegisterMapTest, EnabledUnitsAndRoute) {
  MainRegisterMap m;
  m.fetch_unit.limits.fill(1);
  m.fetch_unit.limits[3] = 0;
  m.commit_unit.limits.fill(2);
  m.vector_route_unit.vector_route_unit_source = VectorRouteUnitSource::data_path_only();
  EXPECT_EQ(m.subunit_bitmap(), 8 | 32);
  m.fetch_unit.limits[3] = 1;
  m.dot_product_engine.iter_seq_limits.fill(1);
  m.transpose_engine.fetch_out_rows = 2;
  EXPECT_EQ(m.subunit_bitmap(), 0x3F);
  m.set_data_path_route_main_context();
  EXPECT_EQ(m.data_path_route_main_context, 0x0F);
  m.set_data_path_route_main_context_flagged(true);
  EXPECT_EQ(m.data_path_route_main_context, 0x1F);
  m.commit_unit.limits[0] = 0;
  m.set_data_path_route_main_context_with_commit();
  EXPECT_EQ(m.data_path_route_main_context, 0x0F);
  m.set_data_path_route_main_context_flagged(false);
  EXPECT_EQ(m.data_path_route_main_context, 0x07);
  m.vector_route_unit.vector_route_unit_source = VectorRouteUnitSource::from_bits(0x0009);
  EXPECT_EQ(panic_text([&] { (void)m.subunit_bitmap(); }),
            "value contains invalid bit pattern for field VectorRouteUnitSource.ve_data_io_source");
}

TEST(MainRegisterMapTest, TakeBaseRegisters) {
  MainRegisterMap m;
  m.fetch_unit.base = 0x1000;
  m.dot_product_engine.reg_indexer_base = 0x22;
  m.dot_product_engine.acc_indexer_base = 0x33;
  m.vector_route_unit.index_base = 0x44;
  m.vector_arithmetic_unit.branch_read_base = 0x55;
  m.vector_arithmetic_unit.indexer_base[0] = 0x66;
  m.vector_arithmetic_unit.indexer_base[4] = 0x77;
  m.vector_arithmetic_unit.indexer_base[1] = 0x88;  // inside the 8-byte register of element 0
  MainRegisterMap reference = m;
  const std::vector<BaseRegister> expected = {
      {"main_register_map.fetch_unit.base", 0x1000, 4},
      {"main_register_map.dot_product_engine.reg_indexer_base", 0x0000003300000022ull, 8},
      {"main_register_map.vector_route_unit.index_base", 0x44, 2},
      {"main_register_map.vector_arithmetic_unit", 0x0000005500000000ull, 8},
      {"main_register_map.vector_arithmetic_unit.indexer_base_element0", 0x0000000000880066ull, 8},
      {"main_register_map.vector_arithmetic_unit.indexer_base_element4", 0x77, 4},
  };
  EXPECT_EQ(m.take_base_registers(), expected);
  EXPECT_EQ(m, MainRegisterMap{});
  EXPECT_EQ(m.to_bytes()[143], 0);
  reference.fetch_unit.base = 0x2000;
  (void)reference.take_base_registers();
  EXPECT_EQ(reference, m);
}

// --- controller instructions -----------------------------------------------

TEST(TucTest, Encode) {
  Config c = config::editions::tessarin_s();
  c.mutable_fields().num_registers = 32;
  config::ScopedGlobalConfig scope(c);
  using T = TucInstruction;
  struct Case {
    TucInstruction instruction;
    uint32_t word;
  };
  const Case cases[] = {
      {{T::Nop{}}, 0x00000000},
      {{T::Interrupt{}}, 0x24000000},
      {{T::ProfileFlush{}}, 0x34000000},
      {{T::SetProfileId{}}, 0x36000000},
      {{T::Stall{3}}, 0x0E300000},
      {{T::ExecuteTensorUnit{1, 2, 0x3F}}, 0x2102003F},
      {{T::ExecuteTensorUnit{3, 2, 0x3F}}, 0x2102003F},
      {{T::ImmToSfr{31, 0xFFFFFFFF}}, 0x03FFFFFE},
      {{T::ImmToSfr{1, 0x80001}}, 0x02100002},
      {{T::AddImmediate{0x41, 2, 0xFFFF}}, 0x42085FFF},
      {{T::Add{1, 2, 3}}, 0x40084180},
      {{T::LoadRegisterFile{1, 2, 3, 4}}, 0x18000000 | (uint32_t{0x08864} << 5)},
      {{T::Wait{1, 0xAB, 0x1234}}, 0x23AB1234},
      {{T::ProfileImmediate{0x1FF, 0xFFFF}}, 0x33FFFFFF},
      {{T::SetProfileIdImmediate{0xFF, 1, 0x0001}}, 0x39FF0001},
      {{T::Profile{0x3F}}, 0x31F80000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.instruction), c.word) << c.instruction.debug();
  }
  EXPECT_EQ((TucInstruction{T::ExecuteTensorUnit{1, 2, 63}}.debug()),
            "ExecuteTensorUnit { context: 1, main_context_id: 2, subunit_bitmap: 63 }");
  EXPECT_EQ((TucInstruction{T::Nop{}}.debug()), "Nop");
}

TEST(TucTest, TooWideOperands) {
  Config c = config::editions::tessarin_s();
  c.mutable_fields().num_registers = 1u << 14;
  config::ScopedGlobalConfig scope(c);
  EXPECT_EQ(panic_text([] { (void)encode({TucInstruction::ImmToSfr{1, 1}}); }), "total bit count(33) exceeds 32.");
  EXPECT_EQ(encode({TucInstruction::Stall{1}}), 0x0E000000u | (1u << (25 - 14)));
}

}  // namespace
}  // namespace korvane::hw
