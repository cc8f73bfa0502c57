// Reading a record whose fields must agree with each other. The generic
// reader fills the fields, then the record's own check decides: a record
// that fails it is refused with the check's text, so that no reader of any
// stored form hands out a value that later operations cannot work with.
#pragma once

#include <utility>

#include "base/error.h"
#include "serde/serde.h"

namespace korvane {

template <class T>
bool read_validated(Reader& r, T& out, Result<void> (T::*check)() const = &T::validate) {
  T read;
  if (!read_generic(r, read)) return false;
  if (Result<void> ok = (read.*check)(); !ok) return r.fail(ok.error().message());
  out = std::move(read);
  return true;
}

}  // namespace korvane
