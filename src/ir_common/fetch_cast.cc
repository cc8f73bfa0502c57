#include "ir_common/fetch_cast.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/align.h"
#include "base/check.h"
#include "base/overloaded.h"
#include "config/global.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/projection/projection.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Casts

std::string CastType::text() const {
  return std::visit(Overloaded{
                        [](const Broadcast&) { return std::string("B"); },
                        [](const Direct&) { return std::string("D"); },
                        [](const FromPartitioning& p) { return fmt::format("P({})", p.stride); },
                        [](const FromInSlice& s) { return fmt::format("Slice({})", s.stride); },
                    },
                    value);
}

CastType CastType::of_kind(uint8_t kind, uint64_t payload) {
  switch (kind) {
    case BROADCAST: return CastType{Broadcast{}};
    case DIRECT: return CastType{Direct{payload}};
    case FROM_PARTITIONING: return CastType{FromPartitioning{payload}};
    case FROM_IN_SLICE: return CastType{FromInSlice{payload}};
    default: panic_unreachable();
  }
}

uint64_t CastInfo::source_stride() const {
  if (const auto* p = std::get_if<CastType::FromPartitioning>(&cast_type.value)) return p->stride;
  if (const auto* s = std::get_if<CastType::FromInSlice>(&cast_type.value)) return s->stride;
  panic_unreachable();
}

std::string CastInfo::axis_name() const { return fmt::format("{}_{}={}", cast_type.text(), stride, size); }

Result<FetchNetworkCasts> compute_casts(const MultiShape& input, const MultiShape& output, bool keep_unit_axes) {
  const uint64_t slice_volume = input.class_volume(AxisClass::InSlice);
  ProjectionOptions options;
  options.ram_classes = {{AxisClass::Partitioning, slice_volume}, {AxisClass::InSlice, 1}};
  options.stream_classes = {AxisClass::Partitioning, AxisClass::InSlice};
  options.keep_unit_entries = keep_unit_axes;
  ExtProjection p = KV_TRY(ExtProjection::infer(input, output, std::move(options)));
  return split_casts(p.projection.axes, slice_volume, keep_unit_axes);
}

FetchNetworkCasts split_casts(const std::vector<AxisTagSizeStride>& axes, uint64_t slice_volume,
                              bool keep_unit_axes) {
  const uint64_t num_slices = global_config().num_slices();
  uint64_t product = 1;
  std::optional<size_t> cut;
  for (size_t i = 0; i < axes.size(); ++i) {
    product *= axes[i].size;
    if (product == num_slices) {
      cut = i + 1;
      break;
    }
  }
  if (!cut) panic_unwrap_none();
  const std::span<const AxisTagSizeStride> all(axes);
  FetchNetworkCasts out;
  out.partitioning = merge_casts(casts_from_axes(all.subspan(0, *cut), slice_volume, true), keep_unit_axes);
  out.in_slice = merge_casts(casts_from_axes(all.subspan(*cut), slice_volume, false), keep_unit_axes);
  return out;
}

std::vector<CastInfo> casts_from_axes(std::span<const AxisTagSizeStride> axes, uint64_t slice_volume,
                                      bool allow_direct) {
  std::vector<CastInfo> out;
  uint64_t stride = 1;
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    const uint64_t s = static_cast<uint64_t>(it->stride);
    const uint64_t n = it->size;
    CastType type;
    if (s == 0) {
      type = CastType{CastType::Broadcast{}};
    } else if (s < slice_volume) {
      type = CastType{CastType::FromInSlice{s}};
    } else if (s == slice_volume && n == 1) {
      if (allow_direct) panic("not yet implemented: TODO: when partitioning contains size-1 axis");
      type = CastType{CastType::FromInSlice{s}};
    } else {
      const uint64_t q = unwrap(align::exact_div(s, slice_volume));
      if (allow_direct && q == stride) {
        type = CastType{CastType::Direct{q}};
      } else {
        type = CastType{CastType::FromPartitioning{q}};
      }
    }
    out.push_back(CastInfo{type, stride, n});
    stride *= n;
  }
  return out;
}

