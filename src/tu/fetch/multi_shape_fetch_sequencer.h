// The fetch sequencer of a tensor laid out as a multi-shape: how one fetch
// unit reads its operand out of SRAM (input and delivered layouts, element
// types, zero points, fetch mode, padding, fetch size, custom bases), and
// the checks that the chip can do it.
#pragma once

#include <array>
#include <span>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "hw/indices.h"
#include "hw/sequencer.h"
#include "ir_common/axis/fetch_padding.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/projection/projection.h"
#include "serde/serde.h"
#include "tu/fetch/fetch_mode.h"
#include "tu/fetch/fetch_register_encoding.h"
#include "tu/fetch/fetch_rules.h"
#include "tu/fetch/sram_walk.h"

namespace korvane::tu {

// The zero points subtracted while fetching.
struct ZeroPointInfo {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct DequantizePerTensor {
    std::optional<ScalarZeroPoint> zero_point;
    friend bool operator==(const DequantizePerTensor&, const DequantizePerTensor&) = default;
  };
  struct DequantizePerAxis {
    std::array<std::optional<ScalarZeroPoint>, 2> zero_points;
    AxisTag axis;
    friend bool operator==(const DequantizePerAxis&, const DequantizePerAxis&) = default;
  };
  std::variant<None, DequantizePerTensor, DequantizePerAxis> value;

  bool is_none() const { return std::holds_alternative<None>(value); }
  std::string debug_string() const;
  friend bool operator==(const ZeroPointInfo&, const ZeroPointInfo&) = default;
};
KV_RECORD(ZeroPointInfo::DequantizePerTensor, zero_point);
KV_RECORD(ZeroPointInfo::DequantizePerAxis, zero_points, axis);
KV_VARIANT(ZeroPointInfo, value, None, DequantizePerTensor, DequantizePerAxis);

// Element types, zero points and fetch mode of a multi-shape fetch.
struct FetchModeWithElementType {
  ElementType input_element_type;
  ElementType output_element_type;
  ZeroPointInfo zero_point_info;
  FetchMode fetch_mode;

  // No zero point, `TensorLoop`, the output type defaulting to the input
  // type; verified.
  static Result<FetchModeWithElementType> new_mode(ElementType input, std::optional<ElementType> output);
  Result<void> verify() const;
  // The conversion from the fetched type (the value type of a lookup) to
  // the output type; storage-equivalent types need none.
  Result<TypeConversion> fetch_type_conversion() const;
  // The fetched element type: the lookup's value type, else the input type.
  const ElementType& fetched_element_type() const;
  // "FetchModeWithElementType { input_element_type: .., output_element_type:
  // .., zero_point_info: .., fetch_mode: .. }".
  std::string debug_string() const;

  friend bool operator==(const FetchModeWithElementType&, const FetchModeWithElementType&) = default;
};
KV_RECORD(FetchModeWithElementType, input_element_type, output_element_type, zero_point_info, fetch_mode);

// The lookup-table fields of a `TableLookUp` fetch.
struct TableLookupArgs {
  ElementType value_type;
  std::optional<TableBytes> table;
  uint8_t table_dup_count = 0;
  bool is_paired_key_value = false;
};

struct MultiShapeFetchSequencerArgs {
  std::optional<uint64_t> fetch_size;
  std::optional<Padding> padding;
  std::optional<ZeroPointInfo> zero_point_info;
  std::optional<TableLookupArgs> table_lookup;
  ElementType input_element_type;
  std::optional<ElementType> output_element_type;
  MultiShape input_shape;
  std::optional<MultiShape> output_shape;
  bool is_main_context = true;
};

struct MultiShapeFetchSequencer {
  MultiShape input_shape;
  MultiShape output_shape;
  Projection projection;
  FetchModeWithElementType fetch_mode_with_element_type;
  Padding padding{Padding::AllSlice{}};
  std::optional<uint64_t> fetch_size;
  std::optional<CustomBases> custom_bases;
  bool is_main_context = true;
  // Axes of the output's in-slice class that the fetch loops keep apart.
  std::vector<AxisTag> preserved_axes;
  // While set, verification succeeds without checking anything.
  bool verification_deferred = false;

  // Builds and verifies the sequencer.
  static Result<MultiShapeFetchSequencer> new_sequencer(MultiShapeFetchSequencerArgs args);

  Result<void> verify() const;
  // The stored fetch size; else 4 for an int4-to-int32 fetch of `RawInt4`
  // or `Int4`; else sram_access_width.
  Result<uint64_t> effective_fetch_size() const;
  // The projection of the input onto the output's in-slice class; layouts
  // whose outer levels read in-slice data need custom bases.
  Result<void> set_projection_and_custom_bases();
  // The loop nest of the walk in bytes (contiguous axes merged, the
  // preserved and interleave axes kept apart) with its byte offset.
  Result<ByteLoops> fetch_loop_shape() const;
  // The same with the innermost run split into fetches.
  Result<ByteLoops> fetch_loop() const;
  // The address-generator parameters of the walk for the given base rows
  // (two with interleaving, else one) of a cluster.
  Result<hw::SequencerConfig> sram_access(std::span<const uint32_t> bases, hw::ChipIndex chip,
                                          hw::ClusterInChipIndex cluster) const;
  // An in-slice axis of the output is the "interleave" axis.
  bool is_interleaved() const;
  Result<TypeConversion> fetch_type_conversion() const {
    return fetch_mode_with_element_type.fetch_type_conversion();
  }
  // The zero points subtracted: [0] without any, the per-tensor one (a
  // dynamic one read as the first byte of the buffer, 0 without data), or
  // the two per-axis ones.
  Result<std::vector<int32_t>> zero_points(std::optional<std::span<const uint8_t>> tensor_buffer) const;
  // The conversion code with the zero points and, per axis, the loop
  // dimension of the quantization axis counted as a last dimension.
  Result<ConversionInfo> conversion_info() const;
  // The dequantization as the buffer-shaped fetch describes it.
  Result<FetchConversion> fetch_conversion() const;
  Result<std::optional<Tensor>> zero_points_fetch(bool with_buffer) const;
  Result<std::optional<std::variant<Tensor, ElementType>>> table_tensor() const;

  // Register values of the fetch-sequencer encoding over the fetch loop
  // and the input element type.
  Result<hw::MainFetchModeIndirectTableInfo> encode_mode_indirect_table() const;
  Result<ZeroPointRegisterValues> zero_point_register_values() const;
  Result<LastDimInfo> encode_last_dim_info(const LastAxisPad* padding) const;
  // One word per slice of a cluster for per-slice padding, else one.
  Result<std::vector<LastDimInfo>> last_dim_infos() const;
  // All of them merged with the conversion values.
  Result<FetchSequencerRegisterValues> merge_fetch_info() const;
  std::string debug_string() const;

  friend bool operator==(const MultiShapeFetchSequencer&, const MultiShapeFetchSequencer&) = default;
};
KV_RECORD(MultiShapeFetchSequencer, input_shape, output_shape, projection, fetch_mode_with_element_type, padding,
          fetch_size, custom_bases, is_main_context);

}  // namespace korvane::tu
