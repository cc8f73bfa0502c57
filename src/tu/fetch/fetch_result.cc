#include "tu/fetch/fetch_result.h"

#include <numeric>

#include <fmt/format.h>

#include "config/global.h"
#include "ir_common/fetch_cast.h"
#include "ir_common/multi_shape/array_view.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/projection/projection.h"
#include "tu/fetch/custom_base_broadcast.h"
#include "tu/fetch/fetch_layout.h"
#include "tu/fetch/fetch_rules.h"

namespace korvane::tu {

namespace {

bool is_int4_to_int32(const ElementType& in, const ElementType& out) {
  return type_conversion(in, out) == TypeConversion::Int4ToInt32;
}

uint64_t elements_per_flit(const ElementType& t) {
  return t.codegen_length_from_bytes(global_config().fetch_network_width());
}

// The network output with its innermost flit of in-slice axes as the access
// part, labelled "packet_out".
Result<MultiShape> move_packet_into_tail(MultiShape shape, const ElementType& output_element_type) {
  const ProjList* access = shape.shape.find(AxisClass::Access);
  if (access && !access->empty()) return err("tail should be empty before moving packet");
  const uint64_t flit = elements_per_flit(output_element_type);
  const uint64_t position =
      KV_TRY(shape.pack_range(AxisClass::InSlice, 1, flit, AxisTagLabel::from_static("packet_out"))).first;
  AxisProj packet = KV_TRY(shape.remove_projection_at(AxisClass::InSlice, position));
  if (access) {
    shape.shape.find(AxisClass::Access)->push_back(std::move(packet));
  } else {
    KV_TRY(shape.insert_class_at(shape.shape.size(), AxisClass::Access, ProjList{std::move(packet)}, nullptr));
  }
  return shape;
}

}  // namespace

Result<uint64_t> fetch_volume_for(uint64_t c, uint64_t packet, const ElementType& in, const ElementType& out,
                                  const FetchSequencerOptions& options, bool is_main_context) {
  const Config& config = global_config();
  const bool i4_i32 = is_int4_to_int32(in, out);
  std::vector<uint64_t> sizes = KV_TRY(config.sub_fetch_unit_fetch_sizes(is_main_context, i4_i32));
  std::sort(sizes.rbegin(), sizes.rend());
  const uint64_t flit = elements_per_flit(out);
  for (uint64_t w : sizes) {
    const uint64_t n = in.codegen_length_from_bytes(w);
    if (n == 0) continue;
    if (const auto& t = options.table_lookup) {
      const uint64_t b = in.size_in_bits() * (t->is_paired_key_value ? 2 : 1) * t->table_dup_count;
      if (b == 0 || (8 * w) % b != 0) continue;
      if (in.size_in_bits() != 4 && w < config.sram_access_width()) continue;
      if (c % n == 0) return n;
    } else {
      const uint64_t v = std::gcd(c, packet);
      if (!(w >= config.sram_access_width() || i4_i32)) continue;
      if (n > flit) continue;
      if (v % n == 0) return n;
    }
  }
  return err("No valid fetch size found");
}

namespace {

Result<FetchResult> evaluate(const MultiShape& sram_input_shape, const MultiShape& fs_output_shape,
                             const MultiShape& fn_output_shape, const ElementType& in, const ElementType& out,
                             const FetchSequencerOptions& options, bool is_main_context, uint64_t granule,
                             uint64_t fn_packet) {
  auto [kind, packet] = KV_TRY(classify_broadcast_kind(fs_output_shape, fn_output_shape, true, fn_packet, granule));
  auto [c, entries] = KV_TRY(packet_volume_of(fs_output_shape, sram_input_shape));
  KV_TRY(check_packet_not_broadcast(entries, packet));
  const uint64_t fetch_volume = KV_TRY(fetch_volume_for(c, packet, in, out, options, is_main_context));
  if (fs_output_shape.class_volume(AxisClass::InSlice) % fetch_volume != 0) {
    return err("fetch volume does not divide in-slice volume");
  }
  return FetchResult{fs_output_shape, std::move(kind), packet, fetch_volume};
}

}  // namespace

Result<std::pair<uint64_t, std::vector<AxisTagSizeStride>>> packet_volume_of(const MultiShape& stream,
                                                                               const MultiShape& ram) {
  ProjectionOptions options;
  options.ram_classes = {{AxisClass::InSlice, 1}};
  options.stream_classes = {AxisClass::InSlice};
  const ExtProjection projection = KV_TRY(project_ram_shape(ram, stream, options));
  const std::vector<AxisTagSizeStride>& axes = projection.projection.axes;
  // The innermost run that continues from stride 1.
  uint64_t volume = 1;
  for (size_t i = axes.size(); i-- > 0;) {
    if (axes[i].size == 1) continue;
    if (axes[i].stride != static_cast<int64_t>(volume)) break;
    volume *= axes[i].size;
  }
  return std::pair{volume, axes};
}

Result<void> check_packet_not_broadcast(std::span<const AxisTagSizeStride> axes, uint64_t packet_volume) {
  uint64_t inner = 1;
  for (size_t i = axes.size(); i-- > 0;) {
    if (inner < packet_volume && axes[i].size != 1 && axes[i].stride == 0) {
      return err("packet part should not be broadcasted");
    }
    inner *= axes[i].size;
  }
  return {};
}

Result<FetchResult> fetch_result_for(const MultiShape& sram_input_shape, const MultiShape& fn_output_shape,
                                     const MultiShape& fn_output_with_packet, const ElementType& in,
                                     const ElementType& out, const FetchSequencerOptions& options,
                                     bool is_main_context) {
  const Config& config = global_config();
  const bool i4_i32 = is_int4_to_int32(in, out);
  const uint64_t g_in = i4_i32 ? 4 : in.codegen_length_from_bytes(config.sram_access_width());
  const uint64_t g_out = i4_i32 ? 4 : out.codegen_length_from_bytes(config.sram_access_width());
  const uint64_t granule = std::lcm(g_in, g_out);

  // The in-slice axes the sequencer delivers: those the network reads from
  // the input's own slice.
  PartitioningAndInSliceCasts casts = KV_TRY(partitioning_and_in_slice_casts(sram_input_shape, fn_output_with_packet));
  const auto named = KV_TRY(name_cast_axes_copy(casts.in_slice, casts.layout, AxisClass::InSlice));
  ProjList head_list;
  for (const auto& [cast, projection] : named) {
    if (cast.is_direct() || cast.is_from_in_slice()) head_list.push_back(projection);
  }
  MultiShape head = sram_input_shape;
  head.shape.insert_or_assign(AxisClass::InSlice, head_list);
  const std::span<const AxisProj> access = fn_output_with_packet.get_shape(AxisClass::Access);

  std::vector<MultiShape> candidates;
  {
    MultiShape untrimmed = head;
    ProjList* list = untrimmed.shape.find(AxisClass::InSlice);
    list->insert(list->end(), access.begin(), access.end());
    for (const auto& [k, v] : fn_output_with_packet.packing.map) untrimmed.packing.map.insert_or_assign(k, v);
    untrimmed.offset_shape = fn_output_with_packet.offset_shape;
    untrimmed.indirect_vecs = fn_output_with_packet.indirect_vecs;
    KV_TRY(untrimmed.resync_class(AxisClass::InSlice));
    candidates.push_back(std::move(untrimmed));
  }
  if (!options.padding && !access.empty()) {
    auto trimmed = [&]() -> Result<MultiShape> {
      MultiShape packed = fn_output_with_packet;
      auto [position, packet] =
          KV_TRY(pack_positions(packed, AxisClass::Access, 0, access.size(), "packet_out"));
      AxisProj::Pack* pack = packet.as_pack();
      if (!pack) return err("packet is not a pack");
      const uint64_t flit = elements_per_flit(out);
      const uint64_t size = packet.packed_size();
      const uint64_t unpadded = size - pack->sub_shape.rpad;
      const uint64_t padded = (unpadded + granule - 1) / granule * granule;
      pack->sub_shape.rpad += padded - unpadded;
      if ((size + flit - 1) / flit != (packet.packed_size() + flit - 1) / flit) {
        return err("number of flits in a packet should not change");
      }
      MultiShape candidate = head;
      candidate.shape.find(AxisClass::InSlice)->push_back(packet);
      for (const auto& [k, v] : packed.packing.map) candidate.packing.map.insert_or_assign(k, v);
      KV_TRY(candidate.remove_marker(AxisClass::InSlice, "packet_out"));
      candidate.offset_shape = packed.offset_shape;
      candidate.indirect_vecs = packed.indirect_vecs;
      KV_TRY(candidate.resync_class(AxisClass::InSlice));
      (void)position;
      return candidate;
    }();
    if (trimmed) candidates.push_back(*std::move(trimmed));
  }

  std::optional<Error> first_error;
  std::optional<FetchResult> best;
  uint64_t best_fetches = 0;
  for (const MultiShape& candidate : candidates) {
    Result<FetchResult> r =
        evaluate(sram_input_shape, candidate, fn_output_shape, in, out, options, is_main_context, granule,
                 fn_output_with_packet.class_volume(AxisClass::Access));
    if (!r) {
      if (!first_error) first_error = r.error();
      continue;
    }
    const uint64_t fetches = candidate.class_volume(AxisClass::InSlice) / r->fetch_volume;
    if (!best || fetches < best_fetches || (fetches == best_fetches && r->fetch_volume < best->fetch_volume)) {
      best = *std::move(r);
      best_fetches = fetches;
    }
  }
  if (best) return *std::move(best);
  return std::unexpected(*std::move(first_error));
}

Result<FetchResult> fetch_result(const MultiShape& sram_input_shape, const MultiShape& fn_output_shape,
                                 const std::pair<ElementType, ElementType>& element_types,
                                 const FetchSequencerOptions& options, bool is_main_context) {
  const auto& [in, out] = element_types;
  const MultiShape with_packet = KV_TRY(move_packet_into_tail(fn_output_shape, out));
  {
    ProjectionOptions projection_options;
    projection_options.ram_classes = {{AxisClass::Partitioning, 1}};
    projection_options.stream_classes = {AxisClass::Access};
    const ExtProjection packet = KV_TRY(project_ram_shape(sram_input_shape, with_packet, projection_options));
    for (const AxisTagSizeStride& a : packet.projection.axes) {
      if (a.stride != 0) return err("packet axis should not be from sram_input Partitioning shape");
    }
  }
  const std::vector<MultiShape> inputs = KV_TRY(custom_base_applied_sram_input_shapes(sram_input_shape, with_packet));
  for (const MultiShape& input : inputs) {
    Result<FetchResult> r = fetch_result_for(input, fn_output_shape, with_packet, in, out, options, is_main_context);
    if (r) return r;
  }
  return err("no valid fs output shape candidate found");
}

}  // namespace korvane::tu