CastInfoList merge_casts(const std::vector<CastInfo>& casts, bool keep_unit_axes) {
  CastInfoList out;
  out.keep_unit_axes = keep_unit_axes;
  std::vector<CastInfo>& list = out.casts;
  for (const CastInfo& cast : casts) {
    list.push_back(cast);
    if (list.size() < 2) continue;
    const CastInfo& p = list[list.size() - 2];
    const CastInfo& c = list.back();
    if (p.stride * p.size != c.stride) panic_assertion_failed("prev_stride * prev_size == last_stride");
    if (p.cast_type.discriminant() != c.cast_type.discriminant()) continue;
    if (keep_unit_axes && (p.size == 1 || c.size == 1)) continue;
    const bool plain = p.is_broadcast() || p.is_direct();
    if (!plain && p.source_stride() * p.size != c.source_stride()) continue;
    const uint64_t size = p.size * c.size;
    list.pop_back();
    list.back().size = size;
  }
  std::reverse(list.begin(), list.end());
  return out;
}

bool is_sorted_source_stride(const CastInfoList& casts, const std::function<bool(const CastInfo&)>& predicate) {
  std::optional<uint64_t> inner;
  for (auto it = casts.casts.rbegin(); it != casts.casts.rend(); ++it) {
    const uint64_t s = it->source_stride();
    if (!predicate(*it)) continue;
    if (inner && s < *inner) return false;
    inner = s;
  }
  return true;
}

bool is_inslice_directcast(const CastInfoList& inslice_casts) {
  if (inslice_casts.empty()) return true;
  return inslice_casts.size() == 1 && inslice_casts[0].is_from_in_slice() && inslice_casts[0].source_stride() == 1;
}

Result<std::vector<std::pair<CastInfo, AxisProj>>> name_cast_axes(const CastInfoList& casts, MultiShape& stream_shape,
                                                                  AxisClass c) {
  for (const CastInfo& cast : casts.casts) {
    if (cast.size <= 1) continue;
    KV_TRY(stream_shape.pack_range(c, cast.stride, cast.stride * cast.size,
                                   AxisTagLabel::owned(cast.axis_name())));
  }
  std::vector<std::pair<CastInfo, AxisProj>> out;
  if (!casts.keep_unit_axes) {
    // The names only served to find the axes again: they come off the
    // stream shape's projections.
    for (const CastInfo& cast : casts.casts) {
      const std::string name = cast.axis_name();
      const uint64_t position = KV_TRY(stream_shape.index_of_label(c, name)).first;
      AxisProj& p = (*stream_shape.shape.find(c))[position];
      p.remove_alias(name);
      out.emplace_back(cast, p);
    }
    return out;
  }
  const std::span<const AxisProj> axes = stream_shape.get_shape(c);
  if (casts.size() != axes.size()) {
    return err("self.len() ({}) != stream_shape.get_shape(axis_class).len() ({})", casts.size(), axes.size());
  }
  std::vector<uint64_t> strides(axes.size());
  uint64_t s = 1;
  for (size_t i = axes.size(); i-- > 0;) {
    strides[i] = s;
    s *= axes[i].packed_size();
  }
  for (size_t i = 0; i < axes.size(); ++i) {
    const CastInfo& cast = casts[i];
    if (cast.stride != strides[i]) return err("cast_info.stride ({}) != stride ({})", cast.stride, strides[i]);
    AxisProj p = axes[i];
    p.remove_alias(cast.axis_name());
    out.emplace_back(cast, std::move(p));
  }
  return out;
}

Result<std::vector<std::pair<CastInfo, AxisProj>>> name_cast_axes_copy(const CastInfoList& casts,
                                                                       const MultiShape& stream_shape, AxisClass c) {
  MultiShape copy = stream_shape;
  return name_cast_axes(casts, copy, c);
}

