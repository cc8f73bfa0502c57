// A set of flags for the integers 0..n-1, n fixed at construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"

namespace korvane {

class FixedBitSet {
 public:
  FixedBitSet() = default;
  explicit FixedBitSet(size_t len) : len_(len), words_((len + 63) / 64, 0) {}

  size_t len() const { return len_; }

  // False for a bit beyond the set.
  bool contains(size_t bit) const {
    return bit < len_ && ((words_[bit / 64] >> (bit % 64)) & 1) != 0;
  }

  // Sets `bit` and answers whether it was set before. A bit beyond the set
  // stops.
  bool put(size_t bit) {
    check(bit);
    uint64_t mask = uint64_t{1} << (bit % 64);
    bool was = (words_[bit / 64] & mask) != 0;
    words_[bit / 64] |= mask;
    return was;
  }
  void insert(size_t bit) { put(bit); }

  void remove(size_t bit) {
    check(bit);
    words_[bit / 64] &= ~(uint64_t{1} << (bit % 64));
  }

  // The number of set bits.
  size_t count_ones() const {
    size_t n = 0;
    for (uint64_t w : words_) n += static_cast<size_t>(__builtin_popcountll(w));
    return n;
  }

  friend bool operator==(const FixedBitSet&, const FixedBitSet&) = default;

 private:
  void check(size_t bit) const {
    if (bit >= len_) KV_PANIC("insert at index {} exceeds fixbitset size {}", bit, len_);
  }

  size_t len_ = 0;
  std::vector<uint64_t> words_;
};

}  // namespace korvane
