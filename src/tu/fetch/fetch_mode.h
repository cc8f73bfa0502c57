// The vocabulary shared by both fetch sequencer models: how addresses are
// formed (fetch mode), element conversions and zero points, the fetch-size
// policy, per-slice base addresses and replacements of the outer parts of
// the delivered layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "hw/indices.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/axis/fetch_padding.h"
#include "ir_common/element_type.h"
#include "ir_common/projection/axis_class.h"
#include "ir_common/shape/buffer_shape.h"
#include "serde/serde.h"

namespace korvane {
class Tensor;
}

namespace korvane::tu {

using TableBytes = std::vector<uint8_t>;

struct FetchMode {
  // Plain strided walk over the projection.
  struct TensorLoop {
    friend bool operator==(const TensorLoop&, const TensorLoop&) = default;
  };
  // One axis of the walk is indexed through per-slice index lists.
  struct IndirectLoop {
    AxisTag indirect_axis;
    IndirectIndices indirect_indices;
    friend bool operator==(const IndirectLoop&, const IndirectLoop&) = default;
  };
  // The fetched elements are keys into one lookup table.
  struct TableLookUp {
    std::optional<TableBytes> table;
    ElementType value_type;
    uint8_t table_dup_count = 0;
    bool is_paired_key_value = false;
    friend bool operator==(const TableLookUp&, const TableLookUp&) = default;
  };
  // Plain walk with zero points subtracted against a zero-point tensor.
  struct TensorLoopWithZeropoints {
    ElementType output_element_type;
    BufferShape zero_points_shape;
    std::optional<TableBytes> zero_points_buffer;
    friend bool operator==(const TensorLoopWithZeropoints&, const TensorLoopWithZeropoints&) = default;
  };
  // Keys index one of several tables selected along the tiled axis.
  struct MultipleTableLookUp {
    std::vector<TableBytes> tables;
    ElementType value_type;
    AxisTag tiled_axis_tag;
    uint8_t table_dup_count = 0;
    friend bool operator==(const MultipleTableLookUp&, const MultipleTableLookUp&) = default;
  };
  std::variant<TensorLoop, IndirectLoop, TableLookUp, TensorLoopWithZeropoints, MultipleTableLookUp> value;

  bool is_table_lookup() const {
    return std::holds_alternative<TableLookUp>(value) || std::holds_alternative<MultipleTableLookUp>(value);
  }
  // The value type of the two lookup modes.
  const ElementType* value_type() const;
  // "TensorLoop", "IndirectLoop { .. }", ...
  std::string debug_string() const;

  friend bool operator==(const FetchMode&, const FetchMode&) = default;
};
KV_RECORD(FetchMode::IndirectLoop, indirect_axis, indirect_indices);
KV_RECORD(FetchMode::TableLookUp, table, value_type, table_dup_count, is_paired_key_value);
KV_RECORD(FetchMode::TensorLoopWithZeropoints, output_element_type, zero_points_shape, zero_points_buffer);
KV_RECORD(FetchMode::MultipleTableLookUp, tables, value_type, tiled_axis_tag, table_dup_count);
KV_VARIANT(FetchMode, value, TensorLoop, IndirectLoop, TableLookUp, TensorLoopWithZeropoints, MultipleTableLookUp);

// A zero point held in the record, or read from a tensor buffer.
struct ScalarZeroPoint {
  struct Dynamic {
    friend bool operator==(const Dynamic&, const Dynamic&) = default;
  };
  std::variant<int32_t, Dynamic> value;
  std::string debug_string() const;
  friend bool operator==(const ScalarZeroPoint&, const ScalarZeroPoint&) = default;
};
KV_VARIANT(ScalarZeroPoint, value, Static, Dynamic);

// The element conversion of a buffer-shaped fetch; `element_type` is the
// type after the conversion.
struct FetchConversion {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct DequantizePerTensor {
    std::optional<ScalarZeroPoint> zero_point;
    ElementType element_type;
    friend bool operator==(const DequantizePerTensor&, const DequantizePerTensor&) = default;
  };
  struct DequantizePerAxis {
    AxisTag axis;
    ElementType element_type;
    friend bool operator==(const DequantizePerAxis&, const DequantizePerAxis&) = default;
  };
  std::variant<None, DequantizePerTensor, DequantizePerAxis> value;

