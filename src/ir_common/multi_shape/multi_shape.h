// The multi-shape layout: how one tensor is laid out over the chip's layout
// hierarchy (chips, clusters, split, partitioning, in-slice positions,
// register-file rows, access), one list of axis projections per class,
// outermost first, together with the registry of packed axis groups.
//
// Every edit of a class's projections ends with a re-synchronisation of the
// positions it touched: the stretch is normalised against the packing
// registry and registry entries that no projection refers to are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/projection/axis_class.h"
#include "ir_common/projection/axis_proj.h"
#include "ir_common/projection/projection.h"
#include "serde/serde.h"

namespace korvane {

struct BufferShape;

using ProjList = std::vector<AxisProj>;
// A path to a projection: the position in the class's list, then one
// position per nested `Pack` or `UnSlide` list.
using DeepIndex = std::vector<uint64_t>;

// The per-class projection lists, in the order the classes were inserted;
// each class at most once. Small (at most seven entries): a plain vector.
struct ClassMap {
  std::vector<std::pair<AxisClass, ProjList>> entries;

  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  auto begin() { return entries.begin(); }
  auto end() { return entries.end(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }

  std::optional<size_t> index_of(AxisClass c) const;
  const ProjList* find(AxisClass c) const;
  ProjList* find(AxisClass c);
  bool contains(AxisClass c) const { return index_of(c).has_value(); }
  // Appends a new class; an existing class takes the new list in place.
  void insert_or_assign(AxisClass c, ProjList list);
  // Removes a class, keeping the order of the others.
  std::optional<ProjList> remove(AxisClass c);

  friend bool operator==(const ClassMap&, const ClassMap&) = default;
};
// Written as a sequence of (class, projections) pairs in stored order.
KV_NEWTYPE(ClassMap, entries);
// Reading keeps the first place of a repeated class and its last list.
bool kv_read(Reader& r, ClassMap& m);

// A borrowed view of one class: its projections, the registry and offsets.
struct ClassView {
  const ProjList* projections;
  const Packing* packing;
  const OffsetShape* offset_shape;
};

// A borrowed, changeable view of one projection.
struct ProjectionView {
  AxisProj* projection;
  Packing* packing;
  OffsetShape* offset_shape;
};

// Where a tagged axis lives in one class: the path of the list, the run of
// (position, projection) that carries it, outermost first, and how many
// positions of the run's last projection make one step of the axis.
struct TagAxes {
  DeepIndex deep_index;
  std::vector<std::pair<uint64_t, const AxisProj*>> axes;
  uint64_t step = 1;
};

// One nested projection list of a class with the path that leads to it.
struct NestedList {
  DeepIndex prefix;
  const ProjList* list;
};

// The re-layout modes of a class.
struct ClassRelayout {
  struct PackAll {};
  struct PackRangeFromInner {
    uint64_t inner = 0;
    uint64_t range = 0;
  };
  struct PackRangeFromOuter {
    uint64_t outer = 0;
    uint64_t range = 0;
  };
  struct AlignTail {};
  std::variant<PackAll, PackRangeFromInner, PackRangeFromOuter, AlignTail> value;
};

// A plain strided layout: sizes, element strides and the start offset.
struct StridedParts {
  std::vector<uint64_t> sizes;
  std::vector<uint64_t> strides;
  uint64_t offset = 0;

  friend bool operator==(const StridedParts&, const StridedParts&) = default;
};

struct MultiShape {
  ClassMap shape;
  Packing packing;
  OffsetShape offset_shape;
  IndirectVecs indirect_vecs;
  uint64_t tail_alignment = 8;
  CalcBufferConfig calculation_buffer_config = CalcBufferConfig::NoConfig;

  friend bool operator==(const MultiShape&, const MultiShape&) = default;

  // ------------------------------------------------------------------
  // Construction and synchronised packing

  // A later repeat of a class replaces the lists of the first, in its place.
  static MultiShape new_shape(std::vector<std::pair<AxisClass, ProjList>> classes);
  // new_shape, then every class re-synchronised.
  static MultiShape from_classes_synced(std::vector<std::pair<AxisClass, ProjList>> classes);
  // As from_classes_synced, every projection first given both blank aliases.
  static MultiShape from_classes(std::vector<std::pair<AxisClass, ProjList>> classes);

  Result<void> resync_class(AxisClass c);
  // Positions [start, end) of the class, clamped to its list.
  Result<void> resync_range(AxisClass c, uint64_t start, uint64_t end);
  // Positions [start, last] of the class.
  Result<void> resync_window(AxisClass c, uint64_t start, uint64_t last);
  // The window from position - 1 to position + 1.
  Result<void> merge_around(AxisClass c, uint64_t position);
  // Takes the marker label off every projection of the class that carries
  // it and re-synchronises around each of them (an empty label takes no
  // blank marker off).
  Result<void> remove_marker(AxisClass c, std::string_view label);
  // Every named alias removed, then every class re-synchronised.
  Result<void> clear_aliases_and_sync();

