// The roles of the axes of an activation tensor, which the tensor-parallel
// configuration looks the batch, sequence and embedding axes up by.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace korvane {

class TensorShape;

struct NamedAxis {
  struct Batch {
    friend bool operator==(const Batch&, const Batch&) = default;
  };
  struct Sequence {
    friend bool operator==(const Sequence&, const Sequence&) = default;
  };
  struct Embedding {
    friend bool operator==(const Embedding&, const Embedding&) = default;
  };
  // Any other role, by name.
  struct Named {
    std::string name;
    friend bool operator==(const Named&, const Named&) = default;
  };
  std::variant<Batch, Sequence, Embedding, Named> value;

  friend bool operator==(const NamedAxis&, const NamedAxis&) = default;
};

// The rank decides: 2 axes are [Sequence, Embedding], 3 axes [Batch,
// Sequence, Embedding]; any other rank fails with "Unexpected activation
// shape: {shape}".
Result<std::vector<NamedAxis>> activation_named_axes(const TensorShape& shape);

}  // namespace korvane
