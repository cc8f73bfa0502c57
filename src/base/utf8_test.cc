#include "base/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xef\xbf\xbd";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\xffz", "a" + R + "z"},
      {"\xe2\x82", R},               // truncated three-byte character
      {"\xe2\x82z", R + "z"},        // one replacement for the maximal prefix
      {"\xed\xa0\x80", R + R + R},   // surrogates are not UTF-8
      {"\xc0\xaf", R + R},           // overlong
      {"\xf4\x90\x80\x80", R + R + R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace korvane
