#include "ir/kernel_read/zero_point.h"

#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane::ir {
namespace {

using K = ElementKind;

// A per-tensor type of `kind` holding only `parameter`, whose zero point is
// that of the parameter.
ElementType single_parameter_type(ElementKind kind, const QuantizationParameter& parameter) {
  QuantizationInfo info{{parameter}, {}};
  switch (kind) {
    case K::Uint8: return ElementType::Uint8{std::move(info)};
    case K::Int8: return ElementType::Int8{std::move(info)};
    case K::Int32: return ElementType::Int32{std::move(info)};
    case K::Int4Decoded: return ElementType::Int4Decoded{std::move(info)};
    default: panic_unreachable(fmt::format("{}", kind));
  }
}

// The stored code as a signed value.
int32_t code_value(uint8_t v) { return v; }
int32_t code_value(int8_t v) { return v; }
int32_t code_value(int32_t v) { return v; }
int32_t code_value(i4 v) { return v.get(); }

// The strides of the parameters laid out over `sizes`: row-major over the
// quantization axes in the order of `axes`, 0 along every other axis. The
// checks of the layout (axes inside the shape, enough parameters) come
// first.
Result<std::vector<int64_t>> parameter_strides(const QuantizationInfo& info, std::span<const uint64_t> sizes) {
  KV_TRY(quantization_parameter_indices(info, sizes));
  std::vector<int64_t> strides(sizes.size(), 0);
  uint64_t volume = 1;
  for (auto it = info.axes.rbegin(); it != info.axes.rend(); ++it) {
    strides[*it] = static_cast<int64_t>(volume);
    volume = saturating_mul(volume, sizes[*it]);
  }
  return strides;
}

template <class T>
Result<void> subtract_typed(ElementKind kind, Tensor& tensor, const QuantizationInfo& info,
                            std::span<const uint64_t> sizes, ElementType target) {
  const DynArrayView<T> values = KV_TRY(tensor.view<T>());
  const std::vector<int64_t> param_strides = KV_TRY(parameter_strides(info, sizes));

  // Axes broadcast in both the values and the parameters contribute nothing
  // new: they are walked once and restored as stride-0 axes.
  const std::vector<size_t> shared = shared_broadcast_axes(values.strides(), param_strides, 0, values.ndim());
  ArrayShape value_shape = values.shape();
  ArrayStrides value_strides = values.strides();
  std::vector<uint64_t> param_shape(sizes.begin(), sizes.end());
  std::vector<int64_t> reduced_param_strides = param_strides;
  for (auto it = shared.rbegin(); it != shared.rend(); ++it) {
    const auto at = static_cast<std::ptrdiff_t>(*it);
    value_shape.erase(value_shape.begin() + at);
    value_strides.erase(value_strides.begin() + at);
    param_shape.erase(param_shape.begin() + at);
    reduced_param_strides.erase(reduced_param_strides.begin() + at);
  }

  const DynArrayView<T> reduced(values.data(), value_shape, value_strides);
  std::vector<uint64_t> unsigned_param_strides(reduced_param_strides.begin(), reduced_param_strides.end());
  const std::vector<uint64_t> parameter_of =
      QuantizationParameterIndices(param_shape, std::move(unsigned_param_strides)).collect();
  if (reduced.len() != parameter_of.size()) panic("zip_eq: iterators must have the same length");

  std::vector<int32_t> differences;
  differences.reserve(parameter_of.size());
  reduced.for_each([&](const T& code) {
    const QuantizationParameter& p = info.quantization_parameters[parameter_of[differences.size()]];
    // Every stored code fits 32 bits; the difference may not.
    differences.push_back(sub_or_panic(code_value(code), parameter_zero_point(kind, p)));
  });

  std::vector<AxisTagSizeStride> axes(value_shape.size());
  int64_t stride = 1;
  for (size_t i = value_shape.size(); i-- > 0;) {
    axes[i] = AxisTagSizeStride{AxisTag::none(), value_shape[i], stride};
    stride = static_cast<int64_t>(wrapping_mul(static_cast<uint64_t>(stride), value_shape[i]));
  }
  for (size_t position : shared) {
    const uint64_t size = at(sizes, position);
    axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(position), AxisTagSizeStride{AxisTag::none(), size, 0});
  }
  tensor.shape = StridedShape{std::move(axes), 0};
  tensor.element_type = std::move(target);
  return tensor.set_buffer(Buffer::from_vec(std::move(differences)));
}

}  // namespace

int32_t parameter_zero_point(ElementKind kind, const QuantizationParameter& parameter) {
  return single_parameter_type(kind, parameter).zero_point();
}

std::vector<size_t> shared_broadcast_axes(std::span<const int64_t> first, std::span<const int64_t> second,
                                          size_t begin, size_t end) {
  std::vector<size_t> axes;
  for (size_t i = begin; i < end; ++i) {
    if (at(first, i) != 0) continue;
    if (at(second, i) == 0) axes.push_back(i);
  }
  return axes;
}

Result<void> subtract_zero_points(ElementKind kind, Tensor& tensor, QuantizationInfo quantization_info,
                                  std::span<const uint64_t> sizes, ElementType target) {
  switch (kind) {
    case K::Uint8: return subtract_typed<uint8_t>(kind, tensor, quantization_info, sizes, std::move(target));
    case K::Int8: return subtract_typed<int8_t>(kind, tensor, quantization_info, sizes, std::move(target));
    case K::Int32: return subtract_typed<int32_t>(kind, tensor, quantization_info, sizes, std::move(target));
    case K::Int4Decoded: return subtract_typed<i4>(kind, tensor, quantization_info, sizes, std::move(target));
    default: panic_unreachable(fmt::format("{}", kind));
  }
}

}  // namespace korvane::ir
