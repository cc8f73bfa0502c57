// The typed error of the tensor-unit unit models. Functions of the unit
// models return `Error`; the typed form exists for the resource errors that
// callers react to (they read `required`), and converts to `Error` with its
// message.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace korvane::tu {

struct TuOpsError {
  struct UnsupportedBroadcastKind {};
  struct InsufficientRegisterFile {
    uint64_t required = 0;
  };
  struct TryFromInt {};
  struct HangByBlockingFlits {
    uint64_t blocking_flit_counts = 0;
  };
  struct InsufficientSequencerEntries {};
  struct InsufficientAccumulator {
    uint64_t required = 0;
  };
  std::variant<UnsupportedBroadcastKind, InsufficientRegisterFile, TryFromInt, HangByBlockingFlits,
               InsufficientSequencerEntries, InsufficientAccumulator>
      value;

  // "insufficient register file: required {}", "insufficient accumulator:
  // required {}", the hang text with the flit count, and fixed texts for the
  // other kinds.
  std::string message() const;
  Error to_error() const { return Error(message()); }
};

inline Error insufficient_accumulator(uint64_t required) {
  return TuOpsError{TuOpsError::InsufficientAccumulator{required}}.to_error();
}
inline Error insufficient_register_file(uint64_t required) {
  return TuOpsError{TuOpsError::InsufficientRegisterFile{required}}.to_error();
}

}  // namespace korvane::tu
