// Walks over the offsets of an n-dimensional strided layout in row-major
// order (last axis fastest). A layout is a list of sizes, a list of signed
// strides and a start offset; offsets come out in the unit of the strides.
//
// Offset arithmetic wraps in two's-complement 64-bit arithmetic and is never
// tested for overflow. A size of 0 gives an empty walk (no offset at all).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/int_math.h"

namespace korvane::indexer {

namespace detail {
// Stops with the equality-assertion failure of two lists of different
// lengths; `zip_eq` adds the message of the pairing helper.
[[noreturn]] void panic_lengths_differ(std::size_t left, std::size_t right, bool zip_eq);
}  // namespace detail

// The change of offset when digit i goes up by one while every later digit
// falls back from its last value to 0: stride[i] minus the spans
// (size - 1) * stride of all later axes. Sizes and strides must have equal
// length (the caller checks).
std::vector<int64_t> carry_steps(std::span<const uint64_t> sizes,
                                 std::span<const int64_t> strides);

// The general form, for any number of axes.
class DynIndexer {
 public:
  // Stops with an equality-assertion failure when the lists differ in length.
  DynIndexer(int64_t base, std::span<const uint64_t> sizes, std::span<const int64_t> strides);

  // The next offset, or nothing once the walk is over (for good).
  std::optional<int64_t> next() {
    if (finished_) return std::nullopt;
    int64_t v = offset_;
    for (std::size_t i = sizes_.size(); i-- > 0;) {
      if (index_[i] + 1 < sizes_[i]) {
        ++index_[i];
        offset_ = wrapping_add(offset_, steps_[i]);
        return v;
      }
      index_[i] = 0;
    }
    finished_ = true;
    return v;
  }

  // Moves to the next position without yielding and returns the axis whose
  // digit went up (0 when the walk wrapped around and is now finished). A
  // finished indexer still moves its digits but keeps its offset.
  uint64_t increment();

  const std::vector<uint64_t>& sizes() const { return sizes_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  const std::vector<int64_t>& steps() const { return steps_; }
  const std::vector<uint64_t>& index() const { return index_; }
  int64_t base() const { return base_; }
  int64_t offset() const { return offset_; }
  bool finished() const { return finished_; }

 private:
  std::vector<uint64_t> sizes_;
  std::vector<int64_t> strides_;
  std::vector<int64_t> steps_;
  std::vector<uint64_t> index_;
  int64_t base_ = 0;
  int64_t offset_ = 0;
  bool finished_ = false;
};

// A fixed-rank form: sizes, carry steps and digits are held inline, and the
// stepping rule is unrolled over the N digits. It can only step forward.
template <std::size_t N>
class FixedIndexer {
 public:
  // The lists must hold exactly N entries each: lists of different lengths
  // stop with the pairing helper's equality-assertion failure, fewer than N
  // entries with an index out of bounds, more with an unwrap failure.
  FixedIndexer(int64_t base, std::span<const uint64_t> sizes, std::span<const int64_t> strides)
      : offset_(base) {
    if (sizes.size() != strides.size())
      detail::panic_lengths_differ(sizes.size(), strides.size(), /*zip_eq=*/true);
    if (sizes.size() < N) panic_index_out_of_bounds(sizes.size(), sizes.size());
    if (sizes.size() > N) panic_unwrap_err();
    std::vector<int64_t> steps = carry_steps(sizes, strides);
    for (std::size_t k = 0; k < N; ++k) {
      sizes_[k] = sizes[k];
      steps_[k] = steps[k];
      if (sizes[k] == 0) finished_ = true;
    }
  }

  std::optional<int64_t> next() {
    if (finished_) return std::nullopt;
    int64_t v = offset_;
    for (std::size_t j = N; j-- > 0;) {
      if (index_[j] + 1 < sizes_[j]) {
        ++index_[j];
        offset_ = wrapping_add(offset_, steps_[j]);
        return v;
      }
      index_[j] = 0;
    }
    finished_ = true;
    return v;
  }

 private:
  std::array<uint64_t, N> sizes_{};
  std::array<int64_t, N> steps_{};
  int64_t offset_;
  std::array<uint64_t, N> index_{};
  bool finished_ = false;
};

template <>
class FixedIndexer<0> {
 public:
  FixedIndexer(int64_t base, std::span<const uint64_t> sizes, std::span<const int64_t> strides)
      : offset_(base) {
    if (sizes.size() != strides.size())
      detail::panic_lengths_differ(sizes.size(), strides.size(), /*zip_eq=*/true);
    if (!sizes.empty()) panic_unwrap_err();
  }

  std::optional<int64_t> next() {
    if (finished_) return std::nullopt;
    finished_ = true;
    return offset_;
  }

 private:
  int64_t offset_;
  bool finished_ = false;
};

// The largest number of axes that `make_indexer` serves with a fixed-rank form.
inline constexpr std::size_t MAX_FIXED_RANK = 12;

// An owned walk over offsets, whichever form does the walking.
class OffsetIterator {
 public:
  virtual ~OffsetIterator() = default;

  virtual std::optional<int64_t> next() = 0;

  // No form knows its length: always (0, none).
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const { return {0, std::nullopt}; }

  // Takes up to n offsets one by one; returns how many of the n were not
  // taken (0 when all were).
  uint64_t skip(uint64_t n);

  // Skips n offsets, then takes the next one.
  std::optional<int64_t> nth(uint64_t n);
};

// Hands out an indexer of any form as an iterator object.
template <class Indexer>
class BoxedIndexer final : public OffsetIterator {
 public:
  explicit BoxedIndexer(Indexer inner) : inner_(std::move(inner)) {}
  std::optional<int64_t> next() override { return inner_.next(); }

 private:
  Indexer inner_;
};

// The walk over a layout with start offset 0: a fixed-rank form for up to
// MAX_FIXED_RANK axes, the general form beyond.
std::unique_ptr<OffsetIterator> make_indexer(std::span<const uint64_t> sizes,
                                             std::span<const int64_t> strides);

// The same axes with every size-1 axis dropped and runs of axes that step
// through memory as one axis merged, so that the walk is the same (for sizes
// of at least 1) with fewer axes. Returns (sizes, strides), outermost first.
std::pair<std::vector<uint64_t>, std::vector<int64_t>> merge_contiguous_axes(
    std::span<const uint64_t> sizes, std::span<const int64_t> strides);

// Unsigned flat offsets over an index space with unsigned strides, in
// row-major order, starting at 0.
class Offsets {
 public:
  explicit Offsets(std::unique_ptr<OffsetIterator> walk) : walk_(std::move(walk)) {}

  std::optional<uint64_t> next() {
    std::optional<int64_t> v = walk_->next();
    if (!v) return std::nullopt;
    return static_cast<uint64_t>(*v);
  }

 private:
  std::unique_ptr<OffsetIterator> walk_;
};

// The flat offsets of the shape's index space, each the sum over the axes of
// index times stride. Lists of different lengths stop with an
// equality-assertion failure.
Offsets offsets(std::span<const uint64_t> shape, std::span<const uint64_t> strides);

}  // namespace korvane::indexer
