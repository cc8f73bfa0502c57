#include "tu/fetch/fetch_network.h"

#include <fmt/format.h>

#include <bit>

#include "base/align.h"
#include "base/int_math.h"
#include "base/overloaded.h"
#include "config/global.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::tu {

namespace {

uint64_t flit_length_of(const ElementType& element_type, uint64_t num_channels) {
  return num_channels * element_type.codegen_length_from_bytes(global_config().fetch_network_width());
}

Result<std::pair<MultiShape, MultiShape>> network_shapes(const MultiShape& input, const BroadcastKind& kind,
                                                         uint64_t packet_volume, uint64_t flit_length) {
  FetchNetworkInputShape fn = KV_TRY(FetchNetworkInputShape::create(input, kind, packet_volume, flit_length));
  return fn.shapes();
}

bool all_power_of_two(const MultiShape& shape) {
  for (const auto& [c, list] : shape.shape) {
    for (const AxisProj& p : list) {
      if (!std::has_single_bit(p.packed_size())) return false;
    }
  }
  return true;
}

uint64_t all_axes_volume(const MultiShape& shape) {
  uint64_t v = 1;
  for (const auto& [c, list] : shape.shape) {
    for (const AxisProj& p : list) v *= p.packed_size();
  }
  return v;
}

// The input as a buffer shape: its tail alignment set to `alignment` first.
Result<BufferShape> as_buffer_shape(MultiShape shape, uint64_t alignment) {
  shape.tail_alignment = alignment;
  return MultiShape::to_buffer_shape(std::move(shape));
}

}  // namespace

Result<void> check_custom_broadcast(const MultiShape& input_shape, const BroadcastKind::CustomBroadcast& kind) {
  const MultiShape& target = kind.target_partitioning_shape;
  KV_ENSURE(all_power_of_two(target),
            "target_partitioning_shape.iter_axes().all(|axis|\naxis.size().is_power_of_two())");
  KV_ENSURE(all_axes_volume(target) == global_config().num_slices(),
            "target_partitioning_shape.iter_axes().map(|axis|\naxis.size()).product::<usize>() == "
            "global_config().num_slices()");

  {
    ProjectionOptions options;
    options.ram_classes = {{AxisClass::Partitioning, 1}};
    options.stream_classes = {AxisClass::InSlice};
    auto found = ExtProjection::infer(input_shape, kind.in_slice_broadcast_axes, std::move(options));
    if (!found) return err("in_slice_broadcast_axes should all come from input_partitioning_shape");
    std::optional<int64_t> previous;
    for (const AxisTagSizeStride& a : found->projection.axes) {
      if (a.size > 1 && a.stride == 0) return err("in_slice_broadcast_axes should all come from input_partitioning_shape");
      if (previous && a.stride > *previous) {
        return err("in_slice_broadcast_axes should be in the same order of input partitioning axis");
      }
      previous = a.stride;
    }
  }

  const uint64_t in_slice_volume = input_shape.class_volume(AxisClass::InSlice);
  ProjectionOptions options;
  options.ram_classes = {{AxisClass::Partitioning, in_slice_volume}, {AxisClass::InSlice, 1}};
  options.stream_classes = {AxisClass::Partitioning};
  const ExtProjection p = KV_TRY(ExtProjection::infer(input_shape, target, std::move(options)));
  for (const AxisTagSizeStride& a : p.projection.axes) {
    const uint64_t stride = a.stride < 0 ? uint64_t(0) - uint64_t(a.stride) : uint64_t(a.stride);
    if (stride != 0 && (in_slice_volume == 0 || stride % in_slice_volume != 0)) {
      return err(
          "target partitioning shape should be either broadcast or come from input partitioning shape (do not allow "
          "InterTranspose)");
    }
  }
  return {};
}

Result<FetchNetwork> FetchNetwork::build(MultiShape input_shape, ElementType element_type,
                                         BroadcastKind broadcast_kind, PacketVolumeSource source,
                                         uint64_t num_channels) {
  uint64_t packet_volume = 0;
  if (std::holds_alternative<PacketVolumeSource::LastInSliceAxis>(source.value)) {
    auto last = input_shape.last_in_slice_axis();
    if (!last) panic("called `Option::unwrap()` on a `None` value");
    packet_volume = (*last)->size();
  } else if (std::holds_alternative<PacketVolumeSource::AlignedTail>(source.value)) {
    packet_volume = KV_TRY(input_shape.tail_aligned_volume());
  } else {
    packet_volume = std::get<PacketVolumeSource::Given>(source.value).value;
  }
  const uint64_t flit_length = flit_length_of(element_type, num_channels);
  // A custom broadcast without its stream partitioning streams along its
  // target partitioning (the shape computation treats both alike).
  auto [output_shape, stream_shape] =
      KV_TRY(network_shapes(input_shape, broadcast_kind, packet_volume, flit_length));
  FetchNetwork network{std::move(input_shape), std::move(element_type), num_channels, std::move(broadcast_kind),
                       packet_volume,          std::move(stream_shape), std::move(output_shape), false};
  KV_TRY(network.verify());
  return network;
}

