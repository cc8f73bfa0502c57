#include "tu/unit_records.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "config/editions.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using ET = ElementType;
using Mode = GatContractionMode;

Config gat_config() {
  return testing::edited_config([](ConfigFields& f) {
    f.gat_data_width = 8;
    f.num_slices = 64;
    f.ve_max_access_width = 8;
  });
}

MultiShape shape_of(std::vector<AxisProj> partitioning, std::vector<AxisProj> in_slice) {
  std::vector<std::pair<AxisClass, ProjList>> classes;
  classes.emplace_back(AxisClass::Partitioning, std::move(partitioning));
  classes.emplace_back(AxisClass::InSlice, std::move(in_slice));
  return MultiShape::new_shape(std::move(classes));
}

// Four data words per slice, each sent to the slice `h` * 16 further on.
GlobalAdderTree gat(ET element_type, Mode mode, uint64_t contraction_size) {
  GlobalAdderTree g;
  g.input_shape = shape_of(list({ax("p", 64)}), list({ax("h", 4), ax("w", 8)}));
  g.output_shape = shape_of(list({ax("h", 4), ax("p", 16)}), list({ax("w", 8)}));
  g.element_type = std::move(element_type);
  g.contraction_mode = mode;
  g.contraction_size = contraction_size;
  g.context = ExecutionContext::main(false);
  return g;
}

std::string error_text(const Result<void>& r) { return r ? std::string() : r.error().message(); }

TEST(GlobalAdderTreeVerify, ElementTypesAndContractionSize) {
  config::ScopedGlobalConfig scoped(gat_config());
  struct Case {
    ET element_type;
    Mode mode;
    uint64_t contraction_size;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ET::Float32{}, Mode::GatAdd, 64, ""},
      {ET::RawInt32{}, Mode::GatMax, 1, ""},
      {ET::Int32{}, Mode::GatMin, 8, ""},
      {ET::Float32{}, Mode::GatMul, 2, ""},
      {ET::RawInt32{}, Mode::GatAddSat, 4, ""},
      {ET::Int32{}, Mode::GatMul, 2, fmt::format("invalid element type {}", ET(ET::Int32{}))},
      {ET::Float32{}, Mode::GatAddSat, 2, "invalid element type f32"},
      {ET::Bfloat16{}, Mode::GatAdd, 2, "invalid element type bf16"},
      {ET::Float32{}, Mode::GatAdd, 128, "invalid contraction_size 128"},
      {ET::Float32{}, Mode::GatAdd, 6, "contraction size(6) is not power of two"},
      {ET::Float32{}, Mode::GatAdd, 0, "contraction size(0) is not power of two"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(gat(c.element_type, c.mode, c.contraction_size).verify()), c.error)
        << fmt::format("{} {} {}", c.element_type, c.mode, c.contraction_size);
  }
}

TEST(GlobalAdderTreeVerify, ValidCountBuildsGenerator) {
  config::ScopedGlobalConfig scoped(gat_config());
  auto original = [](std::vector<std::pair<std::string, SymExpr>> axes) {
    korvane::OriginalShape shape;
    for (auto& [label, size] : axes)
      shape.inner.push_back(DynamicAxisTagSize{AxisTag::from_label(label), std::move(size)});
    return GatValidCount{GatValidCount::OriginalShape{std::move(shape)}};
  };
  auto with_stride = original({{"h", SymExpr(4)}});
  std::get<GatValidCount::OriginalShape>(with_stride.value).shape.inner[0].tag = AxisTag::label_stride("h", 2);
  struct Case {
    std::string name;
    GatValidCount valid_count;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"none", GatValidCount{GatValidCount::None{}}, ""},
      {"whole input", original({{"p", SymExpr(64)}, {"h", SymExpr(4)}, {"w", SymExpr(8)}}), ""},
      {"partial tail", original({{"h", SymExpr(3)}, {"w", SymExpr(5)}}), ""},
      {"strided", with_stride, "original axes should not have none-one tag stride"},
      {"duplicate", original({{"h", SymExpr(4)}, {"h", SymExpr(4)}}), "original axes should not have duplicate labels"},
      {"symbolic", original({{"h", SymExpr::var("n")}}), "valid count axis h_1=n has no constant size"},
  };
  for (const Case& c : cases) {
    GlobalAdderTree g = gat(ET::Float32{}, Mode::GatAdd, 64);
    g.valid_count = c.valid_count;
    EXPECT_EQ(error_text(g.verify()), c.error) << c.name;
  }
  // The generator's own layout checks run too: the input's tail alignment
  // must be the vector engine's access width.
  config::ScopedGlobalConfig wide(testing::edited_config([](ConfigFields& f) {
    f.gat_data_width = 8;
    f.num_slices = 64;
    f.ve_max_access_width = 16;
  }));
  GlobalAdderTree g = gat(ET::Float32{}, Mode::GatAdd, 64);
  EXPECT_EQ(error_text(g.verify()), "");
  g.valid_count = original({{"w", SymExpr(8)}});
  EXPECT_EQ(error_text(g.verify()), "tail shape should be aligned to ve_max_access_width");
}

