// The fetch sequencer of a buffer-shaped operand: the walk over a tensor in
// the SRAM slices (source layout, loop nest, fetch mode, conversion,
// padding, per-slice bases, fetch-size policy) and the quantities derived
// from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/axis/fetch_padding.h"
#include "ir_common/element_type.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape/buffer_shape.h"
#include "serde/serde.h"
#include "tu/fetch/fetch_mode.h"
#include "tu/fetch/fetch_rules.h"
#include "tu/fetch/sram_walk.h"

namespace korvane::tu {

// A tensor as stored and the loop nest that reads it.
struct Sequencer {
  BufferShape source_shape;
  ElementType element_type;
  Projection projection;
  uint64_t target_tail_shape_alignment = 0;
  friend bool operator==(const Sequencer&, const Sequencer&) = default;
};
KV_RECORD(Sequencer, source_shape, element_type, projection, target_tail_shape_alignment);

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

  // The loop nest of the fetch in bytes: the access shape split into
  // fetches, with the byte offset of the walk.
  Result<ByteLoops> fetch_loop() const;
  // The address-generator parameters of the walk for the given base rows
  // (two with interleaving, else one) of a cluster.
  Result<hw::SequencerConfig> sram_access(std::span<const uint32_t> bases, hw::ChipIndex chip,
                                          hw::ClusterInChipIndex cluster) const;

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
