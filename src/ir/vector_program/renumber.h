// Rewriting the ids of vector programs: renaming through an id map, the
// normalised numbering, merging two programs where one feeds the other, and
// removing copies.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/vector_ops/vector_ops.h"

namespace korvane::ir {

using DefIdMap = std::unordered_map<DefId, DefId, FxHash>;
// What an input of a program is bound to outside it; absent keys are equal.
using InputKey = std::optional<uint64_t>;

// Replaces every id found in the map (inputs, defs and tensor operands,
// nested arms included); other ids stay.
void rename(VectorOps& ops, const DefIdMap& map);

// Inputs 0..n-1 in order, definitions numbered from n in execution order;
// the definitions of a branch's arms are numbered before the branch.
VectorOps normalize(const VectorOps& ops);

// Makes two normalised programs with instructions share no id: `a` keeps
// its inputs, `b`'s inputs follow them, then `a`'s and `b`'s definitions.
Result<void> make_disjoint(VectorOps& a, VectorOps& b);

// `b` reads the result of `a` through its first input; inputs of `b` whose
// key matches an input of `a` share it. The result is normalised.
Result<VectorOps> merge(VectorOps a, VectorOps b, const std::vector<InputKey>& keys_a,
                        const std::vector<InputKey>& keys_b);

// Drops the top-level `Identity` and `MockCast` of a tensor, making their
// users read the copied value, then normalises.
void remove_copies(VectorOps& ops);

}  // namespace korvane::ir
