#include "tu/command_sto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/panic_text.h"
#include "serde/cbor.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

// sram_access_width 8, fetch_network_width 32 (four words per flit), 64
// slices, a 512-byte vector register file.
Config command_config(uint32_t architecture_id) {
  return testing::edited_config([&](ConfigFields& f) {
    f.sram_access_width = 8;
    f.fetch_network_width = 32;
    f.num_slices = 64;
    f.num_table_ports = 16;
    f.ve_register_file_size = 128;
    f.architecture_id = architecture_id;
  });
}
constexpr uint32_t kTessarin = 1;
constexpr uint32_t kTessarinS = 3;

FetchNetwork network(BroadcastKind kind, uint64_t packet_volume) {
  FetchNetwork n;
  n.element_type = ElementType::Bfloat16{};
  n.broadcast_kind = std::move(kind);
  n.packet_volume = packet_volume;
  return n;
}

std::string error_text(const Result<void>& r) { return r ? "" : r.error().message(); }

using korvane::testkit::panic_text;

// ---------------------------------------------------------------------------
// Table load

CommandStoTab table(BroadcastKind kind, uint64_t dup, ElementType key, uint64_t tail_alignment = 4) {
  CommandStoTab c;
  c.fetch_sequencer.sequencer.element_type = ElementType::Bfloat16{};
  // 16 rows of one 4-element word: 64 values, 128 bytes.
  c.fetch_sequencer.sequencer.source_shape.in_slice_shape = {AxisTagSize{AxisTag{}, 16}};
  c.fetch_sequencer.sequencer.source_shape.tail_shape = {AxisTagSize{AxisTag{}, 4}};
  c.fetch_sequencer.sequencer.source_shape.tail_shape_alignment = tail_alignment;
  c.fetch_network = network(std::move(kind), 16);  // 32 bytes: 4 words per packet
  c.table_dup_count = dup;
  c.key_element_type = std::move(key);
  return c;
}

TEST(CommandStoTab, VerifyShortInstruction) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  using K = BroadcastKind;
  struct Case {
    BroadcastKind kind;
    uint64_t tail_alignment;
    std::string error;
  };
  const std::vector<Case> cases = {
      {K{K::Direct{}}, 4, ""},
      {K{K::Dim1Broadcast{4, 8, 2, {}}}, 4, ""},
      {K{K::Dim0Broadcast{4, 8, 1, {}}}, 4, ""},
      {K{K::Dim0Broadcast{4, 8, 4, {}}}, 4,
       "dim0 chunk size is unavailable via short instruction: *dim0_chunk_volume (4) != 1 (1)"},
      {K{K::Transpose{4, 2}}, 4, "unsupported broadcast kind: Transpose { dim0_volume: 4, dim1_volume: 2 }"},
      {K{K::Direct{}}, 8, "input shape should not have dummy in tail"},
  };
  for (const Case& c : cases) {
    const CommandStoTab command = table(c.kind, 1, ElementType::Int8{}, c.tail_alignment);
    EXPECT_EQ(error_text(command.verify_short_instruction()), c.error) << c.kind.debug();
  }
}

TEST(CommandStoTab, LoadTableArgs) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  using K = BroadcastKind;
  struct Case {
    BroadcastKind kind;
    uint64_t dup;
    ElementType key;
    uint32_t fetch_base_words;
    LoadTableArgs expected;
  };
  // arg0: fetch_base | fetch_limit (128) << 24 | dup << 48 | banks << 52.
  // arg1: commit_base (5 words: 40) | topology << 24 | slice_dim (6) << 32 |
  //       dim0 << 40 | dim1 << 48 | words_per_packet (4) << 56.
  const std::vector<Case> cases = {
      // 4-bit keys, 2-byte values, two copies: banks min(16 / 2, 2^2) = 4.
      {K{K::Direct{}}, 2, ElementType::Int4{}, 3, {0x0042000080000018, 0x0400000600000028}},
      // 8-bit keys: no banks; dim1 broadcast 4 x 8: topology 2, log2 2 and 3.
      {K{K::Dim1Broadcast{4, 8, 1, {}}}, 1, ElementType::Int8{}, 3, {0x0001000080000018, 0x0403020602000028}},
      // The largest fetch base that fits its field: 2^24 - 8 bytes.
      {K{K::Direct{}}, 1, ElementType::Int8{}, (1u << 21) - 1, {0x0001000080FFFFF8, 0x0400000600000028}},
  };
  for (const Case& c : cases) {
    const auto args = table(c.kind, c.dup, c.key).load_table_args(c.fetch_base_words, 5);
    ASSERT_TRUE(args.has_value()) << args.error().message();
    EXPECT_EQ(args->arg0, c.expected.arg0) << c.kind.debug();
    EXPECT_EQ(args->arg1, c.expected.arg1) << c.kind.debug();
  }
}

