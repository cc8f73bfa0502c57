// Axis projections: how one loop axis of a multi-shape layout is made out of
// the axes of the logical tensor.
//
// A projection is an `Axis` (one tagged tensor axis, possibly a tile, an
// indirect axis or the alias of a registered pack), a `Pack` (several
// projections flattened row-major, with padding positions before and after
// the body), an `UnSlide` (a sliding-window axis: the sum of window
// projections scaled by their window strides) or a `SymAxis` (one tensor axis
// of symbolic size).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/serde.h"

namespace korvane {

class AxisProj;
struct Packing;
struct OffsetShape;

// An axis walked through an index table: the id of the table and how far
// one step of the axis moves within it. Printed "I{id}_{stride}".
struct IndirectTag {
  uint64_t id = 0;
  uint64_t stride = 0;

  friend bool operator==(const IndirectTag&, const IndirectTag&) = default;
  friend auto operator<=>(const IndirectTag&, const IndirectTag&) = default;
};
KV_RECORD(IndirectTag, id, stride);

// The neighbour of a projection in a split. An alias with an empty label is
// a marker: it records an unnamed counterpart.
struct AliasKind {
  struct Outer {
    AxisTagLabel label;
    friend bool operator==(const Outer&, const Outer&) = default;
  };
  struct Inner {
    AxisTagLabel label;
    friend bool operator==(const Inner&, const Inner&) = default;
  };
  std::variant<Outer, Inner> value;

  static AliasKind outer(AxisTagLabel label) { return AliasKind{Outer{std::move(label)}}; }
  static AliasKind inner(AxisTagLabel label) { return AliasKind{Inner{std::move(label)}}; }
  static AliasKind outer_marker() { return outer(AxisTagLabel()); }
  static AliasKind inner_marker() { return inner(AxisTagLabel()); }

  bool is_outer() const { return value.index() == 0; }
  bool is_inner() const { return value.index() == 1; }
  const AxisTagLabel& label() const;
  bool is_marker() const { return label().text().empty(); }

  friend bool operator==(const AliasKind&, const AliasKind&) = default;
  // `Outer` before `Inner`, then by label.
  friend std::strong_ordering operator<=>(const AliasKind& a, const AliasKind& b);
};
KV_NEWTYPE(AliasKind::Outer, label);
KV_NEWTYPE(AliasKind::Inner, label);
KV_VARIANT(AliasKind, value, Outer, Inner);

using Aliases = std::vector<AliasKind>;

// The union of two alias lists, de-duplicated and sorted.
Aliases combine_aliases(Aliases a, const Aliases& b);

// What kind of tensor axis an `Axis` or `SymAxis` stands for.
struct BaseAxis {
  // The tensor axis itself.
  struct Orig {
    friend bool operator==(const Orig&, const Orig&) = default;
  };
  // An alias for the packed projection registered in the packing table
  // under LabelStride(this axis's label, packed_stride).
  struct PackAlias {
    uint64_t packed_stride = 0;
    friend bool operator==(const PackAlias&, const PackAlias&) = default;
  };
  // A tile axis.
  struct Tile {
    friend bool operator==(const Tile&, const Tile&) = default;
  };
  // An axis walked through the index table `indirect_access.id`.
  struct Ind {
    IndirectTag indirect_access;
    friend bool operator==(const Ind&, const Ind&) = default;
  };
  std::variant<Orig, PackAlias, Tile, Ind> value;

  static BaseAxis orig() { return BaseAxis{Orig{}}; }
  static BaseAxis pack_alias(uint64_t packed_stride) { return BaseAxis{PackAlias{packed_stride}}; }
  static BaseAxis tile() { return BaseAxis{Tile{}}; }
  static BaseAxis ind(IndirectTag t) { return BaseAxis{Ind{t}}; }

  bool is_orig() const { return value.index() == 0; }
  bool is_pack_alias() const { return value.index() == 1; }
  bool is_tile() const { return value.index() == 2; }
  bool is_ind() const { return value.index() == 3; }

  friend bool operator==(const BaseAxis&, const BaseAxis&) = default;
};
KV_RECORD(BaseAxis::PackAlias, packed_stride);
KV_RECORD(BaseAxis::Ind, indirect_access);
KV_VARIANT(BaseAxis, value, Orig, PackAlias, Tile, Ind);

// The packed body of a `Pack`: the row-major product of `axes` (outermost
// first) with `lpad` positions before and `rpad` positions after it.
struct SubShape {
  uint64_t lpad = 0;
  std::vector<AxisProj> axes;
  uint64_t rpad = 0;

