#include "tu/tu_exec_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/global.h"
#include "ir_common/shape/buffer_shape.h"
#include "tu/compute/compute_test_util.h"
#include "tu/fetch/fetch_network.h"
#include "tu/operation_unit.h"

namespace korvane::tu {
namespace {

using ET = ElementType;
using K = BroadcastKind;

Config widths() {
  return testing::edited_config([](ConfigFields& f) {
    f.sram_access_width = 8;
    f.fetch_network_width = 32;
    f.sub_fetch_network_width = 32;
    f.num_slices = 64;
  });
}

AxisTagSize axis(std::string_view label, uint64_t size) {
  return {AxisTag::label_stride(AxisTagLabel::owned(label), 1), size};
}

// A network whose packets are `tail` bytes: tail / 32 flits each.
FetchNetwork network(uint64_t tail) {
  BufferShape s;
  s.partitioning_shape = {axis("p", 64)};
  s.in_slice_shape = {axis("h", 2)};
  s.tail_shape = {axis("w", tail)};
  s.tail_shape_alignment = tail;
  return *FetchNetwork::from_buffer_shape(s, ET::RawInt8{});
}

OperationUnitLike consumer_with_tilings(size_t tilings) {
  OperationUnit unit;
  unit.feed_buffer.tilings.assign(tilings, 1);
  return OperationUnitLike{OperationUnitLike::OperationUnit{unit}};
}

std::string error_text(const Result<void>& r) { return r ? std::string() : r.error().message(); }

TEST(CheckBlockingFlits, ByKindFlagAndConsumer) {
  config::ScopedGlobalConfig scoped(widths());
  const std::string hang =
      "large continuous flits (32) which are not broadcasted to next slice will cause TensorUnit hang";
  struct Case {
    std::string name;
    K kind;
    bool active;
    std::optional<OperationUnitLike> consumer;
    std::string error;
  };
  const K dim0_4{K::Dim0Broadcast{4, 16, 4, std::nullopt}};
  const std::vector<Case> cases = {
      {"direct is never reported", K{K::Direct{}}, true, std::nullopt, ""},
      {"inactive consumer", dim0_4, false, std::nullopt, ""},
      {"dim0 broadcast over the plain limit 17", dim0_4, true, std::nullopt, hang},
      {"dim0 size 1 is not held back", K{K::Dim0Broadcast{1, 64, 1, std::nullopt}}, true, std::nullopt, ""},
      {"dim1 broadcast is not held back", K{K::Dim1Broadcast{4, 16, 4, std::nullopt}}, true, std::nullopt, ""},
      {"leftward over the limit", K{K::Dim1Leftward{4, 16}}, true, std::nullopt, hang},
      {"consumer with 3 entries: limit 26", dim0_4, true, consumer_with_tilings(2), hang},
      {"consumer with 4 entries: limit 34", dim0_4, true, consumer_with_tilings(3), ""},
  };
  for (const Case& c : cases) {
    FetchNetwork net = network(1024);
    ASSERT_EQ(net.flits_per_packet(), 32u);
    net.broadcast_kind = c.kind;
    EXPECT_EQ(error_text(check_blocking_flits(net, c.active, c.consumer)), c.error) << c.name;
  }
  // Below the limit nothing is reported.
  FetchNetwork small = network(64);
  small.broadcast_kind = dim0_4;
  EXPECT_EQ(error_text(check_blocking_flits(small, true, std::nullopt)), "");
}

TEST(VrfOutputAddressFields, ConvertsToRegisterUnits) {
  config::ScopedGlobalConfig scoped(widths());
  struct Case {
    std::optional<VrfOutputAddress> address;
    uint64_t index;
    std::optional<VrfOutputAddressFields> fields;
    std::string error;
  };
  const std::vector<Case> cases = {
      {VrfOutputAddress{64, 32, 96, 5}, 0, VrfOutputAddressFields{3, 1, 2, 5}, ""},
      {VrfOutputAddress{64, 32, 96, 5}, 2, VrfOutputAddressFields{5, 1, 2, 5}, ""},
      {VrfOutputAddress{64, 32, 96, 255}, 0, VrfOutputAddressFields{3, 1, 2, 255}, ""},
      {std::nullopt, 0, std::nullopt, "vrf output address should be given when pass end is Vrf"},
      {VrfOutputAddress{64, 32, 96, 256}, 0, std::nullopt, "out of range integral type conversion attempted"},
      {VrfOutputAddress{32 * 65536, 32, 96, 1}, 0, std::nullopt, "out of range integral type conversion attempted"},
      {VrfOutputAddress{64, 32, 32 * 65535, 1}, 1, std::nullopt, "out of range integral type conversion attempted"},
  };
  for (const Case& c : cases) {
    auto r = vrf_output_address_fields(c.address, c.index);
    if (c.fields) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.fields);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ScaledSize, EightTimesTheSize) {
  config::ScopedGlobalConfig scoped(widths());
  EXPECT_EQ(scaled_size(0), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(scaled_size(5), (std::pair<int64_t, int64_t>{40, 0}));
  EXPECT_EQ(scaled_size(-3), (std::pair<int64_t, int64_t>{-24, 0}));
}

}  // namespace
}  // namespace korvane::tu
