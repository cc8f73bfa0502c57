#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "hw/compute_units.h"
#include "hw/main_fetch_unit.h"
#include "hw/main_register_map.h"
#include "hw/sequencer.h"
#include "hw/tuc.h"
#include "hw/vector_route_unit.h"
#include "hw/vector_unit.h"

namespace korvane::hw {
namespace {

template <class F>
std::string panic_text(F&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return std::string(p.message());
  }
  return "<no panic>";
}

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
