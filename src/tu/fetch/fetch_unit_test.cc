#include "tu/fetch/fetch_unit.h"

#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape_test_util.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "config/global.h"
#include "ir_common/shape/buffer_shape.h"
#include "serde/testing.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using ET = ElementType;
using K = BroadcastKind;
using M = FetchSizeMode;

Config widths() {
  return testing::edited_config([](ConfigFields& f) {
    f.sram_access_width = 8;
    f.fetch_network_width = 32;
    f.num_slices = 64;
  });
}

AxisTagSize axis(std::string_view label, uint64_t size) {
  return {AxisTag::label_stride(AxisTagLabel::owned(label), 1), size};
}

BufferShape buffer(uint64_t in_slice, uint64_t tail, uint64_t alignment) {
  BufferShape s;
  s.partitioning_shape = {axis("p", 64)};
  s.in_slice_shape = {axis("h", in_slice)};
  s.tail_shape = {axis("w", tail)};
  s.tail_shape_alignment = alignment;
  return s;
}

FetchSequencer sequencer(M mode) {
  // A preset target tail volume is set after construction, as a tuned
  // sequencer would carry it.
  const bool preset = !std::holds_alternative<M::PreserveValidFlits>(mode.value) ||
                      !std::get<M::PreserveValidFlits>(mode.value).target_tail_volume;
  FetchSequencer s = FetchSequencer::new_sequencer(buffer(2, 64, 64), ET::RawInt8{}, preset ? mode : M{}, std::nullopt);
  s.fetch_size_mode = std::move(mode);
  return s;
}

FetchNetwork network(uint64_t in_slice) { return *FetchNetwork::from_buffer_shape(buffer(in_slice, 64, 64), ET::RawInt8{}); }

TEST(FetchUnitNew, Pairing) {
  config::ScopedGlobalConfig scoped(widths());
  struct Case {
    std::string name;
    M mode;
    uint64_t network_rows;  // 2 matches the sequencer's volume
    bool ok;
    M mode_after;
  };
  const std::vector<Case> cases = {
      {"target alignment is not checked", M{M::TargetTailAlignment{64}}, 4, true, M{M::TargetTailAlignment{64}}},
      {"custom fetch size is not checked", M{M::CustomFetchSize{8}}, 4, true, M{M::CustomFetchSize{8}}},
      {"dummy fetch is not checked", M{M::PreserveTailAlignmentAndFetchDummy{}}, 4, true,
       M{M::PreserveTailAlignmentAndFetchDummy{}}},
      {"tuned sequencer is not tuned again", M{M::PreserveValidFlits{16}}, 4, true, M{M::PreserveValidFlits{16}}},
      {"default mode is tuned to the packet", M{}, 2, true, M{M::PreserveValidFlits{64}}},
      {"default mode with unequal volumes", M{}, 4, false, M{}},
  };
  for (const Case& c : cases) {
    FetchSequencer seq = sequencer(c.mode);
    FetchNetwork net = network(c.network_rows);
    const std::string expected_error = fmt::format(
        "FetchUnit before optimize: FetchSequencer output shape volume and FetchNetwork input shape volume should be "
        "equal\nFetchSequencer output shape: {}\nFetchNetwork input shape: {}",
        seq.output_shape_or_panic(), net.input_shape);
    const FetchNetwork net_before = net;
    auto unit = FetchUnit::new_unit(seq, std::move(net));
    if (!c.ok) {
      ASSERT_FALSE(unit.has_value()) << c.name;
      EXPECT_EQ(unit.error().message(), expected_error) << c.name;
      continue;
    }
    ASSERT_TRUE(unit.has_value()) << c.name << ": " << unit.error().message();
    const FetchSequencer* base = unit->fetch_sequencer.as_base();
    ASSERT_NE(base, nullptr) << c.name;
    EXPECT_EQ(base->fetch_size_mode, c.mode_after) << c.name;
    EXPECT_EQ(unit->fetch_network.packet_volume, 64u) << c.name;
    EXPECT_EQ(unit->output_shape().class_volume(AxisClass::InSlice),
              net_before.output_shape.class_volume(AxisClass::InSlice))
        << c.name;
  }
}

