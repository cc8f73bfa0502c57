// The records of the chip commands that carry no unit model of their own:
// the concatenation, the empty command that only occupies time, the parallel
// memset and the parallel copy inside SRAM, and the fill value of a memset.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "ir_common/buffer_type.h"
#include "ir_common/element_type.h"
#include "ir_common/pad_value.h"
#include "ir_common/shape/buffer_shape.h"
#include "serde/serde.h"
#include "tu/compute/execution_context.h"

namespace korvane::tu {

// The fetch width of a context: the configuration's `fetch_network_width`,
// doubled for the main context with two channels.
uint64_t fetch_width(const ExecutionContext& context);

// A flat index into the axes of a `BufferShape`, counted over its chip,
// cluster, partitioning, in-slice and tail axes in that order.
using AxisIndex = uint8_t;

// A concatenation along one axis at the given offsets; it moves no data of
// its own.
struct CommandConcat {
  BufferShape output_shape;
  ElementType element_type;
  uint8_t axis = 0;
  std::vector<uint64_t> offsets;
  friend bool operator==(const CommandConcat&, const CommandConcat&) = default;
};
KV_RECORD(CommandConcat, output_shape, element_type, axis, offsets);

// A command described only by its output, its context and its cycle count.
struct CommandVoid {
  uint64_t num_cycle = 0;
  BufferShape output_shape;
  BufferType output_buffer_type = BufferType::Sram;
  ElementType output_element_type;
  ExecutionContext execution_context;
  friend bool operator==(const CommandVoid&, const CommandVoid&) = default;
};
KV_RECORD(CommandVoid, num_cycle, output_shape, output_buffer_type, output_element_type, execution_context);

// ---------------------------------------------------------------------------
// Parallel memset

// Whether the in-slice axis of a memset is one of the in-slice head axes or
// the tail axis.
struct InSliceAxisIndex {
  struct Head {
    AxisIndex index;
    friend bool operator==(const Head&, const Head&) = default;
  };
  struct Tail {
    AxisIndex index;
    friend bool operator==(const Tail&, const Tail&) = default;
  };
  std::variant<Head, Tail> value;
  friend bool operator==(const InSliceAxisIndex&, const InSliceAxisIndex&) = default;
};
KV_NEWTYPE(InSliceAxisIndex::Head, index);
KV_NEWTYPE(InSliceAxisIndex::Tail, index);
KV_VARIANT(InSliceAxisIndex, value, Head, Tail);

struct CommandParallelMemSetRange {
  uint64_t offset = 0;
  uint64_t size = 0;
  friend bool operator==(const CommandParallelMemSetRange&, const CommandParallelMemSetRange&) = default;
};
KV_RECORD(CommandParallelMemSetRange, offset, size);

// One filled block: partitioning range × in-slice range, other axes whole.
struct CommandParallelMemSetInner {
  CommandParallelMemSetRange partitioning_range;
  CommandParallelMemSetRange in_slice_range;
  PadValue value;
  friend bool operator==(const CommandParallelMemSetInner&, const CommandParallelMemSetInner&) = default;
};
KV_RECORD(CommandParallelMemSetInner, partitioning_range, in_slice_range, value);

struct CommandParallelMemSet {
  BufferShape shape;
  ElementType element_type;
  AxisIndex partitioning_axis = 0;
  InSliceAxisIndex in_slice_axis;
  std::vector<CommandParallelMemSetInner> ranges;
  friend bool operator==(const CommandParallelMemSet&, const CommandParallelMemSet&) = default;
};
KV_RECORD(CommandParallelMemSet, shape, element_type, partitioning_axis, in_slice_axis, ranges);

// ---------------------------------------------------------------------------
// Parallel copy

struct CommandParallelCopyRange {
  uint64_t source_offset = 0;
  uint64_t destination_offset = 0;
  uint64_t size = 0;
  friend bool operator==(const CommandParallelCopyRange&, const CommandParallelCopyRange&) = default;
};
KV_RECORD(CommandParallelCopyRange, source_offset, destination_offset, size);

struct CommandParallelCopyInner {
  CommandParallelCopyRange partitioning_range;
  CommandParallelCopyRange in_slice_range;
  friend bool operator==(const CommandParallelCopyInner&, const CommandParallelCopyInner&) = default;
};
KV_RECORD(CommandParallelCopyInner, partitioning_range, in_slice_range);

struct CommandParallelCopy {
  BufferShape input_shape;
  BufferShape output_shape;
  ElementType element_type;
  AxisIndex partitioning_axis = 0;
  AxisIndex in_slice_axis = 0;
  // The copy from the input into the output.
  CommandParallelCopyInner range_from_input;
  // Copies inside the output, applied after the first.
  std::vector<CommandParallelCopyInner> ranges_from_output;
  friend bool operator==(const CommandParallelCopy&, const CommandParallelCopy&) = default;
};
KV_RECORD(CommandParallelCopy, input_shape, output_shape, element_type, partitioning_axis, in_slice_axis,
          range_from_input, ranges_from_output);

}  // namespace korvane::tu