TEST(GlobalAdderTreeIndexer, PlacementAndBase) {
  config::ScopedGlobalConfig scoped(gat_config());
  const GlobalAdderTree g = gat(ET::Float32{}, Mode::GatAdd, 64);
  auto placement = GlobalAdderTree::tail_placement(g.input_shape, g.output_shape);
  ASSERT_TRUE(placement) << placement.error().message();
  ASSERT_EQ(placement->axes.size(), 1u);
  EXPECT_EQ(placement->axes[0].size, 4u);
  EXPECT_EQ(placement->axes[0].stride, 16);
  EXPECT_EQ(placement->base, 0);
  EXPECT_EQ(gat_routing_mask(*placement, 64), 48u);
  EXPECT_EQ(gat_routing_mask(*placement, 32), 16u);

  auto indexer = g.indexer();
  ASSERT_TRUE(indexer) << indexer.error().message();
  EXPECT_EQ(indexer->first, 0);
  EXPECT_EQ(indexer->second, (StridedAccess{{4}, {16}, 0}));

  // Without a data word to take off, the tail placement fails.
  GlobalAdderTree narrow = g;
  narrow.input_shape = shape_of(list({ax("p", 64)}), list({ax("w", 4)}));
  EXPECT_FALSE(narrow.indexer());
}

TEST(GlobalAdderTree, RoutingMask) {
  Projection p;
  p.axes = {AxisTagSizeStride{AxisTag::none(), 4, 2}};
  EXPECT_EQ(gat_routing_mask(p, 8), 6u);
  EXPECT_EQ(gat_routing_mask(p, 4), 2u);
  p.base = 1;
  EXPECT_EQ(gat_routing_mask(p, 8), 7u);
}

TEST(GlobalAdderTreeRegisters, StageAndCode) {
  struct Case {
    ET element_type;
    Mode mode;
    uint8_t stage;
    uint8_t code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ET::Float32{}, Mode::GatAdd, 1, 2, ""},
      {ET::RawInt32{}, Mode::GatAdd, 1, 1, ""},
      {ET::Int32{}, Mode::GatMax, 2, 1, ""},
      {ET::Float32{}, Mode::GatMin, 3, 2, ""},
      {ET::Float32{}, Mode::GatMul, 4, 2, ""},
      {ET::RawInt32{}, Mode::GatAddSat, 1, 3, ""},
      {ET::Int32{}, Mode::GatMul, 0, 0, fmt::format("not supported element type {} for mul", ET(ET::Int32{}))},
      {ET::Float32{}, Mode::GatAddSat, 0, 0, "not supported element type f32 for add_sat"},
      {ET::Bfloat16{}, Mode::GatAdd, 0, 0, "not supported element type bf16 for add"},
      {ET::Float16{}, Mode::GatMax, 0, 0, "not supported element type f16 for max"},
      {ET::RawInt8{}, Mode::GatMin, 0, 0, "not supported element type raw_i8 for min"},
  };
  for (const Case& c : cases) {
    auto r = GlobalAdderTree::op_mode_registers(c.element_type, c.mode);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    hw::VectorReduceUnit expected;
    expected.route = *hw::VectorReduceUnitClusterSource{}
                          .set(hw::VectorReduceUnitClusterSource::cluster_io_source, 5)
                          .route_to(c.stage);
    hw::VectorUnitOp op;
    op.mode.set(hw::VectorUnitOpMode::op_mode, c.code);
    op.mode.set(hw::VectorUnitOpMode::rhs_or_rf_cmp_op, hw::CmpOp::True);
    (c.stage == 1 ? expected.add : c.stage == 2 ? expected.max : c.stage == 3 ? expected.min : expected.mul) = op;
    EXPECT_EQ(*r, expected) << enum_name(c.mode);
    // The chain end moved into the stage's link field, the stage is the head.
    EXPECT_EQ(r->route.get(hw::VectorReduceUnitClusterSource::cluster_io_source), c.stage);
  }
  // The add stage of GatAdd on f32: head 1, add linked to 5 (0x10005).
  auto add = GlobalAdderTree::op_mode_registers(ET::Float32{}, Mode::GatAdd);
  EXPECT_EQ(add->route.bytes[0], 0x05);
  EXPECT_EQ(add->route.bytes[2], 0x01);
  EXPECT_EQ(add->add.mode.bytes[0], 0x02);
}

