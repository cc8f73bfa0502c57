#include "tu/fetch/fetch_result.h"

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using ET = ElementType;

AxisTagSizeStride entry(uint64_t size, int64_t stride) {
  return AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::owned("a"), 1), size, stride};
}

TEST(FetchResultPacket, NotBroadcast) {
  struct Case {
    std::string name;
    std::vector<AxisTagSizeStride> axes;
    uint64_t packet;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"broadcast inside the packet", {entry(2, 0), entry(8, 1)}, 16, false},
      {"unit broadcast inside the packet", {entry(1, 0), entry(16, 1)}, 16, true},
      {"broadcast outside the packet", {entry(2, 0), entry(16, 1)}, 16, true},
  };
  for (const Case& c : cases) {
    Result<void> r = check_packet_not_broadcast(c.axes, c.packet);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error().message(), "packet part should not be broadcasted") << c.name;
    }
  }
}

TEST(FetchResultPacket, FetchVolume) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  ASSERT_EQ(global_config().fetch_network_width(), 32u);
  ASSERT_EQ(global_config().sram_access_width(), 8u);
  FetchSequencerOptions lookup;
  lookup.table_lookup = TableLookupArgs{ET::RawInt8{}, std::nullopt, 0, false};
  FetchSequencerOptions lookup2 = lookup;
  lookup2.table_lookup->table_dup_count = 2;
  struct Case {
    std::string name;
    uint64_t v;
    ET in, out;
    FetchSequencerOptions options;
    bool main_context;
    std::optional<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"48 rejects 32", 48, ET::RawInt8{}, ET::RawInt8{}, {}, true, 16},
      {"40 takes 8", 40, ET::RawInt8{}, ET::RawInt8{}, {}, true, 8},
      {"4 is below a word", 4, ET::RawInt8{}, ET::RawInt8{}, {}, true, std::nullopt},
      {"sub unit, int4 to int32", 64, ET::RawInt4{}, ET::RawInt32{}, {}, false, 8},
      {"sub unit, 8-bit", 64, ET::RawInt8{}, ET::RawInt8{}, {}, false, 8},
      {"lookup without duplicates", 64, ET::RawInt8{}, ET::Float16{}, lookup, true, std::nullopt},
      {"lookup of two keys", 64, ET::RawInt8{}, ET::Float16{}, lookup2, true, 32},
  };
  for (const Case& c : cases) {
    Result<uint64_t> r = fetch_volume_for(c.v, c.v, c.in, c.out, c.options, c.main_context);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), "No valid fetch size found") << c.name;
    }
  }
}

TEST(FetchResultDriver, DirectLayout) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin());
  const uint64_t flit = global_config().fetch_network_width();  // 8-bit elements per flit
  const MultiShape layout = MultiShape::new_shape(
      {{AxisClass::Partitioning, {ax("p", 64)}}, {AxisClass::InSlice, {ax("x", 4), ax("y", flit * 2)}}});
  Result<FetchResult> r = fetch_result(layout, layout, {ET::RawInt8{}, ET::RawInt8{}}, {}, true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->broadcast_kind, BroadcastKind{BroadcastKind::Direct{}});
  EXPECT_EQ(r->fs_output_shape.class_volume(AxisClass::InSlice), 8 * flit);
  // The packet is one flit; the 256 contiguous values take 32-byte fetches.
  EXPECT_EQ(r->packet_volume, flit);
  EXPECT_EQ(r->fetch_volume, 32u);

  MultiShape with_access = layout;
  ASSERT_TRUE(with_access.insert_class_at(2, AxisClass::Access, {ax("t", 8)}, nullptr).has_value());
  EXPECT_EQ(fetch_result(layout, with_access, {ET::RawInt8{}, ET::RawInt8{}}, {}, true).error().message(),
            "tail should be empty before moving packet");
}

}  // namespace
}  // namespace korvane::tu
