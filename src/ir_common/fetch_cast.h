// Where every axis of a fetch network's output takes its data from in the
// network's input (its cast), and the choice of the network's broadcast kind
// from those casts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/fetch_network.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/axis_proj.h"

namespace korvane {

struct CastType {
  struct Broadcast {
    friend bool operator==(const Broadcast&, const Broadcast&) = default;
  };
  // The slice stride it was derived from (kept, never read).
  struct Direct {
    uint64_t stride = 0;
    friend bool operator==(const Direct&, const Direct&) = default;
  };
  // Source stride in input slices.
  struct FromPartitioning {
    uint64_t stride = 0;
    friend bool operator==(const FromPartitioning&, const FromPartitioning&) = default;
  };
  // Source stride in elements of one input slice.
  struct FromInSlice {
    uint64_t stride = 0;
    friend bool operator==(const FromInSlice&, const FromInSlice&) = default;
  };
  std::variant<Broadcast, Direct, FromPartitioning, FromInSlice> value;

  static constexpr uint8_t BROADCAST = 0;
  static constexpr uint8_t DIRECT = 1;
  static constexpr uint8_t FROM_PARTITIONING = 2;
  static constexpr uint8_t FROM_IN_SLICE = 3;

  uint8_t discriminant() const { return static_cast<uint8_t>(value.index()); }
  // "B", "D", "P({})", "Slice({})".
  std::string text() const;
  // A cast of the discriminant's kind with the payload.
  static CastType of_kind(uint8_t kind, uint64_t payload);

  friend bool operator==(const CastType&, const CastType&) = default;
};

struct CastInfo {
  CastType cast_type;
  // Stride on the output side, within its own list.
  uint64_t stride = 0;
  uint64_t size = 0;

  bool is_broadcast() const { return cast_type.discriminant() == CastType::BROADCAST; }
  bool is_direct() const { return cast_type.discriminant() == CastType::DIRECT; }
  bool is_from_partitioning() const { return cast_type.discriminant() == CastType::FROM_PARTITIONING; }
  bool is_from_in_slice() const { return cast_type.discriminant() == CastType::FROM_IN_SLICE; }
  // The payload of FromPartitioning and FromInSlice; other kinds stop.
  uint64_t source_stride() const;
  // "{type}_{stride}={size}".
  std::string axis_name() const;

  friend bool operator==(const CastInfo&, const CastInfo&) = default;
};

// Casts from the outermost axis to the innermost.
struct CastInfoList {
  std::vector<CastInfo> casts;
  bool keep_unit_axes = false;

  size_t size() const { return casts.size(); }
  bool empty() const { return casts.empty(); }
  const CastInfo& operator[](size_t i) const { return casts[i]; }

  friend bool operator==(const CastInfoList&, const CastInfoList&) = default;
};

struct FetchNetworkCasts {
  CastInfoList partitioning;
  CastInfoList in_slice;
  friend bool operator==(const FetchNetworkCasts&, const FetchNetworkCasts&) = default;
};

struct CastProjections {
  std::vector<std::pair<CastInfo, AxisProj>> partitioning;
  std::vector<std::pair<CastInfo, AxisProj>> in_slice;
  MultiShape stream_shape;
};

struct CastSelector {
  std::vector<uint8_t> kinds;
  bool keep_order = false;
  AxisClass axis_class = AxisClass::Partitioning;
};

Result<FetchNetworkCasts> compute_casts(const MultiShape& input, const MultiShape& output, bool keep_unit_axes);
FetchNetworkCasts split_casts(const std::vector<AxisTagSizeStride>& axes, uint64_t slice_volume,
                              bool keep_unit_axes);
// Innermost first.
std::vector<CastInfo> casts_from_axes(std::span<const AxisTagSizeStride> axes, uint64_t slice_volume,
                                      bool allow_direct);
// Takes the casts innermost first; the list comes out outermost first.
CastInfoList merge_casts(const std::vector<CastInfo>& casts, bool keep_unit_axes);
bool is_sorted_source_stride(const CastInfoList& casts, const std::function<bool(const CastInfo&)>& predicate);
bool is_inslice_directcast(const CastInfoList& inslice_casts);
// Packs and names the stream axes after the casts and pairs every cast
// with its projection, the name taken off. With unit axes kept the shape
// keeps the names; without, the names come off the shape's axes as well.
Result<std::vector<std::pair<CastInfo, AxisProj>>> name_cast_axes(const CastInfoList& casts,
                                                                  MultiShape& stream_shape, AxisClass c);
// As above on a copy of the shape.
Result<std::vector<std::pair<CastInfo, AxisProj>>> name_cast_axes_copy(const CastInfoList& casts,
                                                                       const MultiShape& stream_shape, AxisClass c);
Result<CastProjections> cast_projections(const MultiShape& input, MultiShape output);
std::vector<AxisProj> select_projections(const CastProjections& record, const std::vector<CastSelector>& selectors,
                                         bool with_access);

// One cast per pattern element, missing ones filled by size-1 placeholders;
// "Not allowed output_shape" when casts remain.
Result<CastInfoList> match_cast_pattern(const CastInfoList& casts, const std::vector<uint8_t>& pattern);
std::optional<AxisProj> tile_label_of(const MultiShape& shape, uint64_t stride, uint64_t size);
// (kind, input packet size).
Result<std::pair<BroadcastKind, uint64_t>> classify_broadcast_kind(const MultiShape& fn_input_shape,
                                                                   const MultiShape& fn_output_shape,
                                                                   bool packet_given, uint64_t packet_size,
                                                                   uint64_t granule);

}  // namespace korvane