TEST(FetchUnitNew, SerialisedForm) {
  config::ScopedGlobalConfig scoped(widths());
  const FetchUnit unit = *FetchUnit::new_unit(sequencer(M{M::TargetTailAlignment{64}}), network(2));
  serde_testing::expect_round_trips(unit, "FetchUnit");
  const FetchUnit multi{FetchSequencerKind{MultiShapeFetchSequencer{}}, network(2)};
  serde_testing::expect_round_trips(multi, "FetchUnit multi");
  // The sequencer half is written externally tagged, before the network.
  for (const auto& [u, tag] : {std::pair{&unit, "Base"}, std::pair{&multi, "Multi"}}) {
    const std::string text = to_json(*u);
    const std::string head = fmt::format("{{\"fetch_sequencer\":{{\"{}\":{{", tag);
    EXPECT_TRUE(text.starts_with(head)) << text;
    const std::string network = fmt::format("}}}},\"fetch_network\":{}}}", to_json(u->fetch_network));
    EXPECT_TRUE(text.ends_with(network)) << text;
  }
}

TEST(FetchUnitSetBroadcastKind, TailVolumeRule) {
  config::ScopedGlobalConfig scoped(widths());
  // A packet of 32 elements (4 words) over a tail of 48: aligned to 32, the
  // rebuilt tail takes in the 2 rows and the packet becomes 96 elements (12
  // words).
  auto skewed_network = [] {
    FetchNetwork n = *FetchNetwork::from_buffer_shape(buffer(2, 48, 48), ET::RawInt8{});
    n.packet_volume = 32;
    return n;
  };
  struct Case {
    std::string name;
    FetchSequencerKind sequencer;
    bool skewed;
    std::string error;
  };
  const std::string rule = "do not modify tail volume when mutating FetchNetwork of FetchUnit";
  const std::vector<Case> cases = {
      {"base, valid flits, words change", FetchSequencerKind{sequencer(M{})}, true, rule},
      {"base, tuned, words change", FetchSequencerKind{sequencer(M{M::PreserveValidFlits{32}})}, true, rule},
      {"base, target alignment, words change", FetchSequencerKind{sequencer(M{M::TargetTailAlignment{64}})}, true,
       ""},
      {"multi, words change", FetchSequencerKind{MultiShapeFetchSequencer{}}, true, ""},
      {"base, valid flits, same words", FetchSequencerKind{sequencer(M{})}, false, ""},
  };
  for (const Case& c : cases) {
    FetchUnit unit{c.sequencer, c.skewed ? skewed_network() : network(2)};
    auto r = unit.set_broadcast_kind(K{K::Direct{}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    // The network stays rebuilt either way.
    EXPECT_EQ(unit.fetch_network.packet_volume, c.skewed ? 96u : 64u) << c.name;
  }
}

}  // namespace
}  // namespace korvane::tu

namespace korvane::tu {
namespace {

// The network delivers whole flits: the layout is aligned to one.
MultiShape direct_layout(uint64_t inner) {
  using namespace korvane::multi_shape_testing;
  MultiShape m = MultiShape::new_shape(
      {{AxisClass::Partitioning, {ax("p", 64)}}, {AxisClass::InSlice, {ax("x", 4), ax("y", inner)}}});
  m.tail_alignment = global_config().fetch_network_width();
  return m;
}

TEST(FetchUnitFromShape, DirectLayout) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  const uint64_t flit = global_config().fetch_network_width();
  const MultiShape layout = direct_layout(2 * flit);
  // One flit of RawInt8 values per packet, 8 flits in the slice: 8 packets
  // of one flit each, 8 cycles.
  struct Case {
    std::optional<uint64_t> min_cycles;
    uint64_t cycles;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 8}, {10, 10}, {5, 8}}) {
    auto r = FetchUnit::from_shape(layout, layout, ElementType::RawInt8{}, ElementType::RawInt8{}, {}, true,
                                   c.min_cycles);
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_EQ(r->second, c.cycles);
    ASSERT_NE(r->first.fetch_sequencer.as_multi(), nullptr);
    EXPECT_EQ(r->first.fetch_sequencer.as_multi()->fetch_size, flit);
    EXPECT_EQ(r->first.fetch_network.packet_volume, flit);
  }
  auto unit = FetchUnit::from_shape_unit(layout, layout, ElementType::RawInt8{}, ElementType::RawInt8{}, {}, true);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(*unit, FetchUnit::from_shape(layout, layout, ElementType::RawInt8{}, ElementType::RawInt8{}, {}, true,
                                         std::nullopt)
                       ->first);
}

