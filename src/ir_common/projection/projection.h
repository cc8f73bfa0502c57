// Projections: where, in a memory-resident tensor, each position of a stream
// lies; and extended projections, which add the index tables of axes that
// reach memory through a table.
//
// The element the stream visits at loop indices (i0, i1, ...) lies at
// base + sum(i_k * stride_k); an indirect axis adds the value of its index
// table at the position its indices form instead of index times stride.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/projection/axis_class.h"
#include "ir_common/projection/axis_proj.h"
#include "serde/enum.h"
#include "serde/serde.h"

namespace korvane {

struct MultiShape;

// One stream axis: tag, number of positions and stride in RAM elements.
using AxisDesc = AxisTagSizeStride;

struct Projection {
  std::vector<AxisDesc> axes;
  int64_t base = 0;

  // 1 + sum((size - 1) * stride); a negative stride stops with "stride
  // shouldn't be negative".
  uint64_t volume() const;

  friend bool operator==(const Projection&, const Projection&) = default;
};
KV_RECORD(Projection, axes, base);

// How the calculation buffer is laid out.
KV_ENUM(CalcBufferConfig, NoConfig, TileAsStrideZero);

// The inputs of the projection inference besides the two shapes.
struct ProjectionOptions {
  // The RAM classes in order, each with the element stride of one unit.
  std::vector<std::pair<AxisClass, uint64_t>> ram_classes;
  std::vector<AxisClass> stream_classes;
  bool is_write = false;
  bool any_class_dummy = false;
  bool skip_stream_tiles = false;
  bool skip_ram_tiles = false;
  bool valid_extent_only = false;
  bool keep_unit_entries = false;
  bool place_in_slice_dummies = false;
  // The calculation-buffer layouts of the stream and of the RAM shape,
  // carried with the request; the inference does not read them.
  CalcBufferConfig stream_calculation_buffer_config = CalcBufferConfig::NoConfig;
  CalcBufferConfig ram_calculation_buffer_config = CalcBufferConfig::NoConfig;

  static ProjectionOptions for_class(bool is_write, AxisClass axis_class, bool keep_unit_entries);
  static ProjectionOptions for_write(AxisClass axis_class);

  friend bool operator==(const ProjectionOptions&, const ProjectionOptions&) = default;
};

// One index table: the table axis it belongs to (when it comes from a
// layout) and its signed values.
struct IndirectAccess {
  std::optional<AxisTagSize> table;
  std::vector<int64_t> indirect_vec;

  friend bool operator==(const IndirectAccess&, const IndirectAccess&) = default;
  friend auto operator<=>(const IndirectAccess&, const IndirectAccess&) = default;
};
KV_RECORD(IndirectAccess, table, indirect_vec);

struct IndirectVecs {
  std::map<uint64_t, IndirectAccess> id_to_ind_access;

  // The id a new vector receives: the largest id plus one, 0 when empty.
  uint64_t next_id() const;
  // Stores the vector under next_id() and returns that id.
  uint64_t push(IndirectAccess access);
  bool empty() const { return id_to_ind_access.empty(); }

  friend bool operator==(const IndirectVecs&, const IndirectVecs&) = default;
};
KV_RECORD(IndirectVecs, id_to_ind_access);

// Stored as lists of "KeyValue" records, like the packing table.
void kv_write(Writer& w, const std::map<uint64_t, IndirectAccess>& m);
bool kv_read(Reader& r, std::map<uint64_t, IndirectAccess>& m);
void kv_write(Writer& w, const std::map<AxisTag, IndirectTag>& m);
bool kv_read(Reader& r, std::map<AxisTag, IndirectTag>& m);

// The parameters of one modulo-skewed axis: the skewing axis as the stored
// layout holds it (its stride is the part of the skewed axis's stride that
// rotates) and the skewing coordinate of the first position.
struct ModuloValue {
  AxisDesc skew_axis;
  uint64_t skew_offset = 0;

  // The value of a skewing axis stored in one part; an empty list stops, a
  // split one stops with "TODO: split skewing_axis is not supported yet".
  static ModuloValue from_skewing_parts(std::vector<AxisDesc> parts, uint64_t offset);

  friend bool operator==(const ModuloValue&, const ModuloValue&) = default;
};
// By the full tag of the skewed axis.
using ModuloValues = std::map<AxisTag, ModuloValue>;

struct IndirectMap {
  std::map<AxisTag, IndirectTag> tag_to_indirect_tag;
  IndirectVecs indirect_vecs;

  // Adds `vec` under a new id and maps every tag to it with its position
  // stride (a later equal tag overrides an earlier one).
  void insert_indirect_vec(const std::vector<std::pair<AxisTag, uint64_t>>& tags, std::vector<int64_t> vec);
  // Folds the regular axis LabelStride(label, stride) (its extent, step and
  // count) into vector `id`: value p grows by ((p / position_stride) mod
  // count) * step. Fails with "failed to find indirect vec for id: {}".
  // One vector per ModSkewedLabelStride axis of `axes`: for every skewing
  // coordinate x (the offset plus the steps of the axis's one sub-axis of
  // the skewing label) and skewed index y, ((x + y) mod c) * f + y * (T - f).
  // Errors: "split skewing axis is not supported yet. it requires elaborate
  // design", "failed to find modulo value for axis: {}". Vectors added for
  // earlier axes stay.
  Result<void> add_modulo_skewed_axes(const ModuloValues& values, std::span<const AxisDesc> axes);
  Result<void> fold_strided_axis(AxisTagLabel label, uint64_t stride, std::optional<uint64_t> extent, int64_t step,
                                 uint64_t count, uint64_t position_stride, uint64_t id);

  friend bool operator==(const IndirectMap&, const IndirectMap&) = default;
};
KV_RECORD(IndirectMap, tag_to_indirect_tag, indirect_vecs);

// The leading axes of an extended projection folded into start offsets; the
// trailing axes stay strided.
struct GatheredView {
  std::vector<uint64_t> trailing_sizes;
  std::vector<uint64_t> trailing_strides;
  std::vector<uint64_t> start_offsets;

  friend bool operator==(const GatheredView&, const GatheredView&) = default;
};

struct ExtProjection {
  IndirectMap indirect_map;
  Projection projection;

  // The element offset of one index per axis.
  int64_t offset_of(const std::vector<uint64_t>& indices) const;
  // No entry in the index-table list.
  bool is_direct() const { return indirect_map.indirect_vecs.empty(); }
  // One index table over the first `dim` axes (at least every indirect
  // axis; all of them by default): the dim used and the new map.
  std::pair<uint64_t, IndirectMap> flatten_leading_axes(std::optional<uint64_t> dim) const;
  GatheredView to_gathered_view(std::optional<uint64_t> dim) const;

  // The projection of the stream layout onto the RAM layout: where each
  // stream position lies in the RAM, for the classes the options name.
  static Result<ExtProjection> infer(MultiShape ram, const MultiShape& stream, ProjectionOptions options);

  friend bool operator==(const ExtProjection&, const ExtProjection&) = default;
};
KV_RECORD(ExtProjection, indirect_map, projection);

}  // namespace korvane

// "{base}+[{tag}={size}:{stride}, ...]".
template <>
struct fmt::formatter<korvane::Projection> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::Projection& p, fmt::format_context& ctx) const;
};