  bool is_none() const { return std::holds_alternative<None>(value); }
  // The type after the conversion, when one is set.
  const ElementType* element_type() const;
  std::string debug_string() const;
  friend bool operator==(const FetchConversion&, const FetchConversion&) = default;
};
KV_RECORD(FetchConversion::DequantizePerTensor, zero_point, element_type);
KV_RECORD(FetchConversion::DequantizePerAxis, axis, element_type);
KV_VARIANT(FetchConversion, value, None, DequantizePerTensor, DequantizePerAxis);

// How the fetch size is chosen.
struct FetchSizeMode {
  struct PreserveTailAlignmentAndFetchDummy {
    friend bool operator==(const PreserveTailAlignmentAndFetchDummy&,
                           const PreserveTailAlignmentAndFetchDummy&) = default;
  };
  struct TargetTailAlignment {
    uint64_t alignment = 0;
    friend bool operator==(const TargetTailAlignment&, const TargetTailAlignment&) = default;
  };
  struct PreserveValidFlits {
    std::optional<uint64_t> target_tail_volume;
    friend bool operator==(const PreserveValidFlits&, const PreserveValidFlits&) = default;
  };
  struct CustomFetchSize {
    uint64_t fetch_size = 0;
    friend bool operator==(const CustomFetchSize&, const CustomFetchSize&) = default;
  };
  std::variant<PreserveTailAlignmentAndFetchDummy, TargetTailAlignment, PreserveValidFlits, CustomFetchSize> value{
      PreserveValidFlits{}};

  // `PreserveValidFlits` without a target tail volume (the default mode).
  bool is_default_preserve_valid_flits() const {
    const auto* p = std::get_if<PreserveValidFlits>(&value);
    return p && !p->target_tail_volume;
  }

  friend bool operator==(const FetchSizeMode&, const FetchSizeMode&) = default;
};
KV_RECORD(FetchSizeMode::TargetTailAlignment, alignment);
KV_RECORD(FetchSizeMode::PreserveValidFlits, target_tail_volume);
KV_RECORD(FetchSizeMode::CustomFetchSize, fetch_size);
KV_VARIANT(FetchSizeMode, value, PreserveTailAlignmentAndFetchDummy, TargetTailAlignment, PreserveValidFlits,
           CustomFetchSize);

// Per-cluster or per-slice SRAM base offsets in bytes.
struct CustomBases {
  struct ClusterBase {
    hw::ChipIndex chip;
    hw::ClusterInChipIndex cluster;
    uint64_t base = 0;
    friend bool operator==(const ClusterBase&, const ClusterBase&) = default;
  };
  struct PerCluster {
    std::vector<ClusterBase> bases;
    friend bool operator==(const PerCluster&, const PerCluster&) = default;
  };
  struct PerSlice {
    std::vector<uint64_t> bases;
    friend bool operator==(const PerSlice&, const PerSlice&) = default;
  };
  std::variant<PerCluster, PerSlice> value;
  friend bool operator==(const CustomBases&, const CustomBases&) = default;
};
KV_TUPLE(CustomBases::ClusterBase, chip, cluster, base);
KV_NEWTYPE(CustomBases::PerCluster, bases);
KV_NEWTYPE(CustomBases::PerSlice, bases);
KV_VARIANT(CustomBases, value, PerCluster, PerSlice);

// The zero-point tensor of a `TensorLoopWithZeropoints` fetch in the
// fetched element type (only `RawInt4` and `RawInt8`; others stop with "not
// yet implemented"), with its buffer when asked and present; nothing for
// other modes.
Result<std::optional<Tensor>> zero_points_tensor(const FetchMode& mode, const ElementType& element_type,
                                                 bool with_buffer);
// The lookup tables as one host tensor of the value type (the tables one
// after the other), or only the value type for a table not held; nothing
// for modes without a table.
Result<std::optional<std::variant<Tensor, ElementType>>> table_tensor_of(const FetchMode& mode);

// Per-slice base offsets in bytes (slice order over the execution: the
// slices of cluster 0 of chip 0 first) in their stored form: one entry per
// cluster when every cluster's slices share one offset (nothing when all of
// them are 0), else the list itself. A zero `num_slices` and a shared
// offset of a cluster past the configured ones stop.
std::optional<CustomBases> classify_custom_bases(std::span<const int64_t> bases);

// Optional replacements of the chip, cluster and partitioning parts of a
// delivered layout.
struct OuterInSliceShape {
  std::optional<std::vector<AxisTagSize>> chip_shape;
  std::optional<std::vector<AxisTagSize>> cluster_shape;
  std::optional<std::vector<AxisTagSize>> partitioning_shape;

  // The replacement of a class; asking for the in-slice class (or any class
  // other than chip, cluster or partitioning) stops.
  const std::optional<std::vector<AxisTagSize>>& get(AxisClass c) const;
  friend bool operator==(const OuterInSliceShape&, const OuterInSliceShape&) = default;
};
KV_RECORD(OuterInSliceShape, chip_shape, cluster_shape, partitioning_shape);

}  // namespace korvane::tu
