#include "base/utf8.h"

#include <optional>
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

TEST(Utf8, DecodesOneCharacterOrNothing) {
  struct Case {
    std::string in;
    std::optional<Utf8Char> out;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"az", Utf8Char{U'a', 1}},
      {"\xc3\xa9!", Utf8Char{U'\u00e9', 2}},
      {"\xe0\xa6\x95", Utf8Char{U'\u0995', 3}},
      {"\xf0\x9f\x98\x80", Utf8Char{U'\U0001F600', 4}},
      {"\xef\xbf\xbf", Utf8Char{U'\uFFFF', 3}},
      {"\xf4\x8f\xbf\xbf", Utf8Char{U'\U0010FFFF', 4}},
      {"\xe2\x82", std::nullopt},          // truncated
      {"\xed\xa0\x80", std::nullopt},      // surrogate
      {"\xc0\xaf", std::nullopt},          // overlong
      {"\xf4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
      {"\x80", std::nullopt},              // lone continuation byte
  };
  for (const auto& c : cases) {
    const auto got = decode_utf8(c.in);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (!got) continue;
    EXPECT_EQ(got->code_point, c.out->code_point) << c.in;
    EXPECT_EQ(got->length, c.out->length) << c.in;
  }
}

TEST(Utf8, AlphanumericIsAlphabeticOrANumberInEveryScript) {
  struct Case {
    char32_t c;
    bool alphanumeric;
    const char* what;
  };
  const Case cases[] = {
      {U'a', true, "Latin letter"},
      {U'Z', true, "Latin capital"},
      {U'7', true, "ASCII digit"},
      {U'_', false, "underscore (the word rule adds it itself)"},
      {U' ', false, "space"},
      {U'+', false, "plus"},
      {U'\u00e9', true, "Latin e acute"},
      {U'\u03bb', true, "Greek lambda"},
      {U'\u0995', true, "Bengali letter ka"},
      {U'\u09e6', true, "Bengali digit zero (Nd)"},
      {U'\u0915', true, "Devanagari letter ka"},
      {U'\u093f', true, "Devanagari vowel sign i (Mc, Alphabetic)"},
      {U'\u0941', true, "Devanagari vowel sign u (Mn, Alphabetic)"},
      {U'\u094d', false, "Devanagari virama (Mn, not Alphabetic)"},
      {U'\u16a0', true, "Runic letter fehu"},
      {U'\u16ee', true, "Runic arlaug symbol (Nl)"},
      {U'\u4e2d', true, "CJK ideograph"},
      {U'\u3007', true, "ideographic number zero (Nl)"},
      {U'\u0663', true, "Arabic-Indic digit three (Nd)"},
      {U'\u00bd', true, "vulgar fraction one half (No)"},
      {U'\u2460', true, "circled digit one (No)"},
      {U'\u0301', false, "combining acute accent (Mn, not Alphabetic)"},
      {U'\u00b7', false, "middle dot"},
      {U'\u3000', false, "ideographic space"},
      {U'\U0001F600', false, "emoji"},
      {U'\u0378', false, "unassigned in Greek"},
      {U'\u0590', false, "unassigned in Hebrew"},
      {U'\u2072', false, "unassigned among superscripts"},
      {U'\U0002FFFF', false, "noncharacter"},
      {U'\uE000', false, "private use"},
  };
  for (const auto& c : cases) EXPECT_EQ(is_unicode_alphanumeric(c.c), c.alphanumeric) << c.what;
}

}  // namespace
}  // namespace korvane