Result<CastProjections> cast_projections(const MultiShape& input, MultiShape output) {
  FetchNetworkCasts casts = KV_TRY(compute_casts(input, output, true));
  CastProjections out;
  out.partitioning = KV_TRY(name_cast_axes(casts.partitioning, output, AxisClass::Partitioning));
  out.in_slice = KV_TRY(name_cast_axes(casts.in_slice, output, AxisClass::InSlice));
  out.stream_shape = std::move(output);
  return out;
}

std::vector<AxisProj> select_projections(const CastProjections& record, const std::vector<CastSelector>& selectors,
                                         bool with_access) {
  std::vector<AxisProj> out;
  for (const CastSelector& sel : selectors) {
    const std::vector<std::pair<CastInfo, AxisProj>>* items = nullptr;
    if (sel.axis_class == AxisClass::Partitioning) {
      items = &record.partitioning;
    } else if (sel.axis_class == AxisClass::InSlice) {
      items = &record.in_slice;
    } else {
      panic_unreachable();
    }
    std::vector<const std::pair<CastInfo, AxisProj>*> kept;
    for (const auto& item : *items) {
      if (std::find(sel.kinds.begin(), sel.kinds.end(), item.first.cast_type.discriminant()) != sel.kinds.end()) {
        kept.push_back(&item);
      }
    }
    if (!sel.keep_order) {
      std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
        return a->first.source_stride() > b->first.source_stride();
      });
      for (const auto* k : kept) (void)k->first.source_stride();
    }
    for (const auto* k : kept) out.push_back(k->second);
  }
  if (with_access) {
    for (const AxisProj& p : record.stream_shape.get_shape(AxisClass::Access)) out.push_back(p);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Broadcast-kind selection

namespace {

constexpr uint8_t B = CastType::BROADCAST;
constexpr uint8_t D = CastType::DIRECT;
constexpr uint8_t P = CastType::FROM_PARTITIONING;
constexpr uint8_t S = CastType::FROM_IN_SLICE;

uint64_t product_of(const CastInfoList& list, uint8_t kind) {
  uint64_t v = 1;
  for (const CastInfo& c : list.casts) {
    if (c.cast_type.discriminant() == kind) v *= c.size;
  }
  return v;
}

Error condition(std::string_view text) { return Error(fmt::format("Condition failed: `{}`", text)); }

std::vector<uint8_t> kinds_of(const CastInfoList& list) {
  std::vector<uint8_t> out;
  for (const CastInfo& c : list.casts) out.push_back(c.cast_type.discriminant());
  return out;
}

struct Lists {
  const CastInfoList& partitioning;
  const CastInfoList& in_slice;
  const MultiShape& stream;
};

Result<BroadcastKind> inter_transpose(const Lists& l) {
  const CastInfoList p = KV_TRY(match_cast_pattern(l.partitioning, {D, S, D}));
  const CastInfoList s = KV_TRY(match_cast_pattern(l.in_slice, {S, S, P}));
  const CastInfo& t = p[1];
  const CastInfo& from_p = s[2];
  if (from_p.size != t.size || from_p.source_stride() != t.stride) {
    return std::unexpected(condition("from_p.size == dim1_volume && from_p.source_stride() == dim0_volume"));
  }
  return BroadcastKind{BroadcastKind::InterTranspose{t.stride, t.size, t.source_stride()}};
}

Result<BroadcastKind> dim0_broadcast(const Lists& l) {
  const CastInfoList p = KV_TRY(match_cast_pattern(l.partitioning, {D, B}));
  const CastInfoList s = KV_TRY(match_cast_pattern(l.in_slice, {S, P, S, P}));
  const CastInfo& dim1_dim0 = p[1];
  const CastInfo& dim1 = s[1];
  const CastInfo& chunk = s[2];
  const CastInfo& dim0 = s[3];
  if (dim1_dim0.size != dim0.size * dim1.size) {
    return std::unexpected(condition("dim1_dim0.size == dim0.size * dim1.size"));
  }
  return BroadcastKind{BroadcastKind::Dim0Broadcast{dim0.size, dim1.size, dim1.size == 1 ? 1 : chunk.size,
                                                    tile_label_of(l.stream, 1, dim1_dim0.size)}};
}

Result<BroadcastKind> transpose(const Lists& l) {
  const CastInfoList p = KV_TRY(match_cast_pattern(l.partitioning, {D, P, P}));
  const CastInfo& dim0 = p[1];
  const CastInfo& dim1 = p[2];
  if (dim0.source_stride() != 1 || dim1.source_stride() != dim0.size) {
    return std::unexpected(condition("dim0.source_stride() == 1 && dim1.source_stride() == dim0.size"));
  }
  if (!is_inslice_directcast(l.in_slice)) return std::unexpected(condition("is_inslice_directcast(&inslice_casts)"));
  return BroadcastKind{BroadcastKind::Transpose{dim0.size, dim1.size}};
}

Result<BroadcastKind> dim1_broadcast(const Lists& l) {
  const CastInfoList p = KV_TRY(match_cast_pattern(l.partitioning, {D, B, D}));
  const CastInfoList s = KV_TRY(match_cast_pattern(l.in_slice, {S, P, S}));
  const CastInfo& tile_dim1 = p[1];
  const CastInfo& dim0 = p[2];
  const CastInfo& dim1 = s[1];
  const CastInfo& chunk = s[2];
  if (dim1.size != tile_dim1.size || dim1.source_stride() != dim0.size) {
    return std::unexpected(condition("dim1.size == tile_dim1.size && dim1.source_stride() == dim0.size"));
  }
  const uint64_t chunk_volume = chunk.size;
  const Result<ArchitectureKind> arch = global_config().architecture_kind();
  const bool tessarin_s = arch && *arch == ArchitectureKind::TessarinS;
  if (!tessarin_s && chunk_volume != 1) {
    return std::unexpected(
        condition("global_config().architecture_kind().is_tessarin_s() || dim0_chunk_volume == 1"));
  }
  return BroadcastKind{BroadcastKind::Dim1Broadcast{dim0.size, tile_dim1.size, chunk_volume,
                                                    tile_label_of(l.stream, tile_dim1.stride, tile_dim1.size)}};
}

Result<BroadcastKind> transposed_dim1_broadcast(const Lists& l) {
  const CastInfoList p = KV_TRY(match_cast_pattern(l.partitioning, {D, B, P}));
  const CastInfo& dim2 = p[0];
  const CastInfo& tile_dim0 = p[1];
  const CastInfo& dim1 = p[2];
  if (!(tile_dim0.size > 1 && dim1.size > 1)) return std::unexpected(condition("tile_dim0.size > 1 && dim1.size > 1"));
  const CastInfoList s = KV_TRY(match_cast_pattern(l.in_slice, {S, P}));
  const CastInfo& dim0 = s[1];
  if (dim0.source_stride() != 1 || dim1.source_stride() != dim0.size) {
    return std::unexpected(condition("dim0.source_stride() == 1 && dim1.source_stride() == dim0.size"));
  }
  if (dim1.source_stride() * dim1.size != dim2.stride) {
    return std::unexpected(condition("dim1.source_stride() * dim1.size == dim2.stride"));
  }
  return BroadcastKind{BroadcastKind::TransposedDim1Broadcast{
      dim1.source_stride(), dim1.size, 1, tile_label_of(l.stream, tile_dim0.stride, tile_dim0.size)}};
}

Result<BroadcastKind> custom_broadcast(const Lists& l) {
  const size_t skip = !l.in_slice.empty() && l.in_slice[0].is_from_in_slice() ? 1 : 0;
  for (size_t i = skip; i < l.in_slice.size(); ++i) {
    if (!l.in_slice[i].is_from_partitioning()) {
      return std::unexpected(
          condition("inslice_casts.iter().skip(skip).all(|cast| cast.is_from_partitioning())"));
    }
  }
  std::vector<std::pair<AxisClass, ProjList>> target_classes;
  target_classes.emplace_back(AxisClass::Partitioning,
                              ProjList(l.stream.get_shape(AxisClass::Partitioning).begin(),
                                       l.stream.get_shape(AxisClass::Partitioning).end()));
  MultiShape target = MultiShape::new_shape(std::move(target_classes));
  const auto named = KV_TRY(name_cast_axes_copy(l.in_slice, l.stream, AxisClass::InSlice));
  ProjList broadcast_axes;
  for (const auto& [cast, proj] : named) {
    if (cast.is_from_partitioning()) broadcast_axes.push_back(proj);
  }
  std::vector<std::pair<AxisClass, ProjList>> in_slice_classes;
  in_slice_classes.emplace_back(AxisClass::InSlice, std::move(broadcast_axes));
  MultiShape in_slice = MultiShape::from_classes_synced(std::move(in_slice_classes));
  return BroadcastKind{BroadcastKind::CustomBroadcast{std::move(target), std::move(in_slice), std::nullopt}};
}

}  // namespace

Result<CastInfoList> match_cast_pattern(const CastInfoList& casts, const std::vector<uint8_t>& pattern) {
  std::vector<CastInfo> out(pattern.size());
  size_t remaining = casts.size();
  uint64_t stride = 1;
  for (size_t i = pattern.size(); i-- > 0;) {
    if (remaining > 0 && casts[remaining - 1].cast_type.discriminant() == pattern[i]) {
      out[i] = casts[remaining - 1];
      --remaining;
      stride = out[i].stride * out[i].size;
    } else {
      out[i] = CastInfo{CastType::of_kind(pattern[i], 0), stride, 1};
    }
  }
  if (remaining > 0) return err("Not allowed output_shape");
  return CastInfoList{std::move(out), casts.keep_unit_axes};
}

std::optional<AxisProj> tile_label_of(const MultiShape& shape, uint64_t stride, uint64_t size) {
  MultiShape copy = shape;
  auto packed = copy.pack_range(AxisClass::Partitioning, stride, stride * size, AxisTagLabel::from_static("alias"));
  if (!packed) return std::nullopt;
  AxisProj p = *packed->second;
  if (auto base = p.base_axis()) {
    const AxisTag& tag = base->second->tag;
    if (tag.is_mod_skewed() && tag.has_label("#")) return std::nullopt;
  }
  p.remove_alias("alias");
  return p;
}

Result<std::pair<BroadcastKind, uint64_t>> classify_broadcast_kind(const MultiShape& fn_input_shape,
                                                                   const MultiShape& fn_output_shape,
                                                                   bool packet_given, uint64_t packet_size,
                                                                   uint64_t granule) {
  uint64_t input_packet = 0;
  uint64_t output_packet = 0;
  if (packet_given) {
    input_packet = packet_size;
    output_packet = align::align_up(input_packet, granule);
  } else {
    const FetchNetworkCasts casts = KV_TRY(compute_casts(fn_input_shape, fn_output_shape, false));
    if (casts.in_slice.empty()) panic_unwrap_none();
    const CastInfo& last = casts.in_slice.casts.back();
    if (!last.is_from_in_slice() || last.source_stride() != 1) return err("last inslice cast must be FromInSlice(tail)");
    output_packet = last.size;
    const uint64_t head = product_of(casts.partitioning, S) * product_of(casts.in_slice, S);
    const uint64_t packets = unwrap(align::exact_div(head, output_packet));
    const std::optional<uint64_t> in = align::exact_div(fn_input_shape.class_volume(AxisClass::InSlice), packets);
    if (!in) {
      return err(
          "invalid fn_input_shape/fn_output_shape (all the ram inslice head should be consumed):\n{}/{}",
          fn_input_shape, fn_output_shape);
    }
    input_packet = *in;
    if (align::align_up(input_packet, granule) != output_packet) {
      return err(
          "invalid fn_input_shape/fn_output_shape (output packet should be constructable from input packet):\n{}/{}",
          fn_input_shape, fn_output_shape);
    }
    const bool any_p = std::any_of(casts.in_slice.casts.begin(), casts.in_slice.casts.end(),
                                   [](const CastInfo& c) { return c.is_from_partitioning(); });
    if (!any_p && input_packet % granule == 0) input_packet = output_packet = granule;
  }

  MultiShape input = fn_input_shape;
  KV_TRY(input.pack_range(AxisClass::InSlice, 1, input_packet, AxisTagLabel::from_static("fn_packet")));
  KV_TRY(input.take_labelled(AxisClass::InSlice, "fn_packet"));
  MultiShape stream = fn_output_shape;
  KV_TRY(stream.pack_range(AxisClass::InSlice, 1, output_packet, AxisTagLabel::from_static("fn_packet")));
  KV_TRY(stream.take_labelled(AxisClass::InSlice, "fn_packet"));

  const FetchNetworkCasts casts = KV_TRY(compute_casts(input, stream, false));
  const CastInfoList& part = casts.partitioning;
  const CastInfoList& inslice_casts = casts.in_slice;
  const uint64_t stream_inslice_volume = product_of(part, S) * product_of(inslice_casts, S);
  if (input.class_volume(AxisClass::InSlice) != stream_inslice_volume) {
    return std::unexpected(condition("fn_input_shape_wo_packet.slice_volume() == stream_inslice_volume"));
  }
  for (const CastInfo& c : inslice_casts.casts) {
    if (c.is_broadcast()) return std::unexpected(condition("inslice_casts.iter().all(|cast| !cast.is_broadcast())"));
  }
  if (!is_sorted_source_stride(inslice_casts, [](const CastInfo& c) { return c.is_from_partitioning(); })) {
    return std::unexpected(condition("is_sorted_source_stride(&inslice_casts, |cast|\n{ cast.is_from_partitioning() })"));
  }
  if (!is_sorted_source_stride(inslice_casts, [](const CastInfo& c) { return c.is_from_in_slice(); })) {
    return std::unexpected(condition("is_sorted_source_stride(&inslice_casts, |cast| { cast.is_from_in_slice() })"));
  }

  const Lists lists{part, inslice_casts, stream};
  auto done = [&](BroadcastKind k) -> Result<std::pair<BroadcastKind, uint64_t>> {
    return std::pair{std::move(k), input_packet};
  };
  auto custom = [&]() -> Result<std::pair<BroadcastKind, uint64_t>> {
    BroadcastKind k = KV_TRY(custom_broadcast(lists));
    return done(std::move(k));
  };
  const bool any_s = std::any_of(part.casts.begin(), part.casts.end(), [](const CastInfo& c) {
    return c.is_from_in_slice();
  });
  if (any_s) {
    BroadcastKind k = KV_TRY(inter_transpose(lists));
    return done(std::move(k));
  }
  if (product_of(part, B) != product_of(inslice_casts, P)) return custom();
  const std::vector<uint8_t> seq = kinds_of(part);
  using V = std::vector<uint8_t>;
  if (seq == V{D}) {
    if (!is_inslice_directcast(inslice_casts)) return std::unexpected(condition("is_inslice_directcast(&inslice_casts)"));
    return done(BroadcastKind{BroadcastKind::Direct{}});
  }
  if (seq == V{B} || seq == V{D, B}) {
    BroadcastKind k = KV_TRY(dim0_broadcast(lists));
    return done(std::move(k));
  }
  if (seq == V{P, P} || seq == V{D, P, P}) {
    if (auto k = transpose(lists)) return done(*std::move(k));
    return custom();
  }
  if (seq == V{B, D} || seq == V{D, B, D}) {
    BroadcastKind k = KV_TRY(dim1_broadcast(lists));
    return done(std::move(k));
  }
  if (seq == V{B, P} || seq == V{D, B, P}) {
    if (auto k = transposed_dim1_broadcast(lists)) return done(*std::move(k));
    return custom();
  }
  return custom();
}

}  // namespace korvane
