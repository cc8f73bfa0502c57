#include "base/indexer.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/check.h"

namespace korvane::indexer {

namespace detail {

void panic_lengths_differ(std::size_t left, std::size_t right, bool zip_eq) {
  panic_assert_eq(fmt::format("{}", left), fmt::format("{}", right),
                  zip_eq ? "zip_eq: iterators must have the same length" : "");
}

}  // namespace detail

std::vector<int64_t> carry_steps(std::span<const uint64_t> sizes,
                                 std::span<const int64_t> strides) {
  std::size_t n = sizes.size();
  std::vector<int64_t> steps(n);
  // Walk from the innermost axis outwards, keeping the sum of the spans of
  // the axes after the current one.
  int64_t later_spans = 0;
  for (std::size_t i = n; i-- > 0;) {
    steps[i] = wrapping_sub(strides[i], later_spans);
    int64_t span = wrapping_mul(static_cast<int64_t>(sizes[i] - 1), strides[i]);
    later_spans = wrapping_add(later_spans, span);
  }
  return steps;
}

DynIndexer::DynIndexer(int64_t base, std::span<const uint64_t> sizes,
                       std::span<const int64_t> strides) {
  if (sizes.size() != strides.size())
    detail::panic_lengths_differ(sizes.size(), strides.size(), /*zip_eq=*/false);
  steps_ = carry_steps(sizes, strides);
  sizes_.assign(sizes.begin(), sizes.end());
  strides_.assign(strides.begin(), strides.end());
  index_.assign(sizes.size(), 0);
  base_ = base;
  offset_ = base;
  for (uint64_t s : sizes_)
    if (s == 0) finished_ = true;
}

uint64_t DynIndexer::increment() {
  for (std::size_t i = sizes_.size(); i-- > 0;) {
    if (index_[i] + 1 < sizes_[i]) {
      ++index_[i];
      if (!finished_) offset_ = wrapping_add(offset_, steps_[i]);
      return i;
    }
    index_[i] = 0;
  }
  finished_ = true;
  return 0;
}

uint64_t OffsetIterator::skip(uint64_t n) {
  for (uint64_t taken = 0; taken < n; ++taken)
    if (!next()) return n - taken;
  return 0;
}

std::optional<int64_t> OffsetIterator::nth(uint64_t n) {
  if (skip(n) != 0) return std::nullopt;
  return next();
}

namespace {

template <std::size_t N>
std::unique_ptr<OffsetIterator> make_fixed(std::span<const uint64_t> sizes,
                                           std::span<const int64_t> strides) {
  return std::make_unique<BoxedIndexer<FixedIndexer<N>>>(FixedIndexer<N>(0, sizes, strides));
}

template <std::size_t... N>
std::unique_ptr<OffsetIterator> make_fixed_of_rank(std::size_t rank,
                                                   std::span<const uint64_t> sizes,
                                                   std::span<const int64_t> strides,
                                                   std::index_sequence<N...>) {
  std::unique_ptr<OffsetIterator> walk;
  ((rank == N ? (walk = make_fixed<N>(sizes, strides), true) : false) || ...);
  return walk;
}

}  // namespace

std::unique_ptr<OffsetIterator> make_indexer(std::span<const uint64_t> sizes,
                                             std::span<const int64_t> strides) {
  std::size_t n = sizes.size();
  if (n <= MAX_FIXED_RANK)
    return make_fixed_of_rank(n, sizes, strides,
                              std::make_index_sequence<MAX_FIXED_RANK + 1>());
  return std::make_unique<BoxedIndexer<DynIndexer>>(DynIndexer(0, sizes, strides));
}

std::pair<std::vector<uint64_t>, std::vector<int64_t>> merge_contiguous_axes(
    std::span<const uint64_t> sizes, std::span<const int64_t> strides) {
  if (sizes.size() != strides.size())
    detail::panic_lengths_differ(sizes.size(), strides.size(), /*zip_eq=*/true);
  // Groups are built innermost first, then reversed.
  std::vector<uint64_t> merged_sizes;
  std::vector<int64_t> merged_strides;
  for (std::size_t k = sizes.size(); k-- > 0;) {
    if (sizes[k] == 1) continue;
    if (!merged_sizes.empty() &&
        wrapping_mul(static_cast<int64_t>(merged_sizes.back()), merged_strides.back()) ==
            strides[k]) {
      merged_sizes.back() *= sizes[k];
      continue;
    }
    merged_sizes.push_back(sizes[k]);
    merged_strides.push_back(strides[k]);
  }
  std::reverse(merged_sizes.begin(), merged_sizes.end());
  std::reverse(merged_strides.begin(), merged_strides.end());
  return {std::move(merged_sizes), std::move(merged_strides)};
}

Offsets offsets(std::span<const uint64_t> shape, std::span<const uint64_t> strides) {
  std::vector<int64_t> signed_strides(strides.begin(), strides.end());
  if (shape.size() != strides.size())
    detail::panic_lengths_differ(shape.size(), strides.size(), /*zip_eq=*/true);
  return Offsets(make_indexer(shape, signed_strides));
}

}  // namespace korvane::indexer
