// The scatter-accumulate kernels of the reduction over axes, under the names
// the host kernels use, with the fixed combine operations they are
// instantiated with, and the reductions built on them.
//
// A combine operation is called as combine(old, new): `old` is the value
// already at the position, `new` the element landing on it. The first
// element to reach a position replaces its content; the fill value is never
// combined.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "arith/half.h"
#include "base/error.h"
#include "base/indexer.h"
#include "ndarray/dyn_array.h"
#include "ndarray/fold_at_positions.h"
#include "ndarray/reduce_axes.h"

namespace korvane::array_ext {

// ---------------------------------------------------------------------------
// Fixed combine operations

// The bfloat16 sum of two bit patterns: each operand widened to single
// precision (a NaN made quiet first), added, and the sum narrowed to nearest
// with ties to even (a NaN sum gives a quiet NaN).
inline uint16_t bf16_sum_bits(uint16_t old_bits, uint16_t new_bits) {
  auto widen = [](uint16_t b) {
    if ((b & 0x7FFF) > 0x7F80) b |= 0x0040;
    return std::bit_cast<float>(static_cast<uint32_t>(b) << 16);
  };
  return round_f32_to_bf16_ieee(std::bit_cast<uint32_t>(widen(old_bits) + widen(new_bits)));
}

// The bfloat16 sum over any 2-byte bfloat16 value type (or raw bits).
struct Bf16Sum {
  template <class T>
    requires(sizeof(T) == 2 && std::is_trivially_copyable_v<T>)
  T operator()(T old_value, T new_value) const {
    return std::bit_cast<T>(bf16_sum_bits(std::bit_cast<uint16_t>(old_value), std::bit_cast<uint16_t>(new_value)));
  }
};

// The plain sum of floats (old + new).
struct FloatSum {
  template <class T>
    requires std::is_floating_point_v<T>
  T operator()(T old_value, T new_value) const {
    return old_value + new_value;
  }
};

// The two's-complement sum, wrapping on overflow.
struct WrappingSum {
  template <class T>
    requires std::is_integral_v<T>
  T operator()(T old_value, T new_value) const {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(old_value) + static_cast<U>(new_value)));
  }
};

// Bitwise or.
struct BitOr {
  template <class T>
    requires std::is_integral_v<T>
  T operator()(T old_value, T new_value) const {
    return static_cast<T>(old_value | new_value);
  }
};

// The later element replaces the earlier one.
struct Overwrite {
  template <class T>
  T operator()(const T&, T new_value) const {
    return new_value;
  }
};

// ---------------------------------------------------------------------------
// Kernels

// Writes source[i] to destination[p_i] for the i-th position p_i, combining
// with what an earlier element left there. Stops when the positions or the
// source run out; a position not below destination.size() stops with an
// index-out-of-bounds panic.
template <class T, class Positions, class Combine>
void scatter_accumulate(std::span<const T> source, std::span<T> destination, Positions positions,
                        const Combine& combine) {
  fold_at_positions(source, destination, std::move(positions), combine);
}

// As scatter_accumulate, skipping the elements whose flag is false (their
// position is consumed all the same); also stops when the flags run out.
template <class T, class Positions, class Combine>
void scatter_accumulate_masked(std::span<const T> source, std::span<T> destination, Positions positions,
                               std::vector<bool> flags, const Combine& combine) {
  fold_at_positions_masked(source, destination, std::move(positions), std::move(flags), combine);
}

// As the kernels above with a combine operation that can fail (it returns
// Result<T>): the first failure stops the walk and is returned; the
// destination is then partly updated and must not be used.
template <class T, class Positions, class Combine>
Result<void> try_scatter_accumulate(std::span<const T> source, std::span<T> destination, Positions positions,
                                    std::optional<std::vector<bool>> flags, const Combine& combine) {
  std::optional<Error> failure;
  auto guarded = [&](const T& old_value, const T& new_value) -> T {
    if (failure) return old_value;
    Result<T> r = combine(old_value, new_value);
    if (!r) {
      failure = std::move(r).error();
      return old_value;
    }
    return *std::move(r);
  };
  // A failure is recorded and the rest of the walk leaves every position
  // as it is; the walk's own stops (bad positions) still apply.
  if (flags)
    fold_at_positions_masked(source, destination, std::move(positions), std::move(*flags), guarded);
  else
    fold_at_positions(source, destination, std::move(positions), guarded);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// ---------------------------------------------------------------------------
// Reductions with an operation that can fail

// reduce_axes with a combine operation that returns Result<T>: the result,
// or the first failure of the operation (no partial result).
template <class T, class Combine>
Result<DynArray<T>> try_reduce_axes(const DynArrayView<T>& input, std::vector<uint64_t> axes, T init,
                                    const Combine& combine, std::optional<std::vector<bool>> mask,
                                    bool keep_dims) {
  detail::ReductionPlan plan = detail::plan_reduction(input.shape(), axes, keep_dims);
  CowArray<T> row_major = input.as_row_major();
  DynArray<T> out = DynArray<T>::filled(std::move(plan.output_shape), init);
  indexer::Offsets positions = indexer::offsets(plan.group_sizes, plan.destination_strides);
  KV_TRY(try_scatter_accumulate(row_major.elements(), out.memory(), std::move(positions), std::move(mask),
                                combine));
  return out;
}

}  // namespace korvane::array_ext