  // lpad + rpad + the product of the packed sizes of the axes.
  uint64_t packed_size() const;
  // Padding cut from the start and the end of the valid positions: the
  // pack's own padding plus the padding of the nested packs up to the first
  // axis of size 2 or more.
  uint64_t start_offset() const;
  uint64_t end_offset() const;

  friend bool operator==(const SubShape&, const SubShape&);
};
KV_RECORD(SubShape, lpad, axes, rpad);

// The body of an `UnSlide`: position p of the unslid axis is reached by the
// window positions w_i with p = sum(w_i * window_strides[i]).
struct Windows {
  std::vector<AxisProj> axes;
  std::vector<uint64_t> window_strides;

  // One window stride per window axis: "an unslid axis has {} window axes
  // but {} window strides".
  Result<void> validate() const;
  // Stops with the equality assertion of the two lengths unless there is one
  // window stride per window axis (a shape built in memory, not read).
  void check_paired() const;

  friend bool operator==(const Windows&, const Windows&);
};
KV_RECORD(Windows, axes, window_strides);
// Read through validate().
bool kv_read(Reader& r, Windows& windows);

// A tagged piece of a pack label (see AxisProj::pack_pieces).
struct PackPiece {
  AxisTag tag;
  uint64_t stride = 0;
  bool empty_pack = false;
};

class AxisProj {
 public:
  struct Axis {
    BaseAxis kind;
    AxisTagSize axis;
    Aliases aliases;
    friend bool operator==(const Axis&, const Axis&) = default;
  };
  struct Pack {
    SubShape sub_shape;
    Aliases aliases;
    friend bool operator==(const Pack&, const Pack&) = default;
  };
  struct UnSlide {
    Windows windows;
    Aliases aliases;
    friend bool operator==(const UnSlide&, const UnSlide&) = default;
  };
  struct SymAxis {
    BaseAxis kind;
    DynamicAxisTagSize axis;
    Aliases aliases;
    friend bool operator==(const SymAxis&, const SymAxis&) = default;
  };
  // The order is the order of the stored variant list: never reorder.
  std::variant<Axis, Pack, UnSlide, SymAxis> value;

  AxisProj() : value(Pack{}) {}
  AxisProj(Axis v) : value(std::move(v)) {}  // NOLINT: implicit by design
  AxisProj(Pack v) : value(std::move(v)) {}  // NOLINT
  AxisProj(UnSlide v) : value(std::move(v)) {}  // NOLINT
  AxisProj(SymAxis v) : value(std::move(v)) {}  // NOLINT

  bool is_axis() const { return value.index() == 0; }
  bool is_pack() const { return value.index() == 1; }
  bool is_unslide() const { return value.index() == 2; }
  bool is_sym_axis() const { return value.index() == 3; }
  const Axis* as_axis() const { return std::get_if<Axis>(&value); }
  Axis* as_axis() { return std::get_if<Axis>(&value); }
  const Pack* as_pack() const { return std::get_if<Pack>(&value); }
  Pack* as_pack() { return std::get_if<Pack>(&value); }
  const UnSlide* as_unslide() const { return std::get_if<UnSlide>(&value); }
  UnSlide* as_unslide() { return std::get_if<UnSlide>(&value); }
  const SymAxis* as_sym_axis() const { return std::get_if<SymAxis>(&value); }
  SymAxis* as_sym_axis() { return std::get_if<SymAxis>(&value); }

  const Aliases& aliases() const;
  Aliases& aliases();

  // ------------------------------------------------------------------
  // Construction

  // LabelStride "anonym{origin}({index})" stride 1.
  static AxisProj anonymous(AnonymousAxisKind origin, uint64_t index, uint64_t size);
  // LabelStride with the decimal text of `index` as label; the stride must
  // not be 0.
  static AxisProj numbered(uint64_t index, uint64_t stride, uint64_t size);
  // An `Axis` of a LabelStride axis; any other tag fails with "cannot convert
  // dummy axis: {}".
  static Result<AxisProj> try_from_axis_tag_size(const AxisTagSize& axis);
  // The general conversion of a tagged axis, by its tag (anonymous for
  // `None`, a tile "#" for `Broadcast`, the empty pack for `Dummy`).
  static AxisProj from_axis_tag_size(std::optional<AnonymousAxisKind> origin, uint64_t index,
                                     const AxisTagSize& axis);
  // from_axis_tag_size without an origin and with index 0.
  static AxisProj from_axis(const AxisTagSize& axis);
  // `Axis` projections of the axes of a strided tagged shape: `Tile` for a
  // memory stride 0; every projection gets both markers or loses them.
  static std::vector<AxisProj> from_tagged_axes(std::span<const AxisTagSizeStride> axes, bool markers);
  // `Axis` {kind, (tag, size)}; a numeric tag stride must not be 0.
  static AxisProj new_axis(BaseAxis kind, AxisTag tag, uint64_t size);
  // `SymAxis` of a labelled tag; a numeric stride must not be 0.
  static AxisProj sym_axis(AxisTag tag, SymExpr size);
  // LabelStride for a constant stride, LabelSymbolicStride otherwise.
  static AxisProj sym_axis_from_stride(AxisTagLabel label, const SymExpr& stride, SymExpr size);
  // `Pack` {0, axes, 0}; an empty list gives the empty pack of extent 1.
  static AxisProj pack(std::vector<AxisProj> axes);
  // The empty pack of extent n (no sub-axes, rpad n - 1); n = 0 stops.
  static AxisProj empty_pack(uint64_t n);
  // `Axis` {PackAlias(tag stride), LabelStride(label, factor * tag stride), size}.
  static AxisProj pack_alias_axis(AxisTag tag, uint64_t factor, uint64_t size);