TEST(FetchUnitFromShape, Failures) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  const uint64_t flit = global_config().fetch_network_width();
  const MultiShape layout = direct_layout(2 * flit);
  MultiShape with_access = layout;
  ASSERT_TRUE(with_access
                  .insert_class_at(2, AxisClass::Access, {korvane::multi_shape_testing::ax("t", 8)}, nullptr)
                  .has_value());
  auto r = FetchUnit::from_shape(layout, with_access, ElementType::RawInt8{}, ElementType::RawInt8{}, {}, true,
                                 std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), fmt::format("failed to find sram_input_shape({}) -> fn_output_shape({}) fetch unit",
                                             layout, with_access));
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "tail should be empty before moving packet");

  // The network delivers whole flits; a request aligned to one SRAM word
  // does not match.
  MultiShape word_aligned = layout;
  word_aligned.tail_alignment = 8;
  auto mismatch = FetchUnit::from_shape(layout, word_aligned, ElementType::RawInt8{}, ElementType::RawInt8{}, {},
                                        true, std::nullopt);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(),
            fmt::format("FetchUnit::from_shape: failed to find exact matching FetchUnit\nfetch_unit.output_shape(): "
                        "{}\nexpected fn_output_shape: {}",
                        "[ P: [p_1=64] | H: [x_1=4, y_32=2, [y_1=32]=32<o:packet_out,i:packet_out>] ] (32)",
                        word_aligned));
  EXPECT_EQ(mismatch.error().cause(), nullptr);
}

TEST(FetchUnitFromShape, PartitioningFactors) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  using korvane::multi_shape_testing::ax;
  using korvane::multi_shape_testing::tile;
  const uint64_t flit = global_config().fetch_network_width();
  auto shape = [&](ProjList partitioning) {
    MultiShape m = MultiShape::new_shape(
        {{AxisClass::Partitioning, std::move(partitioning)}, {AxisClass::InSlice, {ax("x", 2), ax("y", 2 * flit)}}});
    m.tail_alignment = flit;
    return m;
  };
  struct Case {
    std::string name;
    MultiShape input, output;
  };
  // The output's partitioning axis is split along the input's factors; an
  // axis labelled "#" takes no part.
  const std::vector<Case> cases = {
      {"split partitioning", shape({ax("p", 8, 8), ax("p", 1, 8)}), shape({ax("p", 64)})},
      {"tile of the input", shape({ax("#", 1, 1), ax("p", 64)}), shape({ax("p", 64)})},
  };
  for (const Case& c : cases) {
    auto r = FetchUnit::from_shape(c.input, c.output, ET::RawInt8{}, ET::RawInt8{}, {}, true, std::nullopt);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().chain();
    EXPECT_EQ(r->second, 4u) << c.name;
  }
  // Without a partitioning level there is nothing to factorise against.
  MultiShape flat = MultiShape::new_shape({{AxisClass::InSlice, {ax("x", 2), ax("y", 2 * flit)}}});
  flat.tail_alignment = flit;
  auto r = FetchUnit::from_shape(flat, flat, ET::RawInt8{}, ET::RawInt8{}, {}, true, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), fmt::format("failed to find sram_input_shape({0}) -> fn_output_shape({0}) fetch unit", flat));
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), fmt::format("axis_class Partitioning is not member of shape {}", flat));
}

}  // namespace
}  // namespace korvane::tu