Config trf_config() {
  return testing::edited_config([](ConfigFields& f) {
    f.sram_access_width = 8;
    f.fetch_network_width = 32;
    f.register_file_size = 256;
  });
}

WriteToRegisterFile write(uint64_t rf_size, uint64_t flit_size, uint64_t period, uint64_t valid) {
  WriteToRegisterFile w;
  w.element_type = ET::RawInt8{};
  w.rf_size = rf_size;
  w.flit_size = flit_size;
  w.write_flits_per_period = period;
  w.write_valid_flits_per_period = valid;
  return w;
}

LoadTensorRegisterFile load(WriteToRegisterFile w, uint64_t mac_rows, ExecutionContext context) {
  LoadTensorRegisterFile l;
  l.load_register_file.write_to_rf = std::move(w);
  if (mac_rows > 1) l.mac_rows_axes = {AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned("m"), 1), mac_rows}};
  l.execution_context = context;
  return l;
}

TEST(WriteToRegisterFile, ValidBytes) {
  EXPECT_EQ(write(80, 8, 4, 3).valid_bytes(), 64u);  // 10 flits: 2 x 3 + min(2, 3)
  EXPECT_EQ(write(80, 8, 4, 4).valid_bytes(), 80u);
  EXPECT_EQ(write(80, 8, 4, 1).valid_bytes(), 24u);  // 2 x 1 + min(2, 1)
  EXPECT_THROW((void)write(80, 0, 4, 3).valid_bytes(), Panic);
  EXPECT_THROW((void)write(80, 8, 0, 3).valid_bytes(), Panic);
}

Config rf_config() {
  return testing::edited_config([](ConfigFields& f) {
    f.sram_access_width = 8;
    f.fetch_network_width = 32;
    f.register_file_size = 256;
    f.mac_width = 32;
    f.ve_max_access_width = 8;
    f.ve_register_file_size = 64;
    f.num_slices = 4;
  });
}

// RawInt8 data over four slices, `volume` elements per slice, the tail
// aligned to `alignment` elements.
MultiShape rf_source(uint64_t volume, uint64_t alignment = 32) {
  MultiShape shape = shape_of(list({ax("p", 4)}), list({ax("x", volume)}));
  shape.tail_alignment = alignment;
  return shape;
}

WriteToRegisterFile rf_write(RegisterFileType type, uint64_t rf_offset, uint64_t rf_size, uint64_t period = 1,
                             uint64_t valid = 1, uint64_t alignment = 32) {
  WriteToRegisterFile w;
  w.register_file_type = type;
  w.source_shape = rf_source(128, alignment);
  w.element_type = ET::RawInt8{};
  w.rf_offset = rf_offset;
  w.rf_size = rf_size;
  w.write_flits_per_period = period;
  w.write_valid_flits_per_period = valid;
  w.flit_size = 32;
  return w;
}

TEST(WriteToRegisterFile, ValidSizeOfPeriods) {
  EXPECT_EQ(write(96, 32, 3, 2).valid_size(), 64u);
  EXPECT_EQ(write(128, 32, 3, 2).valid_size(), 96u);
}

TEST(WriteToRegisterFile, Verify) {
  config::ScopedGlobalConfig scoped(rf_config());
  using T = RegisterFileType;
  struct Case {
    std::string name;
    WriteToRegisterFile write;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tensor register file", rf_write(T::TensorRegisterFile, 0, 128), ""},
      {"ends at the register file's end", rf_write(T::TensorRegisterFile, 128, 128), ""},
      {"past the end", rf_write(T::TensorRegisterFile, 160, 128), "insufficient register file: required 288"},
      {"offset off the MAC width", rf_write(T::TensorRegisterFile, 48, 128), "rf_offset 48 % mac_width 32 == 0"},
      {"more valid flits than flits", rf_write(T::TensorRegisterFile, 0, 128, 2, 3),
       "write_valid_flits_per_period 3 <= write_flits_per_period 2"},
      {"pruned flits count once", rf_write(T::TensorRegisterFile, 192, 128, 2, 1), ""},
      {"size off the network width", rf_write(T::TensorRegisterFile, 0, 100), "rf_size 100 % fetch_network_width 32 == 0"},
      {"tail alignment", rf_write(T::TensorRegisterFile, 0, 128, 1, 1, 16),
       "invalid tail shape alignment: input_shape.tail_shape_alignment() (16) != "
       "self.element_type.codegen_length_from_bytes(self.flit_size) (32)"},
      {"vector register file", rf_write(T::VectorRegisterFile, 128, 128), ""},
      {"offset off the processing width", rf_write(T::VectorRegisterFile, 16, 128),
       "rf_offset 16 % ve_processing_width 32 == 0"},
      {"past the vector register file", rf_write(T::VectorRegisterFile, 160, 128),
       "insufficient register file: required 288"},
      // The vector register file takes any flit pruning.
      {"vector register file, more valid flits", rf_write(T::VectorRegisterFile, 0, 128, 2, 3), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.write.verify()), c.error) << c.name;
}