  // pack(axes), sliced to stride * count positions from the start, strided
  // by `stride` (the parts split off are dropped), collapsed. A failure of
  // the slice or the stride stops.
  static AxisProj strided_pack(std::vector<AxisProj> axes, Packing* packing, uint64_t stride,
                               uint64_t count);
  static AxisProj strided_pack(std::span<const AxisTagSize> axes, std::optional<AxisProj> last,
                               Packing* packing, uint64_t stride, uint64_t count);
  static AxisProj strided_pack(std::vector<AxisTagSize> axes, Packing* packing, uint64_t stride,
                               uint64_t count);

  // Wraps projections into a Pack of extent size * stride stepping by
  // `stride` (`size` positions): pack, slice, stride (parts dropped),
  // collapse. Failures stop.
  static AxisProj sync_pack(AxisProj projection, Packing* packing, uint64_t stride, uint64_t size);
  static AxisProj sync_pack_axes(std::vector<AxisProj> axes, Packing* packing, uint64_t stride,
                                 uint64_t size);
  // pack, slice to `size` positions from the start, collapse.
  static AxisProj pack_to_size(std::vector<AxisProj> axes, Packing* packing, uint64_t size);

  // Adds padding; a projection that is not a Pack is first wrapped.
  void pad(uint64_t lpad, uint64_t rpad);
  // A one-axis Pack (when the Pack or its sub-axis has no aliases) becomes
  // its sub-axis, collapsed, padded and carrying the Pack's aliases.
  void collapse();

  // ------------------------------------------------------------------
  // Sizes

  // Positions that carry tensor data, from the first valid to the last.
  uint64_t size() const;
  // Every position, padding included.
  uint64_t packed_size() const;
  // The packed body without the Pack's own padding.
  uint64_t unpadded_size() const;
  SymExpr symbolic_size() const;
  SymExpr symbolic_packed_size() const;
  // Padding cut at the start and end of the valid positions (Packs only).
  uint64_t start_offset() const;
  uint64_t end_offset() const;
  // A Pack without any Axis, SymAxis or UnSlide below it.
  bool is_empty_pack() const;

  // ------------------------------------------------------------------
  // Views and labels

  // The (kind, axis) of the tensor axis this projection stands for: an
  // `Axis`, or the view of the single sub-axis of a Pack.
  std::optional<std::pair<const BaseAxis*, const AxisTagSize*>> base_axis() const;
  std::optional<std::pair<BaseAxis*, AxisTagSize*>> base_axis_mut();
  AxisTagSize tag_size() const;
  AxisTagLabel label() const;
  // The integer stride of tag_size()'s tag; other tags stop.
  uint64_t tag_stride() const;
  const uint64_t& valid_size() const;
  uint64_t& valid_size_mut();
  // The tag of the projection (Pack label, merged window tags).
  AxisTag merged_tag() const;
  // The tensor tags the projection covers and its size.
  std::pair<std::vector<AxisTag>, uint64_t> tags_and_size(const Packing* packing) const;
  bool is_pack_alias_of(const AxisTag& tag) const;
  bool is_registered_pack_alias(const Packing* packing) const;
  // Tagged pieces of (projection, stride inside the pack) pairs.
  static std::vector<PackPiece> pack_pieces(std::span<const std::pair<const AxisProj*, uint64_t>> pairs);

  // ------------------------------------------------------------------
  // Alias markers

