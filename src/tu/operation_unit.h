// The compute stage of a tensor-unit execution in its two forms: the older
// one over buffer shapes (feed buffer, register-file sequencer, dot-product
// engine) and the multi-shape one, which also carries the stream of the
// computation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "serde/serde.h"
#include "tu/compute/dot_product_engine.h"
#include "tu/compute/element_type_rules.h"
#include "tu/compute/strided_access.h"
#include "tu/compute/tensor_register_file_sequencer.h"

namespace korvane::tu {

// ---------------------------------------------------------------------------
// Feed buffer

// The first operation of a shift-register lane group on a row.
struct InitialOperation {
  // Shift the row right by `amount`, zeros on the left.
  struct ZeroPadLeft {
    uint64_t amount;
    friend bool operator==(const ZeroPadLeft&, const ZeroPadLeft&) = default;
  };
  // Drop the first `offset` elements.
  struct Slice {
    uint64_t offset;
    friend bool operator==(const Slice&, const Slice&) = default;
  };
  std::variant<ZeroPadLeft, Slice> value;
  friend bool operator==(const InitialOperation&, const InitialOperation&) = default;
};
KV_RECORD(InitialOperation::ZeroPadLeft, amount);
KV_RECORD(InitialOperation::Slice, offset);
KV_VARIANT(InitialOperation, value, ZeroPadLeft, Slice);

// The sliding window: the product of `frame_sizes` is the window count.
struct Sliding {
  uint64_t window_size = 0;
  std::vector<uint64_t> frame_sizes;
  uint64_t step = 0;
  friend bool operator==(const Sliding&, const Sliding&) = default;
};
KV_RECORD(Sliding, window_size, frame_sizes, step);

struct FeedBuffer {
  BufferShape input_shape;
  ElementType element_type;
  // One per shift-register lane group (eight).
  std::vector<InitialOperation> operations;
  Sliding sliding;
  std::vector<uint64_t> tilings;
  uint64_t num_channels = 1;
  bool input_transpose = false;
  std::optional<uint64_t> initial_shift_dim;

  // A buffer applying `operation` on every lane group, no transposed input
  // and no initial-shift axis, verified; a verification error carries the
  // record's debug text.
  static Result<FeedBuffer> new_buffer(BufferShape input_shape, ElementType element_type, InitialOperation operation,
                                       Sliding sliding, std::vector<uint64_t> tilings, uint64_t num_channels);
  // The checks against the chip's widths, in order: the compute set
  // ("unsupported element type"), the sliding step and window ("invalid
  // step of sliding: {}", "invalid window size of sliding: {}"), the
  // channels ("invalid num_channels({})"), one tail axis in whole flits of
  // all channels fitting the shift register ("invalid input tail shape"),
  // eight operations ("invalid operations vector of length ({})"), equal
  // without an initial-shift axis ("Only the first operation will be applied
  // when initial_shift_dim unset"), within the type's limits ("invalid
  // slice_offset", "invalid left_zero_pad"), and the initial-shift axis
  // ("invalid initial_shift_dim", "invalid size({}) for
  // initial_shift_dim({})").
  Result<void> verify() const;
  // Elements per row the buffer holds: the widest operation result or the
  // sliding span, whichever is larger.
  uint64_t output_width() const;
  // The rows the buffer hands on: the input's in-slice axes, then one axis
  // of windows (the frames, decomposed by `frame_sizes` from the inner
  // end), then one untagged repeat axis per tiling; a tail of one window of
  // `window_size` elements aligned to the MAC width. A window axis stepping
  // along a labelled axis carries the label with the stride times the step.
  // "invalid input tail shape" without a single tail axis; "invalid frame
  // size({}) of axis size({})" when a frame size does not divide the frames.
  Result<BufferShape> output_shape() const;
  // "FeedBuffer { input_shape: .., element_type: .., operations: .., sliding:
  // Sliding { .. }, tilings: .., num_channels: .., input_transpose: ..,
  // initial_shift_dim: .. }".
  std::string debug_text() const;

