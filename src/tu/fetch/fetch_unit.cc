#include "tu/fetch/fetch_unit.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/global.h"
#include "ir_common/multi_shape/factorize.h"
#include "ir_common/multi_shape/proj_ops.h"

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

// Layouts compared in canonical form; in-slice projections of size 1 may
// stand anywhere. Names go first: the fetch path leaves its working label
// on the packet it moved into the tail.
Result<bool> same_layout(MultiShape a, MultiShape b) {
  for (MultiShape* m : {&a, &b}) {
    KV_TRY(m->clear_aliases_and_sync());
    KV_TRY(m->canonicalize());
  }
  if (a == b) return true;
  auto take_units = [](MultiShape& m) {
    std::vector<AxisProj> units;
    if (ProjList* list = m.shape.find(AxisClass::InSlice)) {
      auto it = std::stable_partition(list->begin(), list->end(),
                                      [](const AxisProj& p) { return p.packed_size() != 1; });
      units.assign(it, list->end());
      list->erase(it, list->end());
    }
    return units;
  };
  const std::vector<AxisProj> ua = take_units(a);
  const std::vector<AxisProj> ub = take_units(b);
  if (!(a == b)) return false;
  auto within = [](const std::vector<AxisProj>& xs, const std::vector<AxisProj>& ys) {
    return std::all_of(xs.begin(), xs.end(), [&](const AxisProj& x) { return std::find(ys.begin(), ys.end(), x) != ys.end(); });
  };
  return within(ua, ub) && within(ub, ua);
}

// The output layout split along the factors of the input's partitioning
// (its axes labelled "#" left out).
Result<MultiShape> factorized_output(const MultiShape& sram_input_shape, const MultiShape& fn_output_shape) {
  const ProjList* partitioning = sram_input_shape.shape.find(AxisClass::Partitioning);
  if (!partitioning) {
    return err("axis_class {} is not member of shape {}", AxisClass::Partitioning, sram_input_shape);
  }
  ProjList level;
  for (const AxisProj& p : *partitioning) {
    const AxisProj::Axis* axis = p.as_axis();
    if (axis && axis->axis.tag.get_label() && axis->axis.tag.get_label()->text() == "#") continue;
    level.push_back(p);
  }
  MultiShape reference;
  KV_TRY(reference.insert_class_at(0, AxisClass::Partitioning, std::move(level), &sram_input_shape.packing));
  MultiShape output = fn_output_shape;
  MultiShape* shapes[] = {&reference, &output};
  KV_TRY(refine_ram_shapes(shapes));
  return output;
}

Result<std::pair<FetchUnit, uint64_t>> build_from_shape(const MultiShape& sram_input_shape,
                                                        const MultiShape& fn_output_shape,
                                                        const ElementType& input_element_type,
                                                        const ElementType& output_element_type,
                                                        const FetchSequencerOptions& options, bool is_main_context,
                                                        std::optional<uint64_t> min_cycles) {
  const MultiShape factorized = KV_TRY(factorized_output(sram_input_shape, fn_output_shape));
  const FetchResult result = KV_TRY(fetch_result(sram_input_shape, factorized,
                                                 {input_element_type, output_element_type}, options,
                                                 is_main_context));

  const auto [topology, f0, f1] = result.broadcast_kind.topology(result.fs_output_shape);
  (void)topology;
  const uint64_t in_slice_volume = result.fs_output_shape.class_volume(AxisClass::InSlice);
  if (result.packet_volume == 0) panic("attempt to divide by zero");
  if (in_slice_volume % result.packet_volume != 0) panic("assertion failed: in_slice_volume % packet_volume == 0");
  const uint64_t packets = in_slice_volume / result.packet_volume;
  const uint64_t flit_elements = output_element_type.codegen_length_from_bytes(global_config().fetch_network_width());
  if (flit_elements == 0) panic("attempt to divide by zero");
  const uint64_t flits_per_packet = (result.packet_volume + flit_elements - 1) / flit_elements;
  uint64_t cycles = f0 * f1 * packets * flits_per_packet;
  if (min_cycles) cycles = std::max(cycles, *min_cycles);

  MultiShapeFetchSequencerArgs args;
  args.fetch_size = input_element_type.codegen_size_in_bytes_with_length(result.fetch_volume);
  args.padding = options.padding;
  args.zero_point_info = options.zero_point_info;
  args.table_lookup = options.table_lookup;
  args.input_element_type = input_element_type;
  args.output_element_type = output_element_type;
  args.input_shape = sram_input_shape;
  args.output_shape = result.fs_output_shape;
  args.is_main_context = is_main_context;
  MultiShapeFetchSequencer seq = KV_TRY(MultiShapeFetchSequencer::new_sequencer(std::move(args)));
  FetchNetwork net = KV_TRY(FetchNetwork::build(seq.output_shape, seq.fetch_mode_with_element_type.output_element_type,
                                                result.broadcast_kind,
                                                PacketVolumeSource{PacketVolumeSource::Given{result.packet_volume}}, 1));
  return std::pair{FetchUnit{FetchSequencerKind{std::move(seq)}, std::move(net)}, cycles};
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
  KV_TRY(seq.set_target_tail_volume(net.packet_volume));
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

Result<std::pair<FetchUnit, uint64_t>> FetchUnit::from_shape(MultiShape sram_input_shape, MultiShape fn_output_shape,
                                                              ElementType input_element_type,
                                                              ElementType output_element_type,
                                                              FetchSequencerOptions options, bool is_main_context,
                                                              std::optional<uint64_t> min_cycles) {
  Result<std::pair<FetchUnit, uint64_t>> built = build_from_shape(
      sram_input_shape, fn_output_shape, input_element_type, output_element_type, options, is_main_context, min_cycles);
  if (!built) {
    return std::unexpected(std::move(built).error().wrap(fmt::format(
        "failed to find sram_input_shape({}) -> fn_output_shape({}) fetch unit", sram_input_shape, fn_output_shape)));
  }
  Result<bool> same = same_layout(built->first.output_shape(), fn_output_shape);
  if (!same || !*same) {
    return err("FetchUnit::from_shape: failed to find exact matching FetchUnit\nfetch_unit.output_shape(): "
               "{}\nexpected fn_output_shape: {}",
               built->first.output_shape(), fn_output_shape);
  }
  return built;
}

Result<FetchUnit> FetchUnit::from_shape_unit(MultiShape sram_input_shape, MultiShape fn_output_shape,
                                             ElementType input_element_type, ElementType output_element_type,
                                             FetchSequencerOptions options, bool is_main_context) {
  auto built = KV_TRY(from_shape(std::move(sram_input_shape), std::move(fn_output_shape), std::move(input_element_type),
                                 std::move(output_element_type), std::move(options), is_main_context, std::nullopt));
  return std::move(built.first);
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