  AxisProj set_inner_marker(bool flag) &&;
  AxisProj set_markers(bool flag) &&;
  void set_inner_marker_in_place(bool flag);
  void set_markers_in_place(bool flag);
  bool has_outer_marker() const;
  bool has_inner_marker() const;
  bool has_outer_alias() const;
  bool has_inner_alias() const;
  void clear_named_aliases();
  // Removes every alias of either kind with that label, here and in the
  // sub-axes of Packs.
  void remove_alias_label(const AxisTagLabel& label);
  // Removes every alias with a non-empty label equal to `text`, here and in
  // the sub-axes of Packs (not in windows).
  void remove_alias(std::string_view text);

  // ------------------------------------------------------------------
  // Slicing, striding, splitting, normalisation

  // Keeps `size` positions starting at `offset` of the packed extent.
  Result<void> slice(Packing* packing, OffsetShape* offset_shape, uint64_t offset, uint64_t size);
  // Steps by `stride` positions; returns the parts taken off, innermost last.
  Result<std::vector<AxisProj>> stride(Packing* packing, uint64_t stride, bool strict);
  // The projection keeps the inner part of packed size `inner_size`; the
  // outer part is returned.
  Result<AxisProj> split(uint64_t inner_size, Packing* packing, std::span<const AxisTagLabel> labels,
                         std::optional<AxisTagLabel> inner_label, std::optional<AxisTagLabel> outer_label);
  static std::vector<AxisProj> unpack(AxisProj projection);
  // Absorbs `next` into this projection, or gives it back.
  std::optional<AxisProj> merge_next(AxisProj next);
  void normalize(Packing* packing);
  static Result<std::vector<AxisProj>> split_off_padding(AxisProj projection, Packing* packing);
  uint64_t rebalance_padding(uint64_t& carry, uint64_t stride);

  friend bool operator==(const AxisProj&, const AxisProj&) = default;
};
KV_RECORD(AxisProj::Axis, kind, axis, aliases);
KV_RECORD(AxisProj::Pack, sub_shape, aliases);
KV_RECORD(AxisProj::UnSlide, windows, aliases);
KV_RECORD(AxisProj::SymAxis, kind, axis, aliases);
KV_VARIANT(AxisProj, value, Axis, Pack, UnSlide, SymAxis);

inline bool operator==(const SubShape& a, const SubShape& b) {
  return a.lpad == b.lpad && a.rpad == b.rpad && a.axes == b.axes;
}
inline bool operator==(const Windows& a, const Windows& b) {
  return a.axes == b.axes && a.window_strides == b.window_strides;
}

// The packing table of a multi-shape: packed projections by alias tag.
struct Packing {
  std::map<AxisTag, AxisProj> map;

  // Registers `projection` under its merged tag and returns the tag; an
  // equal projection already there changes nothing, a different one fails
  // with "prev ({}) != &sub_shape ({})".
  Result<AxisTag> register_pack(AxisProj projection);

  friend bool operator==(const Packing&, const Packing&) = default;
};
KV_RECORD(Packing, map);

// Maps with keys that are not text are stored as lists of "KeyValue"
// records {key, value} in ascending key order (in the compact form: the
// count, then each key and value).
void kv_write(Writer& w, const std::map<AxisTag, AxisProj>& m);
bool kv_read(Reader& r, std::map<AxisTag, AxisProj>& m);

// The key of `packing` with the label of `tag` and the largest tag stride
// that is at most `tag`'s; among equal strides the last met wins.
const AxisTag* best_pack_alias(const Packing& packing, const AxisTag& tag);

// How far slicing cut each tensor axis from its start: one entry per label,
// sorted by label text, tagged LabelStride(label, 1), its size the offset.
// Stored as the tagged shape of those entries.
struct OffsetShape {
  TaggedShape map;

  // Adds offset * the tag's stride (or 1) to the entry of the tag's label.
  void add_offset(const AxisTag& tag, uint64_t offset);
  // The recorded offset of a label.
  std::optional<uint64_t> offset_of(std::string_view label) const;

  friend bool operator==(const OffsetShape&, const OffsetShape&) = default;
};
KV_RECORD(OffsetShape, map);

}  // namespace korvane

// "{lpad}+[a, b]+{rpad}" bracketed when padded, then "={packed size}".
template <>
struct fmt::formatter<korvane::SubShape> {
  bool alternate = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    return it;
  }
  fmt::format_context::iterator format(const korvane::SubShape& s, fmt::format_context& ctx) const;
};
// "(axis:stride)+(axis:stride)".
template <>
struct fmt::formatter<korvane::Windows> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::Windows& w, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::AxisProj> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::AxisProj& p, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<korvane::IndirectTag> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::IndirectTag& t, fmt::format_context& ctx) const;
};