TEST(WriteToRegisterFile, NewAppliesAxisMapAndFlitWidth) {
  config::ScopedGlobalConfig scoped(rf_config());
  // The axis map gives "x" its packed extent of 128.
  AxisMap axis_map;
  axis_map.emplace(AxisTag::from_label("x"), pk({ax("y", 128)}));
  MultiShape source = rf_source(4);
  auto made = WriteToRegisterFile::new_write(RegisterFileType::TensorRegisterFile, source, axis_map, ET::RawInt8{}, 0,
                                             0, 128, 1, 1, 0, false);
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_EQ(made->flit_size, 32u);
  EXPECT_EQ(made->source_shape.class_volume(AxisClass::InSlice), 128u);
  EXPECT_EQ(made->source_shape.packing.map.size(), 1u);

  // A dual flit is 64 elements, not the source's 32: the rejected record
  // comes back as context.
  auto dual = WriteToRegisterFile::new_write(RegisterFileType::TensorRegisterFile, rf_source(128), {}, ET::RawInt8{},
                                             0, 0, 128, 1, 1, 0, true);
  ASSERT_FALSE(dual);
  EXPECT_TRUE(dual.error().message().starts_with("WriteToRegisterFile {\n    register_file_type: TensorRegisterFile,\n"
                                                 "    input_shape: "))
      << dual.error().message();
  EXPECT_TRUE(dual.error().chain().ends_with(
      "self.element_type.codegen_length_from_bytes(self.flit_size) (64)"))
      << dual.error().chain();
}

TEST(WriteToRegisterFile, OutputShape) {
  config::ScopedGlobalConfig scoped(rf_config());
  const WriteToRegisterFile whole = rf_write(RegisterFileType::TensorRegisterFile, 0, 128);
  auto full = whole.output_shape();
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(*full, *MultiShape::to_buffer_shape(whole.source_shape));

  // Every other flit written: 64 elements in one untagged tail axis, aligned
  // to one network flit of elements.
  auto pruned = rf_write(RegisterFileType::TensorRegisterFile, 0, 128, 2, 1).output_shape();
  ASSERT_TRUE(pruned) << pruned.error().message();
  EXPECT_EQ(pruned->partitioning_shape, full->partitioning_shape);
  EXPECT_TRUE(pruned->in_slice_shape.empty());
  EXPECT_EQ(pruned->tail_shape, (std::vector<AxisTagSize>{{AxisTag::none(), 64}}));
  EXPECT_EQ(pruned->tail_shape_alignment, 32u);

  // An offset window over a source whose slices do not cover the chip.
  WriteToRegisterFile offset = rf_write(RegisterFileType::TensorRegisterFile, 0, 64);
  offset.data_offset = 32;
  offset.source_shape = shape_of(list({ax("p", 2)}), list({ax("x", 128)}));
  EXPECT_FALSE(offset.output_shape());
}

// A load of the RawInt8 slices [x=128] (tail aligned to a flit) through a
// direct network.
Result<LoadRegisterFile> direct_load(RegisterFileType type) {
  BufferShape source;
  source.partitioning_shape = {{AxisTag::label_stride("p", 1), 4}};
  source.tail_shape = {{AxisTag::label_stride("x", 1), 128}};
  source.tail_shape_alignment = 32;
  FetchSequencer sequencer = KV_TRY(FetchSequencer::new_verified(source, ET::RawInt8{}, FetchSizeMode{}));
  FetchNetwork network = KV_TRY(FetchNetwork::from_buffer_shape(source, ET::RawInt8{}));
  return LoadRegisterFile::from_shape(std::move(sequencer), std::move(network), type, {});
}

