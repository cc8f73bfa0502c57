#include "ir_common/quantization.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "arith/quantize.h"
#include "base/check.h"
#include "base/float_text.h"
#include "base/int_math.h"
#include "ir_common/element_type.h"

namespace korvane {
namespace {

using K = ElementKind;

// The affine mapping of a quantized kind: its code range.
struct CodeRange {
  int32_t min;
  int32_t max;
  // Levels between the smallest and the largest code.
  double levels() const { return static_cast<double>(int64_t{max} - int64_t{min}); }
};

CodeRange code_range(ElementKind k) {
  switch (k) {
    case K::Uint8: return {0, 255};
    case K::Int8: return {-128, 127};
    case K::Int32:
      return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    case K::Int4:
    case K::Int4Decoded:
    case K::DoubleInt4: return {-8, 7};
    default: panic_unreachable();
  }
}

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

double scale_of(ElementKind k, const QuantizationParameter& p) {
  if (p.max == p.min) return kEpsilon;
  return (p.max - p.min) / code_range(k).levels();
}

// Rounds half away from zero and converts with saturation; NaN gives 0.
int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

int32_t zero_point_of(ElementKind k, const QuantizationParameter& p) {
  if (p.max == p.min) {
    if (p.max == 0.0) return 0;
    panic("zero point is infinite when max == min != 0");
  }
  if (k == K::Int32 && !(p.max >= 0.0 && p.min <= 0.0))
    KV_PANIC("zero point of {} overflows for i32 type", to_string(p));
  const CodeRange range = code_range(k);
  const double s = (p.max - p.min) / range.levels();
  return wrapping_sub(range.min, round_to_i32(p.min / s));
}

// The one parameter of a per-tensor quantized type.
const QuantizationParameter& single_parameter(const QuantizationInfo& info) {
  const size_t n = info.quantization_parameters.size();
  if (n != 1) panic_assert_eq(fmt::format("{}", n), "1");
  return info.quantization_parameters.front();
}

std::string float_list(std::span<const double> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += float_debug(values[i]);
  }
  return out + "]";
}

Result<void> check_scale(double scale) {
  if (scale == 0.0) return err("scale({}) should not be zero", float_display(scale));
  if (!std::isfinite(scale)) return err("abnormal scale: {}", float_display(scale));
  return {};
}

// The real value of the smallest and the largest code of a kind.
QuantizationParameter dequantize_code_range(ElementKind k, int32_t zero_point, double scale) {
  switch (k) {
    case K::Int8:
      return {dequantize_i8(-128, zero_point, scale), dequantize_i8(127, zero_point, scale)};
    case K::Int32:
      return {dequantize_i32(std::numeric_limits<int32_t>::min(), zero_point, scale),
              dequantize_i32(std::numeric_limits<int32_t>::max(), zero_point, scale)};
    case K::Int4:
    case K::Int4Decoded:
    case K::DoubleInt4:
      return {dequantize_i4(-8, zero_point, scale), dequantize_i4(7, zero_point, scale)};
    default: panic_unreachable();
  }
}

QuantizationInfo per_tensor(double min, double max) {
  return QuantizationInfo{{QuantizationParameter{min, max}}, {}};
}

Result<QuantizationInfo> per_tensor_from_scale(ElementKind k, int32_t zero_point, double scale) {
  KV_TRY(check_scale(scale));
  return QuantizationInfo{{dequantize_code_range(k, zero_point, scale)}, {}};
}

}  // namespace

// ---- Records ----

std::string to_string(const QuantizationParameter& p) {
  return fmt::format("(m:{}, M:{})", float_display(p.min), float_display(p.max));
}

std::string to_string(const QuantizationInfo& info) {
  const auto& params = info.quantization_parameters;
  const std::string first = params.empty() ? std::string("none") : to_string(params.front());
  return fmt::format("(axes: [{}], <{} x {}>)", fmt::join(info.axes, ", "), first, params.size());
}

std::string debug_string(const QuantizationParameter& p) {
  return fmt::format("QuantizationParameter {{ min: {}, max: {} }}", float_debug(p.min),
                     float_debug(p.max));
}

std::string debug_string(const QuantizationInfo& info) {
  std::string params;
  for (size_t i = 0; i < info.quantization_parameters.size(); ++i) {
    if (i > 0) params += ", ";
    params += debug_string(info.quantization_parameters[i]);
  }
  return fmt::format("QuantizationInfo {{ quantization_parameters: [{}], axes: [{}] }}", params,
                     fmt::join(info.axes, ", "));
}

// ---- Parameter indices ----

QuantizationParameterIndices::QuantizationParameterIndices(std::vector<uint64_t> sizes,
                                                           std::vector<uint64_t> strides)
    : sizes_(std::move(sizes)), strides_(std::move(strides)), position_(sizes_.size(), 0) {
  for (uint64_t d : sizes_)
    if (d == 0) done_ = true;
}

std::optional<uint64_t> QuantizationParameterIndices::next() {
  if (done_) return std::nullopt;
  const uint64_t out = current_;
  // Advance the row-major multi-index, the last axis fastest.
  size_t axis = sizes_.size();
  while (true) {
    if (axis == 0) {
      done_ = true;
      break;
    }
    --axis;
    if (++position_[axis] < sizes_[axis]) {
      current_ += strides_[axis];
      break;
    }
    current_ -= (sizes_[axis] - 1) * strides_[axis];
    position_[axis] = 0;
  }
  return out;
}

std::vector<uint64_t> QuantizationParameterIndices::collect() {
  std::vector<uint64_t> out;
  while (auto i = next()) out.push_back(*i);
  return out;
}

