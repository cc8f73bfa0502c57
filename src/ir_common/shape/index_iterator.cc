#include "ir_common/shape/index_iterator.h"

#include <utility>

#include <fmt/core.h>

#include "base/error.h"

namespace korvane {

namespace {

template <std::size_t N>
std::unique_ptr<indexer::OffsetIterator> make_fixed(std::span<const uint64_t> sizes,
                                                    std::span<const int64_t> strides,
                                                    int64_t base) {
  return std::make_unique<indexer::BoxedIndexer<indexer::FixedIndexer<N>>>(
      indexer::FixedIndexer<N>(base, sizes, strides));
}

template <std::size_t... N>
std::unique_ptr<indexer::OffsetIterator> make_of_rank(std::span<const uint64_t> sizes,
                                                      std::span<const int64_t> strides,
                                                      int64_t base, std::index_sequence<N...>) {
  std::unique_ptr<indexer::OffsetIterator> walk;
  ((sizes.size() == N ? (walk = make_fixed<N>(sizes, strides, base), true) : false) || ...);
  return walk;
}

}  // namespace

std::unique_ptr<indexer::OffsetIterator> make_index_iterator(std::span<const uint64_t> sizes,
                                                             std::span<const int64_t> strides,
                                                             int64_t base) {
  if (sizes.size() != strides.size())
    panic_assert_eq(fmt::format("{}", sizes.size()), fmt::format("{}", strides.size()), "");
  if (sizes.size() <= indexer::MAX_FIXED_RANK)
    return make_of_rank(sizes, strides, base,
                        std::make_index_sequence<indexer::MAX_FIXED_RANK + 1>());
  return std::make_unique<indexer::BoxedIndexer<indexer::DynIndexer>>(
      indexer::DynIndexer(base, sizes, strides));
}

}  // namespace korvane
