// The error values of the register model: range and bit-pattern failures of
// register fields, narrowing failures of counts, and too-deep loop nests.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/error.h"

namespace korvane::hw {

struct RegisterError {
  // A value wider than its field.
  struct OutOfBounds {};
  // An enumerated field whose stored bits are no variant's code.
  struct InvalidBitPattern {
    uint64_t invalid_bytes = 0;
  };
  // A raw integer that names no variant of its enumeration.
  struct TryFromReprError {
    uint64_t input = 0;
  };
  // "out of range integral type conversion attempted".
  struct TryFromIntError {};
  // "could not convert slice to array".
  struct TryFromSliceError {};
  // A message over an out-of-range conversion as its source.
  struct Error {
    std::string msg;
  };
  // A loop nest deeper than the eight sequencer entries.
  struct InsufficientSequencerEntries {
    uint64_t required = 0;
  };

  using Kind = std::variant<OutOfBounds, InvalidBitPattern, TryFromReprError, TryFromIntError, TryFromSliceError,
                            Error, InsufficientSequencerEntries>;
  Kind kind;

  static RegisterError out_of_range() { return {TryFromIntError{}}; }

  // The text users see.
  std::string message() const;
  // The record form: "OutOfBounds", "InvalidBitPattern { invalid_bytes: 15 }", ...
  std::string debug() const;
  // The system's error value with this message; the source of `Error` stays
  // reachable as its cause.
  ::korvane::Error to_error() const;

  friend bool operator==(const RegisterError&, const RegisterError&);
};

// Narrowing of counts into register widths; a value that does not fit gives
// the out-of-range conversion error.
Result<uint8_t, RegisterError> narrow_u8(uint64_t v);
Result<uint16_t, RegisterError> narrow_u16(uint64_t v);
Result<uint32_t, RegisterError> narrow_u32(uint64_t v);
Result<int32_t, RegisterError> narrow_i32(int64_t v);
// A 32-bit value for a 16-bit register word; 65536 or more is a broken
// invariant of the callers and stops.
uint16_t narrow_register_word(uint32_t v);

}  // namespace korvane::hw
