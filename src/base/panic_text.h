// Test helper: the text a call stops with.
#pragma once

#include <string>

#include "base/error.h"

namespace korvane::testkit {

// The `Panic` text that `f()` stops with, or "<no panic>" when it returns.
template <class F>
std::string panic_text(F&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

}  // namespace korvane::testkit
