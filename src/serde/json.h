// JSON form of every declared type: written as compact text; read from the
// value tree, trying every field of a record and reporting all failures in
// one `RecordReadError`.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "serde/serde.h"
#include "serde/value_tree.h"

namespace korvane {

namespace serde_detail {
void json_write(std::string& out, FunctionRef<void(Writer&)> write);
std::optional<RecordReadError> json_read(const ValueTree& v, FunctionRef<bool(Reader&)> read);
}  // namespace serde_detail

// Stops (`WriteRefused`) for a value that JSON cannot hold: a NaN or an
// infinity (JSON numbers are finite), or arrays and objects nested deeper
// than JSON_NESTING_LIMIT, which the parser would refuse.
template <class T>
std::string to_json(const T& v) {
  std::string out;
  serde_detail::json_write(out, [&](Writer& w) { write_value(w, v); });
  return out;
}

// As `to_json`, with the refusal as an error.
template <class T>
Result<std::string> try_to_json(const T& v) {
  try {
    return to_json(v);
  } catch (const WriteRefused& e) {
    return err(std::string(e.message()));
  }
}

template <class T>
Result<T, RecordReadError> from_json_value(const ValueTree& tree) {
  T v{};
  if (auto e = serde_detail::json_read(tree, [&](Reader& r) { return read_value(r, v); })) return std::unexpected(*e);
  return v;
}

// Parses the text and reads the value; the error is the parser's or the
// reader's message.
template <class T>
Result<T> from_json(std::string_view text) {
  ValueTree tree = KV_TRY(parse_json(text));
  auto v = from_json_value<T>(tree);
  if (!v) return err(v.error().message());
  return std::move(*v);
}

}  // namespace korvane
