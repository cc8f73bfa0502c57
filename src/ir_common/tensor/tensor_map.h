// The tensors of an IR graph, keyed by `TensorIndex` in ascending order. A
// new id is the largest id plus one (0 for an empty map); ids freed below
// the largest are never handed out again.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "base/error.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_index.h"

namespace korvane {

class TensorMap {
 public:
  std::map<TensorIndex, Tensor> inner;

  // Stores the tensor under a new id and returns the id.
  TensorIndex add(Tensor tensor);
  // "no tensor exists for T{n}" when the id is missing.
  Result<const Tensor*> try_get(TensorIndex index) const;
  Result<Tensor*> try_get_mut(TensorIndex index);
  // For ids the caller knows to exist: a missing id stops with the message
  // of try_get.
  const Tensor& operator[](TensorIndex index) const;
  Tensor& operator[](TensorIndex index);

  // Gives the tensor a fixed name; the map is unchanged on error.
  Result<void> set_tensor_name(TensorIndex index, std::string name);

  std::size_t size() const { return inner.size(); }
  bool empty() const { return inner.empty(); }

  friend bool operator==(const TensorMap&, const TensorMap&) = default;
};

// The stored form "TensorLikeMap": {"inner": {index: tensor, ...}}, the
// indices as unsigned integer keys in ascending order. A repeated index
// keeps the later tensor.
void kv_write(Writer& w, const TensorMap& tensors);
bool kv_read(Reader& r, TensorMap& tensors);

// "no tensor exists for T{n}".
Error no_tensor_error(TensorIndex index);

// The bytes of the buffer of the tensor with the id, for readers of a
// tensor's first elements (zero points held in tensors).
Result<std::span<const uint8_t>> tensor_bytes(const TensorMap& tensors, uint64_t index);

}  // namespace korvane
