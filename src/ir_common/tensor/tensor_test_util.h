// Small builders shared by the host tensor tests.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/panic_text.h"
#include "ir_common/tensor/byte_range_map.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane::tensor_test {

inline ElementType quantized_int8(std::vector<QuantizationParameter> params, std::vector<uint8_t> axes = {}) {
  return ElementType::Int8{QuantizationInfo{std::move(params), std::move(axes)}};
}
inline ElementType quantized_uint8(std::vector<QuantizationParameter> params, std::vector<uint8_t> axes = {}) {
  return ElementType::Uint8{QuantizationInfo{std::move(params), std::move(axes)}};
}
inline ElementType quantized_int4(std::vector<QuantizationParameter> params) {
  return ElementType::Int4{QuantizationInfo{std::move(params), {}}};
}

inline Tensor unlabeled(std::vector<uint64_t> sizes, ElementType et) { return Tensor(std::move(sizes), std::move(et)); }

template <class T>
Buffer buffer_of(std::vector<T> values) {
  return Buffer::from_vec(std::move(values));
}

inline std::vector<uint8_t> bytes_of(const Buffer& b) {
  auto s = b.as_bytes();
  return {s.begin(), s.end()};
}

template <class T>
std::vector<T> values_of(const Tensor& t) {
  auto v = t.view<T>();
  if (!v) return {};
  return v->to_vec();
}

using korvane::testkit::panic_text;

// A byte-range map written out entry by entry: [start, end) with an origin
// tensor id or NONE.
struct Entry {
  uint64_t start;
  uint64_t end;
  std::optional<uint64_t> tensor;
};

inline ByteRangeMap map_of(std::vector<Entry> entries) {
  ByteRangeMap map;
  for (const Entry& e : entries) {
    std::optional<TensorIndex> tensor;
    if (e.tensor) tensor = TensorIndex{*e.tensor};
    map.ranges.emplace(e.start, ByteRangeMap::Range{e.end, tensor});
  }
  return map;
}

inline constexpr std::optional<uint64_t> NONE = std::nullopt;

}  // namespace korvane::tensor_test
