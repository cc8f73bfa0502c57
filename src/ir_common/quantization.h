// Quantization parameters of the quantized element types: the real interval
// that the smallest and the largest code of a type stand for, one interval per
// quantization group, and the mapping from tensor elements to those groups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"

namespace korvane {

// The real values that the smallest (`min`) and the largest (`max`) code of a
// quantized type stand for.
struct QuantizationParameter {
  double min = 0.0;
  double max = 0.0;

  friend bool operator==(const QuantizationParameter&, const QuantizationParameter&) = default;
};

// The quantization of a quantized element type: one parameter per
// quantization group, and the tensor axes along which the groups vary (empty
// for per-tensor quantization).
struct QuantizationInfo {
  std::vector<QuantizationParameter> quantization_parameters;
  std::vector<uint8_t> axes;

  friend bool operator==(const QuantizationInfo&, const QuantizationInfo&) = default;
};

// Yields, for every element of a shape in row-major order, the index of the
// quantization parameter that applies to it.
class QuantizationParameterIndices {
 public:
  QuantizationParameterIndices(std::vector<uint64_t> sizes, std::vector<uint64_t> strides);

  // The next parameter index, or nullopt once every element was visited.
  std::optional<uint64_t> next();

  // Every remaining index, in order.
  std::vector<uint64_t> collect();

 private:
  std::vector<uint64_t> sizes_;
  std::vector<uint64_t> strides_;
  std::vector<uint64_t> position_;
  uint64_t current_ = 0;
  bool done_ = false;
};

// Checks the quantization axes against a shape (its axis sizes) and returns
// the parameter indices of its elements. Fails when an axis lies outside the
// shape or when there are fewer parameters than groups.
Result<QuantizationParameterIndices> quantization_parameter_indices(
    const QuantizationInfo& info, std::span<const uint64_t> shape);

// "(m:{min}, M:{max})".
std::string to_string(const QuantizationParameter& p);
// "(axes: [..], <{first parameter} x {count}>)".
std::string to_string(const QuantizationInfo& info);

std::string debug_string(const QuantizationParameter& p);
std::string debug_string(const QuantizationInfo& info);

// Stored forms (element_type_serde.cc): the records { min, max } and
// { quantization_parameters, axes }.
class Writer;
class Reader;
void kv_write(Writer& w, const QuantizationParameter& p);
bool kv_read(Reader& r, QuantizationParameter& p);
void kv_write(Writer& w, const QuantizationInfo& info);
bool kv_read(Reader& r, QuantizationInfo& info);

}  // namespace korvane

template <>
struct fmt::formatter<korvane::QuantizationParameter> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::QuantizationParameter& v,
                                       fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<korvane::QuantizationInfo> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::QuantizationInfo& v,
                                       fmt::format_context& ctx) const;
};
