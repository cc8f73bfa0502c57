// The compact binary form: fields in declaration order without names,
// fixed-width little-endian numbers, a 1-byte tag before an optional, a 4-byte
// variant index before a variant's data, an 8-byte count before every text,
// byte buffer, sequence and map. Its bytes are a stored format.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "serde/serde.h"

namespace korvane {

// Levels of enumerations, sequences, maps and `Reader::enter_nesting` (shared
// pointers, recursive types) that one value may nest; the reader refuses
// deeper input with "recursion limit exceeded", and the writer refuses to
// write a deeper value.
inline constexpr int COMPACT_NESTING_LIMIT = 1024;

// Elements of a sequence or map whose elements take no bytes (units, empty
// records) hold the input to no count; at most this many are read or
// written.
inline constexpr uint64_t COMPACT_EMPTY_ELEMENT_LIMIT = uint64_t{1} << 20;

// A read position in compact bytes, for reading several values in turn.
class CompactDecoder {
 public:
  explicit CompactDecoder(std::span<const uint8_t> in) : in_(in) {}
  size_t position() const { return pos_; }
  size_t remaining() const { return in_.size() - pos_; }
  std::span<const uint8_t> input() const { return in_; }
  void advance(size_t n) { pos_ += n; }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

namespace serde_detail {
// Appends to `out`, or only counts into `size` when `out` is null.
void compact_write(std::vector<uint8_t>* out, size_t* size, FunctionRef<void(Writer&)> write);
std::optional<Error> compact_read(CompactDecoder& in, FunctionRef<bool(Reader&)> read);
}  // namespace serde_detail

// The writers stop (`WriteRefused`) for a value nested deeper than
// COMPACT_NESTING_LIMIT or holding more than COMPACT_EMPTY_ELEMENT_LIMIT
// elements of no bytes in one sequence; `try_to_compact` returns that error.
template <class T>
void write_compact(std::vector<uint8_t>& out, const T& v) {
  serde_detail::compact_write(&out, nullptr, [&](Writer& w) { write_value(w, v); });
}

template <class T>
std::vector<uint8_t> to_compact(const T& v) {
  std::vector<uint8_t> out;
  write_compact(out, v);
  return out;
}

template <class T>
Result<std::vector<uint8_t>> try_to_compact(const T& v) {
  try {
    return to_compact(v);
  } catch (const WriteRefused& e) {
    return err(std::string(e.message()));
  }
}

// The exact byte count of the compact form.
template <class T>
size_t compact_size(const T& v) {
  size_t n = 0;
  serde_detail::compact_write(nullptr, &n, [&](Writer& w) { write_value(w, v); });
  return n;
}

// Reads one value at the decoder's position and advances it.
template <class T>
Result<T> read_compact(CompactDecoder& in) {
  T v{};
  if (auto e = serde_detail::compact_read(in, [&](Reader& r) { return read_value(r, v); })) return std::unexpected(*e);
  return v;
}

// Reads one value that must take the whole input.
template <class T>
Result<T> from_compact(std::span<const uint8_t> in) {
  CompactDecoder dec(in);
  T v = KV_TRY(read_compact<T>(dec));
  if (dec.remaining() != 0) return err("{} trailing bytes after the value", dec.remaining());
  return v;
}

}  // namespace korvane