  // ------------------------------------------------------------------
  // Canonical form

  // First pass: every projection of every class normalised on its own
  // against the registry.
  Result<void> normalize_projections();
  // The projections of one class normalised, then the class
  // re-synchronised; "axis_class {} is not member of shape {}".
  Result<void> canonicalize_class(AxisClass c);
  // Both passes: normalize_projections, then every class re-synchronised in
  // stored order. Two layouts of the same data compare equal afterwards
  // when they differ only in how their projections are written.
  Result<void> canonicalize();

  // ------------------------------------------------------------------
  // Text forms

  // The short form (class letters, projection text) or the long form (class
  // names, projection debug text).
  std::string to_text(bool debug) const;

  // ------------------------------------------------------------------
  // Class look-ups and per-class queries

  std::vector<AxisClass> classes() const;
  // "axis_class {} is not member of shape {}".
  Result<ClassView> get_class(AxisClass c) const;
  // The class's list; empty for an absent class.
  std::span<const AxisProj> get_shape(AxisClass c) const;
  // The requested classes that are present, in request order, each once.
  std::vector<std::pair<AxisClass, const ProjList*>> parts_of_classes(std::span<const AxisClass> request) const;
  // The projections of parts_of_classes, in order.
  std::vector<const AxisProj*> class_projections(std::span<const AxisClass> request) const;
  std::vector<const AxisProj*> iter_classes_in_order(std::span<const AxisClass> request) const {
    return class_projections(request);
  }

  // Product of the packed sizes; 1 for an absent class.
  uint64_t class_volume(AxisClass c) const;
  uint64_t in_slice_volume() const { return class_volume(AxisClass::InSlice); }
  // The shortest innermost in-slice run whose volume the tail alignment
  // divides; "tail_alignment aligned part not found".
  Result<uint64_t> tail_aligned_volume() const;
  // Product of the packed sizes after the given projection; "cannot find
  // axis {}".
  Result<uint64_t> stride_in_class(AxisClass c, const AxisProj& projection) const;
  // Product of the sizes of the class's `Tile` axes.
  uint64_t tile_volume(AxisClass c) const;
  // The innermost in-slice projection; "failed to find Last".
  Result<const AxisProj*> last_in_slice_axis() const;
  std::vector<NestedList> class_projection_lists(AxisClass c) const;
  // The list a path designates inside the class, with the registry.
  Result<std::pair<ProjList*, Packing*>> list_at_deep_index(AxisClass c, DeepIndex deep_index);

  // ------------------------------------------------------------------
  // Access to the projections of a class

  // "i < shape.len() ({}) != true ({})".
  Result<std::pair<uint64_t, const AxisProj*>> axis_at(AxisClass c, bool from_back, uint64_t i) const;
  // "cannot find {}".
  Result<uint64_t> position_of(AxisClass c, const AxisProj& projection) const;
  Result<const AxisProj*> find_projection(const AxisProj& projection) const;
  // Appends as the innermost projection of the class.
  Result<void> push_projection(AxisClass c, AxisProj projection);
  bool any_projection_matches(const AxisTag& tag) const;
  std::optional<std::pair<DeepIndex, const AxisProj*>> find_alias_path(AxisClass c, std::string_view name) const;
  // Stops when a projection is not in the class.
  std::vector<uint64_t> strides_in_class(AxisClass c, std::span<const AxisProj* const> projections) const;

  // ------------------------------------------------------------------
  // Volume boundaries and class strides

  std::optional<std::pair<uint64_t, const AxisProj*>> first_multiple_from_inner(AxisClass c, uint64_t d) const;
  std::optional<std::pair<uint64_t, const AxisProj*>> first_divisor_from_outer(AxisClass c, uint64_t n) const;
  // (projection, position, factor).
  std::optional<std::tuple<const AxisProj*, uint64_t, uint64_t>> volume_boundary(AxisClass c, uint64_t limit,
                                                                                  bool inclusive) const;
  std::vector<std::pair<AxisClass, uint64_t>> class_strides(bool tile_aware) const;

  // ------------------------------------------------------------------
  // Label look-ups and positional edits