  friend bool operator==(const FeedBuffer&, const FeedBuffer&) = default;
};

// "Sliding { window_size: 3, frame_sizes: [4], step: 2 }".
std::string sliding_debug(const Sliding& sliding);

// The feed buffer that hands a row of `input_shape`'s tail to the MAC rows
// unchanged: the tail volume must fit `mac_width` of the type ("invalid
// input tail shape"); no shift, one window of the tail volume, step 1.
// Errors of the feed buffer's checks are returned.
Result<FeedBuffer> feed_buffer_for_tail(const BufferShape& input_shape, const ElementType& element_type,
                                        uint64_t num_channels);
KV_RECORD(FeedBuffer, input_shape, element_type, operations, sliding, tilings, num_channels, input_transpose,
          initial_shift_dim);

// Fetch-network flits collected into one buffer row: the value + 1.
KV_ENUM(CollectFlits, Flit1, Flit2, Flit3);

struct FeedBufferMultiShape {
  MultiShape input_shape;
  MultiShape output_shape;
  ElementType element_type;
  CollectFlits collect_flits = CollectFlits::Flit1;
  bool input_transpose = false;
  MultiShape feed_buffer_shape;
  uint64_t max_left_padding_volume = 0;
  uint64_t max_right_padding_volume = 0;
  Sliding sliding;
  std::vector<InitialOperation> operations;
  std::optional<AxisTag> initial_shift_tag;
  Projection projection;
  friend bool operator==(const FeedBufferMultiShape&, const FeedBufferMultiShape&) = default;
};
KV_RECORD(FeedBufferMultiShape, input_shape, output_shape, element_type, collect_flits, input_transpose,
          feed_buffer_shape, max_left_padding_volume, max_right_padding_volume, sliding, operations,
          initial_shift_tag, projection);
KV_RECORD_OPTIONS(FeedBufferMultiShape, .name = "FeedBuffer");

// The layout of a multi-shape feed buffer's row: the fetch-network words
// of the input (two with `double_flit`) become the `Access` class, packed
// into one axis with the element type's largest left and right padding
// around it. Returns (layout, left padding, right padding); errors of the
// layout operations are returned, a type without padding limits stops.
Result<std::tuple<MultiShape, uint64_t, uint64_t>> feed_buffer_multi_shape_output(const FeedBufferMultiShape& feed_buffer,
                                                                                   bool double_flit);

// ---------------------------------------------------------------------------
// Multi-shape register-file sequencer and dot-product engine

struct TensorRegisterFileSequencerMultiShape {
  ElementType element_type;
  MultiShape trf_shape;
  MultiShape computation_shape;
  RegReadCacheMode reg_read_cache_mode = RegReadCacheMode::RegReadCacheNormalMode;
  bool int4_to_int8 = false;
  Projection projection;
  uint64_t reg_read_volume = 0;
  friend bool operator==(const TensorRegisterFileSequencerMultiShape&,
                         const TensorRegisterFileSequencerMultiShape&) = default;
};
KV_RECORD(TensorRegisterFileSequencerMultiShape, element_type, trf_shape, computation_shape, reg_read_cache_mode,
          int4_to_int8, projection, reg_read_volume);
KV_RECORD_OPTIONS(TensorRegisterFileSequencerMultiShape, .name = "TensorRegisterFileSequencer");

KV_ENUM(ReduceOp, Add, Max);

struct DotProductEngineMultiShape {
  MultiShape computation_shape;
  ElementType input_element_type;
  ElementType filter_element_type;
  MultiShape output_shape;
  ReduceOp acc_reduce_op = ReduceOp::Add;
  bool fp_ieee_nan_multiplication = false;
  FxpShiftRoundingMode fxp_shift_rounding_mode = FxpShiftRoundingMode::AwayFromZero;
  // Products the local adder tree reduces into one: a power of two.
  uint64_t lat_reduce_volume = 1;
  AccMajorMode acc_major_mode = AccMajorMode::RowMajor;
  Projection acc_projection;
  Projection lat_projection;

  // The ten checks of the engine, first failure returned: the classes of
  // the computation, the accumulator widths, the output's GAT alignment,
  // the operand types, the access width, the local adder tree, max mode,
  // the MAC rows and the rounding mode.
  Result<void> verify() const;
  // The computation without its `TrfMacRows` class.
  MultiShape input_shape() const;
  // The products left after the local adder tree.
  uint64_t reduced_volume() const;
  // The values accumulated into one accumulator entry.
  uint64_t accumulated_volume() const;
  uint64_t mac_rows() const;
  uint64_t access_volume_per_lat() const;
  bool acc_init_needed() const;
  // The register pattern the accumulators start from: the lowest value of
  // the input type for a max accumulation over two or more values, else 0.
  uint32_t acc_init_value() const;
  ElementType accumulation_element_type() const;
  // The register code of the input type.
  uint8_t data_type_code() const;
  uint64_t elements_per_byte() const;

