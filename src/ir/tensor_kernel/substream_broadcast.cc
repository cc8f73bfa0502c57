#include "ir/tensor_kernel/substream_broadcast.h"

#include <unordered_map>

#include "base/fxhash.h"
#include "ir/tensor_kernel/kernel_text.h"

namespace korvane::ir {

namespace {

bool is_one(uint64_t size) { return size == 1; }
bool is_one(const SymExpr& size) { return size.is_const_int(1); }

template <class S>
bool broadcastable(const GenericTaggedShape<S>& substream, const GenericTaggedShape<S>& mainstream) {
  if (mainstream.inner.empty()) return substream.inner.empty();
  std::unordered_map<AxisTag, const S*, FxHash> sizes;
  for (const auto& axis : mainstream.inner) sizes.insert_or_assign(axis.tag, &axis.size);
  for (const auto& axis : substream.inner) {
    auto it = sizes.find(axis.tag);
    if (it == sizes.end()) return false;
    if (axis.size == *it->second) continue;
    if (is_one(axis.size)) continue;
    return false;
  }
  return true;
}

template <class S>
Result<void> check(std::span<const GenericTensorDescriptor<S>> substreams,
                   const GenericTaggedShape<S>& mainstream) {
  for (const auto& substream : substreams) {
    if (!broadcastable(substream.shape, mainstream)) {
      return err("non-broadcastable: mainstream {} vs. substream {}", mainstream.to_string(),
                 substream.shape.to_string());
    }
  }
  return {};
}

}  // namespace

bool is_broadcastable_to(const TaggedShape& substream, const TaggedShape& mainstream) {
  return broadcastable(substream, mainstream);
}
bool is_broadcastable_to(const DynamicTaggedShape& substream, const DynamicTaggedShape& mainstream) {
  return broadcastable(substream, mainstream);
}

Result<void> check_substream_broadcast(std::span<const TensorDescriptor> substreams,
                                       const TaggedShape& mainstream) {
  return check(substreams, mainstream);
}
Result<void> check_substream_broadcast(std::span<const SymTensorDescriptor> substreams,
                                       const DynamicTaggedShape& mainstream) {
  return check(substreams, mainstream);
}

}  // namespace korvane::ir
