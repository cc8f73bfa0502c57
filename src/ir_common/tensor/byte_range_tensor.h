// Tensors whose buffer is a byte-range map, and the map of them that the
// synchronisation checker of low-level IR keeps: the description of every
// tensor of the IR, with the origin of each byte of its host calculation
// layout in place of its data. After an operator has run, the maps of its
// outputs are brought up to date here.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "ir_common/tensor/byte_range_map.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_index.h"

namespace korvane {

class TensorMap;

// The fields of `Tensor`, with a byte-range map as buffer.
struct ByteRangeTensor {
  TensorShape shape;
  ElementType element_type;
  ByteRangeMap buffer;
  BufferType buffer_type = BufferType::Sram;
  std::optional<std::string> name = std::string();
  TensorSource source;
  MetadataStore metadata;

  // A scalar `Float32` tensor with an empty map.
  ByteRangeTensor() = default;
  // An empty map and the defaults of `Tensor`'s constructor.
  ByteRangeTensor(TensorShape shape, ElementType element_type);
  // The other tensor's description (shape, element type, name, source,
  // buffer type) with an empty map and no metadata.
  static ByteRangeTensor empty_like(const Tensor& other);

  // The quantization rule of the element type.
  Result<void> check_quantization() const { return korvane::check_quantization(element_type); }
  // Releases the old map, installs the new one as it is (whatever the
  // element type) and applies the quantization rule; the map stays installed
  // when the rule fails.
  Result<void> set_buffer(ByteRangeMap map);

  uint64_t calculation_size_in_bytes() const { return calculation_size_in_bytes_of(shape, element_type); }
  IntervalSet occupied_byte_ranges() const;

  friend bool operator==(const ByteRangeTensor&, const ByteRangeTensor&) = default;
};

// The byte-range-map tensors of an IR, keyed by `TensorIndex`.
struct ByteRangeTensorMap {
  std::map<TensorIndex, ByteRangeTensor> inner;

  // Every tensor of the map, described by `ByteRangeTensor::empty_like`.
  static ByteRangeTensorMap empty_like(const TensorMap& tensors);

  // "no tensor exists for T{n}" when the id is missing.
  Result<const ByteRangeTensor*> try_get(TensorIndex index) const;
  Result<ByteRangeTensor*> try_get_mut(TensorIndex index);

  friend bool operator==(const ByteRangeTensorMap&, const ByteRangeTensorMap&) = default;
};

// After an operator computed on the host: for each output id in order, the
// output's map is replaced by one over its calculation size with no origin,
// and every byte range that holds its elements gets the output's own id. A
// missing id fails with "no tensor exists for T{n}", the quantization rule
// with its own error; outputs handled before an error keep their new maps.
Result<void> update_byte_range_maps(std::span<const TensorIndex> outputs, ByteRangeTensorMap& tensors);

// The new map of a DMA transfer's output, computed by the DMA model from the
// transfer's input, its optional further input and its output.
using ByteRangePropagation = std::function<Result<ByteRangeMap>(
    const ByteRangeTensor& input, const ByteRangeTensor* further_input, const ByteRangeTensor& output)>;

// After a DMA transfer: looks up the input, the further input (when given)
// and the output, in that order ("no tensor exists for T{n}" for the first
// missing one), installs the map that `propagate` computes as the output's
// buffer and applies the quantization rule. An error of `propagate` is
// returned unchanged and leaves the output's map as it was.
Result<void> update_dma_byte_range_map(TensorIndex input, std::optional<TensorIndex> further_input,
                                       TensorIndex output, ByteRangeTensorMap& tensors,
                                       const ByteRangePropagation& propagate);

}  // namespace korvane