  friend bool operator==(const DotProductEngineMultiShape&, const DotProductEngineMultiShape&) = default;
};
KV_RECORD(DotProductEngineMultiShape, computation_shape, input_element_type, filter_element_type, output_shape,
          acc_reduce_op, fp_ieee_nan_multiplication, fxp_shift_rounding_mode, lat_reduce_volume, acc_major_mode,
          acc_projection, lat_projection);
KV_RECORD_OPTIONS(DotProductEngineMultiShape, .name = "DotProductEngine");

// The stream of a computation and where each level reads it from.
struct StreamView {
  TaggedShape stream_shape;
  std::vector<ExtProjection> stream_from_ram_shapes;
  uint64_t indirect_inner_limit_dim = 0;
  std::optional<ElementType> element_type;
  friend bool operator==(const StreamView&, const StreamView&) = default;
};
KV_RECORD(StreamView, stream_shape, stream_from_ram_shapes, indirect_inner_limit_dim, element_type);

// ---------------------------------------------------------------------------
// Operation units

struct OperationUnit {
  FeedBuffer feed_buffer;
  TensorRegisterFileSequencer tensor_register_file_sequencer;
  DotProductEngine dot_product_engine;
  friend bool operator==(const OperationUnit&, const OperationUnit&) = default;
};
KV_RECORD(OperationUnit, feed_buffer, tensor_register_file_sequencer, dot_product_engine);

struct OperationUnitMultiShape {
  FeedBufferMultiShape feed_buffer;
  TensorRegisterFileSequencerMultiShape tensor_register_file_sequencer;
  DotProductEngineMultiShape dot_product_engine;
  StreamView temporal_computation;

  // The register-file read cache mode, resolved to normal or bypass
  // beforehand; another mode stops.
  RegReadCacheMode reg_read_cache_mode() const;
  // The reduced or broadcast (stride 0) entries of the stream's first level.
  uint8_t reduced_axis_count() const;
  // The engine's output with its `Access` class folded into the in-slice
  // class.
  MultiShape flat_output_shape() const;
  // The elements the feed buffer delivers: the product of the sizes of the
  // broadcast (stride 0) entries of its projection times the sizes of the
  // contiguous runs of the other entries, the innermost run rounded up to
  // whole accesses (the `Access` volume of `feed_buffer_shape`; a volume of
  // 0 stops).
  uint64_t total_volume() const;
  // The output level (level 2) of the stream as a strided shape: every
  // stride divided by the smallest positive one, then the leading entries
  // of non-zero stride set to stride 0; a negative stride is an error.
  // Fewer than three levels stop.
  Result<StridedShape> temporal_projection() const;
  // The accumulator holds the values the stream accumulates: "insufficient
  // accumulator: required {}" otherwise; then the temporal projection and
  // the MAC-split access must build.
  Result<void> verify() const;

  friend bool operator==(const OperationUnitMultiShape&, const OperationUnitMultiShape&) = default;
};
// The access of the unit's second operand (level 1 of the stream) split at
// the MAC width of the register-file sequencer's output type: the innermost
// axes that each span at most `mac_width` elements (size x stride) form the
// MAC side. Those are whole axes, so the split keeps the axis list as it is.
// Strides and offset are doubled for DoubleInt4. An offset outside 32 bits
// is the integer-conversion error; fewer than two levels stop.
Result<StridedAccess> mac_split_projection(const OperationUnitMultiShape& operation_unit);

KV_RECORD(OperationUnitMultiShape, feed_buffer, tensor_register_file_sequencer, dot_product_engine,
          temporal_computation);
KV_RECORD_OPTIONS(OperationUnitMultiShape, .name = "OperationUnit");

struct OperationUnitLike {
  struct OperationUnit {
    tu::OperationUnit op_unit;
    friend bool operator==(const OperationUnit&, const OperationUnit&) = default;
  };
  struct OperationUnitMultiShape {
    tu::OperationUnitMultiShape op_unit;
    friend bool operator==(const OperationUnitMultiShape&, const OperationUnitMultiShape&) = default;
  };
  std::variant<OperationUnit, OperationUnitMultiShape> value;
  friend bool operator==(const OperationUnitLike&, const OperationUnitLike&) = default;
};
KV_RECORD(OperationUnitLike::OperationUnit, op_unit);
KV_RECORD(OperationUnitLike::OperationUnitMultiShape, op_unit);
KV_VARIANT(OperationUnitLike, value, OperationUnit, OperationUnitMultiShape);

}  // namespace korvane::tu
