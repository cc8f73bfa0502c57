#include "tu/compute/dma_command.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "config/address.h"
#include "config/global.h"
#include "hw/bundle_command.h"
#include "hw/register_error.h"

namespace korvane::tu {

namespace {

uint64_t div_exact(uint64_t a, uint64_t b) {
  if (b == 0) panic("attempt to divide by zero");
  if (a % b != 0) KV_PANIC("assertion `left == right` failed\n  left: {}\n right: 0", a % b);
  return a / b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bundle order

uint64_t chip_ring_distance(const TensorDmaBundle& bundle, BufferType input_type, BufferType output_type,
                            uint64_t num_chips) {
  const uint64_t src = hw::chip_of_address(bundle.base(0), input_type);
  const uint64_t dst = hw::chip_of_address(bundle.base(1), output_type);
  if (num_chips == 0) panic("attempt to calculate the remainder with a divisor of zero");
  return (dst + num_chips - src) % num_chips;
}

void DmaCommand::sort_bundles_by_ring_distance() {
  const uint64_t num_chips = global_config().num_chips();
  for (auto& [pe, list] : bundles) {
    (void)pe;
    if (list.size() < 2) continue;
    std::stable_sort(list.begin(), list.end(), [&](const TensorDmaBundle& a, const TensorDmaBundle& b) {
      return chip_ring_distance(a, input_type, output_type, num_chips) <
             chip_ring_distance(b, input_type, output_type, num_chips);
    });
  }
}

// ---------------------------------------------------------------------------
// Loop descriptions and address sequences

Result<LoopDescription> loop_description(const TensorDmaBundle& bundle, size_t side) {
  LoopDescription out;
  out.base = bundle.base(side);
  for (auto it = bundle.axes.rbegin(); it != bundle.axes.rend(); ++it) {
    const int64_t stride = it->stride(side);
    if (it->size < 0 || it->size > int64_t{UINT16_MAX} || stride < std::numeric_limits<int32_t>::min() ||
        stride > std::numeric_limits<int32_t>::max()) {
      return std::unexpected(hw::RegisterError::out_of_range().to_error());
    }
    out.limits.push_back(static_cast<uint16_t>(it->size));
    out.strides.push_back(static_cast<int32_t>(stride));
  }
  return out;
}

AddressSequence::AddressSequence(const LoopDescription& loops)
    : loops_(&loops), counters_(loops.limits.size(), 0), remaining_(1) {
  for (uint16_t l : loops.limits) remaining_ *= l;
}

std::optional<uint64_t> AddressSequence::next() {
  if (remaining_ == 0) return std::nullopt;
  --remaining_;
  int64_t address = loops_->base;
  const size_t n = std::min(loops_->strides.size(), counters_.size());
  for (size_t k = 0; k < n; ++k) address += static_cast<int64_t>(counters_[k]) * loops_->strides[k];
  if (address < 0) KV_PANIC("generated address({}) should be positive.", address);
  for (size_t k = 0; k < counters_.size(); ++k) {
    if (++counters_[k] < loops_->limits[k]) break;
    counters_[k] = 0;
  }
  return static_cast<uint64_t>(address);
}

// ---------------------------------------------------------------------------
// Address remapping

int64_t remap_address(int64_t address, BufferType kind, const DmaSideSizes& sizes) {
  const Config& c = global_config();
  switch (kind) {
    case BufferType::Dram: {
      const DramCoordinates d = split_dram_address_by_chip(address);
      return d.chip * static_cast<int64_t>(sizes.chip_span) + d.in_chip;
    }
    case BufferType::Spm: {
      const uint64_t units = div_exact(sizes.total_bytes, c.num_total_pe());
      const SpmCoordinates s = decode_pe_window_address(address);
      if (s.use_case == SpmUseCase::IndirectDmaIndices) panic("only SpmUseCase::Tensors can be exposed in graph");
      const int64_t pe =
          (s.chip * int64_t{c.num_clusters()} + s.cluster) * int64_t{c.num_fused_pe_per_cluster()} + s.pe;
      return static_cast<int64_t>(units) * pe + s.in_pe;
    }
    case BufferType::Sram: {
      const uint64_t units =
          div_exact(sizes.total_bytes, uint64_t{c.num_chips()} * c.num_clusters() * c.num_slices());
      const SramCoordinates s = decompose_sram_address(address);
      const int64_t pes = c.num_fused_pe_per_cluster();
      const auto dmns = static_cast<int64_t>(c.num_data_memory_networks_per_pe());
      const auto slices = static_cast<int64_t>(c.num_slices_per_data_memory_network());
      const int64_t g =
          (((s.chip * int64_t{c.num_clusters()} + s.cluster) * pes + s.pe) * dmns + s.dmn) * slices + s.slice;
      return static_cast<int64_t>(units) * g + s.in_slice;
    }
    default:
      return address;
  }
}

// ---------------------------------------------------------------------------
// Host execution

namespace {

void remap_loops(LoopDescription& loops, BufferType kind, const DmaSideSizes& sizes) {
  loops.base = remap_address(loops.base, kind, sizes);
  for (int32_t& s : loops.strides) s = static_cast<int32_t>(remap_address(s, kind, sizes));
}

}  // namespace

Result<Buffer> execute_dma(const DmaCommand& command, const Buffer& input, DmaSideSizes input_sizes,
                           const std::optional<Buffer>& shared_input, DmaSideSizes output_sizes) {
  const uint64_t src_size = input.size();
  Buffer output = shared_input ? *shared_input : Buffer::new_zeroed(output_sizes.total_bytes);
  input_sizes.total_bytes = src_size;
  const std::span<const uint8_t> source = input.as_bytes();
  for (const auto& [pe, list] : command.bundles) {
    (void)pe;
    for (const TensorDmaBundle& bundle : list) {
      LoopDescription src = KV_TRY(loop_description(bundle, 0));
      LoopDescription dst = KV_TRY(loop_description(bundle, 1));
      if (src.strides.empty()) panic("internal error: entered unreachable code: source loops without entries");
      const auto chunk = static_cast<uint64_t>(static_cast<int64_t>(src.strides.front()));
      remap_loops(src, command.input_type, input_sizes);
      remap_loops(dst, command.output_type, output_sizes);
      if (src.limits.size() != src.strides.size() || dst.limits.size() != dst.strides.size()) {
        panic("internal error: entered unreachable code: limits and strides differ in length");
      }
      AddressSequence src_addresses(src);
      AddressSequence dst_addresses(dst);
      while (true) {
        const std::optional<uint64_t> s = src_addresses.next();
        const std::optional<uint64_t> d = dst_addresses.next();
        if (!s && !d) break;
        if (!s || !d) panic("internal error: entered unreachable code: address sequences differ in length");
        uint64_t len = *s <= src_size ? src_size - *s : 0;
        len = std::min(len, chunk);
        const uint64_t from = src_size == 0 ? 0 : std::min(*s, src_size - 1);
        const uint64_t out_size = output.size();
        if (*d > out_size || len > out_size - *d) {
          return err("range end index {} out of range for slice of length {}", *d + len, out_size);
        }
        if (len == 0) continue;
        std::memcpy(output.as_bytes_mut().data() + *d, source.data() + from, len);
      }
    }
  }
  return output;
}

}  // namespace korvane::tu