TEST(CommandStoTab, LoadTableArgsLimits) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  const CommandStoTab direct = table(BroadcastKind{BroadcastKind::Direct{}}, 1, ElementType::Int8{});
  EXPECT_EQ(panic_text([&] { (void)direct.load_table_args(1u << 21, 0); }),
            "value out of bounds for field LoadTableArg0.fetch_base");
  EXPECT_EQ(panic_text([&] { (void)direct.load_table_args(0, 1u << 21); }),
            "value out of bounds for field LoadTableArg1.commit_base");

  CommandStoTab wide = direct;
  wide.table_dup_count = 16;
  EXPECT_EQ(panic_text([&] { (void)wide.load_table_args(0, 0); }),
            "value out of bounds for field LoadTableArg0.table_lookup_width");
  wide.table_dup_count = 300;
  EXPECT_EQ(wide.load_table_args(0, 0).error().message(), "out of range integral type conversion attempted");

  CommandStoTab big_packet = direct;
  big_packet.fetch_network.packet_volume = 1024;  // 256 words
  EXPECT_EQ(big_packet.load_table_args(0, 0).error().message(), "out of range integral type conversion attempted");
}

TEST(CommandStoTab, StoredForm) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  // The duplication count comes fourth, before the key element type.
  for (const auto& [dup, value] : std::vector<std::pair<uint64_t, std::vector<uint8_t>>>{
           {3, {0x03}}, {300, {0x19, 0x01, 0x2C}}}) {
    const CommandStoTab command = table(BroadcastKind{BroadcastKind::Direct{}}, dup, ElementType::Int8{});
    const std::vector<uint8_t> bytes = to_cbor(command);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], 0xA5);
    std::vector<uint8_t> entry = {0x6F};
    for (char ch : std::string_view("table_dup_count")) entry.push_back(static_cast<uint8_t>(ch));
    entry.insert(entry.end(), value.begin(), value.end());
    const auto at = std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end());
    ASSERT_NE(at, bytes.end()) << dup;
    const std::vector<uint8_t> next = {0x70, 'k', 'e', 'y', '_'};
    EXPECT_TRUE(std::equal(next.begin(), next.end(), at + static_cast<std::ptrdiff_t>(entry.size()))) << dup;
    EXPECT_EQ(from_cbor<CommandStoTab>(bytes).value(), command);
  }
}

// ---------------------------------------------------------------------------
// Vector register file load

TEST(CommandStoVrf, Verify) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  struct Case {
    uint32_t vrf_address;
    uint64_t rf_size;
    uint64_t tail_alignment;
    ExecutionContext context;
    std::string error;
  };
  const std::vector<Case> cases = {
      {0, 512, 16, ExecutionContext::sub(), ""},
      {1, 480, 16, ExecutionContext::sub(), ""},
      {1, 512, 16, ExecutionContext::sub(), "insufficient register file: required 544"},
      {0, 48, 16, ExecutionContext::sub(), "rf_size 48 % fetch_network_width 32 == 0"},
      {0, 64, 8, ExecutionContext::sub(),
       "invalid tail shape alignment: input_tail_alignment (8) != "
       "self.vrf_element_type.codegen_length_from_bytes(self.flit_size()) (16)"},
      {0, 64, 16, ExecutionContext::main(true),
       "invalid tail shape alignment: input_tail_alignment (16) != "
       "self.vrf_element_type.codegen_length_from_bytes(self.flit_size()) (32)"},
      {0, 64, 32, ExecutionContext::main(true), ""},
  };
  for (const Case& c : cases) {
    CommandStoVrf command;
    command.fetch_network = network(BroadcastKind{BroadcastKind::Direct{}}, 16);
    command.fetch_network.output_shape.tail_alignment = c.tail_alignment;
    command.vrf_element_type = ElementType::Bfloat16{};
    command.vrf_address = VrfAddress{*UInt30::try_from(c.vrf_address)};
    command.write_to_vrf.rf_size = c.rf_size;
    command.execution_context = c.context;
    EXPECT_EQ(error_text(command.verify()), c.error) << c.vrf_address << " " << c.rf_size;
  }
}

