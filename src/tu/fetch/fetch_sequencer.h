// The fetch sequencer of a buffer-shaped operand: the walk over a tensor in
// the SRAM slices (source layout, loop nest, fetch mode, conversion,
// padding, per-slice bases, fetch-size policy) and the quantities derived
// from it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <span>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/fetch_padding.h"
#include "ir_common/element_type.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape/buffer_shape.h"
#include "serde/serde.h"
#include "tu/compute/sequencer.h"
#include "tu/fetch/fetch_mode.h"
#include "tu/fetch/fetch_register_encoding.h"
#include "tu/fetch/fetch_rules.h"
#include "tu/fetch/sram_walk.h"

namespace korvane {
class Tensor;
}

namespace korvane::tu {

// One change of a fetch sequencer's loop nest, applied to a copy of the
// projection; an error leaves the sequencer untouched.
struct ProjectionEdit {
  std::function<Result<void>(Projection&)> apply;

  // Rounds the size of the entry at `position` up to a multiple of
  // `multiple` (0: unchanged).
  static ProjectionEdit round_up_at(size_t position, uint64_t multiple);
  // Rounds the selected entry up to a multiple of `size` and then, when it
  // is larger than `size`, splits it into an outer entry and an inner entry
  // of that size.
  static ProjectionEdit round_up_and_split(AxisSelector axis, uint64_t size);
  // Splits the entry at `position` into an outer entry and an inner entry
  // of size `inner_size`; "failed to split" when the size does not divide.
  static ProjectionEdit split_at(size_t position, uint64_t inner_size);
  static ProjectionEdit set_size_at(size_t position, uint64_t size);
  static ProjectionEdit set_size_and_stride_at(size_t position, uint64_t size, int64_t stride);
  static ProjectionEdit remove_at(size_t position);
  // Reorders the entries: entry i of the result is entry `order[i]`.
  static ProjectionEdit permute(std::vector<size_t> order);
  // Replaces the entries from `start` to the end by one stride-1 entry.
  static ProjectionEdit merge_from(size_t start, AxisTag tag, uint64_t size);
  // Inserts the entry before `position` ("invalid index" past the end).
  static ProjectionEdit insert_at(size_t position, AxisTagSizeStride axis);
  // Inserts the entry after the selected one ("invalid index" when the
  // selector names no entry).
  static ProjectionEdit insert_after(AxisSelector axis, AxisTagSizeStride entry);
};

// One broadcast of `set_broadcast_with_custom_base`: the broadcast axes of
// size `size` at `partitioning_source_stride` of the output's chip, cluster
// or partitioning part are served by giving each slice its own base into
// the in-slice axes of that size at `in_slice_target_stride`.
struct CustomBaseBroadcast {
  AxisClass axis_class = AxisClass::Partitioning;
  uint64_t partitioning_source_stride = 1;
  uint64_t in_slice_target_stride = 1;
  uint64_t size = 1;
};

struct FetchSequencer {
  Sequencer sequencer;
  std::optional<TableBytes> buffer;
  FetchMode fetch_mode;
  Padding padding{Padding::AllSlice{}};
  FetchConversion conversion;
  bool interleave = false;
  std::optional<CustomBases> custom_bases;
  OuterInSliceShape output_outer_in_slice_shape;
  FetchSizeMode fetch_size_mode;
  bool is_main_context = true;
  // While set, verification succeeds without checking anything; not stored.
  bool verification_deferred = false;

  // A `TensorLoop` walk over the given projection (the source shape's
  // identity projection when absent), verification deferred. A
  // `PreserveValidFlits` mode that already carries a target tail volume
  // stops.
  static FetchSequencer new_sequencer(BufferShape source_shape, ElementType element_type,
                                      FetchSizeMode fetch_size_mode, std::optional<Projection> projection);
  // The same over the identity walk, verified at once.
  static Result<FetchSequencer> new_verified(BufferShape source_shape, ElementType element_type,
                                             FetchSizeMode fetch_size_mode);
  // Sets whether the unit runs in the main context and verifies; a failed
  // verification puts the old setting back.
  Result<void> set_main_context(bool main_context);

  // The value type of a lookup, else the stored element type.
  const ElementType& input_element_type() const;
  // The zero-point mode's output type, else the conversion's, else the input
  // type.
  const ElementType& output_element_type() const;
  // The hardware type-conversion code.
  Result<TypeConversion> fetch_type_conversion() const;
  bool uses_s_edition_feature() const;
  // The axes the fetch loop keeps apart.
  std::vector<AxisSelector> preserved_axes() const;

