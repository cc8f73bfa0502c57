#include "ir_common/tensor/tensor_map.h"

#include <fmt/core.h>

namespace korvane {

Error no_tensor_error(TensorIndex index) { return Error(fmt::format("no tensor exists for {}", index)); }

TensorIndex TensorMap::add(Tensor tensor) {
  TensorIndex id{inner.empty() ? 0 : inner.rbegin()->first.value + 1};
  inner.insert_or_assign(id, std::move(tensor));
  return id;
}

Result<const Tensor*> TensorMap::try_get(TensorIndex index) const {
  auto it = inner.find(index);
  if (it == inner.end()) return std::unexpected(no_tensor_error(index));
  return &it->second;
}

Result<Tensor*> TensorMap::try_get_mut(TensorIndex index) {
  auto it = inner.find(index);
  if (it == inner.end()) return std::unexpected(no_tensor_error(index));
  return &it->second;
}

const Tensor& TensorMap::operator[](TensorIndex index) const {
  auto t = try_get(index);
  if (!t) panic(t.error().message());
  return **t;
}

Tensor& TensorMap::operator[](TensorIndex index) {
  auto t = try_get_mut(index);
  if (!t) panic(t.error().message());
  return **t;
}

Result<void> TensorMap::set_tensor_name(TensorIndex index, std::string name) {
  Tensor* t = KV_TRY(try_get_mut(index));
  t->name = std::move(name);
  return {};
}

Result<std::span<const uint8_t>> tensor_bytes(const TensorMap& tensors, uint64_t index) {
  const Tensor* t = KV_TRY(tensors.try_get(TensorIndex{index}));
  return t->buffer.as_bytes();
}

}  // namespace korvane
