// Read-only views of packed 4-bit tensor data (two elements per byte,
// element 2k in the low nibble of byte k), read in place without unpacking.
#pragma once

#include <cstdint>
#include <vector>

#include "arith/narrow.h"
#include "base/error.h"
#include "ir_common/tensor/tensor.h"
#include "ndarray/dyn_array.h"

namespace korvane {

// Elements are 4-bit integers (sign-extended) or 4-bit float codes.
template <class T>
class PackedNibbleView {
 public:
  PackedNibbleView(const uint8_t* bytes, ArrayShape shape, ArrayStrides strides, uint64_t offset)
      : bytes_(bytes), shape_(std::move(shape)), strides_(std::move(strides)), offset_(offset) {}

  const ArrayShape& shape() const { return shape_; }
  uint64_t len() const { return detail::element_count(shape_); }

  T at(std::span<const uint64_t> index) const {
    uint64_t e = offset_ + static_cast<uint64_t>(detail::offset_of(shape_, strides_, index));
    uint8_t b = bytes_[e / 2];
    uint8_t nibble = (e % 2 == 0) ? (b & 0x0F) : (b >> 4);
    if constexpr (std::is_same_v<T, i4>) {
      return i4{static_cast<int8_t>(static_cast<int8_t>(static_cast<uint8_t>(nibble << 4)) >> 4)};
    } else {
      return T{nibble};
    }
  }

  // The elements in row-major order.
  std::vector<T> to_vec() const {
    std::vector<T> out;
    out.reserve(len());
    detail::walk_offsets<1>(shape_, {strides_.data()}, [&](const std::array<int64_t, 1>& off) {
      uint64_t e = offset_ + static_cast<uint64_t>(off[0]);
      uint8_t b = bytes_[e / 2];
      uint8_t nibble = (e % 2 == 0) ? (b & 0x0F) : (b >> 4);
      if constexpr (std::is_same_v<T, i4>) {
        out.push_back(i4{static_cast<int8_t>(static_cast<int8_t>(static_cast<uint8_t>(nibble << 4)) >> 4)});
      } else {
        out.push_back(T{nibble});
      }
    });
    return out;
  }

 private:
  const uint8_t* bytes_;
  ArrayShape shape_;
  ArrayStrides strides_;
  uint64_t offset_;
};

// The packed data of a `RawInt4` or `Int4` tensor as 4-bit integers; any
// other kind: "Invalid type reference of `i4` to tensor of type `{}`".
Result<PackedNibbleView<i4>> view_i4(const Tensor& tensor);
// The packed data of a `Float4e2m1` tensor as 4-bit float codes.
Result<PackedNibbleView<f4_e2>> view_f4_e2(const Tensor& tensor);

}  // namespace korvane