  // The first top-level projection with the label among its own aliases.
  std::optional<std::pair<uint64_t, const AxisProj*>> position_of_label(AxisClass c, std::string_view label) const;
  Result<std::pair<uint64_t, const AxisProj*>> index_of_label(AxisClass c, std::string_view label) const;
  // The first top-level projection carrying the label, nested packs searched.
  std::optional<std::pair<uint64_t, ProjectionView>> find_labelled(AxisClass c, std::string_view label);
  Result<std::pair<uint64_t, ProjectionView>> get_labelled(AxisClass c, std::string_view label);
  // Removes the first projection, nested lists included, with the label.
  Result<std::pair<DeepIndex, AxisProj>> take_labelled(AxisClass c, std::string_view label);
  Result<ProjectionView> projection_at(AxisClass c, DeepIndex deep_index);
  Result<void> insert_projection(AxisClass c, uint64_t position, AxisProj projection);
  Result<void> split_projection(AxisClass c, uint64_t position, uint64_t factor,
                                std::span<const AxisTagLabel> carried, std::optional<AxisTagLabel> outer_label,
                                std::optional<AxisTagLabel> inner_label);
  Result<void> replace_range(AxisClass c, DeepIndex deep_index, uint64_t start, uint64_t end, ProjList replacement);
  Result<std::pair<uint64_t, const AxisProj*>> pack_positions(AxisClass c, uint64_t start, uint64_t end,
                                                              const AxisTagLabel& label);

  // ------------------------------------------------------------------
  // Packing

  // The axes between base_stride (inclusive) and limit_stride (exclusive)
  // packed into one projection named `label`. With `both_ends` the range
  // carries the name as an `Outer` and an `Inner` alias; without, only as an
  // `Outer` alias, and a range packed without padding hands the name to its
  // outermost member, which marks where the range begins.
  Result<std::pair<uint64_t, const AxisProj*>> pack_range(AxisClass c, uint64_t base_stride,
                                                          uint64_t limit_stride, const AxisTagLabel& label,
                                                          bool both_ends = true);

  // ------------------------------------------------------------------
  // Tag-driven packing and pack synchronisation

  // Packs the projections of `c` that realise `tags` (outermost first) into
  // one projection labelled `label` and returns it. `size` is the requested
  // number of positions, counted at the stride where the innermost tag
  // starts; a request that does not fit the tags' block gives the whole
  // block, or with `strict` the error "invalid custom size {}". Without a
  // request the whole block is packed. Nothing is changed on failure before
  // the stride-range packing starts.
  Result<const AxisProj*> pack_tagged_axes(AxisClass c, std::vector<AxisTag> tags, AxisTagLabel label,
                                           std::optional<uint64_t> size, bool strict);
  // Packs, class by class, the axes that `source` packs the same way in this
  // shape (each such pack labelled "sync_pack"); the insides of two packs of
  // several axes are brought into agreement with `pair_sync`, run on two
  // one-class shapes (the source's pack inside first).
  using PairSync = Result<void>(MultiShape& ram0, MultiShape& ram1);
  Result<void> sync_packing(const MultiShape& source, PairSync& pair_sync);

  // ------------------------------------------------------------------
  // Tagged axes

  std::optional<TagAxes> find_tag_axes(AxisClass c, const AxisTag& tag, std::optional<uint64_t> size,
                                       bool loose) const;
  Result<TagAxes> find_tag_axes_or_err(AxisClass c, const AxisTag& tag, std::optional<uint64_t> size,
                                       bool loose) const;
  Result<const AxisProj*> find_tag_projection(AxisClass c, const AxisTag& tag) const;
  Result<std::optional<uint64_t>> tag_stride(AxisClass c, const AxisTag& tag, bool skip_nested) const;
  // Makes the axis a run of whole projections marked by aliases.
  Result<std::pair<DeepIndex, const AxisProj*>> carve_axis(AxisClass c, const AxisTag& tag, uint64_t size,
                                                           bool strict, std::optional<AxisTagLabel> label);

  // ------------------------------------------------------------------
  // Class entries

  // "failed to find axis_class {}".
  Result<ProjList> remove_class(AxisClass c);
  void discard_class(AxisClass c);
  Result<void> insert_class_at(uint64_t position, AxisClass c, ProjList projections, const Packing* packing);
  std::vector<AxisTagSize> take_offset_entries();
  // Gives the class the layout it has in `swap_target` and returns, outermost
  // first, the tiles (packs of this layout's positions) that the projection
  // onto the target steps over; "indirect_map is not empty", "swap_target {}
  // should not be transposed shape of self {}".
  Result<ProjList> swap_class_layout(AxisClass c, const MultiShape& swap_target);

  // ------------------------------------------------------------------
  // Class re-layout, tail packing and expansion

  Result<void> relayout_class(AxisClass c, const ClassRelayout& mode, uint64_t alignment);
  Result<void> align_class_tail(AxisClass c);
  Result<void> expand_class(AxisClass c);

  // ------------------------------------------------------------------
  // Further look-ups and removals

