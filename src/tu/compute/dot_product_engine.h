// The dot-product engine: the MAC array of the tensor unit. One record
// describes one configuration of the engine for a tensor-unit command: the
// streamed input's layout and types, the contraction inside a MAC row (head,
// over in-slice axes) and across the innermost tail axes, the MAC rows used,
// the accumulator layout and the rounding options.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/buffer_shape.h"
#include "serde/enum.h"
#include "serde/serde.h"
#include "tu/compute/element_type_rules.h"
#include "tu/compute/strided_access.h"

namespace korvane::tu {

KV_ENUM(FxpShiftRoundingMode, AwayFromZero, ToNearestEven, KeepSticky);

// Contraction over in-slice axes, given by their positions.
struct HeadContractionMode {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct ContractionByAdd {
    std::vector<uint64_t> axes;
    friend bool operator==(const ContractionByAdd&, const ContractionByAdd&) = default;
  };
  struct ContractionByMax {
    std::vector<uint64_t> axes;
    friend bool operator==(const ContractionByMax&, const ContractionByMax&) = default;
  };
  std::variant<None, ContractionByAdd, ContractionByMax> value;

  // The positions (empty for None).
  const std::vector<uint64_t>& axes() const;
  std::string debug() const;
  friend bool operator==(const HeadContractionMode&, const HeadContractionMode&) = default;
};
KV_RECORD(HeadContractionMode::ContractionByAdd, axes);
KV_RECORD(HeadContractionMode::ContractionByMax, axes);
KV_VARIANT(HeadContractionMode, value, None, ContractionByAdd, ContractionByMax);

// Contraction over the innermost `num_axes` tail axes.
struct TailContractionMode {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct ContractionByAdd {
    uint64_t num_axes;
    friend bool operator==(const ContractionByAdd&, const ContractionByAdd&) = default;
  };
  struct ContractionByMax {
    uint64_t num_axes;
    friend bool operator==(const ContractionByMax&, const ContractionByMax&) = default;
  };
  std::variant<None, ContractionByAdd, ContractionByMax> value;

  bool is_none() const { return value.index() == 0; }
  // 0 for None.
  uint64_t num_axes() const;
  std::string debug() const;
  friend bool operator==(const TailContractionMode&, const TailContractionMode&) = default;
};
KV_RECORD(TailContractionMode::ContractionByAdd, num_axes);
KV_RECORD(TailContractionMode::ContractionByMax, num_axes);
KV_VARIANT(TailContractionMode, value, None, ContractionByAdd, ContractionByMax);

struct DotProductEngine {
  BufferShape input_shape;
  ElementType input_element_type;
  ElementType filter_element_type;
  HeadContractionMode head_contraction_mode;
  TailContractionMode tail_contraction_mode;
  std::vector<AxisTagSize> mac_rows_axes;
  AccMajorMode acc_major_mode = AccMajorMode::RowMajor;
  bool fp_ieee_nan_multiplication = false;
  FxpShiftRoundingMode fxp_shift_rounding_mode = FxpShiftRoundingMode::AwayFromZero;

  friend bool operator==(const DotProductEngine&, const DotProductEngine&) = default;

  // One "mac_rows" axis of the count (1 for 0), no NaN rule, rounding away
  // from zero; verified.
  static Result<DotProductEngine> create(BufferShape input_shape, ElementType input_element_type,
                                         ElementType filter_element_type, HeadContractionMode head_contraction_mode,
                                         TailContractionMode tail_contraction_mode, uint64_t mac_rows,
                                         AccMajorMode acc_major_mode);

  Result<void> verify() const;

  uint64_t mac_rows() const;
  bool is_max_mode() const;
  BufferShape filter_shape() const;
  ElementType output_element_type() const;
  std::vector<AxisTagSize> output_tail_shape() const;
  uint64_t output_tail_volume() const;
  std::vector<uint64_t> head_contraction_axes() const;
  uint64_t head_contraction_volume() const;
  Result<BufferShape> output_shape() const;
  Result<BufferShape> gat_aligned_output_shape() const;
  uint64_t required_accumulator() const;
  Result<StridedAccess> acc_indexer_view() const;

  // The record listing with the derived filter shape, mac rows and output
  // shape.
  std::string debug() const;
};
// The accumulator type of a dot product: `Float32` for the float inputs,
// `RawInt32` for the integer ones; other inputs stop with the unreachable
// text.
ElementType dot_product_output_element_type(const ElementType& input_element_type);

KV_RECORD(DotProductEngine, input_shape, input_element_type, filter_element_type, head_contraction_mode,
          tail_contraction_mode, mac_rows_axes, acc_major_mode, fp_ieee_nan_multiplication, fxp_shift_rounding_mode);

}  // namespace korvane::tu
