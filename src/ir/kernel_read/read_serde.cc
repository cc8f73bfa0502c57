#include "ir/kernel_read/read_serde.h"

#include <string>
#include <utility>

namespace korvane::ir {

template <class S>
Result<GenericRead<S>> GenericReadCompat<S>::into_read() && {
  if (broadcasts.has_value() && tiles.has_value()) {
    return err("GenericReadCompat contains both broadcasts and tiles");
  }
  GenericRead<S> read{std::move(input),    std::move(table_lookup), has_transmutation,
                      std::move(subtraction), std::move(paddings), std::move(slides),
                      std::move(strides),  {}};
  if (broadcasts.has_value()) {
    read.broadcasts = std::move(*broadcasts);
  } else if (tiles.has_value()) {
    read.broadcasts = std::move(*tiles);
  }
  return read;
}

template struct GenericReadCompat<uint64_t>;
template struct GenericReadCompat<SymExpr>;

namespace {

template <class S>
bool read_through_compat(Reader& r, GenericRead<S>& read) {
  if (r.form() == Form::Compact) return read_generic(r, read);
  GenericReadCompat<S> compat;
  if (!read_value(r, compat)) return false;
  auto converted = std::move(compat).into_read();
  if (!converted) return r.fail(converted.error().message());
  read = std::move(*converted);
  return true;
}

}  // namespace

bool kv_read(Reader& r, Read& read) { return read_through_compat(r, read); }
bool kv_read(Reader& r, SymRead& read) { return read_through_compat(r, read); }

}  // namespace korvane::ir
