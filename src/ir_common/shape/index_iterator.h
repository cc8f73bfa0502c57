// The offset iterator of a strided index space with a base offset: one form
// with inline state per rank up to indexer::MAX_FIXED_RANK axes, the general
// form with heap-held arrays beyond.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/indexer.h"

namespace korvane {

// Walks base + sum(counter[k] * strides[k]) over every counter tuple in
// odometer order (last axis fastest). Lists of different lengths stop with
// an equality-assertion failure comparing the two lengths. An index space
// with a size 0 yields nothing; zero axes yield `base` once.
std::unique_ptr<indexer::OffsetIterator> make_index_iterator(std::span<const uint64_t> sizes,
                                                             std::span<const int64_t> strides,
                                                             int64_t base);

}  // namespace korvane
