// Byte-range maps: for every byte of a buffer, the tensor whose data the byte
// holds, or none. Bytes with the same origin share one entry, so a map stays
// small however large its buffer is. The host executor of low-level IR keeps
// one per tensor (and per modelled chip memory) to follow data through
// operators and transfers without looking at the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "ir_common/tensor/tensor_index.h"

namespace korvane {

struct ByteRangeMap {
  // The half-open byte range [start, end) where `start` is the entry's key.
  struct Range {
    uint64_t end = 0;
    // The tensor whose data the bytes hold; none for bytes of no tracked
    // tensor.
    std::optional<TensorIndex> tensor;

    friend bool operator==(const Range&, const Range&) = default;
  };

  // Entries keyed by their first byte, never overlapping. An entry may be
  // empty (end == start); it stands for no byte.
  std::map<uint64_t, Range> ranges;

  // One entry [0, len) with the tensor (an empty entry [0, 0) when len is 0).
  static ByteRangeMap new_tagged(uint64_t len, std::optional<TensorIndex> tensor);

  // Every non-empty entry of `other`, shifted by `offset`, replaces the
  // origins of the bytes it covers, in ascending order: entries it straddles
  // are cut back or split, the bytes outside keep their origins, and the
  // written range joins a neighbour that touches it with the same origin.
  // Writing past the end extends the map (leaving a gap when it starts past
  // the end). An end beyond 2^64 - 1 stops with "attempt to add with
  // overflow".
  void write_at(uint64_t offset, const ByteRangeMap& other);

  friend bool operator==(const ByteRangeMap&, const ByteRangeMap&) = default;
};

}  // namespace korvane
