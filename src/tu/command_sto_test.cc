#include "tu/command_sto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "serde/cbor.h"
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

template <class F>
std::string panic_text(F&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "";
}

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