Result<FetchNetwork> FetchNetwork::from_buffer_shape(const BufferShape& shape, ElementType element_type,
                                                     BroadcastKind broadcast_kind, uint64_t num_channels,
                                                     bool auto_merge) {
  const uint64_t packet_volume = shape.aligned_tail_shape_volume();
  std::optional<MultiShape> input = TensorShape(shape).to_multi_shape();
  if (!input) return err("{} is not convertible to MultiShape", shape.to_string());
  // The tail becomes the packet axis.
  if (ProjList* in_slice = input->shape.find(AxisClass::InSlice); in_slice && !in_slice->empty()) {
    in_slice->back().aliases().push_back(AliasKind::outer(AxisTagLabel::from_static(kFetchNetworkPacketLabel)));
  }
  FetchNetwork network = KV_TRY(build(std::move(*input), std::move(element_type), std::move(broadcast_kind),
                                      PacketVolumeSource{PacketVolumeSource::Given{packet_volume}}, num_channels));
  network.auto_merge = auto_merge;
  return network;
}

Result<FetchNetwork> FetchNetwork::from_buffer_shape(const BufferShape& shape, ElementType element_type) {
  return from_buffer_shape(shape, std::move(element_type), BroadcastKind{BroadcastKind::Direct{}}, 1, false);
}

uint64_t FetchNetwork::flit_length() const { return flit_length_of(element_type, num_channels); }

uint64_t FetchNetwork::flit_bytes() const { return num_channels * global_config().fetch_network_width(); }

Result<uint64_t> FetchNetwork::words_per_packet() const {
  const uint64_t sram = global_config().sram_access_width();
  const uint64_t bytes = element_type.codegen_size_in_bytes_with_length(packet_volume);
  if (sram == 0) panic("attempt to calculate the remainder with a divisor of zero");
  if (bytes % sram != 0) return err("aligned_tail_shape_volume should be multiples of sram_access_width");
  const uint64_t words = bytes / sram;
  if (words < 1 || words > 65535) return err("unsupported broadcast kind, words_per_packet = {}", words);
  return words;
}

uint64_t FetchNetwork::flits_per_packet() const {
  auto words = words_per_packet();
  if (!words) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", words.error().message()));
  const Config& cfg = global_config();
  if (cfg.sram_access_width() == 0) panic("attempt to divide by zero");
  const uint64_t per_flit = num_channels * (cfg.fetch_network_width() / cfg.sram_access_width());
  if (per_flit == 0) panic("attempt to divide by zero");
  return (*words + per_flit - 1) / per_flit;
}

uint64_t FetchNetwork::aligned_stream_volume() const {
  const uint64_t flit = element_type.codegen_length_from_bytes(global_config().fetch_network_width());
  const uint64_t packet = flits_per_packet() * flit;
  if (packet == 0) panic("attempt to divide by zero");
  return align::align_up(input_shape.class_volume(AxisClass::InSlice), packet);
}

uint64_t FetchNetwork::num_packets() const {
  const uint64_t sram = global_config().sram_access_width();
  const uint64_t bytes = element_type.codegen_size_in_bytes_with_length(
      static_cast<uint64_t>(all_axes_volume(input_shape)));
  auto words = words_per_packet();
  if (!words) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", words.error().message()));
  if (sram == 0) panic("attempt to divide by zero");
  if (bytes % sram != 0) panic("assertion failed: bytes.is_multiple_of(sram_access_width)");
  const uint64_t total = bytes / sram;
  if (total % *words != 0) panic("assertion failed: words.is_multiple_of(words_per_packet)");
  return total / *words;
}

uint64_t FetchNetwork::num_output_flits() const {
  const uint64_t f = flit_length();
  if (f == 0) panic("attempt to divide by zero");
  const uint64_t v = all_axes_volume(output_shape);
  if (v % f != 0) panic("assertion failed: volume.is_multiple_of(flit_length)");
  return v / f;
}

uint8_t FetchNetwork::channel_config() const {
  if (num_channels == 1) return 0;
  if (num_channels == 2) return 1;
  KV_PANIC("internal error: entered unreachable code: num_channels = {}", num_channels);
}

std::tuple<FetchNetworkTopology, uint64_t, uint64_t> FetchNetwork::topology() const {
  return broadcast_kind.topology(input_shape);
}

Result<BufferShape> FetchNetwork::input_buffer_shape() const { return as_buffer_shape(input_shape, packet_volume); }

