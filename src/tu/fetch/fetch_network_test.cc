#include "tu/fetch/fetch_network.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

Config widths(uint32_t sram, uint32_t network, uint32_t slices = 64) {
  return testing::edited_config([&](ConfigFields& f) {
    f.sram_access_width = sram;
    f.fetch_network_width = network;
    f.num_slices = slices;
  });
}

AxisTagSize axis(std::string_view label, uint64_t size) { return {AxisTag::label_stride(AxisTagLabel::owned(label), 1), size}; }

BufferShape buffer(uint64_t in_slice, uint64_t tail, uint64_t alignment) {
  BufferShape s;
  s.partitioning_shape = {axis("p", 64)};
  s.in_slice_shape = {axis("h", in_slice)};
  s.tail_shape = {axis("w", tail)};
  s.tail_shape_alignment = alignment;
  return s;
}

// A record with only the fields the derived quantities read.
FetchNetwork bare(ET element_type, uint64_t packet_volume, uint64_t num_channels, K kind = K{K::Direct{}}) {
  FetchNetwork n;
  n.element_type = std::move(element_type);
  n.packet_volume = packet_volume;
  n.num_channels = num_channels;
  n.broadcast_kind = std::move(kind);
  return n;
}

TEST(FetchNetworkDerived, WordsPerPacket) {
  config::ScopedGlobalConfig scoped(widths(32, 32));
  struct Case {
    std::string name;
    ET element_type;
    uint64_t packet_volume;
    uint64_t words;  // 0: error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"64 float16 in 32-byte words", ET::Float16{}, 64, 4, ""},
      {"one word", ET::RawInt8{}, 32, 1, ""},
      {"largest", ET::RawInt8{}, 65535u * 32, 65535, ""},
      {"8 float16 are half a word", ET::Float16{}, 8, 0, "aligned_tail_shape_volume should be multiples of sram_access_width"},
      {"empty packet", ET::Float16{}, 0, 0, "unsupported broadcast kind, words_per_packet = 0"},
      {"65536 words", ET::RawInt8{}, 65536u * 32, 0, "unsupported broadcast kind, words_per_packet = 65536"},
  };
  for (const Case& c : cases) {
    auto w = bare(c.element_type, c.packet_volume, 1).words_per_packet();
    if (c.error.empty()) {
      ASSERT_TRUE(w.has_value()) << c.name << ": " << w.error().message();
      EXPECT_EQ(*w, c.words) << c.name;
    } else {
      ASSERT_FALSE(w.has_value()) << c.name;
      EXPECT_EQ(w.error().message(), c.error) << c.name;
    }
  }
}

TEST(FetchNetworkDerived, FlitsAndChannels) {
  struct Case {
    std::string name;
    uint32_t sram, network;
    ET element_type;
    uint64_t packet_volume, num_channels;
    uint64_t flit_length, flit_bytes, flits_per_packet;
    uint8_t channel_config;
  };
  const std::vector<Case> cases = {
      // 16 float32 per 32-byte channel, two channels.
      // 256 bytes = 8 words; a two-channel flit carries 2 words.
      {"float32 two channels", 32, 32, ET::Float32{}, 64, 2, 16, 64, 4, 1},
      // 256 bytes = 32 words of 8 bytes; a flit is 4 words.
      {"int8 one channel", 8, 32, ET::RawInt8{}, 256, 1, 32, 32, 8, 0},
      // 40 bytes = 5 words; 4 words per flit: 2 flits, rounded up.
      {"rounded up", 8, 32, ET::RawInt8{}, 40, 1, 32, 32, 2, 0},
      {"two channels halve the flits", 8, 32, ET::RawInt8{}, 256, 2, 64, 64, 4, 1},
  };
  for (const Case& c : cases) {
    config::ScopedGlobalConfig scoped(widths(c.sram, c.network));
    const FetchNetwork n = bare(c.element_type, c.packet_volume, c.num_channels);
    EXPECT_EQ(n.flit_length(), c.flit_length) << c.name;
    EXPECT_EQ(n.flit_bytes(), c.flit_bytes) << c.name;
    EXPECT_EQ(n.flits_per_packet(), c.flits_per_packet) << c.name;
    EXPECT_EQ(n.channel_config(), c.channel_config) << c.name;
  }
  config::ScopedGlobalConfig scoped(widths(8, 32));
  try {
    (void)bare(ET::RawInt8{}, 8, 3).channel_config();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "internal error: entered unreachable code: num_channels = 3");
  }
  try {
    (void)bare(ET::RawInt8{}, 4, 1).flits_per_packet();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(),
                 "called `Result::unwrap()` on an `Err` value: aligned_tail_shape_volume should be multiples of "
                 "sram_access_width");
  }
}