Result<QuantizationParameterIndices> quantization_parameter_indices(
    const QuantizationInfo& info, std::span<const uint64_t> shape) {
  for (uint8_t a : info.axes) {
    if (a >= shape.size())
      return err("invalid quantization axes([{}]) for shape([{}])", fmt::join(info.axes, ", "),
                 fmt::join(shape, ", "));
  }
  std::vector<uint64_t> strides(shape.size(), 0);
  uint64_t volume = 1;
  for (auto it = info.axes.rbegin(); it != info.axes.rend(); ++it) {
    strides[*it] = volume;
    volume = saturating_mul(volume, shape[*it]);
  }
  const size_t count = info.quantization_parameters.size();
  if (count < volume) {
    return err(
        "volume of quantization axes ({}) should be less than number of quantization parameters "
        "({}),\n            quantization axes: [{}],\n            shape : [{}],\n            ",
        volume, count, fmt::join(info.axes, ", "), fmt::join(shape, ", "));
  }
  return QuantizationParameterIndices(std::vector<uint64_t>(shape.begin(), shape.end()),
                                      std::move(strides));
}

// ---- Element-type quantization ----

double ElementType::scale() const {
  const QuantizationInfo* info = quantization_info();
  if (info == nullptr) return 1.0;
  return scale_of(kind(), single_parameter(*info));
}

int32_t ElementType::zero_point() const {
  const QuantizationInfo* info = quantization_info();
  if (info == nullptr) return 0;
  return zero_point_of(kind(), single_parameter(*info));
}

std::pair<int32_t, double> ElementType::zero_point_and_scale() const {
  return {zero_point(), scale()};
}

std::vector<double> ElementType::scales() const {
  const QuantizationInfo* info = quantization_info();
  if (info == nullptr) return {1.0};
  std::vector<double> out;
  out.reserve(info->quantization_parameters.size());
  for (const auto& p : info->quantization_parameters) out.push_back(scale_of(kind(), p));
  return out;
}

std::vector<int32_t> ElementType::zero_points() const {
  const QuantizationInfo* info = quantization_info();
  if (info == nullptr) return {0};
  std::vector<int32_t> out;
  out.reserve(info->quantization_parameters.size());
  for (const auto& p : info->quantization_parameters) out.push_back(zero_point_of(kind(), p));
  return out;
}

Result<ElementType> ElementType::int4_from_scale(int32_t zero_point, double scale) {
  auto parameter = KV_TRY(per_tensor_from_scale(K::Int4, zero_point, scale));
  return ElementType(Int4{std::move(parameter)});
}

Result<ElementType> ElementType::int4_decoded_from_scale(int32_t zero_point, double scale) {
  auto parameter = KV_TRY(per_tensor_from_scale(K::Int4Decoded, zero_point, scale));
  return ElementType(Int4Decoded{std::move(parameter)});
}

Result<ElementType> ElementType::double_int4_from_scale(int32_t zero_point, double scale) {
  auto parameter = KV_TRY(per_tensor_from_scale(K::DoubleInt4, zero_point, scale));
  return ElementType(DoubleInt4{std::move(parameter)});
}

Result<ElementType> ElementType::int8_from_scale(int32_t zero_point, double scale) {
  auto parameter = KV_TRY(per_tensor_from_scale(K::Int8, zero_point, scale));
  return ElementType(Int8{std::move(parameter)});
}

Result<ElementType> ElementType::int32_from_scale(double scale) {
  auto parameter = KV_TRY(per_tensor_from_scale(K::Int32, 0, scale));
  return ElementType(Int32{std::move(parameter)});
}

Result<ElementType> ElementType::int32_from_scales(std::span<const double> scales, uint8_t axis) {
  for (double s : scales)
    if (s == 0.0) return err("scales({}) should not be zero", float_list(scales));
  QuantizationInfo info;
  info.axes = {axis};
  for (double s : scales) {
    if (!std::isfinite(s)) return err("abnormal scale: {}", float_display(s));
    info.quantization_parameters.push_back(dequantize_code_range(K::Int32, 0, s));
  }
  return ElementType(Int32{std::move(info)});
}

Result<ElementType> ElementType::int8_from_min_max(double min, double max) {
  if (min > max)
    return err("min_value({}) should be less than or equal to max_value({})", float_display(min),
               float_display(max));
  if (!std::isfinite(max - min))
    return err("max({})-min({}) should be finite number", float_display(max), float_display(min));
  // Widen the interval so that it contains zero.
  double lower;
  double upper;
  if (std::signbit(min) && std::signbit(max)) {
    lower = min;
    upper = 0.0;
  } else {
    lower = (std::signbit(min) || std::signbit(max)) ? min : 0.0;
    upper = max;
  }
  if (lower == upper) upper = lower + kEpsilon;
  ElementType et(Int8{per_tensor(lower, upper)});
  const std::vector<double> s = et.scales();
  for (double v : s)
    if (v == 0.0 || !std::isfinite(v)) return err("abnormal scales: {}", float_list(s));
  return et;
}

Result<QuantizationParameterIndices> ElementType::quantization_parameter_indices(
    std::span<const uint64_t> shape) const {
  const QuantizationInfo* info = quantization_info();
  if (info == nullptr) return err("quantization info does not exist");
  return korvane::quantization_parameter_indices(*info, shape);
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::QuantizationParameter>::format(
    const korvane::QuantizationParameter& v, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(korvane::to_string(v), ctx);
}

fmt::format_context::iterator fmt::formatter<korvane::QuantizationInfo>::format(
    const korvane::QuantizationInfo& v, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(korvane::to_string(v), ctx);
}
