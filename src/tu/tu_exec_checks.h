// Checks and encodings shared by the tensor-unit command verifiers and
// encoders: the hang check of a fetch whose flits are held back from the
// next slice, the register units of a vector-register-file output address,
// and the size scaling of the command verifiers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.h"

namespace korvane::tu {

struct FetchNetwork;
struct OperationUnitLike;

// The flits of one packet that a broadcast holds back from the next slice
// must fit the consumer's buffering: 17 flits without an operation unit,
// else 8 per loop entry plus 2. `consumer_active` says that the flits are
// consumed (an adder tree or a global reduction follows). Fails with the
// hang error "large continuous flits ({}) which are not broadcasted to next
// slice will cause TensorUnit hang".
Result<void> check_blocking_flits(const FetchNetwork& network, bool consumer_active,
                                  const std::optional<OperationUnitLike>& consumer);

// The four address words of a vector-register-file output, in bytes.
using VrfOutputAddress = std::array<uint64_t, 4>;

// The address in the units the command encodes: the output's position and
// row stride and size in sub-fetch-network words, and the row count.
struct VrfOutputAddressFields {
  uint16_t offset = 0;
  uint16_t stride = 0;
  uint16_t size = 0;
  uint8_t count = 0;
  friend bool operator==(const VrfOutputAddressFields&, const VrfOutputAddressFields&) = default;
};

// "vrf output address should be given when pass end is Vrf" without an
// address; the integer-conversion error when a field does not fit. The
// output `index` moves the position by one aligned fetch-network width each.
// Words that are not multiples of `sub_fetch_network_width` and a zero width
// break the caller's contract and stop.
Result<VrfOutputAddressFields> vrf_output_address_fields(const std::optional<VrfOutputAddress>& address,
                                                         uint64_t index);

// A size scaled to the whole machine's slice count: (size * M / N,
// size * M mod N) with N the slices of all clusters and chips and M = 8 N.
// A zero slice count or an overflowing product stops.
std::pair<int64_t, int64_t> scaled_size(int64_t size);

}  // namespace korvane::tu