// ---------------------------------------------------------------------------
// Tensor register file load, multi-shape

TEST(CommandStoTrfMultiShape, RegisterFileWriteRowCount) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  struct Case {
    uint64_t rf_size, flit_size, flits_per_period, valid_flits_per_period, mac_rows;
    uint64_t expected;
    std::string panic;
  };
  const std::vector<Case> cases = {
      // 10 flits, 3 of every 4 valid: 2 * 3 + min(2, 3) = 8 flits, 256 bytes.
      {320, 32, 4, 3, 2, 4, ""},
      {256, 32, 1, 1, 8, 1, ""},
      {256, 32, 1, 1, 3, 0, "internal error: inexact division 256 / 3"},
      {256, 0, 1, 1, 1, 0, "attempt to divide by zero"},
  };
  for (const Case& c : cases) {
    CommandStoTrfMultiShape command;
    WriteToRegisterFile& write = command.write_to_trf.write_to_register_file;
    write.rf_size = c.rf_size;
    write.flit_size = c.flit_size;
    write.write_flits_per_period = c.flits_per_period;
    write.write_valid_flits_per_period = c.valid_flits_per_period;
    command.write_to_trf.mac_rows = c.mac_rows;
    if (c.panic.empty()) {
      EXPECT_EQ(command.register_file_write_row_count(), c.expected) << c.rf_size;
    } else {
      EXPECT_EQ(panic_text([&] { (void)command.register_file_write_row_count(); }), c.panic);
    }
  }
}

TEST(CommandStoTrfMultiShape, Verify) {
  using K = BroadcastKind;
  const ZeroPointInfo dynamic{ZeroPointInfo::DequantizePerTensor{ScalarZeroPoint{ScalarZeroPoint::Dynamic{}}}};
  const ZeroPointInfo fixed{ZeroPointInfo::DequantizePerTensor{ScalarZeroPoint{int32_t{3}}}};
  const std::vector<AxisTagSizeStride> contiguous = {{AxisTag{}, 4, 1}, {AxisTag{}, 1, 99}, {AxisTag{}, 2, 4}};
  const std::vector<AxisTagSizeStride> gapped = {{AxisTag{}, 4, 1}, {AxisTag{}, 2, 8}};
  struct Case {
    uint32_t architecture;
    BroadcastKind kind;
    uint64_t packet_volume;  // bfloat16 values; 4 per SRAM word
    ZeroPointInfo zero_point;
    std::vector<AxisTagSizeStride> projection;
    std::string error;
  };
  const std::vector<Case> cases = {
      {kTessarin, K{K::Direct{}}, 4080, fixed, contiguous, ""},  // 1020 words: 255 flits
      {kTessarinS, K{K::Direct{}}, 4096, fixed, contiguous, "Invalid flits per packet size"},
      {kTessarinS, K{K::Dim0Broadcast{2, 2, 255, {}}}, 16, fixed, contiguous, ""},
      {kTessarinS, K{K::Dim0Broadcast{2, 2, 256, {}}}, 16, fixed, contiguous, "Invalid dim0 chunk size"},
      {kTessarinS, K{K::Direct{}}, 16, dynamic, contiguous, "StoTrf cannot have dynamic zero point"},
      {kTessarin, K{K::Direct{}}, 16, fixed, gapped, "StoTrf cannot set fetch sequencer"},
      {kTessarinS, K{K::Direct{}}, 16, fixed, gapped, ""},
      {kTessarin, K{K::Direct{}}, 24, fixed, contiguous,  // 6 words
       "StoTrf: words_per_packet should be multiple of flit size"},
      {kTessarinS, K{K::Direct{}}, 24, fixed, contiguous, ""},
  };
  for (const Case& c : cases) {
    const config::ScopedGlobalConfig scope(command_config(c.architecture));
    CommandStoTrfMultiShape command;
    command.fetch_network = network(c.kind, c.packet_volume);
    command.fetch_sequencer.fetch_mode_with_element_type.zero_point_info = c.zero_point;
    command.fetch_sequencer.projection.axes = c.projection;
    EXPECT_EQ(error_text(command.verify()), c.error) << c.architecture << " " << c.kind.debug();
  }
}