  // The projection the selector designates in the class's own list;
  // "failed to find {:?}".
  Result<const AxisProj*> select_projection(AxisClass c, const AxisSelector& selector) const;
  // The first top-level projection of the listed classes (in list order)
  // whose tag equals `tag`, given the `Outer` alias when one is asked for;
  // "cannot find tag {}".
  Result<AxisProj*> find_proj_by_tag_mut(std::span<const AxisClass> classes, const AxisTag& tag,
                                         std::optional<AxisTagLabel> alias);
  // take_labelled without the error.
  std::optional<std::pair<DeepIndex, AxisProj>> try_take_labelled(AxisClass c, std::string_view label);
  // "failed to find index {}".
  Result<AxisProj> remove_projection_at(AxisClass c, uint64_t index);
  // The class stride of the innermost top-level projection named `name`;
  // "cannot find alias {}".
  Result<uint64_t> alias_stride(AxisClass c, std::string_view name) const;
  // The listed classes that are present, in stored order.
  std::vector<std::pair<AxisClass, const ProjList*>> entries_of_classes(std::span<const AxisClass> classes) const;
  // The run of each tag in the class's own list; "cannot find tag {}".
  Result<std::vector<TagAxes>> projection_runs_of_tags(AxisClass c, std::span<const AxisTag> tags) const;
  // (tag, packed size) of every top-level projection of every class.
  std::vector<AxisTagSize> projection_tag_sizes() const;
  // The registry keys no projection refers to, in key order.
  std::vector<AxisTag> unused_packing_tags() const;

  // ------------------------------------------------------------------
  // Conversion

  static Result<BufferShape> to_buffer_shape(MultiShape shape);
  // The layout as one size and element stride per axis and a start offset,
  // read off the projection of the shape onto itself (or, with `unpack`,
  // onto its leaf projections); "indirect_map is not empty".
  Result<StridedParts> to_strided_parts(bool unpack) const;
};
KV_RECORD(MultiShape, shape, packing, offset_shape, indirect_vecs, tail_alignment, calculation_buffer_config);

// "axis_class {} is not member of shape {}".
Error class_missing_error(AxisClass c, const MultiShape& shape);

// The text of a class entry in the short or long form.
std::string fmt_class_entry(bool debug, AxisClass c, const ProjList& projections);
// "[label, label]" of the registry's keys.
std::string packing_text(const Packing& packing);

// ------------------------------------------------------------------
// Deep paths over projection lists

std::vector<NestedList> nested_projection_lists(DeepIndex prefix, const ProjList& list);
Result<const ProjList*> sub_list_at_deep_index(const ProjList& list, DeepIndex deep_index);
Result<ProjList*> sub_list_at_deep_index_mut(ProjList& list, DeepIndex deep_index);
Result<const AxisProj*> get_by_deep_index(const ProjList& list, DeepIndex deep_index);
Result<AxisProj*> get_by_deep_index_mut(ProjList& list, DeepIndex deep_index);
Result<uint64_t> stride_at_deep_index(const ProjList& list, DeepIndex deep_index);

// (tag, table value of its label / its stride) for each tag.
Result<std::vector<std::pair<AxisTag, uint64_t>>> label_quotients(
    std::vector<AxisTag> tags, const std::vector<std::pair<std::string, uint64_t>>& table);

// The `count` projections from `start` replaced by one pack whose packed
// size is their volume rounded up to the alignment.
void pack_projection_range(Packing* packing, ProjList& projections, uint64_t start, uint64_t count, uint64_t rest,
                           uint64_t alignment);

// The label-stride tags the pack-alias axes of a list stand for, looking
// through packs of one projection.
std::vector<AxisTag> pack_alias_tags(const ProjList& list);
// Copies of the projections that are not packs of nothing but empty packs.
ProjList without_leafless_packs(std::span<const AxisProj* const> projections);

// Reorders the axes by the magnitude of their stride, smallest first;
// axes of equal magnitude keep their order.
void axes_by_abs_stride(std::vector<const AxisTagSizeStride*>& axes);

// The number of leading projected axes up to the last one reached through
// an index table (0 for none).
uint64_t chunk_depth(const ExtProjection& projection);
// The axes whose stride is not 0, and their tags.
std::vector<const AxisTagSizeStride*> strided_axes(std::span<const AxisTagSizeStride> axes);
std::vector<AxisTag> strided_axis_tags(std::span<const AxisTagSizeStride> axes);
// The position of the first axis whose base label is `label`.
std::optional<uint64_t> position_by_base_label(std::span<const AxisTagSize> axes, std::string_view label);

// Removes the entry and registers its single-axis pack again, normalised.
Result<std::optional<AxisTag>> unwrap_single_pack(Packing& packing, const AxisTag& key);

}  // namespace korvane

// The short text form; "{:#}" gives the long form.
template <>
struct fmt::formatter<korvane::MultiShape> {
  bool debug = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      debug = true;
      ++it;
    }
    return it;
  }
  fmt::format_context::iterator format(const korvane::MultiShape& s, fmt::format_context& ctx) const;
};