  // Runs every check of the record (nothing while verification is
  // deferred); the first failing check gives the error.
  Result<void> verify() const;
  // The buffer shape that leaves the unit.
  Result<BufferShape> output_shape() const;
  // The same; a failure stops.
  BufferShape output_shape_or_panic() const;

  // The fetch sizes the unit supports in its context, in bytes.
  Result<std::vector<uint64_t>> allowed_fetch_sizes() const;
  // The bytes of one fetch as the fetch-size mode decides them.
  Result<uint64_t> fetch_size() const;
  // Input elements to fetch at a time so that at least `count` arrive.
  Result<uint64_t> fetch_length_for(uint64_t count) const;

  // The only way the loop nest changes: applies the edit (a `TensorLoop`
  // sequencer only) and verifies; a failed verification puts the old
  // projection back.
  Result<void> modify_projection(const ProjectionEdit& edit);
  // Inserts an axis of size 1 with the tag at `position` of the source
  // shape's in-slice-then-tail axes and of the projection ("invalid index"
  // past the end of either); both stay as they were when the edit fails.
  Result<void> insert_axis(size_t position, AxisTag tag);
  // The tag of the projection entry the selector names ("invalid axis {}"
  // when none); an untagged entry first gets the tag "anonym{kind}({position})".
  Result<AxisTag> resolve_projection_tag(const AxisSelector& axis, AnonymousAxisKind kind);
  // Per-slice starts (one per slice of the execution) along the outermost
  // in-slice axis, which the walk then covers for `outer_size` positions.
  Result<void> set_custom_axis_offsets(std::span<const int64_t> offsets, uint64_t outer_size);
  // Per-slice element offsets (one per slice of a cluster) into a packed
  // source, whose innermost entry then covers `inner_size` elements.
  Result<void> set_custom_slice_offsets(std::span<const int64_t> offsets, uint64_t inner_size);
  // Merges the source's tail axes and the projection's tail entries into
  // one axis with the tag.
  Result<void> merge_tail_axes(AxisTag tag);
  // Realises broadcasts along outer levels of the output through per-slice
  // bases into the in-slice data.
  Result<void> set_broadcast_with_custom_base(std::span<const CustomBaseBroadcast> entries);

  // Main context with `CustomFetchSize`: widens the fetch size to cover the
  // innermost merged run (the preserved and the given axes kept apart).
  Result<void> widen_custom_fetch_size(std::span<const AxisSelector> extra_axes);
  // Rewrites the innermost run of the walk so that `volume` elements are
  // fetched without bubbles; once, from the default `PreserveValidFlits`.
  Result<void> set_target_tail_volume(uint64_t volume);

  // The loop nest of the fetch in bytes: the access shape split into
  // fetches, with the byte offset of the walk.
  Result<ByteLoops> fetch_loop() const;
  // The address-generator parameters of the walk for the given base rows
  // (two with interleaving, else one) of a cluster.
  Result<hw::SequencerConfig> sram_access(std::span<const uint32_t> bases, hw::ChipIndex chip,
                                          hw::ClusterInChipIndex cluster) const;

  // The zero points of the conversion; a dynamic per-tensor zero point is
  // read from the buffer's first byte when one is given.
  Result<std::vector<int32_t>> zero_points(std::optional<std::span<const uint8_t>> tensor_buffer) const;
  Result<ConversionInfo> conversion_info() const;
  // The zero-point tensor of a `TensorLoopWithZeropoints` fetch (with its
  // buffer when asked and present); nothing for other modes.
  Result<std::optional<Tensor>> zero_points_fetch(bool with_buffer) const;
  // The lookup tables as one host tensor of the value type, or only the
  // value type for a table not held; nothing for modes without a table.
  Result<std::optional<std::variant<Tensor, ElementType>>> table_tensor() const;

  // The values of the main fetch unit's mode, last-dimension, valid-count
  // and zero-point-limit registers.
  Result<FetchSequencerRegisterValues> encode_fetch_registers() const;

  friend bool operator==(const FetchSequencer& a, const FetchSequencer& b) {
    return a.sequencer == b.sequencer && a.buffer == b.buffer && a.fetch_mode == b.fetch_mode &&
           a.padding == b.padding && a.conversion == b.conversion && a.interleave == b.interleave &&
           a.custom_bases == b.custom_bases && a.output_outer_in_slice_shape == b.output_outer_in_slice_shape &&
           a.fetch_size_mode == b.fetch_size_mode && a.is_main_context == b.is_main_context;
  }
};
KV_RECORD(FetchSequencer, sequencer, buffer, fetch_mode, padding, conversion, interleave, custom_bases,
          output_outer_in_slice_shape, fetch_size_mode, is_main_context);

}  // namespace korvane::tu
