#include "ir_common/axis/fetch_network.h"

#include <bit>
#include <string>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "base/overloaded.h"
#include "config/global.h"
#include "ir_common/fetch_cast.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/projection/projection.h"

namespace korvane {

namespace {

constexpr std::string_view kPacket = "fn_packet";

std::string tile_text(const std::optional<AxisProj>& p) {
  return p ? fmt::format("Some({})", *p) : std::string("None");
}

uint64_t packed_size_of(const AxisProj& p) { return p.packed_size(); }

// The projection carrying the alias name: `Partitioning` first, then
// `InSlice`.
const AxisProj* find_alias(const MultiShape& shape, std::string_view name) {
  for (AxisClass c : {AxisClass::Partitioning, AxisClass::InSlice}) {
    if (auto found = shape.position_of_label(c, name)) return found->second;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// BroadcastKind

std::string_view BroadcastKind::name() const {
  static constexpr std::string_view kNames[] = {"Direct",
                                                "Transpose",
                                                "Dim0Broadcast",
                                                "Dim1Broadcast",
                                                "InterTranspose",
                                                "TransposedDim1Broadcast",
                                                "Dim1Leftward",
                                                "Dim1Rightward",
                                                "CustomDim1Broadcast",
                                                "CustomBroadcast"};
  return kNames[value.index()];
}

std::string BroadcastKind::debug() const {
  const std::string n(name());
  return std::visit(
      Overloaded{
          [&](const Direct&) { return n; },
          [&](const Transpose& k) {
            return fmt::format("{} {{ dim0_volume: {}, dim1_volume: {} }}", n, k.dim0_volume, k.dim1_volume);
          },
          [&](const Dim1Leftward& k) {
            return fmt::format("{} {{ dim0_volume: {}, dim1_volume: {} }}", n, k.dim0_volume, k.dim1_volume);
          },
          [&](const Dim1Rightward& k) {
            return fmt::format("{} {{ dim0_volume: {}, dim1_volume: {} }}", n, k.dim0_volume, k.dim1_volume);
          },
          [&](const InterTranspose& k) {
            return fmt::format("{} {{ dim0_volume: {}, dim1_volume: {}, dim0_chunk_volume: {} }}", n, k.dim0_volume,
                               k.dim1_volume, k.dim0_chunk_volume);
          },
          [&](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, CustomDim1Broadcast>) {
              std::string axes;
              for (size_t i = 0; i < k.broadcast_axes.size(); ++i) {
                const auto& a = k.broadcast_axes[i];
                axes += fmt::format("{}CustomBroadcastAxisInfo {{ class_stride: {}, size: {}, slice_size: {} }}",
                                    i ? ", " : "", a.class_stride, a.size, a.slice_size);
              }
              return fmt::format("{} {{ broadcast_axes: [{}], dim0_chunk_volume: {} }}", n, axes,
                                 k.dim0_chunk_volume);
            } else if constexpr (std::is_same_v<K, CustomBroadcast>) {
              return fmt::format(
                  "{} {{ target_partitioning_shape: {:#}, in_slice_broadcast_axes: {:#}, stream_partitioning_shape: "
                  "{} }}",
                  n, k.target_partitioning_shape, k.in_slice_broadcast_axes,
                  k.stream_partitioning_shape ? fmt::format("Some({:#})", *k.stream_partitioning_shape)
                                              : std::string("None"));
            } else {
              return fmt::format("{} {{ dim0_volume: {}, dim1_volume: {}, dim0_chunk_volume: {}, tile_label: {} }}",
                                 n, k.dim0_volume, k.dim1_volume, k.dim0_chunk_volume, tile_text(k.tile_label));
            }
          },
      },
      value);
}

std::tuple<FetchNetworkTopology, uint64_t, uint64_t> BroadcastKind::topology(const MultiShape& input_shape) const {
  using T = FetchNetworkTopology;
  return std::visit(
      Overloaded{
          [](const Direct&) { return std::tuple{T::Direct, uint64_t{1}, uint64_t{1}}; },
          [](const Transpose& k) { return std::tuple{T::Transpose, k.dim0_volume, k.dim1_volume}; },
          [](const Dim0Broadcast& k) { return std::tuple{T::Dim0Broadcast, k.dim0_volume, k.dim1_volume}; },
          [](const Dim1Broadcast& k) { return std::tuple{T::Dim1Broadcast, k.dim0_volume, k.dim1_volume}; },
          [](const InterTranspose& k) { return std::tuple{T::InterTranspose, k.dim0_volume, k.dim1_volume}; },
          [](const TransposedDim1Broadcast& k) {
            return std::tuple{T::TransposedDim1Broadcast, k.dim0_volume, k.dim1_volume};
          },
          [](const Dim1Leftward& k) { return std::tuple{T::Dim1Leftward, k.dim0_volume, k.dim1_volume}; },
          [](const Dim1Rightward& k) { return std::tuple{T::Dim1Rightward, k.dim0_volume, k.dim1_volume}; },
          [](const CustomDim1Broadcast& k) {
            if (k.broadcast_axes.empty()) panic_unwrap_none();
            const CustomBroadcastAxisInfo& first = k.broadcast_axes.front();
            const uint64_t last = k.broadcast_axes.back().class_stride;
            return std::tuple{T::Custom, last, div_or_panic(mul_or_panic(first.class_stride, first.size), last)};
          },
          [&](const CustomBroadcast& k) {
            return std::tuple{T::Custom, custom_broadcast_dim0_volume(input_shape, k, k.stream_partitioning_shape),
                              uint64_t{1}};
          },
      },
      value);
}

BroadcastKind BroadcastKind::scale_dim0_chunk(uint64_t factor) && {
  if (factor == 1) return std::move(*this);
  if (auto* k = std::get_if<Dim0Broadcast>(&value)) {
    k->dim0_chunk_volume = mul_or_panic(k->dim0_chunk_volume, factor);
  } else if (auto* t = std::get_if<InterTranspose>(&value)) {
    t->dim0_chunk_volume = mul_or_panic(t->dim0_chunk_volume, factor);
  } else if (std::holds_alternative<Dim1Broadcast>(value) || std::holds_alternative<TransposedDim1Broadcast>(value) ||
             std::holds_alternative<CustomDim1Broadcast>(value)) {
    panic_unreachable(fmt::format("unsupported dim0 chunk scaling of {}", debug()));
  }
  return std::move(*this);
}

Result<Projection> class_read_projection(MultiShape ram, const MultiShape& stream, AxisClass c) {
  ExtProjection p = KV_TRY(
      ExtProjection::infer(std::move(ram), stream, ProjectionOptions::for_class(false, c, false)));
  if (!p.indirect_map.indirect_vecs.empty()) return err("indirect_map is not empty");
  return std::move(p.projection);
}

namespace {

Projection partitioning_projection(MultiShape ram, const MultiShape& stream) {
  return unwrap(class_read_projection(std::move(ram), stream, AxisClass::Partitioning));
}

MultiShape without_offsets(MultiShape s) {
  s.offset_shape = OffsetShape{};
  return s;
}

}  // namespace

uint64_t BroadcastKind::custom_broadcast_dim0_volume(const MultiShape& input_shape, const CustomBroadcast& kind,
                                                     const std::optional<MultiShape>& stream_partitioning_shape) {
  if (stream_partitioning_shape) {
    const Projection a = partitioning_projection(without_offsets(input_shape), *stream_partitioning_shape);
    const Projection b = partitioning_projection(kind.target_partitioning_shape, *stream_partitioning_shape);
    if (a.axes != b.axes) panic("not implemented: All the stream partitioning cases are not supported yet.");
    const int64_t diff = a.base - b.base;
    const uint64_t d = diff < 0 ? uint64_t(0) - uint64_t(diff) : uint64_t(diff);
    return std::bit_ceil(d + 1);
  }
  const Projection a = partitioning_projection(without_offsets(input_shape), kind.target_partitioning_shape);
  const FetchNetworkCasts casts = split_casts(a.axes, 1, false);
  for (const CastInfo& c : casts.partitioning.casts) {
    if (!c.is_direct()) return mul_or_panic(c.stride, c.size);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// FnAlias

std::string_view FnAlias::name() const {
  static constexpr std::string_view kNames[] = {"DIM2",           "DIM1",           "DIM0", "InSliceHead",
                                                "InSliceDIM1Chunk", "InSliceDIM0Chunk", "Tiled"};
  return kNames[value.index()];
}

std::string FnAlias::debug() const {
  const auto* t = std::get_if<Tiled>(&value);
  if (!t) return std::string(name());
  std::string parts;
  for (size_t i = 0; i < t->parts.size(); ++i) parts += (i ? ", " : "") + t->parts[i].debug();
  return fmt::format("Tiled([{}], {})", parts, tile_text(t->tile_axis));
}

Result<AxisProj> FnAlias::packed_axes(const MultiShape& shape, const FnAlias& alias) {
  const AxisProj* p = find_alias(shape, alias.name());
  if (!p) return err("Cannot find packed_axes: {}", alias.debug());
  return *p;
}

uint64_t FnAlias::packed_size(const MultiShape& shape, const FnAlias& alias) {
  const AxisProj* p = find_alias(shape, alias.name());
  if (!p) panic_unwrap_none();
  return packed_size_of(*p);
}

AxisProj FnAlias::to_axis(const MultiShape& shape, const FnAlias& alias) {
  const auto* t = std::get_if<Tiled>(&alias.value);
  if (!t) {
    return unwrap(packed_axes(shape, alias));
  }
  uint64_t volume = 1;
  for (const FnAlias& part : t->parts) volume = mul_or_panic(volume, packed_size(shape, part));
  if (!t->tile_axis) {
    return AxisProj::new_axis(BaseAxis::tile(), AxisTag::label_stride(AxisTagLabel::from_static("#"), 1), volume);
  }
  KV_ASSERT(t->tile_axis->packed_size() == volume, "tile_axis.size() == tiled_volume");
  return *t->tile_axis;
}

// ---------------------------------------------------------------------------
// Projection padding

void pad_left(AxisProj& projection, uint64_t n) {
  if (!projection.is_pack()) projection = AxisProj::pack({std::move(projection)});
  projection.as_pack()->sub_shape.lpad += n;
  projection.collapse();
}

uint64_t align_up_projection(AxisProj& projection, Packing* packing, uint64_t m) {
  if (m == 0) panic("attempt to calculate the remainder with a divisor of zero");
  const uint64_t b = projection.packed_size();
  const uint64_t c = b % m == 0 ? b : (b / m + 1) * m;
  if (auto* p = projection.as_pack()) {
    p->sub_shape.rpad += c - b;
  } else if (b < c) {
    projection = AxisProj::sync_pack(std::move(projection), packing, 1, c);
  }
  return c - b;
}

// ---------------------------------------------------------------------------
// FetchNetworkInputShape

namespace {

AxisTagLabel label(std::string_view name) { return AxisTagLabel::from_static(name); }

const ProjList& class_list(const MultiShape& s, AxisClass c) {
  static const ProjList kEmpty;
  const ProjList* l = s.shape.find(c);
  return l ? *l : kEmpty;
}

}  // namespace

Result<FetchNetworkInputShape> FetchNetworkInputShape::create(MultiShape input_shape, BroadcastKind kind,
                                                              uint64_t packet_volume, uint64_t flit_length) {
  MultiShape& s = input_shape;
  KV_TRY(s.pack_range(AxisClass::InSlice, 1, packet_volume, label(kPacket)));
  const bool passes = kind.is_direct() || std::holds_alternative<BroadcastKind::CustomDim1Broadcast>(kind.value) ||
                      std::holds_alternative<BroadcastKind::CustomBroadcast>(kind.value);
  if (!passes) {
    uint64_t d0 = 0, d1 = 0;
    std::optional<uint64_t> chunk;
    std::visit(Overloaded{
                   [&](const BroadcastKind::Transpose& k) { d0 = k.dim0_volume, d1 = k.dim1_volume; },
                   [&](const BroadcastKind::Dim1Leftward& k) { d0 = k.dim0_volume, d1 = k.dim1_volume; },
                   [&](const BroadcastKind::Dim1Rightward& k) { d0 = k.dim0_volume, d1 = k.dim1_volume; },
                   [&](const BroadcastKind::Dim0Broadcast& k) {
                     d0 = k.dim0_volume, d1 = k.dim1_volume, chunk = k.dim0_chunk_volume;
                   },
                   [&](const BroadcastKind::Dim1Broadcast& k) {
                     d0 = k.dim0_volume, d1 = k.dim1_volume, chunk = k.dim0_chunk_volume;
                   },
                   [&](const BroadcastKind::TransposedDim1Broadcast& k) {
                     d0 = k.dim0_volume, d1 = k.dim1_volume, chunk = k.dim0_chunk_volume;
                   },
                   [&](const BroadcastKind::InterTranspose& k) {
                     d0 = k.dim0_volume, d1 = k.dim1_volume, chunk = k.dim0_chunk_volume;
                   },
                   [](const auto&) {},
               },
               kind.value);
    const uint64_t d = mul_or_panic(d0, d1);
    // The partitioning packs keep the class volume, so the kind is checked
    // against it before they run (a too large kind would fail inside them).
    const uint64_t t = s.class_volume(AxisClass::Partitioning);
    if (d == 0) panic("attempt to calculate the remainder with a divisor of zero");
    if (d > t) return err("Invalid BroadcastKind: {}", kind.debug());
    KV_TRY(s.pack_range(AxisClass::Partitioning, 1, d0, label("DIM0")));
    KV_TRY(s.pack_range(AxisClass::Partitioning, d0, d, label("DIM1")));
    auto [packet_index, packet] = KV_TRY(s.index_of_label(AxisClass::InSlice, kPacket));
    const uint64_t p = packet->packed_size();
    uint64_t k = packet_index;
    if (chunk) {
      const uint64_t pc = mul_or_panic(p, *chunk);
      k = KV_TRY(s.pack_range(AxisClass::InSlice, p, pc, label("InSliceDIM0Chunk"))).first;
      if (std::holds_alternative<BroadcastKind::InterTranspose>(kind.value)) {
        k = KV_TRY(s.pack_range(AxisClass::InSlice, pc, mul_or_panic(pc, d1), label("InSliceDIM1Chunk"))).first;
      }
    }
    KV_TRY(s.pack_range(AxisClass::Partitioning, d, t - t % d, label("DIM2")));
    if (k > 0) {
      KV_TRY(s.pack_positions(AxisClass::InSlice, 0, k, label("InSliceHead")));
    } else {
      KV_TRY(s.insert_projection(AxisClass::InSlice, 0,
                                 with_outer_and_inner_alias(AxisProj::empty_pack(1), label("InSliceHead"))));
    }
  }
  return FetchNetworkInputShape{std::move(input_shape), std::move(kind), flit_length};
}

Result<MultiShape> FetchNetworkInputShape::build_stream_shape(const MultiShape& shape,
                                                              const std::vector<FnAlias>& partitioning,
                                                              const std::vector<FnAlias>& in_slice) {
  ProjList part_axes;
  for (const FnAlias& a : partitioning) part_axes.push_back(FnAlias::to_axis(shape, a));
  const AxisProj packet = *KV_TRY(shape.index_of_label(AxisClass::InSlice, kPacket)).second;
  ProjList slice_axes;
  for (const FnAlias& a : in_slice) slice_axes.push_back(FnAlias::to_axis(shape, a));
  slice_axes.push_back(packet);
  MultiShape out = shape;
  if (ProjList* l = out.shape.find(AxisClass::Partitioning)) *l = std::move(part_axes);
  if (ProjList* l = out.shape.find(AxisClass::InSlice)) *l = std::move(slice_axes);
  for (const FnAlias& a : partitioning) KV_TRY(out.remove_marker(AxisClass::Partitioning, a.name()));
  for (const FnAlias& a : in_slice) KV_TRY(out.remove_marker(AxisClass::InSlice, a.name()));
  return out;
}

Result<MultiShape> FetchNetworkInputShape::custom_dim1_broadcast_stream_shape(
    MultiShape shape, const std::vector<CustomBroadcastAxisInfo>& axes) {
  constexpr std::string_view kAxis = "custom_br_axis";
  for (const CustomBroadcastAxisInfo& info : axes) {
    KV_TRY(shape.pack_range(AxisClass::Partitioning, info.class_stride, mul_or_panic(info.class_stride, info.size),
                            label(kAxis)));
    auto [index, view] = KV_TRY(shape.get_labelled(AxisClass::Partitioning, kAxis));
    (void)index;
    AxisProj kept = *view.projection;
    const AxisTag old_tag = kept.is_sym_axis() ? kept.as_sym_axis()->axis.tag : kept.tag_size().tag;
    AxisProj tile = AxisProj::new_axis(
        BaseAxis::tile(), AxisTag::label_stride(AxisTagLabel::owned(fmt::format("{}", old_tag)), 1),
        kept.packed_size());
    // The tile keeps the alias until the name is removed below.
    tile.aliases() = kept.aliases();
    *view.projection = std::move(tile);
    if (info.slice_size != 1) {
      KV_TRY(kept.slice(nullptr, nullptr, 0, info.slice_size));
      kept.remove_alias(kAxis);
      const uint64_t at = KV_TRY(shape.index_of_label(AxisClass::InSlice, kPacket)).first;
      KV_TRY(shape.insert_projection(AxisClass::InSlice, at, std::move(kept)));
    }
    KV_TRY(shape.remove_marker(AxisClass::Partitioning, kAxis));
  }
  return shape;
}

Result<std::pair<MultiShape, MultiShape>> FetchNetworkInputShape::shapes() const {
  using K = BroadcastKind;
  using A = FnAlias;
  const A dim2{A::DIM2{}}, dim1{A::DIM1{}}, dim0{A::DIM0{}}, head{A::InSliceHead{}}, d1c{A::InSliceDIM1Chunk{}},
      d0c{A::InSliceDIM0Chunk{}};
  const MultiShape& in = input_shape;
  MultiShape s;
  const BroadcastKind& kind = broadcast_kind;
  if (kind.is_direct()) {
    s = in;
  } else if (std::holds_alternative<K::Transpose>(kind.value)) {
    s = KV_TRY(build_stream_shape(in, {dim2, dim0, dim1}, {head}));
  } else if (const auto* k = std::get_if<K::Dim0Broadcast>(&kind.value)) {
    s = KV_TRY(build_stream_shape(in, {dim2, A::tiled({dim1, dim0}, k->tile_label)}, {head, dim1, d0c, dim0}));
  } else if (const auto* k1 = std::get_if<K::Dim1Broadcast>(&kind.value)) {
    s = KV_TRY(build_stream_shape(in, {dim2, A::tiled({dim1}, k1->tile_label), dim0}, {head, dim1, d0c}));
  } else if (std::holds_alternative<K::InterTranspose>(kind.value)) {
    s = KV_TRY(build_stream_shape(in, {dim2, d1c, dim0}, {head, d0c, dim1}));
  } else if (const auto* kt = std::get_if<K::TransposedDim1Broadcast>(&kind.value)) {
    s = KV_TRY(build_stream_shape(in, {dim2, A::tiled({dim0}, kt->tile_label), dim1}, {head, d0c, dim0}));
  } else if (std::holds_alternative<K::Dim1Leftward>(kind.value) ||
             std::holds_alternative<K::Dim1Rightward>(kind.value)) {
    const bool leftward = std::holds_alternative<K::Dim1Leftward>(kind.value);
    const uint64_t n = FnAlias::packed_size(in, dim1);
    KV_ASSERT(n >= 3, "output_dim1_size > 1");
    s = in;
    auto [index, view] = KV_TRY(s.get_labelled(AxisClass::Partitioning, "DIM1"));
    (void)index;
    if (leftward) {
      KV_TRY(view.projection->slice(view.packing, view.offset_shape, 1, n - 1));
      align_up_projection(*view.projection, view.packing, std::bit_ceil(view.projection->packed_size()));
    } else {
      KV_TRY(view.projection->slice(view.packing, nullptr, 0, n - 1));
      pad_left(*view.projection, 1);
    }
  } else if (const auto* kc = std::get_if<K::CustomDim1Broadcast>(&kind.value)) {
    if (kc->dim0_chunk_volume > 1) {
      panic_unreachable("custom dim1 broadcast with a dim0 chunk");
    }
    s = KV_TRY(custom_dim1_broadcast_stream_shape(in, kc->broadcast_axes));
  } else if (const auto* cb = std::get_if<K::CustomBroadcast>(&kind.value)) {
    s = in;
    if (ProjList* l = s.shape.find(AxisClass::Partitioning)) {
      *l = class_list(cb->target_partitioning_shape, AxisClass::Partitioning);
    }
    const uint64_t at = KV_TRY(s.index_of_label(AxisClass::InSlice, kPacket)).first;
    const ProjList& extra = class_list(cb->in_slice_broadcast_axes, AxisClass::InSlice);
    ProjList* l = s.shape.find(AxisClass::InSlice);
    l->insert(l->begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
  }

  MultiShape t = s;
  {
    auto [index, view] = KV_TRY(t.get_labelled(AxisClass::InSlice, kPacket));
    (void)index;
    align_up_projection(*view.projection, view.packing, flit_length);
    KV_TRY(t.remove_marker(AxisClass::InSlice, kPacket));
    t.tail_alignment = flit_length;
  }
  MultiShape stream = s;
  if (const auto* cb = std::get_if<K::CustomBroadcast>(&kind.value); cb && cb->stream_partitioning_shape) {
    ProjList* l = stream.shape.find(AxisClass::Partitioning);
    if (!l) return std::unexpected(class_missing_error(AxisClass::Partitioning, s));
    *l = class_list(*cb->stream_partitioning_shape, AxisClass::Partitioning);
  }
  return std::pair{std::move(t), std::move(stream)};
}

}  // namespace korvane
