// The zero-point subtraction applied to an operand: none, a constant, or the
// value held in the first element of another tensor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/check.h"
#include "base/error.h"

namespace korvane {

// A container of tensors from which `Subtraction::value` reads the operand
// tensor. It provides, found by argument-dependent lookup,
//
//   std::expected<std::span<const uint8_t>, E> tensor_bytes(const C& tensors, uint64_t index);
//
// giving the bytes of the tensor's buffer, or the container's own lookup
// error E, which is passed on unchanged.
template <class C>
concept TensorBytesSource = requires(const C& tensors, uint64_t index) {
  { tensor_bytes(tensors, index).value() } -> std::convertible_to<std::span<const uint8_t>>;
  typename decltype(tensor_bytes(tensors, index))::error_type;
};

template <TensorBytesSource C>
using TensorLookupError =
    typename decltype(tensor_bytes(std::declval<const C&>(), uint64_t{0}))::error_type;

struct Subtraction {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Constant {
    int32_t value = 0;
    friend bool operator==(const Constant&, const Constant&) = default;
  };
  // The index of a tensor whose first element holds the value.
  struct Tensor {
    uint64_t index = 0;
    friend bool operator==(const Tensor&, const Tensor&) = default;
  };

  std::variant<None, Constant, Tensor> data;

  friend bool operator==(const Subtraction&, const Subtraction&) = default;

  // The value to subtract: none for `None`, the constant for `Constant`, and
  // for `Tensor` the first byte of the tensor's buffer read as a signed 8-bit
  // integer. An empty buffer stops with the index-out-of-bounds text.
  template <TensorBytesSource C>
  Result<std::optional<int32_t>, TensorLookupError<C>> value(const C& tensors) const {
    if (const auto* c = std::get_if<Constant>(&data)) return c->value;
    const auto* t = std::get_if<Tensor>(&data);
    if (t == nullptr) return std::nullopt;
    auto bytes = tensor_bytes(tensors, t->index);
    if (!bytes.has_value()) return std::unexpected(std::move(bytes).error());
    const std::span<const uint8_t> span = *bytes;
    if (span.empty()) panic_index_out_of_bounds(0, 0);
    return static_cast<int32_t>(static_cast<int8_t>(span[0]));
  }
};

}  // namespace korvane