TEST(LoadRegisterFile, FromShapeAndVerify) {
  config::ScopedGlobalConfig scoped(rf_config());
  const Result<LoadRegisterFile> trf = direct_load(RegisterFileType::TensorRegisterFile);
  ASSERT_TRUE(trf) << trf.error().chain();
  EXPECT_EQ(trf->write_to_rf.rf_size, 128u);
  EXPECT_EQ(trf->write_to_rf.flit_size, 32u);
  EXPECT_EQ(trf->write_to_rf.source_shape, trf->fetch_network.output_shape);
  EXPECT_EQ(trf->buffer, 0u);
  const Result<LoadRegisterFile> vrf = direct_load(RegisterFileType::VectorRegisterFile);
  ASSERT_TRUE(vrf) << vrf.error().chain();

  using BK = BroadcastKind;
  struct Case {
    std::string name;
    const LoadRegisterFile* base;
    BroadcastKind kind;
    uint64_t data_offset;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"direct", &*trf, BK{BK::Direct{}}, 0, ""},
      {"window past the slice", &*trf, BK{BK::Direct{}}, 32, "data_offset 32 + rf_size 128 <= slice_size 128"},
      {"unsupported kind", &*trf, BK{BK::Dim1Leftward{2, 2}}, 0,
       "broadcast_kind Dim1Leftward { dim0_volume: 2, dim1_volume: 2 } is not supported for tessarin"},
      // Four flits per packet: 64 x 4 is past the byte limit.
      {"inter-transpose chunk of 256", &*trf, BK{BK::InterTranspose{1, 64, 1}}, 0,
       "dim0_chunk_size(256) should be less than u8::MAX"},
      {"inter-transpose into the vector register file", &*vrf, BK{BK::InterTranspose{1, 2, 1}}, 0,
       "dim0_chunk_size(8) should be less than u8::MAX"},
      {"dim0 chunks into the vector register file", &*vrf, BK{BK::Dim0Broadcast{1, 1, 2, std::nullopt}}, 0,
       "dim0_chunk_axes will be ignored for load_register_file"},
  };
  for (const Case& c : cases) {
    LoadRegisterFile load = *c.base;
    load.fetch_network.broadcast_kind = c.kind;
    load.write_to_rf.data_offset = c.data_offset;
    EXPECT_EQ(error_text(load.verify()), c.error) << c.name;
  }
  LoadRegisterFile zero = *trf;
  zero.fetch_network.broadcast_kind = BK{BK::InterTranspose{0, 2, 1}};
  EXPECT_THROW((void)zero.verify(), Panic);
}

TEST(LoadRegisterFile, FromShapeRejectsTwoChannels) {
  config::ScopedGlobalConfig scoped(rf_config());
  BufferShape source;
  source.partitioning_shape = {{AxisTag::label_stride("p", 1), 4}};
  source.tail_shape = {{AxisTag::label_stride("x", 1), 128}};
  source.tail_shape_alignment = 32;
  FetchSequencer sequencer = *FetchSequencer::new_verified(source, ET::RawInt8{}, FetchSizeMode{});
  FetchNetwork network = *FetchNetwork::from_buffer_shape(source, ET::RawInt8{});
  network.num_channels = 2;
  // Verified with one flit width first, then with the flit of both
  // channels, which the source's tail alignment no longer matches.
  const auto load =
      LoadRegisterFile::from_shape(sequencer, network, RegisterFileType::TensorRegisterFile, {});
  ASSERT_FALSE(load);
  EXPECT_TRUE(load.error().message().starts_with("LoadRegisterFile {")) << load.error().message();
  EXPECT_TRUE(load.error().chain().ends_with("(64)")) << load.error().chain();
}

TEST(LoadRegisterFile, CheckProjection) {
  struct Case {
    std::string name;
    Config config;
    std::vector<std::pair<uint64_t, int64_t>> entries;
    bool plain;
    std::string error;
  };
  const Config s = trf_config();
  const Config other = config::editions::tessarin();
  const std::vector<Case> cases = {
      {"plain on any chip", other, {{4, 64}, {16, 3}}, true, ""},
      {"not plain needs tessarin-s", other, {{4, 64}, {16, 8}}, false, "projection is tessarin-s only feature"},
      {"tessarin-s", s, {{4, 64}, {16, 8}}, false, ""},
      {"size 254", s, {{254, 64}}, false, ""},
      {"size 255", s, {{255, 64}}, false, "invalid projection size"},
      {"first stride is free", s, {{4, 4096}, {2, 2032}}, false, ""},
      {"stride of 2040 bytes", s, {{4, 8}, {2, 2040}}, false, "invalid projection strides"},
      {"four trailing ones", s, {{4, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}}, false, ""},
      {"five trailing ones", s, {{4, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}}, false, "invalid projection length"},
      {"all ones count one less", s, {{1, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}}, false, ""},
  };
  for (const Case& c : cases) {
    config::ScopedGlobalConfig scoped(c.config);
    std::vector<AxisTagSizeStride> projection;
    for (const auto& [size, stride] : c.entries) projection.push_back({AxisTag::none(), size, stride});
    EXPECT_EQ(error_text(check_projection(projection, ET::RawInt8{}, c.plain)), c.error) << c.name;
  }
  config::ScopedGlobalConfig scoped(s);
  const std::vector<AxisTagSizeStride> odd = {{AxisTag::none(), 4, 8}, {AxisTag::none(), 2, 12}};
  EXPECT_THROW((void)check_projection(odd, ET::RawInt8{}, false), Panic);
}

