// The zero points, conversion values and register values of the
// multi-shape fetch sequencer.
#include <fmt/format.h>

#include "base/int_math.h"
#include "ir_common/axis/fetch_padding.h"
#include "ir_common/shape/buffer_shape.h"
#include "ir_common/tensor/tensor.h"
#include "tu/fetch/multi_shape_fetch_sequencer.h"

namespace korvane::tu {

namespace {

template <class T>
Result<T> narrow(int64_t v) {
  std::optional<T> r = checked_cast<T>(v);
  if (!r) return err("out of range integral type conversion attempted");
  return *r;
}

FetchEncodingSource encoding_source(const MultiShapeFetchSequencer& s) {
  return FetchEncodingSource{
      s.fetch_mode_with_element_type.input_element_type,
      s.fetch_mode_with_element_type.fetch_mode,
      [&s]() -> Result<LoopAxes> { return KV_TRY(s.fetch_loop()).axes; },
      [&s]() -> BufferShape {
        Result<BufferShape> shape = MultiShape::to_buffer_shape(s.output_shape);
        if (!shape) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", shape.error().message()));
        return *std::move(shape);
      },
      [&s]() -> uint64_t {
        if (s.projection.axes.empty()) panic("internal error: entered unreachable code: empty projection");
        return s.projection.axes.back().size;
      },
  };
}

}  // namespace

Result<hw::MainFetchModeIndirectTableInfo> MultiShapeFetchSequencer::encode_mode_indirect_table() const {
  return tu::encode_mode_indirect_table(encoding_source(*this));
}

Result<ZeroPointRegisterValues> MultiShapeFetchSequencer::zero_point_register_values() const {
  return tu::zero_point_register_values(encoding_source(*this));
}

Result<LastDimInfo> MultiShapeFetchSequencer::encode_last_dim_info(const LastAxisPad* padding) const {
  return tu::encode_last_dim_info(encoding_source(*this), padding);
}

Result<std::vector<LastDimInfo>> MultiShapeFetchSequencer::last_dim_infos() const {
  return encode_last_dim_infos(encoding_source(*this), padding);
}

Result<FetchSequencerRegisterValues> MultiShapeFetchSequencer::merge_fetch_info() const {
  std::vector<LastDimInfo> words = KV_TRY(last_dim_infos());
  const hw::MainFetchModeIndirectTableInfo mode = KV_TRY(encode_mode_indirect_table());
  const ConversionInfo conversion = KV_TRY(conversion_info());
  const ZeroPointRegisterValues zero_points = KV_TRY(zero_point_register_values());
  return tu::merge_fetch_info(std::move(words), mode, conversion, zero_points);
}

Result<std::vector<int32_t>> MultiShapeFetchSequencer::zero_points(
    std::optional<std::span<const uint8_t>> tensor_buffer) const {
  const ZeroPointInfo& info = fetch_mode_with_element_type.zero_point_info;
  if (const auto* t = std::get_if<ZeroPointInfo::DequantizePerTensor>(&info.value)) {
    if (!t->zero_point) {
      panic(
          "internal error: entered unreachable code: when ZeroPointInfo is DequantizePerTensor, zero_point should "
          "always be something");
    }
    if (const auto* fixed = std::get_if<int32_t>(&t->zero_point->value)) {
      if (tensor_buffer) return err("Tensor buffer cannot be given with Constant scalar zeropoint.");
      return std::vector<int32_t>{*fixed};
    }
    if (tensor_buffer && !tensor_buffer->empty()) return std::vector<int32_t>{static_cast<int8_t>((*tensor_buffer)[0])};
    return std::vector<int32_t>{0};
  }
  if (const auto* a = std::get_if<ZeroPointInfo::DequantizePerAxis>(&info.value)) {
    if (tensor_buffer) return err("Tensor buffer can be given with only DequantizePerTensor conversion mode.");
    std::vector<int32_t> out;
    for (const std::optional<ScalarZeroPoint>& z : a->zero_points) {
      const int32_t* fixed = z ? std::get_if<int32_t>(&z->value) : nullptr;
      if (!fixed) panic("internal error: entered unreachable code: DequantizePerAxis should have static scalar_zero_point");
      out.push_back(*fixed);
    }
    return out;
  }
  return std::vector<int32_t>{0};
}

Result<ConversionInfo> MultiShapeFetchSequencer::conversion_info() const {
  ConversionInfo info;
  info.type_conversion = KV_TRY(fetch_type_conversion());
  const FetchModeWithElementType& m = fetch_mode_with_element_type;
  if (std::holds_alternative<FetchMode::TensorLoopWithZeropoints>(m.fetch_mode.value) ||
      !is_zero_point_capable(info.type_conversion) || m.zero_point_info.is_none()) {
    return info;
  }
  const std::vector<int32_t> points = KV_TRY(zero_points(std::nullopt));
  if (std::holds_alternative<ZeroPointInfo::DequantizePerTensor>(m.zero_point_info.value)) {
    if (points.size() != 1) return err("number of quantization parameters should be 1");
    info.num_zero_points = 1;
    info.zero_points = {KV_TRY(narrow<int8_t>(points[0])), 0};
    return info;
  }
  const AxisTag& axis = std::get<ZeroPointInfo::DequantizePerAxis>(m.zero_point_info.value).axis;
  if (points.size() != 2) return err("number of quantization parameters should be 2");
  const ByteLoops loop = KV_TRY(fetch_loop());
  std::optional<size_t> position;
  for (size_t i = 0; i < loop.axes.size() && !position; ++i) {
    if (loop.axes[i].tag == axis) position = i;
  }
  if (!position) return err("invalid valid count axis");
  info.num_zero_points = 2;
  info.zero_points = {KV_TRY(narrow<int8_t>(points[0])), KV_TRY(narrow<int8_t>(points[1]))};
  info.last_dim =
      KV_TRY(narrow<uint8_t>(static_cast<int64_t>(loop.axes.size()) - static_cast<int64_t>(*position) - 2));
  return info;
}

Result<FetchConversion> MultiShapeFetchSequencer::fetch_conversion() const {
  const TypeConversion c = KV_TRY(fetch_type_conversion());
  const FetchModeWithElementType& m = fetch_mode_with_element_type;
  if (const auto* a = std::get_if<ZeroPointInfo::DequantizePerAxis>(&m.zero_point_info.value)) {
    return FetchConversion{FetchConversion::DequantizePerAxis{a->axis, m.output_element_type}};
  }
  if (const auto* t = std::get_if<ZeroPointInfo::DequantizePerTensor>(&m.zero_point_info.value)) {
    return FetchConversion{FetchConversion::DequantizePerTensor{t->zero_point, m.output_element_type}};
  }
  if (c == TypeConversion::None) return FetchConversion{FetchConversion::None{}};
  return FetchConversion{FetchConversion::DequantizePerTensor{std::nullopt, m.output_element_type}};
}

Result<std::optional<Tensor>> MultiShapeFetchSequencer::zero_points_fetch(bool with_buffer) const {
  return zero_points_tensor(fetch_mode_with_element_type.fetch_mode, fetch_mode_with_element_type.input_element_type,
                            with_buffer);
}

Result<std::optional<std::variant<Tensor, ElementType>>> MultiShapeFetchSequencer::table_tensor() const {
  return table_tensor_of(fetch_mode_with_element_type.fetch_mode);
}

}  // namespace korvane::tu
