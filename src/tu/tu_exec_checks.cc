#include "tu/tu_exec_checks.h"

#include <numeric>
#include <variant>

#include "base/int_math.h"
#include "base/overloaded.h"
#include "config/global.h"
#include "tu/compute/tu_ops_error.h"
#include "tu/fetch/fetch_network.h"
#include "tu/operation_unit.h"

namespace korvane::tu {

namespace {

// The loop entries of the operation unit that consumes the fetch.
uint64_t consumer_entries(const OperationUnitLike& consumer) {
  return std::visit(Overloaded{
                        [](const OperationUnitLike::OperationUnit& u) -> uint64_t {
                          const FeedBuffer& fb = u.op_unit.feed_buffer;
                          return fb.tilings.size() + fb.sliding.frame_sizes.size() + 1;
                        },
                        [](const OperationUnitLike::OperationUnitMultiShape& u) -> uint64_t {
                          const auto& frames = u.op_unit.feed_buffer.sliding.frame_sizes;
                          const uint64_t product =
                              std::accumulate(frames.begin(), frames.end(), uint64_t{1},
                                              [](uint64_t a, uint64_t b) { return saturating_mul(a, b); });
                          return product >= 2 ? 1 : 0;
                        },
                    },
                    consumer.value);
}

uint16_t to_u16(uint64_t v, bool& ok) {
  if (v > 0xFFFF) ok = false;
  return static_cast<uint16_t>(v);
}

}  // namespace

Result<void> check_blocking_flits(const FetchNetwork& network, bool consumer_active,
                                  const std::optional<OperationUnitLike>& consumer) {
  const auto [topology, dim0, dim1] = network.broadcast_kind.topology(network.input_shape);
  (void)topology;
  (void)dim1;
  const auto& kind = network.broadcast_kind.value;
  const bool custom = std::holds_alternative<BroadcastKind::CustomBroadcast>(kind);
  const bool held = std::holds_alternative<BroadcastKind::Dim0Broadcast>(kind) ||
                    std::holds_alternative<BroadcastKind::TransposedDim1Broadcast>(kind) ||
                    std::holds_alternative<BroadcastKind::Dim1Leftward>(kind) ||
                    std::holds_alternative<BroadcastKind::CustomDim1Broadcast>(kind);
  if (!consumer_active) return {};
  if (!(custom || (held && dim0 > 1))) return {};
  uint64_t blocking = network.flits_per_packet();
  if (custom) blocking = saturating_mul(blocking, dim0);
  const uint64_t limit =
      consumer ? saturating_add(saturating_mul(uint64_t{8}, consumer_entries(*consumer)), uint64_t{2}) : 17;
  if (blocking > limit) return std::unexpected(TuOpsError{TuOpsError::HangByBlockingFlits{blocking}}.to_error());
  return {};
}

Result<VrfOutputAddressFields> vrf_output_address_fields(const std::optional<VrfOutputAddress>& address,
                                                         uint64_t index) {
  if (!address) return err("vrf output address should be given when pass end is Vrf");
  const Config& c = global_config();
  const uint64_t width = c.sub_fetch_network_width();
  if (width == 0) KV_PANIC("attempt to divide by zero");
  const uint64_t access = c.sram_access_width();
  if (access == 0) KV_PANIC("attempt to divide by zero");
  const uint64_t aligned = c.fetch_network_width() / access * access;
  auto exact = [width](uint64_t v) {
    if (v % width != 0)
      KV_PANIC("assertion `left == right` failed\n  left: {}\n right: 0", v % width);
    return v / width;
  };
  const auto& w = *address;
  const uint64_t position = checked_add(w[2], checked_mul(index, aligned).value_or(UINT64_MAX)).value_or(UINT64_MAX);
  bool ok = position != UINT64_MAX;
  VrfOutputAddressFields f;
  f.offset = to_u16(ok ? exact(position) : 0, ok);
  f.stride = to_u16(exact(w[1]), ok);
  f.size = to_u16(exact(w[0]), ok);
  if (w[3] > 0xFF) ok = false;
  f.count = static_cast<uint8_t>(w[3]);
  if (!ok) return std::unexpected(TuOpsError{TuOpsError::TryFromInt{}}.to_error());
  return f;
}

std::pair<int64_t, int64_t> scaled_size(int64_t size) {
  const Config& c = global_config();
  const int64_t n = int64_t{c.num_slices()} * int64_t{c.num_clusters()} * int64_t{c.num_chips()};
  if (n == 0) KV_PANIC("attempt to divide by zero");
  const int64_t m = 8 * n;
  const std::optional<int64_t> product = checked_mul(size, m);
  if (!product) KV_PANIC("attempt to multiply with overflow");
  return {*product / n, *product % n};
}

}  // namespace korvane::tu