TEST(LoadRegisterFile, BitValuesToBytes) {
  const std::vector<int64_t> fits = {0, 8, 2040};
  EXPECT_EQ(bit_values_to_bytes(fits), (std::vector<uint8_t>{0, 1, 255}));
  const std::vector<int64_t> too_far = {8, 2048, 12};
  EXPECT_EQ(bit_values_to_bytes(too_far), std::nullopt);
  const std::vector<int64_t> negative = {-8};
  EXPECT_EQ(bit_values_to_bytes(negative), std::nullopt);
  const std::vector<int64_t> partial = {12};
  EXPECT_THROW((void)bit_values_to_bytes(partial), Panic);
}

TEST(LoadTensorRegisterFileValidate, Alignment) {
  config::ScopedGlobalConfig scoped(trf_config());
  struct Case {
    std::string name;
    uint64_t rf_size;
    uint64_t mac_rows;
    uint64_t interleaving;
    ExecutionContext context;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"whole rows", 128, 2, 0, ExecutionContext::sub(), ""},
      {"no MAC rows", 32, 1, 0, ExecutionContext::sub(), ""},
      {"half a row per MAC row", 96, 2, 0, ExecutionContext::sub(), "mis-aligned rf_size"},
      {"interleaving groups of 2", 128, 2, 2, ExecutionContext::sub(), ""},
      {"interleaving groups of 3", 128, 2, 3, ExecutionContext::sub(), "mis-aligned interleaving_flit_count"},
      {"dual channel halves the rows", 128, 2, 2, ExecutionContext::main(true),
       "mis-aligned interleaving_flit_count"},
      {"dual channel with groups of 1", 128, 2, 1, ExecutionContext::main(true), ""},
      {"single channel main", 128, 2, 2, ExecutionContext::main(false), ""},
  };
  for (const Case& c : cases) {
    WriteToRegisterFile w = write(c.rf_size, 32, 1, 1);
    w.interleaving_flit_count = c.interleaving;
    const LoadTensorRegisterFile l = load(std::move(w), c.mac_rows, c.context);
    EXPECT_EQ(error_text(l.validate()), c.error) << c.name;
  }
  EXPECT_EQ(load(write(128, 32, 1, 1), 2, ExecutionContext::sub()).register_file_write_row_count(), 2u);
  EXPECT_THROW((void)load(write(96, 32, 1, 1), 2, ExecutionContext::sub()).register_file_write_row_count(), Panic);
}

// A load of RawInt8 data laid out in-slice as [m, x] (x innermost).
LoadRegisterFile in_slice_load(uint64_t m, uint64_t x, uint64_t rf_size) {
  LoadRegisterFile l;
  WriteToRegisterFile& w = l.write_to_rf;
  w = write(rf_size, 32, 1, 1);
  w.source_shape = one_class(AxisClass::InSlice, {ax("m", m), ax("x", x)});
  return l;
}

AxisTagSize tag_size(std::string_view label, uint64_t size) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size};
}

TEST(LoadTensorRegisterFileNew, LayoutAndChecks) {
  config::ScopedGlobalConfig scoped(trf_config());
  struct Case {
    std::string name;
    LoadRegisterFile load;
    std::vector<AxisTagSize> mac_rows_axes;
    uint64_t interleaving;
    std::string output;  // the layout, or the error chain
  };
  const std::vector<Case> cases = {
      {"spread over two MAC rows", in_slice_load(2, 64, 128), {tag_size("m", 2)}, 0,
       "[ MR: [m_1=2] | H: [x_1=64] ] (8)"},
      {"interleaved by two flits", in_slice_load(2, 64, 128), {tag_size("m", 2)}, 2,
       "[ MR: [m_1=2] | H: [x_1=64] ] (8)"},
      {"no MAC rows keeps the in-slice layout", in_slice_load(2, 64, 128), {}, 0, "[ H: [m_1=2, x_1=64] ] (8)"},
      {"interleaving must match the MAC-row stride", in_slice_load(2, 64, 128), {tag_size("m", 2)}, 1,
       "*interleaving_flit_count * flit_length (32) != class_stride (64)"},
      {"half a row per MAC row", in_slice_load(2, 48, 96), {tag_size("m", 2)}, 0,
       "output_shape: [ MR: [m_1=2] | H: [x_1=48] ] (8), mac_rows: 2, execution_context: Sub }: mis-aligned rf_size"},
  };
  for (const Case& c : cases) {
    LoadRegisterFile load = c.load;
    load.write_to_rf.interleaving_flit_count = c.interleaving;
    Result<LoadTensorRegisterFile> built = LoadTensorRegisterFile::new_load(load, c.mac_rows_axes);
    if (!built) {
      // A validation error carries the record's debug text (its fetch
      // stages in their stored form) in front of the cause.
      std::string text = built.error().chain();
      const size_t tail = text.find("output_shape: ");
      if (tail != std::string::npos) {
        EXPECT_TRUE(text.starts_with("LoadTensorRegisterFile { load_register_file: {\"fetch_sequencer\":")) << text;
        text = text.substr(tail);
      }
      EXPECT_EQ(text, c.output) << c.name;
      continue;
    }
    EXPECT_EQ(fmt::format("{}", built->output_shape), c.output) << c.name;
    EXPECT_EQ(built->load_register_file, load) << c.name;
    EXPECT_EQ(built->mac_rows_axes, c.mac_rows_axes) << c.name;
    EXPECT_EQ(built->execution_context, ExecutionContext::sub()) << c.name;
  }
}

