#include "hw/register_error.h"

#include <limits>

#include <fmt/format.h>

#include "base/check.h"
#include "base/overloaded.h"

namespace korvane::hw {

namespace {
constexpr const char* kOutOfRange = "out of range integral type conversion attempted";
}  // namespace

std::string RegisterError::message() const {
  return std::visit(Overloaded{
                        [](const OutOfBounds&) -> std::string { return "OutOfBounds"; },
                        [](const InvalidBitPattern& e) {
                          return fmt::format("InvalidBitPattern {{ invalid_bytes: {} }}", e.invalid_bytes);
                        },
                        [](const TryFromReprError& e) {
                          return fmt::format("TryFromReprError {{ input: {} }}", e.input);
                        },
                        [](const TryFromIntError&) -> std::string { return kOutOfRange; },
                        [](const TryFromSliceError&) -> std::string { return "could not convert slice to array"; },
                        [](const Error& e) { return e.msg; },
                        [](const InsufficientSequencerEntries& e) {
                          return fmt::format("insufficient sequencer entries: required {}", e.required);
                        },
                    },
                    kind);
}

std::string RegisterError::debug() const {
  return std::visit(Overloaded{
                        [&](const OutOfBounds&) -> std::string { return "OutOfBounds"; },
                        [&](const InvalidBitPattern&) { return message(); },
                        [&](const TryFromReprError&) { return message(); },
                        [](const TryFromIntError&) -> std::string { return "TryFromIntError(())"; },
                        [](const TryFromSliceError&) -> std::string { return "TryFromSliceError(())"; },
                        [](const Error& e) {
                          return fmt::format("Error {{ msg: {:?}, source: TryFromIntError(()) }}", e.msg);
                        },
                        [](const InsufficientSequencerEntries& e) {
                          return fmt::format("InsufficientSequencerEntries {{ required: {} }}", e.required);
                        },
                    },
                    kind);
}

::korvane::Error RegisterError::to_error() const {
  if (const auto* e = std::get_if<Error>(&kind)) return ::korvane::Error(kOutOfRange).wrap(e->msg);
  return ::korvane::Error(message());
}

bool operator==(const RegisterError& a, const RegisterError& b) {
  return a.debug() == b.debug();
}

Result<uint8_t, RegisterError> narrow_u8(uint64_t v) {
  if (v > std::numeric_limits<uint8_t>::max()) return std::unexpected(RegisterError::out_of_range());
  return static_cast<uint8_t>(v);
}

Result<uint16_t, RegisterError> narrow_u16(uint64_t v) {
  if (v > std::numeric_limits<uint16_t>::max()) return std::unexpected(RegisterError::out_of_range());
  return static_cast<uint16_t>(v);
}

Result<uint32_t, RegisterError> narrow_u32(uint64_t v) {
  if (v > std::numeric_limits<uint32_t>::max()) return std::unexpected(RegisterError::out_of_range());
  return static_cast<uint32_t>(v);
}

Result<int32_t, RegisterError> narrow_i32(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return std::unexpected(RegisterError::out_of_range());
  return static_cast<int32_t>(v);
}

uint16_t narrow_register_word(uint32_t v) {
  if (v > 0xffff) panic_try_from_int();
  return static_cast<uint16_t>(v);
}

}  // namespace korvane::hw