Result<BufferShape> FetchNetwork::output_buffer_shape() const {
  const uint64_t f = flit_length();
  if (f == 0) panic("attempt to divide by zero");
  const uint64_t aligned = (packet_volume + f - 1) / f * f;
  BufferShape b = KV_TRY(as_buffer_shape(output_shape, aligned));
  b.tail_shape_alignment = output_shape.tail_alignment;
  return b;
}

Result<void> FetchNetwork::resize_packet(uint64_t alignment) {
  auto [index, view] = KV_TRY(input_shape.get_labelled(AxisClass::InSlice, kFetchNetworkPacketLabel));
  (void)index;
  if (alignment == 0) panic("attempt to calculate the remainder with a divisor of zero");
  AxisProj& packet = *view.projection;
  const uint64_t size = packet.packed_size();
  if (size % alignment != 0) packet.pad(0, alignment - size % alignment);
  packet_volume = packet.packed_size();
  input_shape.tail_alignment = alignment;
  auto [output, stream] = KV_TRY(network_shapes(input_shape, broadcast_kind, packet_volume, flit_length()));
  output_shape = std::move(output);
  stream_shape = std::move(stream);
  return verify();
}

void FetchNetwork::set_broadcast_kind(BroadcastKind kind) {
  auto buffer = input_buffer_shape();
  if (!buffer) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", buffer.error().message()));
  auto rebuilt = from_buffer_shape(*buffer, element_type, std::move(kind), num_channels, auto_merge);
  if (!rebuilt) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", rebuilt.error().message()));
  *this = std::move(*rebuilt);
}

void FetchNetwork::replace_input_axes(BufferShapeAxisList list, std::vector<AxisTagSize> axes) {
  auto buffer = input_buffer_shape();
  if (!buffer) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", buffer.error().message()));
  switch (list) {
    case BufferShapeAxisList::Chip: buffer->chip_shape = std::move(axes); break;
    case BufferShapeAxisList::Cluster: buffer->cluster_shape = std::move(axes); break;
    case BufferShapeAxisList::Partitioning: buffer->partitioning_shape = std::move(axes); break;
    case BufferShapeAxisList::InSlice: buffer->in_slice_shape = std::move(axes); break;
    case BufferShapeAxisList::Tail: buffer->tail_shape = std::move(axes); break;
  }
  auto rebuilt = from_buffer_shape(*buffer, element_type, broadcast_kind, num_channels, auto_merge);
  if (!rebuilt) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", rebuilt.error().message()));
  *this = std::move(*rebuilt);
}

Result<void> FetchNetwork::verify() const {
  KV_TRY(words_per_packet());
  using K = BroadcastKind;
  if (const auto* custom = std::get_if<K::CustomBroadcast>(&broadcast_kind.value)) {
    return check_custom_broadcast(input_shape, *custom);
  }
  if (const auto* c = std::get_if<K::CustomDim1Broadcast>(&broadcast_kind.value)) {
    const auto& axes = c->broadcast_axes;
    if (axes.empty()) return err("CustomDim1Broadcast should have at least one axis");
    for (size_t i = 0; i + 1 < axes.size(); ++i) {
      if (axes[i].class_stride != axes[i + 1].class_stride * axes[i + 1].size) {
        return err("CustomDim1Broadcast should have consecutive axes");
      }
    }
    for (const CustomBroadcastAxisInfo& a : axes) {
      KV_ENSURE(std::has_single_bit(a.size), "broadcast_axes.iter().all(|axis| axis.size.is_power_of_two())");
    }
    return {};
  }
  if (const auto* l = std::get_if<K::Dim1Leftward>(&broadcast_kind.value); l && l->dim1_volume <= 2) {
    return err("This is not HW restriction. BufferShape cannot express non-2's power axis with size 1");
  }
  return {};
}

Result<ExtProjection> FetchNetwork::projection(bool to_output) const {
  using K = BroadcastKind;
  if (std::holds_alternative<K::Dim1Leftward>(broadcast_kind.value) ||
      std::holds_alternative<K::Dim1Rightward>(broadcast_kind.value)) {
    panic("not implemented");
  }
  const MultiShape& target = to_output ? output_shape : stream_shape;
  ProjectionOptions options;
  options.ram_classes = input_shape.class_strides(false);
  options.stream_classes = target.classes();
  ExtProjection p = KV_TRY(ExtProjection::infer(input_shape, target, std::move(options)));
  if (!p.is_direct()) return err("indirect_map is not empty");
  return p;
}

std::string FetchNetwork::debug_string() const {
  auto words = words_per_packet();
  if (!words) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", words.error().message()));
  return fmt::format(
      "FetchNetwork {{ input_shape: {}, stream_shape: {}, output_shape: {}, flit_length: {}, element_type: {}, "
      "words_per_packet: {}, broadcast_kind: {} }}",
      input_shape, stream_shape, output_shape, flit_length(), korvane::debug_string(element_type), *words,
      broadcast_kind.debug());
}

}  // namespace korvane::tu