TEST(FetchNetworkVerify, KindChecks) {
  config::ScopedGlobalConfig scoped(widths(8, 32));
  auto custom = [](std::vector<CustomBroadcastAxisInfo> axes) {
    return K{K::CustomDim1Broadcast{std::move(axes), 1}};
  };
  struct Case {
    std::string name;
    K kind;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"direct", K{K::Direct{}}, ""},
      {"consecutive axes", custom({{8, 2, 1}, {4, 2, 1}}), ""},
      {"single axis", custom({{4, 4, 1}}), ""},
      {"gap between axes", custom({{16, 2, 1}, {4, 2, 1}}), "CustomDim1Broadcast should have consecutive axes"},
      {"size 3", custom({{1, 3, 1}}),
       "Condition failed: `broadcast_axes.iter().all(|axis| axis.size.is_power_of_two())`"},
      {"no axes", custom({}), "CustomDim1Broadcast should have at least one axis"},
      {"leftward over 2", K{K::Dim1Leftward{4, 2}},
       "This is not HW restriction. BufferShape cannot express non-2's power axis with size 1"},
      {"leftward over 4", K{K::Dim1Leftward{4, 4}}, ""},
      {"rightward over 2", K{K::Dim1Rightward{4, 2}}, ""},
  };
  for (const Case& c : cases) {
    auto r = bare(ET::RawInt8{}, 32, 1, c.kind).verify();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  // A bad packet is reported before the kind.
  auto r = bare(ET::RawInt8{}, 4, 1, custom({})).verify();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "aligned_tail_shape_volume should be multiples of sram_access_width");
}