TEST(CommandStoTrfMultiShape, ContiguousLoopList) {
  const std::vector<std::pair<std::vector<AxisTagSizeStride>, bool>> cases = {
      {{}, true},
      {{{AxisTag{}, 8, 3}}, true},
      {{{AxisTag{}, 4, 1}, {AxisTag{}, 1, 7}, {AxisTag{}, 2, 4}}, true},
      {{{AxisTag{}, 4, 1}, {AxisTag{}, 2, 5}}, false},
  };
  for (const auto& [loops, expected] : cases) EXPECT_EQ(is_contiguous_loop_list(loops), expected) << loops.size();
}

}  // namespace
}  // namespace korvane::tu

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;

MultiShape slice_layout(std::vector<AxisProj> in_slice) {
  return MultiShape::new_shape({{AxisClass::Partitioning, {ax("p", 64)}}, {AxisClass::InSlice, std::move(in_slice)}});
}

MultiShapeFetchSequencer int8_sequencer(MultiShape input) {
  MultiShapeFetchSequencerArgs args;
  args.input_element_type = ElementType::RawInt8{};
  args.input_shape = std::move(input);
  auto s = MultiShapeFetchSequencer::new_sequencer(std::move(args));
  EXPECT_TRUE(s.has_value()) << s.error().chain();
  return s.value_or(MultiShapeFetchSequencer{});
}

// ---------------------------------------------------------------------------
// Projection rule and fetch descriptions

TEST(FetchProjectionRule, Table) {
  const MultiShapeFetchSequencer contiguous = int8_sequencer(slice_layout({ax("x", 4), ax("y", 32)}));
  struct Case {
    uint32_t architecture;
    std::vector<AxisTagSizeStride> projection;  // empty: the contiguous sequencer
    std::string error;
  };
  const AxisTag x = AxisTag::from_label("x");
  const AxisTag y = AxisTag::from_label("y");
  const AxisTag z = AxisTag::from_label("z");
  const std::vector<Case> cases = {
      // A contiguous fetch never consults the projection.
      {kTessarin, {}, ""},
      {kTessarin, {{x, 4, 64}, {y, 32, 1}}, "projection is tessarin-s only feature"},
      {kTessarinS, {{x, 4, 64}, {y, 32, 1}}, ""},
      {kTessarinS, {{x, 254, 64}, {y, 32, 1}}, ""},
      {kTessarinS, {{x, 255, 64}, {y, 32, 1}}, "invalid projection size"},
      {kTessarinS, {{x, 4, 2032}, {y, 32, 1}}, ""},
      {kTessarinS, {{x, 4, 2040}, {y, 32, 1}}, "invalid projection strides"},
      // Four trailing entries of size 1 pass, five do not.
      {kTessarinS, {{x, 4, 64}, {y, 4, 8}, {z, 1, 8}, {z, 1, 8}, {z, 1, 8}, {z, 1, 1}}, ""},
      {kTessarinS,
       {{x, 4, 64}, {y, 4, 8}, {z, 1, 8}, {z, 1, 8}, {z, 1, 8}, {z, 1, 8}, {z, 1, 1}},
       "invalid projection length"},
  };
  for (const Case& c : cases) {
    const config::ScopedGlobalConfig scope(command_config(c.architecture));
    MultiShapeFetchSequencer s = contiguous;
    if (!c.projection.empty()) s.projection.axes = c.projection;
    EXPECT_EQ(error_text(verify_fetch_projection(s)), c.error) << c.architecture << " " << c.projection.size();
  }
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  MultiShapeFetchSequencer odd = contiguous;
  odd.projection.axes = {{x, 4, 36}, {y, 32, 1}};
  EXPECT_EQ(panic_text([&] { (void)verify_fetch_projection(odd); }),
            "internal error: projection stride of 36 bytes is not a multiple of 8");
}

