#include "hw/bundle_command.h"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/check.h"
#include "config/address.h"
#include "ir_common/dma/korvops.h"
#include "ir_common/dma/tensor_dma_bundle.h"
#include "ir_common/shape/strided_shape.h"

namespace korvane::hw {
namespace {

Error out_of_range() { return RegisterError::out_of_range().to_error(); }

PeIndex sram_pe(int64_t address) {
  const SramCoordinates c = decompose_sram_address(address);
  return PeIndex{ChipIndex{static_cast<uint64_t>(c.chip)}, ClusterInChipIndex{static_cast<uint64_t>(c.cluster)},
                 static_cast<uint64_t>(c.pe)};
}

PeIndex window_pe(int64_t address) {
  const SpmCoordinates c = decode_pe_window_address(address);
  return PeIndex{ChipIndex{static_cast<uint64_t>(c.chip)}, ClusterInChipIndex{static_cast<uint64_t>(c.cluster)}, 0};
}

}  // namespace

uint64_t chip_of_address(int64_t address, BufferType kind) {
  switch (kind) {
    case BufferType::Dram:
      return static_cast<uint64_t>(split_dram_address_by_chip(address).chip);
    case BufferType::Spm:
      return static_cast<uint64_t>(decode_pe_window_address(address).chip);
    case BufferType::Sram:
      return static_cast<uint64_t>(decompose_sram_address(address).chip);
    default:
      panic_unreachable();
  }
}

template <class W>
Result<SequencerConfig> to_loop_params(const StridedShape& shape) {
  std::vector<uint64_t> sizes;
  for (const AxisTagSizeStride& a : shape.axes) sizes.push_back(a.size);
  auto iteration = IterationConfig::create(sizes);
  if (!iteration) return std::unexpected(iteration.error().to_error());
  if (shape.offset > std::numeric_limits<W>::max()) return std::unexpected(out_of_range());
  std::vector<int64_t> strides;
  for (const AxisTagSizeStride& a : shape.axes) strides.push_back(a.stride);
  auto indexer = Indexer::create(strides, shape.offset);
  if (!indexer) return std::unexpected(indexer.error().to_error());
  return SequencerConfig{*std::move(iteration), *std::move(indexer)};
}

template Result<SequencerConfig> to_loop_params<uint8_t>(const StridedShape&);
template Result<SequencerConfig> to_loop_params<uint32_t>(const StridedShape&);
template Result<SequencerConfig> to_loop_params<uint64_t>(const StridedShape&);

Result<SequencerConfig> to_coalesced_loop_params(const StridedShape& shape) {
  StridedShape copy = shape;
  korvops::retain_tag(copy, std::span<const AxisSelector>());
  const AxisSelector last = AxisSelector::Last{};
  korvops::coalesce_between(copy, std::span<const AxisSelector>(&last, 1), true);
  return to_loop_params<uint64_t>(copy);
}

Result<SequencerConfig> dma_sizes_strides(std::span<const AxisTagSizeStride> axes, int64_t offset) {
  std::vector<uint64_t> sizes;
  for (const AxisTagSizeStride& a : axes) sizes.push_back(a.size);
  auto iteration = IterationConfig::create(sizes);
  if (!iteration) return std::unexpected(iteration.error().to_error());
  if (offset < 0) return std::unexpected(out_of_range());
  std::vector<int64_t> strides;
  for (const AxisTagSizeStride& a : axes) strides.push_back(a.stride);
  auto indexer = Indexer::create(strides, static_cast<uint64_t>(offset));
  if (!indexer) return std::unexpected(indexer.error().to_error());
  return SequencerConfig{*std::move(iteration), *std::move(indexer)};
}

Result<SequencerConfig> merged_dma_sizes_strides(const StridedShape& view) {
  std::vector<AxisTagSizeStride> axes = view.axes;
  korvops::clear_tags_except(axes, std::span<const AxisSelector>());
  korvops::merge_axes_except(axes, true, AxisSelector(AxisSelector::Last{}));
  return dma_sizes_strides(axes, static_cast<int64_t>(view.offset));
}

PeIndex issuing_pe(const TensorDmaBundle& bundle, BufferType source, BufferType destination) {
  using B = BufferType;
  const int64_t src = bundle.bases[0];
  const int64_t dst = bundle.bases[1];
  if (source == B::Dram && destination == B::Dram)
    return PeIndex{ChipIndex{chip_of_address(src, B::Dram)}, ClusterInChipIndex{0}, 0};
  if (source == B::Dram && destination == B::Sram) {
    const PeIndex pe = sram_pe(dst);
    const uint64_t chip = chip_of_address(src, B::Dram);
    if (chip != pe.chip.value) panic_assert_eq(fmt::format("{}", chip), fmt::format("{}", pe.chip.value));
    return pe;
  }
  if (source == B::Dram && destination == B::Spm) return window_pe(dst);
  if (source == B::Sram) return sram_pe(src);
  if (source == B::Spm) return destination == B::Sram ? sram_pe(dst) : window_pe(src);
  if (destination == B::Sram) return sram_pe(dst);
  if (destination == B::Spm) return window_pe(dst);
  panic_unreachable();
}

Result<PeDmaCommand> to_dma_command(const TensorDmaBundle& bundle, const std::optional<IndirectRange>& indirect,
                                    BufferType source, BufferType destination, bool coalesce,
                                    const std::optional<PeIndex>& assigned_pe) {
  using B = BufferType;
  // Side bases are addresses: a negative one has no loop-parameter form.
  if (bundle.bases[0] < 0 || bundle.bases[1] < 0) return std::unexpected(out_of_range());
  const std::array<BundleSideShape, 2> sides = bundle.side_shapes();
  StridedShape src{sides[0].axes, static_cast<uint64_t>(sides[0].base)};
  StridedShape dst{sides[1].axes, static_cast<uint64_t>(sides[1].base)};

  PeIndex pe;
  if (assigned_pe) {
    const uint64_t chip = chip_of_address(bundle.bases[0], source);
    if (chip != assigned_pe->chip.value)
      return err("chip_id_of_address(projection_src.base(), type_src) ({}) != explicitly_assigned_pe_index.chip ({})",
                 chip, assigned_pe->chip.value);
    pe = *assigned_pe;
  } else {
    pe = issuing_pe(bundle, source, destination);
  }

  const bool dram_to_sram = source == B::Dram && destination == B::Sram;
  const bool sram_to_dram = source == B::Sram && destination == B::Dram;
  if (indirect) {
    if (!dram_to_sram && !sram_to_dram) return err("Only dtos or stod supports indirect for now");
    StridedShape& dram = dram_to_sram ? src : dst;
    // The inserted axis needs an existing position (else this stops).
    korvops::insert_axis(dram, AxisSelector::Index{indirect->end}, AxisTagSizeStride{AxisTag::none(), 1, 0});
    korvops::retain_tag(dram, std::span<const AxisSelector>());
    korvops::coalesce_range(dram, indirect->first, indirect->end + 1, true, true);
  }

  const SequencerConfig src_params =
      KV_TRY(coalesce ? to_coalesced_loop_params(src) : to_loop_params<uint64_t>(src));
  const SequencerConfig dst_params =
      KV_TRY(coalesce ? to_coalesced_loop_params(dst) : to_loop_params<uint64_t>(dst));
  TensorDmaDescriptor command =
      KV_TRY(TensorDmaDescriptor::build(src_params, dst_params, source == B::Sram, destination == B::Sram));

  if (indirect) {
    command.indirect_access_kind = dram_to_sram ? 1 : 2;
    const uint64_t after = bundle.axes.size() - indirect->end;
    KV_TRY(set_indirect(command, after, indirect->value));
  }
  return PeDmaCommand{pe, command};
}

}  // namespace korvane::hw