// A load whose fetch walks a RawInt8 source [h=4 | w=32] along the entries
// (size, stride) of `walk`, outermost first.
LoadRegisterFile walked_load(std::vector<std::pair<uint64_t, int64_t>> walk) {
  BufferShape source;
  source.in_slice_shape = {{AxisTag::label_stride("h", 1), 4}};
  source.tail_shape = {{AxisTag::label_stride("w", 1), 32}};
  source.tail_shape_alignment = 32;
  Projection projection;
  for (size_t i = 0; i < walk.size(); ++i)
    projection.axes.push_back(
        {AxisTag::label_stride(AxisTagLabel::owned(fmt::format("e{}", i)), 1), walk[i].first, walk[i].second});
  LoadRegisterFile load;
  load.fetch_sequencer = FetchSequencer::new_sequencer(std::move(source), ET::RawInt8{}, FetchSizeMode{}, projection);
  return load;
}

TEST(LoadRegisterFileProjection, Rule) {
  struct Case {
    std::string name;
    Config config;
    std::vector<std::pair<uint64_t, int64_t>> walk;
    std::string error;
  };
  const Config s = trf_config();
  const Config plain = config::editions::tessarin();
  const std::vector<std::pair<uint64_t, int64_t>> gap = {{4, 64}, {16, 1}};
  const std::vector<Case> cases = {
      {"contiguous walk on any chip", plain, {{4, 32}, {32, 1}}, ""},
      {"a gap needs tessarin-s", plain, gap, "projection is tessarin-s only feature"},
      {"a gap on tessarin-s", s, gap, ""},
      {"size 254", s, {{254, 64}, {16, 1}}, ""},
      {"size 255", s, {{255, 64}, {16, 1}}, "invalid projection size"},
      {"stride of 2032 bytes", s, {{4, 2032}, {16, 1}}, ""},
      {"stride of 2040 bytes", s, {{4, 2040}, {16, 1}}, "invalid projection strides"},
      {"four trailing entries of size 1", s, {{4, 64}, {2, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}}, ""},
      {"five trailing entries of size 1", s, {{4, 64}, {2, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}},
       "invalid projection length"},
  };
  for (const Case& c : cases) {
    config::ScopedGlobalConfig scoped(c.config);
    EXPECT_EQ(error_text(verify_load_projection(walked_load(c.walk))), c.error) << c.name;
  }
  config::ScopedGlobalConfig scoped(trf_config());
  try {
    (void)verify_load_projection(walked_load({{4, 64}, {2, 3}, {1, 1}}));
    ADD_FAILURE() << "a stride of 3 bytes must stop";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "internal error: projection stride of 24 bits is not a multiple of 8 bytes");
  }
}

TEST(LoadTensorRegisterFile, Capacity) {
  config::ScopedGlobalConfig scoped(trf_config());
  WriteToRegisterFile w = write(128, 32, 1, 1);
  w.rf_offset = 32;
  const LoadTensorRegisterFile l = load(w, 2, ExecutionContext::sub());
  EXPECT_EQ(error_text(l.check_register_file_capacity(ExecutionContext::sub())), "");
  EXPECT_EQ(error_text(l.check_register_file_capacity(ExecutionContext::main(false))),
            "insufficient register file: required 192");
  EXPECT_EQ(error_text(check_register_file_capacity(w, 4, ExecutionContext::sub())), "");
  EXPECT_EQ(error_text(check_register_file_capacity(w, 5, ExecutionContext::sub())),
            "insufficient register file: required 288");
}

// A load of the RawInt8 source [h=4 | w=32] in SRAM along `walk` (the
// identity walk when empty) through a direct network, written as the
// in-slice layout [m=2, x=64] of 128 bytes over two MAC rows.
Result<LoadTensorRegisterFile> fetched_load(std::vector<std::pair<uint64_t, int64_t>> walk) {
  LoadRegisterFile l = walk.empty() ? LoadRegisterFile{} : walked_load(std::move(walk));
  BufferShape source;
  source.in_slice_shape = {{AxisTag::label_stride("h", 1), 4}};
  source.tail_shape = {{AxisTag::label_stride("w", 1), 32}};
  source.tail_shape_alignment = 32;
  if (l.fetch_sequencer == FetchSequencer{})
    l.fetch_sequencer = KV_TRY(FetchSequencer::new_verified(source, ET::RawInt8{}, FetchSizeMode{}));
  l.fetch_network = KV_TRY(FetchNetwork::from_buffer_shape(source, ET::RawInt8{}));
  l.write_to_rf = in_slice_load(2, 64, 128).write_to_rf;
  return LoadTensorRegisterFile::new_load(std::move(l), {tag_size("m", 2)});
}