TEST(FetchProjectionRule, StridedDescription) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  const MultiShapeFetchSequencer s = int8_sequencer(slice_layout({ax("x", 4), ax("y", 32)}));
  // One run of 128 bytes read 8 bytes at a time: the fetch of 8 bytes (one
  // byte apart), then 16 fetches 8 bytes apart; an empty base list reads
  // row 0.
  auto d = strided_fetch_description(s, std::span<const uint32_t>());
  ASSERT_TRUE(d.has_value()) << d.error().chain();
  EXPECT_EQ(d->limits, (std::vector<uint16_t>{8, 16, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(d->strides_in_bits[0], 8);
  EXPECT_EQ(d->strides_in_bits[1], 64);
  EXPECT_EQ(d->base, 0u);
  const std::vector<uint32_t> base{3};
  EXPECT_EQ(strided_fetch_description(s, base)->base, 24u);
  EXPECT_TRUE(is_contiguous_loop_list(fetch_loop_list(s).value()));
}

// ---------------------------------------------------------------------------
// Construction and register words of the register-file loads

TEST(CommandStoVrf, NewAndRegisterWords) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  StoVrfParams params;
  params.input_shape = slice_layout({ax("x", 4), ax("y", 32)});
  params.input_element_type = ElementType::RawInt8{};
  params.vrf_element_type = ElementType::RawInt8{};
  auto command = new_sto_vrf(params);
  ASSERT_TRUE(command.has_value()) << command.error().chain();
  EXPECT_EQ(command->vrf_address, VrfAddress{});
  EXPECT_EQ(command->write_to_vrf, (WriteToVectorRegisterFile{0, 128, 0, 0}));
  EXPECT_EQ(command->execution_context, ExecutionContext::sub());
  EXPECT_EQ(command->output_shape.class_volume(AxisClass::InSlice), 128u);
  EXPECT_EQ(error_text(command->verify()), "");

  // A contiguous fetch of 128 bytes: fetch_size 0x80, no strided levels;
  // VRF row 2 is 64 bytes in, two fetch-network widths; four rows.
  auto args = command->to_load_vrf_args(3, 2);
  ASSERT_TRUE(args.has_value()) << args.error().chain();
  EXPECT_EQ(args->arg0, uint64_t{24} | uint64_t{0x80} << 24);
  EXPECT_EQ(args->arg1 & 0xFF00, uint64_t{6} << 8);  // 64 slices
  EXPECT_EQ(args->arg1 >> 32 & 0xFFFF, 4u);           // 32 bytes per packet
  EXPECT_EQ(args->arg2, uint64_t{2} | uint64_t{4} << 16);
  EXPECT_EQ(args->arg3, 0u);

  // A stride of two rows adds the interleave axis; an existing axis of
  // another size is refused.
  CommandStoVrf interleaved = *command;
  interleaved.write_to_vrf.write_row_stride = 2;
  ASSERT_EQ(error_text(interleaved.compute_output_shape()), "");
  EXPECT_TRUE(interleaved.output_shape.position_of_label(AxisClass::InSlice, "write_row_interleave").has_value());
  interleaved.fetch_network.output_shape = interleaved.output_shape;
  interleaved.write_to_vrf.write_row_stride = 4;
  EXPECT_EQ(error_text(interleaved.compute_output_shape()), "interleaving_axis.size() (2) != write_row_stride (4)");

  CommandStoVrf too_many_rows = *command;
  too_many_rows.write_to_vrf.rf_size = 2097152;
  EXPECT_EQ(too_many_rows.to_load_vrf_args(0, 0).error().message(), "out of range integral type conversion attempted");
  too_many_rows.write_to_vrf.rf_size = 2097120;
  EXPECT_EQ(too_many_rows.to_load_vrf_args(0, 0)->arg2 >> 16 & 0xFFFF, 65535u);
}

TEST(CommandStoTrfMultiShape, TypeConversionAndWords) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  CommandStoTrfMultiShape command;
  command.fetch_sequencer = int8_sequencer(slice_layout({ax("x", 4), ax("y", 32)}));
  auto network = FetchNetwork::build(command.fetch_sequencer.output_shape, ElementType::RawInt8{},
                                     BroadcastKind{BroadcastKind::Direct{}},
                                     PacketVolumeSource{PacketVolumeSource::Given{32}}, 1);
  ASSERT_TRUE(network.has_value()) << network.error().chain();
  command.fetch_network = *network;
  WriteToRegisterFile& write = command.write_to_trf.write_to_register_file;
  write.rf_size = 128;
  write.flit_size = 32;
  command.write_to_trf.mac_rows = 2;

  // RawInt8 into RawInt8: Int8ToInt9 (code 3); linear fetch of 128 bytes.
  auto args = command.to_load_trf_args({}, 5, 0x7F, 2);
  ASSERT_TRUE(args.has_value()) << args.error().chain();
  EXPECT_EQ(args->arg0, uint64_t{40} | uint64_t{0x80} << 24 | uint64_t{3} << 48 | uint64_t{2} << 52 |
                            uint64_t{0x7F} << 56);
  EXPECT_EQ(args->arg2, uint64_t{2} << 16 | uint64_t{2} << 28 | uint64_t{1} << 32 | uint64_t{1} << 48);
  EXPECT_EQ(args->arg3, 0u);

  struct Case {
    ElementType fetched, written;
    uint64_t rf_size;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ElementType::RawInt4{}, ElementType::RawInt9{}, 65, "to_load_trf_args fail. 65 can not be divide by 2"},
      {ElementType::Float16{}, ElementType::Float16{}, 128, "unsupported types (input: Float16, rf: Float16)"},
  };
  for (const Case& c : cases) {
    CommandStoTrfMultiShape bad = command;
    bad.fetch_sequencer.fetch_mode_with_element_type.input_element_type = c.fetched;
    bad.fetch_network.element_type = c.written;
    bad.write_to_trf.write_to_register_file.rf_size = c.rf_size;
    EXPECT_EQ(bad.to_load_trf_args({}, 0, 0, 0).error().message(), c.error);
  }
  CommandStoTrfMultiShape wide = command;
  wide.write_to_trf.mac_rows = 16;
  wide.write_to_trf.write_to_register_file.rf_size = 512;
  EXPECT_EQ(wide.to_load_trf_args({}, 0, 0, 0).error().message(),
            "value out of bounds for field LoadRegisterFileArg2.register_file_write_mac_rows");
}

