// The tensor-register-file sequencer: the unit that reads the stationary
// operand of a contraction out of the tensor register file and hands each
// MAC row its values, walking the register file in a fixed order of axes.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "serde/enum.h"
#include "tu/compute/sequencer.h"
#include "tu/compute/strided_access.h"

namespace korvane::tu {

KV_ENUM(RegReadCacheMode, RegReadCacheNormalMode, RegReadCacheBypassMode, RegReadCacheRandomMode,
        RegReadCacheAutoMode);

struct TensorRegisterFileSequencer {
  Sequencer sequencer;
  std::vector<AxisTagSize> mac_rows_axes;
  RegReadCacheMode reg_read_cache_mode = RegReadCacheMode::RegReadCacheRandomMode;
  bool int4_to_int8 = false;

  friend bool operator==(const TensorRegisterFileSequencer&, const TensorRegisterFileSequencer&) = default;

  // The walk over the register-file shape's in-slice and tail axes (aligned
  // layout); `base` counts elements.
  static Result<TensorRegisterFileSequencer> create(const BufferShape& shape, const ElementType& element_type,
                                                    uint64_t base);
  // "invalid mac_rows: {}. Permitted values are {}" unless the axes' volume
  // is a power of two from 1 to mac_height.
  Result<TensorRegisterFileSequencer> with_mac_rows_axes(std::vector<AxisTagSize> axes) &&;
  // Reorders the first positions.size() read axes; "invalid permutation" for
  // a position out of range or repeated.
  Result<TensorRegisterFileSequencer> permute(std::span<const uint64_t> positions) &&;

  uint64_t mac_rows() const;
  ElementType read_element_type() const;
  uint64_t read_mac_width() const;
  ElementType output_element_type() const;
  // The read axes and base offset; a DoubleInt4 file read as 8-bit values
  // counts 4-bit values (strides and base doubled, a "type" axis of 2 added).
  std::pair<std::vector<AxisTagSizeStride>, int64_t> reg_read_axes() const;
  // The number of outer read axes left outside the MAC width; "invalid
  // output tail shape" when no innermost block is a multiple of it.
  Result<uint64_t> tail_split_index() const;
  Result<BufferShape> output_shape() const;
  uint32_t reg_read_log_size() const;
  uint8_t reg_types() const;
  // The cache mode as its register bit; the random and auto modes draw a
  // fair coin from the calling thread's generator at each call.
  bool reg_read_bypass() const;
  // The register reads as a strided access (one read per MAC width).
  Result<StridedAccess> reg_read_view() const;
};
KV_RECORD(TensorRegisterFileSequencer, sequencer, mac_rows_axes, reg_read_cache_mode, int4_to_int8);

}  // namespace korvane::tu