TEST(LoadTensorRegisterFile, LoadTrfArgs) {
  config::ScopedGlobalConfig scoped(trf_config());
  const Result<LoadTensorRegisterFile> linear = fetched_load({});
  ASSERT_TRUE(linear.has_value()) << linear.error().chain();
  const Result<LoadTensorRegisterFile> strided = fetched_load({{4, 64}, {16, 1}});
  ASSERT_TRUE(strided.has_value()) << strided.error().chain();
  LoadTensorRegisterFile offset = *linear;
  offset.load_register_file.write_to_rf.data_offset = 64;

  // arg1: slice_dim 6 << 8 | one flit per packet << 32 | dim-0 chunk 1 << 40.
  const uint64_t arg1 = uint64_t{6} << 8 | uint64_t{1} << 32 | uint64_t{1} << 40;
  // arg2: two rows per MAC row << 16 | two MAC rows << 28 | one flit per
  // period << 32 | one valid << 48.
  const uint64_t arg2 = uint64_t{2} << 16 | uint64_t{2} << 28 | uint64_t{1} << 32 | uint64_t{1} << 48;
  struct Case {
    std::string name;
    const LoadTensorRegisterFile* load;
    LoadTrfArgs expected;
  };
  const std::vector<Case> cases = {
      // Base row 5 (40 bytes), 128 bytes fetched, Int8ToInt9 (3), write mode
      // 2, zero point 0x7F.
      {"linear", &*linear,
       {40 | uint64_t{0x80} << 24 | uint64_t{3} << 48 | uint64_t{2} << 52 | uint64_t{0x7F} << 56, arg1, arg2, 0}},
      // The 64 bytes in front move the base by 8 rows and skip no flit.
      {"offset moves the base", &offset,
       {104 | uint64_t{0x80} << 24 | uint64_t{3} << 48 | uint64_t{2} << 52 | uint64_t{0x7F} << 56, arg1, arg2, 0}},
      // Fetches of 16 bytes, 4 flits received, the strided mode; levels 1
      // (1 x 16 bytes) and 2 (4 x 64 bytes) in arg3.
      {"strided", &*strided,
       {40 | uint64_t{16} << 24 | uint64_t{4} << 32 | uint64_t{3} << 48 | uint64_t{2} << 52 | uint64_t{1} << 54 |
            uint64_t{0x7F} << 56,
        arg1, arg2, uint64_t{0x01010401} | uint64_t{0x4010} << 32}},
  };
  for (const Case& c : cases) {
    const Result<LoadTrfArgs> args = c.load->to_load_trf_args({}, 5, 0x7F, 2);
    ASSERT_TRUE(args.has_value()) << c.name << ": " << args.error().chain();
    EXPECT_EQ(*args, c.expected) << c.name;
  }

  LoadTensorRegisterFile float16 = *linear;
  float16.load_register_file.write_to_rf.element_type = ET::Float16{};
  LoadTensorRegisterFile wide = *linear;
  wide.mac_rows_axes = {tag_size("m", 16)};
  wide.load_register_file.write_to_rf.rf_size = 512;
  struct ErrorCase {
    std::string name;
    const LoadTensorRegisterFile* load;
    uint32_t fetch_base_row;
    std::string error;
  };
  const std::vector<ErrorCase> errors = {
      {"unsupported types", &float16, 0, "unsupported types (input: RawInt8, rf: Float16)"},
      {"fetch base beyond 24 bits", &*linear, 1u << 21, "value out of bounds for field LoadRegisterFileArg0.fetch_base"},
      {"16 MAC rows", &wide, 0, "value out of bounds for field LoadRegisterFileArg2.register_file_write_mac_rows"},
  };
  for (const ErrorCase& c : errors) {
    const Result<LoadTrfArgs> args = c.load->to_load_trf_args({}, c.fetch_base_row, 0, 0);
    ASSERT_FALSE(args.has_value()) << c.name;
    EXPECT_EQ(args.error().message(), c.error) << c.name;
  }
  // The projection rule runs after the type conversion.
  config::ScopedGlobalConfig plain(config::editions::tessarin());
  EXPECT_EQ(strided->to_load_trf_args({}, 0, 0, 0).error().message(), "projection is tessarin-s only feature");
}

}  // namespace
}  // namespace korvane::tu
