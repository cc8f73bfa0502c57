// Test helper: the text a call stops with.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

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

// The `Panic` text that `f()` stops with, or nothing when it returns.
template <class F>
std::optional<std::string> panic_text_if_any(F&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return std::string(p.what());
  }
  return std::nullopt;
}

}  // namespace korvane::testkit

// Expects `statement` to stop with the `Panic` text `text`.
#define EXPECT_PANIC(statement, text) \
  EXPECT_EQ(::korvane::testkit::panic_text([&] { statement; }), text)
