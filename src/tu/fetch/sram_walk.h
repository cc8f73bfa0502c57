// The walk of a fetch sequencer over a tensor in an SRAM slice: the access
// shape (the projection with mergeable axes merged and the innermost
// contiguous run in bytes), the target buffer shape the walk delivers, the
// split of the walk into fetches and the address-generator parameters.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "hw/sequencer.h"
#include "ir_common/axis/axis_selector.h"
#include "tu/fetch/fetch_mode.h"
#include "tu/fetch/loop_axes.h"

namespace korvane {
struct BufferShape;
class ElementType;
}

namespace korvane::tu {

struct Sequencer;

// A loop nest in bytes, outermost first, with its start offset in bytes.
struct ByteLoops {
  LoopAxes axes;
  int64_t offset = 0;
  friend bool operator==(const ByteLoops&, const ByteLoops&) = default;
};

struct AccessShape {
  // The innermost entry is the contiguous run (stride 1, size in bytes).
  ByteLoops loops;
  // How many projection entries the innermost run covers.
  uint64_t spanned_axes = 0;
};

// The projection of the sequencer walked as loops inside one slice: axes of
// the source's chip, cluster and partitioning parts left out, axes of size 1 dropped
// (unless preserved), every axis that is not preserved merged into its inner
// neighbour when contiguous with it, the innermost stride-1 entry rounded up
// to the tail alignment (0: none) when the next entry's stride leaves room
// for it, then strides and offset in bytes. A negative stride fails with
// "negative stride is not supported in fetch sequencer: {}"; a sub-byte
// innermost run that is not whole bytes with "innermost access run of {}
// elements is not a whole number of bytes".
Result<AccessShape> access_shape(const Sequencer& sequencer, std::span<const AxisSelector> preserved,
                                 uint64_t tail_alignment);

// The source shape as the walk delivers it: the source's chip, cluster and
// partitioning parts; the projection entries of other tags as in-slice axes
// in walk order, its innermost run of source tail axes (at least the
// innermost entry) as the tail; the tail aligned to the target tail-shape
// alignment. An empty projection fails with "empty projection".
Result<BufferShape> target_buffer_shape(const Sequencer& sequencer);

// Splits the innermost entry (a byte run) into fetches of `fetch_size`
// bytes: (run / fetch_size, stride fetch_size) outside (fetch_size, 1). A run
// that the size does not divide fails with "fetch size {} does not divide
// the contiguous run of {} bytes"; a size of 0 stops.
Result<ByteLoops> split_by_fetch_size(ByteLoops loops, uint64_t fetch_size);

// Bytes of `n` elements of `t` with the sign of n; 4-bit elements round the
// magnitude up.
int64_t signed_bytes_of_count(const ElementType& t, int64_t n);

// The address-generator parameters of a fetch loop: one counter per entry
// outside the innermost fetch entry, the start address as base. A start of
// 2^32 or more, more than eight counters or values that do not fit fail
// with the register model's errors.
Result<hw::SequencerConfig> loop_sequencer_parameters(const LoopAxes& axes, uint64_t start);

// The tag of the axis that walks the two SRAM inputs of an interleaving
// fetch.
const AxisTag& interleave_axis_tag();

// The SRAM access of a fetch loop: `bases` are the SRAM inputs in access
// words (two for an interleaving walk, whose interleave axis then steps from
// the first to the second; one otherwise); the walk starts at the loop's
// offset plus the first base, plus the custom base of (chip, cluster) when
// there is one; a negative start wraps once around the slice's address space.
Result<hw::SequencerConfig> sram_access_of_loop(ByteLoops loop, bool interleaved, std::span<const uint32_t> bases,
                                                const std::optional<CustomBases>& custom_bases, hw::ChipIndex chip,
                                                hw::ClusterInChipIndex cluster);

}  // namespace korvane::tu
