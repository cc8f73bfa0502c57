#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "config/editions.h"
#include "config/global.h"
#include "hw/bit_record.h"
#include "hw/indices.h"
#include "hw/main_fetch_unit.h"
#include "hw/register_error.h"
#include "hw/sequencer.h"
#include "hw/slice_bitmap.h"
#include "hw/vector_unit.h"
#include "serde/cbor.h"
#include "serde/json.h"

namespace korvane::hw {
namespace {

using korvane::testkit::panic_text;

Config with(uint32_t chips, uint32_t clusters) {
  Config c = config::editions::tessarin_s();
  c.mutable_fields().num_chips = chips;
  c.mutable_fields().num_clusters = clusters;
  return c;
}

// --- indices ---------------------------------------------------------------

TEST(ClusterIndexTest, FromFlat) {
  struct Case {
    uint32_t chips, clusters;
    uint64_t idx;
    bool ok;
    uint64_t chip, cluster;
  };
  const Case cases[] = {{2, 2, 3, true, 1, 1}, {2, 2, 2, true, 1, 0}, {2, 2, 4, false, 0, 0},
                        {1, 1, 0, true, 0, 0}, {1, 1, 1, false, 0, 0}};
  for (const Case& c : cases) {
    config::ScopedGlobalConfig scope(with(c.chips, c.clusters));
    auto r = ClusterIndex::from_flat(c.idx);
    ASSERT_EQ(r.has_value(), c.ok) << c.idx;
    if (c.ok) {
      EXPECT_EQ(*r, (ClusterIndex{ChipIndex{c.chip}, ClusterInChipIndex{c.cluster}}));
    } else {
      EXPECT_EQ(r.error().message(), "Condition failed: `idx < num_chips * num_clusters`");
    }
  }
}

TEST(DramAddressTest, ArithmeticAndKinds) {
  const DramAddress a{DramKind{DramKind::Stack{}}, 64};
  const DramAddress b{DramKind{DramKind::Stack{}}, 16};
  EXPECT_EQ(a - b, 48);
  EXPECT_EQ(b - a, -48);
  EXPECT_EQ((b + 8).offset, 24);
  EXPECT_FALSE(DramKind::io(3) == DramKind::io(4));
  EXPECT_FALSE(DramKind::io(3) == DramKind::provenance(3));
  EXPECT_EQ(panic_text([] { (void)(DramAddress{DramKind::io(3), 0} - DramAddress{DramKind::io(4), 0}); }),
            "self.kind (IO(3)) != other.kind (IO(4))");
  EXPECT_EQ(panic_text([] { (void)(DramAddress{DramKind{}, INT64_MAX} + 1); }), "attempt to add with overflow");
}

TEST(IndicesTest, DebugForms) {
  EXPECT_EQ(debug(ClusterIndex{ChipIndex{0}, ClusterInChipIndex{1}}),
            "ClusterIndex { chip: ChipIndex(0), cluster: ClusterInChipIndex(1) }");
  EXPECT_EQ(debug(PeIndex{ChipIndex{1}, ClusterInChipIndex{0}, 2}),
            "PeIndex { chip: ChipIndex(1), cluster: ClusterInChipIndex(0), pe: 2 }");
  EXPECT_EQ(debug(DramKind{DramKind::InterchipStack{}}), "InterchipStack");
  EXPECT_EQ(debug(DramKind::provenance(7)), "Provenance(7)");
  EXPECT_EQ(debug(CompletionId{5}), "CompletionId(5)");
}

TEST(IndicesTest, JsonForms) {
  const PeIndex pe{ChipIndex{1}, ClusterInChipIndex{2}, 3};
  EXPECT_EQ(to_json(pe), R"({"chip":1,"cluster":2,"pe":3})");
  EXPECT_EQ(from_json<PeIndex>(R"({"chip":1,"cluster":2,"pe":3})").value(), pe);
  const DramAddress io{DramKind::io(9), -4};
  EXPECT_EQ(to_json(io), R"({"kind":{"IO":9},"offset":-4})");
  EXPECT_EQ(from_json<DramAddress>(to_json(io)).value(), io);
  const DramAddress weight{DramKind{}, 8};
  EXPECT_EQ(to_json(weight), R"({"kind":"Weight","offset":8})");
  EXPECT_EQ(from_json<DramAddress>(to_json(weight)).value(), weight);
}

TEST(IndicesTest, CborReaderNamesTheRecord) {
  const std::vector<uint8_t> null_value = {0xf6};
  auto message = [&]<class T>(std::type_identity<T>) {
    auto r = from_cbor<T>(null_value);
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(message(std::type_identity<ClusterIndex>{}), "invalid type: null, expected struct ClusterIndex");
  EXPECT_EQ(message(std::type_identity<PeIndex>{}), "invalid type: null, expected struct PeIndex");
}

// --- bit-field framework ---------------------------------------------------

TEST(BitRecordTest, PacksFieldsFromBitZero) {
  using M = VectorUnitOpMode;
  struct Case {
    const char* what;
    M mode;
    uint64_t bits;
  };
  const Case cases[] = {
      {"acc mask", M{}.set(M::acc_execution_id_mask, 15), 0xF000000000000000ull},
      {"reg1 cmp", M{}.set(M::reg1_cmp_op, CmpOp::NotEqual), 0x0C00},
      {"op and arg", M{}.set(M::op_mode, 9).set(M::arg_mode, 3), 0x39},
      {"rhs id", M{}.set(M::rhs_or_rf_execution_id, 0xA), 0x000A000000000000ull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mode.bits(), c.bits) << c.what;
  const M m = M{}.set(M::reg1_cmp_op, CmpOp::NotEqual);
  EXPECT_EQ(m.bytes, (std::array<uint8_t, 8>{0x00, 0x0C, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m.get(M::reg1_cmp_op), CmpOp::NotEqual);
}

TEST(BitRecordTest, RangeChecks) {
  using M = VectorUnitOpMode;
  M m;
  m.set(M::op_mode, 15);
  EXPECT_EQ(m.get(M::op_mode), 15u);
  EXPECT_EQ(panic_text([&] { m.set(M::op_mode, 16); }), "value out of bounds for field VectorUnitOpMode.op_mode");
  auto r = m.try_set(M::op_mode, 16);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().debug(), "OutOfBounds");
  EXPECT_EQ(m.get(M::op_mode), 15u);  // unchanged

  // A 3-bit field with six valid codes.
  auto route = VectorReduceUnitClusterSource::from_bits(uint64_t{6} << 16);
  EXPECT_EQ(panic_text([&] { (void)route.get(VectorReduceUnitClusterSource::cluster_io_source); }),
            "value contains invalid bit pattern for field VectorReduceUnitClusterSource.cluster_io_source");
  EXPECT_EQ(route.try_get(VectorReduceUnitClusterSource::cluster_io_source).error().debug(),
            "InvalidBitPattern { invalid_bytes: 6 }");
  route = VectorReduceUnitClusterSource::from_bits(uint64_t{7} << 16);
  EXPECT_FALSE(route.try_get(VectorReduceUnitClusterSource::cluster_io_source).has_value());
}

TEST(BitRecordTest, OpModeCode) {
  struct Case {
    uint8_t kind, argument, code;
  };
  const Case cases[] = {{14, 3, 4}, {14, 2, 2}, {14, 9, 10}, {5, 3, 1}, {21, 2, 0}, {4, 1, 1}, {9, 12, 12}};
  for (const Case& c : cases) EXPECT_EQ(op_mode_code(c.kind, c.argument), c.code) << int(c.kind);
  EXPECT_EQ(VectorUnitOp::for_operation(9, 12).mode.get(VectorUnitOpMode::op_mode), 12u);
  EXPECT_EQ(panic_text([] { (void)VectorUnitOp::for_operation(9, 16); }),
            "value out of bounds for field VectorUnitOpMode.op_mode");
}

TEST(BitRecordTest, Debug) {
  MainFetchTopologyChannelInfo t;
  t.set(MainFetchTopologyChannelInfo::topology, 5).set(MainFetchTopologyChannelInfo::channel_config, 1);
  EXPECT_EQ(t.debug(), "MainFetchTopologyChannelInfo { topology: 5, channel_config: 1 }");
  EXPECT_EQ(panic_text([&] { t.set(MainFetchTopologyChannelInfo::channel_config, 2); }),
            "value out of bounds for field MainFetchTopologyChannelInfo.channel_config");
  auto last = MainFetchLastDimInfo::from_bits(uint64_t{15} << 48);
  EXPECT_EQ(last.debug(),
            "MainFetchLastDimInfo { last_dim_pad_value: 0, last_dim: 0, pad_order: 0, "
            "last_dim_rightmost_valid_count_dim: 0, last_dim_left_pad_size: 0, type_conversion: "
            "Err(InvalidBitPattern { invalid_bytes: 15 }), last_dim_left_pad_mode: 0, zero_point_dims: 0 }");
}

TEST(RegisterErrorTest, Texts) {
  EXPECT_EQ(RegisterError::out_of_range().message(), "out of range integral type conversion attempted");
  EXPECT_EQ(RegisterError{RegisterError::TryFromSliceError{}}.message(), "could not convert slice to array");
  const RegisterError e{RegisterError::InsufficientSequencerEntries{9}};
  EXPECT_EQ(e.message(), "insufficient sequencer entries: required 9");
  EXPECT_EQ(e.debug(), "InsufficientSequencerEntries { required: 9 }");
  const auto limit = IterationConfig::create(std::vector<uint64_t>{70000});
  ASSERT_FALSE(limit.has_value());
  EXPECT_EQ(limit.error().message(), "70000 is too large for Limit");
  const Error as_error = limit.error().to_error();
  EXPECT_EQ(as_error.message(), "70000 is too large for Limit");
  ASSERT_NE(as_error.cause(), nullptr);
  EXPECT_EQ(as_error.cause()->message(), "out of range integral type conversion attempted");
  EXPECT_EQ(narrow_register_word(65535), 65535);
  EXPECT_NE(panic_text([] { (void)narrow_register_word(65536); }), "<no panic>");
}

TEST(SliceBitmapTest, Bits) {
  SliceBitmap b;
  b.set(255);
  EXPECT_EQ(b.bitmap[7], 0x80000000u);
  EXPECT_TRUE(b.get(255));
  EXPECT_FALSE(b.get(0));
  EXPECT_EQ(panic_text([&] { b.set(256); }), "assertion failed: slice_idx < MAX_NUM_OF_SLICES");
  EXPECT_EQ(panic_text([&] { (void)b.get(256); }), "assertion failed: slice_idx < MAX_NUM_OF_SLICES");
  b.set(3);
  config::ScopedGlobalConfig scope(config::editions::tessarin_s());  // 64 slices
  EXPECT_EQ(b.count_enabled(), 1u);
  EXPECT_EQ(SliceBitmap::all_ones().count_enabled(), 64u);
  EXPECT_EQ(SliceBitmap::all_ones().debug(), "SliceBitmap::all_ones()");
  SliceBitmap one;
  one.set(33);
  EXPECT_EQ(one.debug(), "SliceBitmap { bitmap: [0, 2, 0, 0, 0, 0, 0, 0] }");
  Config big = config::editions::tessarin_s();
  big.mutable_fields().num_slices = 512;
  config::ScopedGlobalConfig scope2(big);
  EXPECT_EQ(panic_text([] { (void)SliceBitmap::all_ones().count_enabled(); }),
            "assertion failed: slice_idx < MAX_NUM_OF_SLICES");
}

// --- sequencer parameters --------------------------------------------------

SequencerConfig seq(std::vector<Limit> limits, std::vector<int32_t> strides, uint64_t base) {
  return SequencerConfig{IterationConfig{std::move(limits)}, Indexer{std::move(strides), base}};
}

TEST(SequencerTest, Construction) {
  auto empty = IterationConfig::create({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->limits, std::vector<Limit>(8, 1));
  EXPECT_EQ(seq(empty->limits, std::vector<int32_t>(8, 0), 0).count(), 1u);
  auto nine = IterationConfig::create(std::vector<uint64_t>(9, 2));
  ASSERT_FALSE(nine.has_value());
  EXPECT_EQ(nine.error().debug(), "InsufficientSequencerEntries { required: 9 }");
  EXPECT_EQ(IterationConfig::create(std::vector<uint64_t>{65536}).error().message(), "65536 is too large for Limit");
  EXPECT_EQ(IterationConfig::create(std::vector<uint64_t>{3, 65535})->limits,
            (std::vector<Limit>{65535, 3, 1, 1, 1, 1, 1, 1}));

  EXPECT_EQ(Indexer::create(std::vector<int64_t>{4, 2147483648}, 0).error().message(),
            "out of range integral type conversion attempted");
  auto ix = Indexer::create(std::vector<int64_t>{64, 1}, 7);
  ASSERT_TRUE(ix.has_value());
  EXPECT_EQ(ix->strides, (std::vector<int32_t>{1, 64, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ix->base, 7u);
  EXPECT_EQ(Indexer::create(std::vector<int64_t>(9, 1), 0).error().debug(),
            "InsufficientSequencerEntries { required: 9 }");
}

TEST(SequencerTest, Queries) {
  EXPECT_EQ(seq({4, 0, 2}, {1, 1, 1}, 0).count(), 0u);
  EXPECT_EQ(seq({4, 3, 2}, {1, 1, 1}, 0).count(), 24u);
  EXPECT_TRUE(has_zero_limit(std::vector<Limit>{}));
  EXPECT_EQ(seq({4, 3}, {1, -8}, 100).address_range(), (std::pair<uint64_t, uint64_t>{84, 103}));
  EXPECT_EQ(seq({0, 3}, {5, 2}, 10).address_range(), (std::pair<uint64_t, uint64_t>{10, 14}));
  EXPECT_EQ(panic_text([] { (void)seq({1, 2}, {1}, 0).address_range(); }),
            "itertools: .zip_eq() reached end of one iterator before the other");

  EXPECT_TRUE(seq({1, 1}, {8, 24}, 16).check_alignment(8).has_value());
  EXPECT_EQ(seq({1, 1}, {8, 24}, 12).check_alignment(8).error().message(), "base(12) is not aligned by 8");
  EXPECT_EQ(seq({1, 1}, {8, 20}, 16).check_alignment(8).error().message(),
            "strides([8, 20]) is not aligned by 8 SequencerConfig { iteration_config: IterationConfig { limits: "
            "[1, 1] }, indexer_config: Indexer { strides: [8, 20], base: 16 } }");
  EXPECT_EQ(seq({1}, {0}, 0).check_alignment(uint64_t{1} << 32).error().message(),
            "out of range integral type conversion attempted");

  struct Overlap {
    std::vector<Limit> limits;
    std::vector<int32_t> strides;
    bool overlapped;
  };
  const Overlap cases[] = {
      {{1, 4}, {8, 4}, true},  {{1, 4}, {4, 8}, false}, {{1, 1, 1}, {8, 0, 0}, false},
      {{2, 3}, {4, 4}, true},  {{1, 4, 1}, {4, 4, 0}, false},
  };
  for (const Overlap& c : cases) EXPECT_EQ(seq(c.limits, c.strides, 0).is_overlapped(), c.overlapped);
}

TEST(SequencerTest, ValidateTransfer) {
  Config config = config::editions::tessarin_s();
  config.mutable_fields().size_dram_bulk = 256;
  config::ScopedGlobalConfig scope(config);
  const uint64_t bulk = 256;
  struct Case {
    const char* what;
    SequencerConfig src, dst;
    bool src_sram, dst_sram;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"ok", seq({1, 4}, {64, 64}, 0), seq({1, 4}, {64, 64}, 0), false, false, ""},
      {"count", seq({1, 4}, {64, 64}, 0), seq({1, 2}, {64, 64}, 0), false, false,
       "source.count() != destination.count()"},
      {"stride0", seq({1, 4}, {64, 64}, 0), seq({1, 4}, {32, 64}, 0), false, false,
       "source stride0 != destination stride0: source.indexer_config.strides[0] (64) != "
       "destination.indexer_config.strides[0] (32)"},
      {"src limit0", seq({4, 1}, {64, 64}, 0), seq({1, 4}, {64, 64}, 0), false, false,
       "source.iteration_config.limits[0] (4) != 1 (1)"},
      {"dst limit0", seq({1, 4}, {64, 64}, 0), seq({4, 1}, {64, 64}, 0), false, false,
       "destination.iteration_config.limits[0] (4) != 1 (1)"},
      {"stride0 4096", seq({1, 2}, {4096, 4096}, 0), seq({1, 2}, {4096, 4096}, 0), false, false, ""},
      {"stride0 4097", seq({1, 2}, {4097, 4097}, 0), seq({1, 2}, {4097, 4097}, 0), false, false,
       "stride0(4097) is out of range"},
      {"stride0 0", seq({1, 2}, {0, 4}, 0), seq({1, 2}, {0, 4}, 0), false, false, "stride0(0) is out of range"},
      {"negative", seq({1, 2}, {-4, 4}, 0), seq({1, 2}, {-4, 4}, 0), false, false,
       "out of range integral type conversion attempted"},
      {"overlap", seq({1, 4}, {64, 32}, 0), seq({1, 4}, {64, 32}, 0), false, false,
       "destination sequencer overlapped: SequencerConfig { iteration_config: IterationConfig { limits: [1, 4] }, "
       "indexer_config: Indexer { strides: [64, 32], base: 0 } }"},
      {"sram alignment", seq({1, 4}, {8, 8}, 0), seq({1, 4}, {8, 8}, 4), false, true,
       "base(4) is not aligned by 8"},
      {"dram bulk", seq({1, 4}, {64, 64}, 8), seq({1, 4}, {64, 64}, 0), false, true,
       fmt::format("base(8) is not aligned by {}", bulk)},
      {"dram to dram", seq({1, 4}, {64, 64}, 8), seq({1, 4}, {64, 64}, 0), false, false, ""},
  };
  for (const Case& c : cases) {
    auto r = validate_transfer(c.src, c.dst, c.src_sram, c.dst_sram);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
}

TEST(SequencerTest, CostCounters) {
  config::ScopedGlobalConfig scope(config::editions::tessarin_s());
  const auto s = static_cast<int32_t>(global_config().size_sram_slice_address_space());
  const auto n = static_cast<int32_t>(global_config().num_slices_per_data_memory_network());
  EXPECT_EQ(slice_contiguous_count(std::vector<Limit>{1, 4, 3}, std::vector<int32_t>{1, 8, 16}), 12u);
  EXPECT_EQ(slice_contiguous_count(std::vector<Limit>{1, 4, 3}, std::vector<int32_t>{1, s, 16}), 1u);
  EXPECT_EQ(slice_contiguous_count(std::vector<Limit>{1, 4, 1, 3}, std::vector<int32_t>{1, 8, 0, 16}), 12u);
  EXPECT_EQ(network_span_count(std::vector<Limit>{1, 4, 3}, std::vector<int32_t>{1, 8, 16}), 12u);
  // 3 × s·n exceeds the span: the count ends at span / stride.
  EXPECT_EQ(network_span_count(std::vector<Limit>{1, 2, 3}, std::vector<int32_t>{1, 8, s * n}), 2u);
  EXPECT_EQ(panic_text([] { (void)network_span_count(std::vector<Limit>{1, 2}, std::vector<int32_t>{1}); }),
            "itertools: .zip_eq() reached end of one iterator before the other");
}

}  // namespace
}  // namespace korvane::hw
