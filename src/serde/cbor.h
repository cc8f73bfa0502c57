// CBOR (RFC 8949) form of every declared type: definite lengths, shortest
// heads, no tags (but for integers beyond 64 bits), floats in the shortest of
// half, single and double precision that gives back the same bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "serde/serde.h"

namespace korvane {

enum class CborErrorKind : uint8_t {
  Input,           // the input ends inside an item
  Syntax,          // a malformed head, invalid UTF-8, trailing data
  Semantic,        // the value does not fit the type
  RecursionLimit,  // the nesting budget is spent
};

struct CborError {
  CborErrorKind kind = CborErrorKind::Semantic;
  std::string text;
  std::optional<size_t> offset;

  // The text users see: a semantic error's text alone, a syntax error's text
  // with its offset.
  std::string message() const;
  friend bool operator==(const CborError&, const CborError&) = default;
};

// Levels of maps, arrays and enumerations a read may enter at once.
inline constexpr int CBOR_NESTING_BUDGET = 256;

namespace serde_detail {
void cbor_write(std::vector<uint8_t>& out, FunctionRef<void(Writer&)> write);
std::optional<CborError> cbor_read(std::span<const uint8_t> in, FunctionRef<bool(Reader&)> read);
}  // namespace serde_detail

// The writers stop (`WriteRefused`) for a value nested deeper than
// CBOR_NESTING_BUDGET levels, which the reader would refuse; `try_to_cbor`
// returns that error.
template <class T>
void write_cbor(std::vector<uint8_t>& out, const T& v) {
  serde_detail::cbor_write(out, [&](Writer& w) { write_value(w, v); });
}

template <class T>
std::vector<uint8_t> to_cbor(const T& v) {
  std::vector<uint8_t> out;
  write_cbor(out, v);
  return out;
}

template <class T>
Result<std::vector<uint8_t>> try_to_cbor(const T& v) {
  try {
    return to_cbor(v);
  } catch (const WriteRefused& e) {
    return err(std::string(e.message()));
  }
}

// Reads one item that must take the whole input.
template <class T>
Result<T, CborError> from_cbor(std::span<const uint8_t> in) {
  T v{};
  if (auto e = serde_detail::cbor_read(in, [&](Reader& r) { return read_value(r, v); })) return std::unexpected(*e);
  return v;
}

}  // namespace korvane
