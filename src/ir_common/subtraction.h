// The zero-point subtraction applied to an operand or to the values a
// tensor-kernel read fetches: none, one constant, two constants alternating
// along an axis, or the values of another tensor.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/check.h"
#include "base/error.h"
#include "serde/serde.h"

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

// The variants keep their order: it is the stored order of a read's
// subtraction.
struct Subtraction {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  // One value for every element.
  struct Single {
    int32_t value = 0;
    friend bool operator==(const Single&, const Single&) = default;
  };
  // An operand's one constant is the same variant under the operand's name.
  using Constant = Single;
  // `values[0]` at even and `values[1]` at odd positions along axis `axis`.
  struct Double {
    std::array<int32_t, 2> values{};
    uint64_t axis = 0;
    friend bool operator==(const Double&, const Double&) = default;
  };
  // The values of another tensor. An operand names it by its index in a
  // tensor container; a tensor-kernel read leaves the index 0, as the read
  // that follows it in the kernel fetches the tensor.
  struct Tensor {
    uint64_t index = 0;
    friend bool operator==(const Tensor&, const Tensor&) = default;
  };

  std::variant<None, Single, Double, Tensor> data;

  static Subtraction none() { return {None{}}; }
  static Subtraction single(int32_t v) { return {Single{v}}; }
  static Subtraction double_values(int32_t a, int32_t b, uint64_t axis) { return {Double{{a, b}, axis}}; }
  static Subtraction tensor(uint64_t index = 0) { return {Tensor{index}}; }
  bool is_none() const { return std::holds_alternative<None>(data); }
  bool is_tensor() const { return std::holds_alternative<Tensor>(data); }

  friend bool operator==(const Subtraction&, const Subtraction&) = default;

  // The value to subtract from an operand: none for `None`, the constant for
  // `Single`, and for `Tensor` the first byte of the tensor's buffer read as
  // a signed 8-bit integer. An empty buffer stops with the
  // index-out-of-bounds text; `Double` has no single value and stops as not
  // yet implemented.
  template <TensorBytesSource C>
  Result<std::optional<int32_t>, TensorLookupError<C>> value(const C& tensors) const {
    if (const auto* c = std::get_if<Single>(&data)) return c->value;
    if (std::holds_alternative<Double>(data)) KV_PANIC("not yet implemented");
    const auto* t = std::get_if<Tensor>(&data);
    if (t == nullptr) return std::nullopt;
    auto bytes = tensor_bytes(tensors, t->index);
    if (!bytes.has_value()) return std::unexpected(std::move(bytes).error());
    const std::span<const uint8_t> span = *bytes;
    return static_cast<int32_t>(static_cast<int8_t>(at(span, 0)));
  }
};

KV_NEWTYPE(Subtraction::Single, value);
KV_RECORD(Subtraction::Double, values, axis);
// A stored `Double` may also list its two fields as an array.
KV_RECORD_OPTIONS(Subtraction::Double, .name = "Double", .positional = true);
// Stored by its bare name: the stored form is a read's, whose index is
// always 0.
KV_UNIT(Subtraction::Tensor);
KV_VARIANT(Subtraction, data, None, Single, Double, Tensor);

}  // namespace korvane
