// Whether the substreams of a vector program can be broadcast onto its
// mainstream: axes are matched by whole tag, never by position.
#pragma once

#include <span>

#include "base/error.h"
#include "ir/kernel_read/read.h"

namespace korvane::ir {

// Every substream axis must name a mainstream axis (the last one with its
// tag gives the size) and have that size or 1. An empty mainstream accepts
// only an empty substream.
bool is_broadcastable_to(const TaggedShape& substream, const TaggedShape& mainstream);
bool is_broadcastable_to(const DynamicTaggedShape& substream, const DynamicTaggedShape& mainstream);

// The first substream that does not fit fails with "non-broadcastable:
// mainstream {} vs. substream {}".
Result<void> check_substream_broadcast(std::span<const TensorDescriptor> substreams,
                                       const TaggedShape& mainstream);
Result<void> check_substream_broadcast(std::span<const SymTensorDescriptor> substreams,
                                       const DynamicTaggedShape& mainstream);

}  // namespace korvane::ir
