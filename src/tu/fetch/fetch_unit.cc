#include "tu/fetch/fetch_unit.h"

#include <fmt/format.h>

#include "ir_common/shape/buffer_shape.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::tu {

namespace {

uint64_t multi_shape_volume(const MultiShape& shape) {
  uint64_t v = 1;
  for (const auto& [c, list] : shape.shape) {
    for (const AxisProj& p : list) v *= p.packed_size();
  }
  return v;
}

uint64_t buffer_volume(const BufferShape& shape) { return TensorShape(shape).volume(); }

// Tail packing of the sequencer to the network's packet.
template <class Seq>
Result<void> set_target_tail_volume_of(Seq& seq, uint64_t volume) {
  if constexpr (requires { seq.set_target_tail_volume(volume); }) {
    return seq.set_target_tail_volume(volume);
  } else {
    if (!seq.fetch_size_mode.is_default_preserve_valid_flits()) {
      return err("set_target_tail_volume: FetchSizeMode should be PreserveValidFlits(default)");
    }
    seq.fetch_size_mode = FetchSizeMode{FetchSizeMode::PreserveValidFlits{volume}};
    return {};
  }
}

}  // namespace

Result<FetchUnit> FetchUnit::new_unit(FetchSequencer seq, FetchNetwork net) {
  if (!seq.fetch_size_mode.is_default_preserve_valid_flits()) {
    return FetchUnit{FetchSequencerKind{std::move(seq)}, std::move(net)};
  }
  {
    const BufferShape out = seq.output_shape_or_panic();
    if (buffer_volume(out) != multi_shape_volume(net.input_shape)) {
      return err(
          "FetchUnit before optimize: FetchSequencer output shape volume and FetchNetwork input shape volume should "
          "be equal\nFetchSequencer output shape: {}\nFetchNetwork input shape: {}",
          out, net.input_shape);
    }
  }
  const MultiShape output_before = net.output_shape;
  KV_TRY(set_target_tail_volume_of(seq, net.packet_volume));
  const BufferShape out = seq.output_shape_or_panic();
  KV_TRY(net.resize_packet(out.tail_shape_alignment));
  if (buffer_volume(out) != multi_shape_volume(net.input_shape)) {
    return err(
        "FetchUnit after optimize: FetchSequencer output shape volume and FetchNetwork input shape volume should be "
        "equal\nFetchSequencer output shape: {}\nFetchNetwork input shape: {}",
        out, net.input_shape);
  }
  if (multi_shape_volume(output_before) != multi_shape_volume(net.output_shape)) {
    return err(
        "FetchUnit optimize should preserve FetchNetwork output shape\nFetchNetwork output shape before optimize: "
        "{}\nFetchNetwork output shape after optimize: {}",
        output_before, net.output_shape);
  }
  return FetchUnit{FetchSequencerKind{std::move(seq)}, std::move(net)};
}

Result<void> FetchUnit::set_broadcast_kind(const BroadcastKind& kind) {
  const Result<uint64_t> before = fetch_network.words_per_packet();
  fetch_network.set_broadcast_kind(kind);
  const Result<uint64_t> after = fetch_network.words_per_packet();
  const FetchSequencer* base = fetch_sequencer.as_base();
  if (before != after && base && std::holds_alternative<FetchSizeMode::PreserveValidFlits>(base->fetch_size_mode.value)) {
    return err("do not modify tail volume when mutating FetchNetwork of FetchUnit");
  }
  return {};
}

}  // namespace korvane::tu