TEST(FetchNetworkVerify, CustomBroadcastTarget) {
  auto target = [](std::vector<uint64_t> sizes) {
    ProjList list;
    char name = 'a';
    for (uint64_t s : sizes) {
      list.push_back(
          AxisProj::new_axis(BaseAxis::orig(), AxisTag::label_stride(AxisTagLabel::owned(std::string(1, name++)), 1), s));
    }
    return MultiShape::new_shape({{AxisClass::Partitioning, std::move(list)}});
  };
  struct Case {
    std::string name;
    uint32_t slices;
    MultiShape target;
    std::string error;
  };
  const std::string power = "Condition failed: `target_partitioning_shape.iter_axes().all(|axis|\naxis.size().is_power_of_two())`";
  const std::string product =
      "Condition failed: `target_partitioning_shape.iter_axes().map(|axis|\naxis.size()).product::<usize>() == "
      "global_config().num_slices()`";
  const std::vector<Case> cases = {
      {"size 3", 64, target({3, 16}), power},
      {"covers half the slices", 64, target({2, 16}), product},
      {"no axes on 64 slices", 64, target({}), product},
  };
  for (const Case& c : cases) {
    config::ScopedGlobalConfig scoped(widths(8, 32, c.slices));
    K::CustomBroadcast kind{c.target, MultiShape{}, std::nullopt};
    auto r = check_custom_broadcast(MultiShape{}, kind);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(FetchNetworkVerify, CustomBroadcastAxesFromInput) {
  config::ScopedGlobalConfig scoped(widths(8, 32, 64));
  auto list = [](std::vector<std::pair<const char*, uint64_t>> axes) {
    ProjList l;
    for (const auto& [name, size] : axes)
      l.push_back(AxisProj::new_axis(BaseAxis::orig(), AxisTag::label_stride(AxisTagLabel::owned(name), 1), size));
    return l;
  };
  // Slices a:8 × b:8, four elements h in each.
  const MultiShape input = MultiShape::new_shape(
      {{AxisClass::Partitioning, list({{"a", 8}, {"b", 8}})}, {AxisClass::InSlice, list({{"h", 4}})}});
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, uint64_t>> target;
    std::vector<std::pair<const char*, uint64_t>> broadcast_axes;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"the input's own partitioning", {{"a", 8}, {"b", 8}}, {}, ""},
      {"broadcast axes in input order", {{"a", 8}, {"b", 8}}, {{"a", 8}, {"b", 8}}, ""},
      {"broadcast axes reversed", {{"a", 8}, {"b", 8}}, {{"b", 8}, {"a", 8}},
       "in_slice_broadcast_axes should be in the same order of input partitioning axis"},
      {"broadcast axis not in the input", {{"a", 8}, {"b", 8}}, {{"z", 2}},
       "in_slice_broadcast_axes should all come from input_partitioning_shape"},
      {"in-slice data spread over slices", {{"a", 8}, {"b", 2}, {"h", 4}}, {},
       "target partitioning shape should be either broadcast or come from input partitioning shape (do not allow "
       "InterTranspose)"},
  };
  for (const Case& c : cases) {
    K::CustomBroadcast kind{MultiShape::new_shape({{AxisClass::Partitioning, list(c.target)}}),
                            MultiShape::new_shape({{AxisClass::InSlice, list(c.broadcast_axes)}}), std::nullopt};
    auto r = check_custom_broadcast(input, kind);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.name;
  }
}

TEST(FetchNetworkBuild, Projection) {
  config::ScopedGlobalConfig scoped(widths(8, 32));
  auto n = FetchNetwork::from_buffer_shape(buffer(2, 64, 64), ET::RawInt8{});
  ASSERT_TRUE(n.has_value()) << n.error().message();
  for (bool to_output : {true, false}) {
    auto p = n->projection(to_output);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_TRUE(p->is_direct());
    // A direct network leaves every element where it was: slices p, then
    // the two rows and the 64 elements of each slice.
    EXPECT_EQ(fmt::format("{}", p->projection), "0+[p_1=64:128, h_1=2:64, w_1=64:1]") << to_output;
  }
  FetchNetwork leftward = *n;
  leftward.broadcast_kind = K{K::Dim1Leftward{4, 16}};
  EXPECT_THROW((void)leftward.projection(true), Panic);
}

TEST(FetchNetworkBuild, FromBufferShape) {
  config::ScopedGlobalConfig scoped(widths(8, 32));
  auto n = FetchNetwork::from_buffer_shape(buffer(2, 64, 64), ET::RawInt8{});
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(n->packet_volume, 64u);
  EXPECT_EQ(n->num_channels, 1u);
  EXPECT_FALSE(n->auto_merge);
  EXPECT_EQ(n->broadcast_kind, K{K::Direct{}});
  EXPECT_EQ(*n->words_per_packet(), 8u);
  EXPECT_EQ(n->flits_per_packet(), 2u);
  // 64 slices x 2 rows x 64 bytes = 1024 words, 8 per packet.
  EXPECT_EQ(n->num_packets(), 128u);
  EXPECT_EQ(n->num_output_flits(), 256u);
  EXPECT_EQ(std::get<0>(n->topology()), FetchNetworkTopology::Direct);
  EXPECT_EQ(n->output_shape.class_volume(AxisClass::InSlice), 128u);
  EXPECT_EQ(n->output_shape.tail_alignment, 32u);
  auto in = n->input_buffer_shape();
  ASSERT_TRUE(in.has_value()) << in.error().message();
  EXPECT_EQ(in->tail_shape_alignment, 64u);
  EXPECT_EQ(in->aligned_tail_shape_volume(), 64u);
  auto out = n->output_buffer_shape();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->tail_shape_alignment, 32u);
  serde_testing::expect_round_trips(*n, "FetchNetwork");

  auto merged = FetchNetwork::from_buffer_shape(buffer(2, 64, 64), ET::RawInt8{}, K{K::Direct{}}, 2, true);
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  EXPECT_TRUE(merged->auto_merge);
  EXPECT_EQ(merged->flit_length(), 64u);

  auto bad = FetchNetwork::from_buffer_shape(buffer(2, 4, 4), ET::RawInt8{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "aligned_tail_shape_volume should be multiples of sram_access_width");
}