TEST(CommandStoTrfMultiShape, NewInMainContextIsUnverified) {
  const config::ScopedGlobalConfig scope(command_config(kTessarinS));
  const MultiShape input = slice_layout({ax("x", 4), ax("y", 32)});
  MultiShape trf = MultiShape::new_shape({{AxisClass::Partitioning, {ax("p", 64)}},
                                          {AxisClass::InSlice, {ax("y", 32)}},
                                          {AxisClass::TrfMacRows, {ax("x", 4)}}});
  trf.tail_alignment = 32;
  for (const ExecutionContext& context : {ExecutionContext::main(false), ExecutionContext::sub()}) {
    auto built = new_sto_trf_multi_shape(input, trf, ElementType::RawInt8{}, ElementType::RawInt8{}, std::nullopt,
                                         context);
    ASSERT_TRUE(built.has_value()) << built.error().chain();
    EXPECT_EQ(built->command.write_to_trf.mac_rows, 4u);
    EXPECT_EQ(built->command.write_to_trf.write_to_register_file.rf_size, 128u);
    EXPECT_EQ(built->execution_context, context);
    if (context.is_main()) {
      EXPECT_EQ(built->status, StoTrfBuild::Status::Unverified);
    }
  }
  const MultiShape no_mac_rows = input;
  auto refused = new_sto_trf_multi_shape(input, no_mac_rows, ElementType::RawInt8{}, ElementType::RawInt8{},
                                         std::nullopt, ExecutionContext::sub());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "failed to find axis_class TrfMacRows");
}

}  // namespace
}  // namespace korvane::tu