TEST(FetchNetworkBuild, ResizePacket) {
  config::ScopedGlobalConfig scoped(widths(8, 32));
  struct Case {
    std::string name;
    uint64_t alignment;
    uint64_t packet_volume;
  };
  const std::vector<Case> cases = {
      {"48 to a multiple of 32", 32, 64},
      {"48 is a multiple of 16", 16, 48},
  };
  for (const Case& c : cases) {
    auto n = FetchNetwork::from_buffer_shape(buffer(2, 48, 48), ET::RawInt8{});
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(n->packet_volume, 48u);
    auto r = n->resize_packet(c.alignment);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(n->packet_volume, c.packet_volume) << c.name;
    EXPECT_EQ(n->input_shape.tail_alignment, c.alignment) << c.name;
    auto packet = n->input_shape.get_labelled(AxisClass::InSlice, kFetchNetworkPacketLabel);
    ASSERT_TRUE(packet.has_value()) << c.name;
    EXPECT_EQ(packet->second.projection->packed_size(), c.packet_volume) << c.name;
    EXPECT_EQ(n->output_shape.class_volume(AxisClass::InSlice), 2 * ((c.packet_volume + 31) / 32 * 32)) << c.name;
  }
  // Without a packet axis the look-up fails and nothing changes.
  FetchNetwork n = *FetchNetwork::from_buffer_shape(buffer(2, 48, 48), ET::RawInt8{});
  ASSERT_TRUE(n.input_shape.remove_marker(AxisClass::InSlice, kFetchNetworkPacketLabel).has_value());
  const FetchNetwork before = n;
  EXPECT_FALSE(n.resize_packet(32).has_value());
  EXPECT_EQ(n, before);
}

TEST(FetchNetworkBuild, Rebuilds) {
  config::ScopedGlobalConfig scoped(widths(8, 32));
  FetchNetwork n = *FetchNetwork::from_buffer_shape(buffer(2, 64, 64), ET::RawInt8{}, K{K::Direct{}}, 1, true);
  const FetchNetwork before = n;
  n.set_broadcast_kind(K{K::Direct{}});
  EXPECT_EQ(n.packet_volume, before.packet_volume);
  EXPECT_EQ(n.output_shape, before.output_shape);
  EXPECT_TRUE(n.auto_merge);
  n.replace_input_axes(BufferShapeAxisList::InSlice, {axis("h", 4)});
  EXPECT_EQ(n.input_shape.class_volume(AxisClass::InSlice), 256u);
  EXPECT_EQ(n.num_packets(), 256u);
  try {
    n.set_broadcast_kind(K{K::CustomDim1Broadcast{{}, 1}});
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()).rfind("called `Result::unwrap()` on an `Err` value: ", 0), 0u) << p.what();
  }
}

TEST(FetchNetworkBuild, DebugForm) {
  config::ScopedGlobalConfig scoped(widths(8, 32));
  const FetchNetwork n = *FetchNetwork::from_buffer_shape(buffer(2, 64, 64), ET::RawInt8{});
  const std::string text = n.debug_string();
  EXPECT_EQ(text.rfind("FetchNetwork { input_shape: ", 0), 0u) << text;
  EXPECT_NE(text.find(", flit_length: 32, element_type: RawInt8, words_per_packet: 8, broadcast_kind: Direct }"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace korvane::tu
